#include "platform/sound/AppSoundTap.h"

namespace korvanto {

AppSoundTap::AppSoundTap(SoundServer& server, AppSoundTapOptions options, std::function<void(const std::string&)> log)
    : server_(server), options_(std::move(options)), log_(std::move(log)), routing_(server, "apps", [this](const std::string& line) {
          if (log_) log_("app sound: " + line);
      }) {}

AppSoundTap::~AppSoundTap() { stop(); }

SoundError AppSoundTap::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return SoundError::none;
    if (SoundError error = routing_.open("Lumbrevix apps", options_.heard || options_.excluding,
                                         [this](const SoundApp& app) { return wanted(app); });
        error != SoundError::none)
        return error;
    const std::string sink = routing_.sinkName();
    if (options_.deliver) {
        RecordRequest request;
        request.source = sink + ".monitor";
        request.channels = 2;
        request.streamName = "Lumbrevix app sound";
        // The sink renders this far ahead, and a stream moved onto it loses about that much of its sound
        // there (the server drops the sink's latency from it and cannot always rewind it all back).
        request.fragment = std::chrono::milliseconds(10);
        request.onBuffer = options_.deliver;
        request.onError = options_.onError;
        SoundError error = SoundError::none;
        recording_ = server_.record(std::move(request), &error);
        if (!recording_) {
            if (log_) log_("app sound: recording the private sink failed: " + std::string(soundErrorText(error)));
            routing_.close();
            return error;
        }
    }
    // A null sink loaded while nobody listened renders in blocks of up to 2 s; restarting it now that
    // its listeners are there makes it render in their small blocks from the first sound on.
    server_.suspendSink(sink, true);
    server_.suspendSink(sink, false);
    running_ = true;
    routing_.take([this](const SoundApp& app) { return wanted(app); });
    return SoundError::none;
}

AppSoundTap::Taken AppSoundTap::takeNewStreams() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return {};
    return routing_.take([this](const SoundApp& app) { return wanted(app); });
}

bool AppSoundTap::wanted(const SoundApp& app) const {
    // Streams of modules (our own loopback among them) belong to no application.
    if (app.client == 0xFFFFFFFFu || options_.excludePids.contains(app.pid)) return false;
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

std::string AppSoundTap::sinkName() const { return routing_.sinkName(); }

std::string AppSoundTap::monitorSource() const {
    const std::string sink = routing_.sinkName();
    return sink.empty() ? std::string() : sink + ".monitor";
}

std::vector<std::uint32_t> AppSoundTap::takenStreams() const { return routing_.takenStreams(); }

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
    routing_.close();
}

int AppSoundTap::cleanUpLeftovers(SoundServer& server, const std::function<void(const std::string&)>& log) {
    if (!log) return PulseRouting::cleanUpLeftovers(server);
    return PulseRouting::cleanUpLeftovers(server, [&log](const std::string& line) { log("app sound: " + line); });
}

}  // namespace korvanto
