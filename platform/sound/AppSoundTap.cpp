#include "platform/sound/AppSoundTap.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

namespace korvanto {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

std::atomic<int> sinkCounter{0};

std::string describe(const SoundApp& app) {
    return app.name + " (" + app.appId + ", pid " + std::to_string(app.pid) + ", stream " + std::to_string(app.index) +
           ")";
}

// The recorder process id in a private sink's name, or 0 when the name is not one of ours.
std::int32_t recorderPidOf(std::string_view sinkName) {
    std::string_view prefix = AppSoundTap::kSinkPrefix;
    if (!sinkName.starts_with(prefix)) return 0;
    std::string_view rest = sinkName.substr(prefix.size());
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || pid < 1) return 0;
    return pid;
}

bool processRuns(std::int32_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Where streams go when their own sink is gone: the default sink, unless that is one of ours.
std::string fallbackSink(SoundServer& server) {
    auto info = server.serverInfo();
    if (info && recorderPidOf(info->defaultSinkName) == 0) return info->defaultSinkName;
    if (auto sinks = server.sinks()) {
        for (const auto& s : *sinks)
            if (recorderPidOf(s.name) == 0) return s.name;
    }
    return {};
}

// Unloads the loopbacks that play the given sink's monitor.
void unloadLoopbacksOf(SoundServer& server, const std::string& sinkName) {
    auto modules = server.modules();
    if (!modules) return;
    const std::string source = "source=" + sinkName + ".monitor";
    for (const auto& m : *modules) {
        if (m.name == "module-loopback" && m.argument.find(source) != std::string::npos) server.unloadModule(m.index);
    }
}

}  // namespace

AppSoundTap::AppSoundTap(SoundServer& server, AppSoundTapOptions options, std::function<void(const std::string&)> log)
    : server_(server), options_(std::move(options)), log_(std::move(log)) {}

AppSoundTap::~AppSoundTap() { stop(); }

void AppSoundTap::note(const std::string& line) const {
    if (log_) log_(line);
}

SoundError AppSoundTap::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return SoundError::none;
    // Whatever a dead recorder left behind goes back first: its sink would keep the user's
    // applications silent, and a stream on it would not be taken here.
    cleanUpLeftovers(server_, log_);
    sinkName_ = std::string(kSinkPrefix) + std::to_string(getpid()) + "_" + std::to_string(sinkCounter++);
    // 48 kHz stereo float, the format the recording asks for: the monitor then needs no conversion.
    const std::string argument = "sink_name=" + sinkName_ +
                                 " format=float32le rate=48000 channels=2"
                                 " sink_properties='device.description=\"Lumbrevix apps\" lumbrevix.recorder=" +
                                 std::to_string(getpid()) + "'";
    auto module = server_.loadModule("module-null-sink", argument);
    if (!module) {
        note("app sound: the private sink could not be loaded");
        sinkName_.clear();
        return SoundError::refused;
    }
    sinkModule_ = *module;
    if (auto sinks = server_.sinks()) {
        for (const auto& s : *sinks)
            if (s.name == sinkName_) sinkIndex_ = s.index;
    }
    if (options_.heard || options_.excluding) {
        auto loopback = server_.loadModule("module-loopback", "source=" + sinkName_ +
                                                                  ".monitor source_dont_move=true latency_msec=30");
        if (!loopback) {
            note("app sound: the loopback to the speakers could not be loaded");
            server_.unloadModule(sinkModule_);
            sinkModule_ = kNone;
            sinkIndex_ = kNone;
            sinkName_.clear();
            return SoundError::refused;
        }
        loopbackModule_ = *loopback;
    }
    if (options_.deliver) {
        RecordRequest request;
        request.source = sinkName_ + ".monitor";
        request.channels = 2;
        request.streamName = "Lumbrevix app sound";
        request.onBuffer = options_.deliver;
        request.onError = options_.onError;
        SoundError error = SoundError::none;
        recording_ = server_.record(std::move(request), &error);
        if (!recording_) {
            note("app sound: recording the private sink failed: " + std::string(soundErrorText(error)));
            running_ = true;
            stopLocked();
            return error;
        }
    }
    // A null sink loaded while nobody listened renders in blocks of up to 2 s; restarting it now that
    // its listeners are there makes it render in their small blocks from the first sound on.
    server_.suspendSink(sinkName_, true);
    server_.suspendSink(sinkName_, false);
    running_ = true;
    takeLocked();
    return SoundError::none;
}

AppSoundTap::Taken AppSoundTap::takeNewStreams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return takeLocked();
}

AppSoundTap::Taken AppSoundTap::takeLocked() {
    Taken taken;
    if (!running_) return taken;
    auto apps = server_.playingApps();
    if (!apps) return taken;
    auto sinks = server_.sinks();
    for (const SoundApp& app : *apps) {
        if (app.sink == sinkIndex_ || !wanted(app)) continue;
        std::string from;
        if (sinks) {
            for (const auto& s : *sinks)
                if (s.index == app.sink) from = s.name;
        }
        SoundError error = server_.moveApp(app.index, sinkName_);
        if (error != SoundError::none) {
            taken.failed.emplace_back(app, error);
            continue;
        }
        // A stream taken before and moved away by the user keeps its first original sink.
        originalSink_.try_emplace(app.index, from);
        taken.added.push_back(app);
    }
    for (const SoundApp& app : taken.added) note("app sound: took " + describe(app));
    return taken;
}

bool AppSoundTap::wanted(const SoundApp& app) const {
    // Streams of modules (our own loopback among them) belong to no application.
    if (app.client == kNone || options_.excludePids.contains(app.pid)) return false;
    return appIdMatches(app.appId, options_.appIds) != options_.excluding;
}

std::optional<std::vector<SoundApp>> AppSoundTap::chosenStreams() const {
    auto apps = server_.playingApps();
    if (!apps) return std::nullopt;
    std::vector<SoundApp> out;
    for (const SoundApp& app : *apps) {
        if (wanted(app)) out.push_back(app);
    }
    return out;
}

std::string AppSoundTap::sinkName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sinkName_;
}

std::string AppSoundTap::monitorSource() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sinkName_.empty() ? std::string() : sinkName_ + ".monitor";
}

std::vector<std::uint32_t> AppSoundTap::takenStreams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint32_t> out;
    for (const auto& entry : originalSink_) out.push_back(entry.first);
    return out;
}

bool AppSoundTap::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void AppSoundTap::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopLocked();
}

void AppSoundTap::stopLocked() {
    if (!running_) return;
    running_ = false;
    if (recording_) recording_->stop();
    recording_.reset();
    // Streams go back before the sink goes: unloading it first would send them all to the default sink.
    std::string fallback;
    if (auto apps = server_.playingApps()) {
        for (const SoundApp& app : *apps) {
            if (app.sink != sinkIndex_) continue;
            auto original = originalSink_.find(app.index);
            std::string target = original != originalSink_.end() ? original->second : std::string();
            if (target.empty() || server_.moveApp(app.index, target) != SoundError::none) {
                if (fallback.empty()) fallback = fallbackSink(server_);
                if (!fallback.empty()) server_.moveApp(app.index, fallback);
            }
        }
    }
    originalSink_.clear();
    if (loopbackModule_ != kNone) server_.unloadModule(loopbackModule_);
    if (sinkModule_ != kNone) server_.unloadModule(sinkModule_);
    loopbackModule_ = kNone;
    sinkModule_ = kNone;
    sinkIndex_ = kNone;
    sinkName_.clear();
}

int AppSoundTap::cleanUpLeftovers(SoundServer& server, const std::function<void(const std::string&)>& log) {
    auto sinks = server.sinks();
    if (!sinks) return 0;
    int removed = 0;
    for (const SoundSink& sink : *sinks) {
        std::int32_t pid = recorderPidOf(sink.name);
        if (pid == 0 || processRuns(pid)) continue;
        std::string fallback = fallbackSink(server);
        int moved = 0;
        if (auto apps = server.playingApps()) {
            for (const SoundApp& app : *apps) {
                if (app.sink != sink.index || app.client == kNone) continue;
                if (!fallback.empty() && server.moveApp(app.index, fallback) == SoundError::none) ++moved;
            }
        }
        unloadLoopbacksOf(server, sink.name);
        if (sink.ownerModule != kNone) server.unloadModule(sink.ownerModule);
        ++removed;
        if (log) {
            log("app sound: removed " + sink.name + " left by recorder pid " + std::to_string(pid) + ", " +
                std::to_string(moved) + " stream(s) back on " + (fallback.empty() ? "no sink" : fallback));
        }
    }
    return removed;
}

}  // namespace korvanto
