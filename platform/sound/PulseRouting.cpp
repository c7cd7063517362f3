#include "platform/sound/PulseRouting.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvanto {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

std::atomic<int> sinkCounter{0};

// Where each stream taken by a private sink of this process played before: shared by every routing of
// the process, so a stream handed from one routing to another keeps its first origin.
std::mutex originLock;
std::map<std::uint32_t, std::string>& origins() {
    static std::map<std::uint32_t, std::string> map;
    return map;
}

std::string describe(const SoundApp& app) {
    return app.name + " (" + app.appId + ", pid " + std::to_string(app.pid) + ", stream " + std::to_string(app.index) +
           ")";
}

bool processRuns(std::int32_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool isPrivate(std::string_view sinkName) { return PulseRouting::ownerPidOf(sinkName) != 0; }

// Where streams go when their own sink is gone: the default sink, unless that is a private one.
std::string fallbackSink(SoundServer& server) {
    auto info = server.serverInfo();
    if (info && !isPrivate(info->defaultSinkName)) return info->defaultSinkName;
    if (auto sinks = server.sinks()) {
        for (const auto& s : *sinks)
            if (!isPrivate(s.name)) return s.name;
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

// Sink names that can go into a module argument unquoted.
bool safeSinkName(std::string_view name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == ':'))
            return false;
    return true;
}

// Where a stream belongs: its own sink when that is not a private one; else the origin this process
// recorded, else the one the private sink announces, when that sink still exists.
std::string knownOrigin(const SoundApp& app, const std::vector<SoundSink>& sinks) {
    const SoundSink* on = nullptr;
    for (const auto& s : sinks)
        if (s.index == app.sink) on = &s;
    if (!on) return {};
    if (!isPrivate(on->name)) return on->name;
    {
        std::lock_guard originGuard(originLock);
        auto found = origins().find(app.index);
        if (found != origins().end()) return found->second;
    }
    auto announced = on->properties.find("lumbrevix.origin." + std::to_string(app.index));
    if (announced == on->properties.end()) return {};
    for (const auto& s : sinks)
        if (s.name == announced->second && !isPrivate(s.name)) return s.name;
    return {};
}

// Where the origins of a private sink's streams are written down, so that whoever cleans up after a
// dead process puts each stream back where it played: "<stream> <sink>" lines.
std::filesystem::path originsFile(const std::string& sinkName) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir = runtime && *runtime ? std::filesystem::path(runtime) / "lumbrevix-sound"
                                                    : std::filesystem::temp_directory_path() /
                                                          ("lumbrevix-sound-" + std::to_string(getuid()));
    return dir / sinkName;
}

void writeOrigin(const std::string& sinkName, std::uint32_t stream, const std::string& origin) {
    if (!safeSinkName(sinkName) || !safeSinkName(origin)) return;
    const std::filesystem::path file = originsFile(sinkName);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream(file, std::ios::app) << stream << ' ' << origin << '\n';
}

std::map<std::uint32_t, std::string> readOrigins(const std::string& sinkName) {
    std::map<std::uint32_t, std::string> out;
    if (!safeSinkName(sinkName)) return out;
    std::ifstream in(originsFile(sinkName));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::uint32_t stream = 0;
        std::string sink;
        if (fields >> stream >> sink && safeSinkName(sink)) out[stream] = sink;
    }
    return out;
}

void forgetOrigins(const std::string& sinkName) {
    if (!safeSinkName(sinkName)) return;
    std::error_code ignored;
    std::filesystem::remove(originsFile(sinkName), ignored);
}

}  // namespace

std::int32_t PulseRouting::ownerPidOf(std::string_view sinkName) {
    // lumbrevix_<role>_<pid>_<n>, the role made of letters.
    std::string_view prefix = kPrivatePrefix;
    if (!sinkName.starts_with(prefix)) return 0;
    std::string_view rest = sinkName.substr(prefix.size());
    const std::size_t roleEnd = rest.find('_');
    if (roleEnd == 0 || roleEnd == std::string_view::npos) return 0;
    for (char c : rest.substr(0, roleEnd))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
    rest = rest.substr(roleEnd + 1);
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || pid < 1 || end == rest.data() + rest.size() || *end != '_') return 0;
    return pid;
}

std::string PulseRouting::originOf(std::uint32_t stream) {
    std::lock_guard lock(originLock);
    auto found = origins().find(stream);
    return found != origins().end() ? found->second : std::string();
}

PulseRouting::PulseRouting(SoundServer& server, std::string role, Log log)
    : server_(server), role_(std::move(role)), log_(std::move(log)) {}

PulseRouting::~PulseRouting() { close(); }

void PulseRouting::note(const std::string& line) const {
    if (log_) log_(line);
}

std::string PulseRouting::originProperty(std::uint32_t stream) { return "lumbrevix.origin." + std::to_string(stream); }

SoundError PulseRouting::open(const std::string& description, bool loopback, const Wanted& announce) {
    std::lock_guard lock(mutex_);
    if (open_) return SoundError::none;
    // Whatever a dead process left behind goes back first: its sink would keep the user's applications
    // silent, and a stream on it would have no origin to return to.
    cleanUpLeftovers(server_, log_);
    sinkName_ = std::string(kPrivatePrefix) + role_ + "_" + std::to_string(getpid()) + "_" +
                std::to_string(sinkCounter++);
    std::string safeDescription;
    for (char c : description)
        if (c != '"' && c != '\'' && c != '\\') safeDescription.push_back(c);
    std::string origins;
    if (announce) {
        auto apps = server_.playingApps();
        auto sinks = server_.sinks();
        if (apps && sinks) {
            for (const SoundApp& app : *apps) {
                if (app.client == kNone || !announce(app)) continue;
                std::string from = knownOrigin(app, *sinks);
                if (!from.empty() && safeSinkName(from)) origins += " " + originProperty(app.index) + "=" + from;
            }
        }
    }
    // 48 kHz stereo float, the format recordings ask for: the monitor then needs no conversion.
    const std::string argument = "sink_name=" + sinkName_ +
                                 " format=float32le rate=48000 channels=2"
                                 " sink_properties='device.description=\"" +
                                 safeDescription + "\" lumbrevix.recorder=" + std::to_string(getpid()) + origins + "'";
    auto module = server_.loadModule("module-null-sink", argument);
    if (!module) {
        note("the private sink could not be loaded");
        sinkName_.clear();
        return SoundError::refused;
    }
    sinkModule_ = *module;
    if (auto sinks = server_.sinks()) {
        for (const auto& s : *sinks)
            if (s.name == sinkName_) sinkIndex_ = s.index;
    }
    if (loopback) {
        auto loop = server_.loadModule("module-loopback",
                                       "source=" + sinkName_ + ".monitor source_dont_move=true latency_msec=30");
        if (!loop) {
            note("the loopback to the speakers could not be loaded");
            server_.unloadModule(sinkModule_);
            sinkModule_ = kNone;
            sinkIndex_ = kNone;
            sinkName_.clear();
            return SoundError::refused;
        }
        loopbackModule_ = *loop;
    }
    open_ = true;
    return SoundError::none;
}

bool PulseRouting::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

PulseRouting::Taken PulseRouting::take(const Wanted& wanted) {
    std::lock_guard lock(mutex_);
    Taken taken;
    if (!open_) return taken;
    auto apps = server_.playingApps();
    if (!apps) return taken;
    auto sinks = server_.sinks();
    for (const SoundApp& app : *apps) {
        // Streams of modules (loopbacks, ours among them) belong to no application.
        if (app.sink == sinkIndex_ || app.client == kNone || !wanted(app)) continue;
        const std::string origin = sinks ? knownOrigin(app, *sinks) : std::string();
        SoundError error = server_.moveApp(app.index, sinkName_);
        if (error != SoundError::none) {
            taken.failed.emplace_back(app, error);
            continue;
        }
        if (!origin.empty()) {
            // A stream taken from another private sink keeps the origin of its first taking.
            std::lock_guard originGuard(originLock);
            origins()[app.index] = origin;
            writeOrigin(sinkName_, app.index, origin);
        }
        if (std::find(taken_.begin(), taken_.end(), app.index) == taken_.end()) taken_.push_back(app.index);
        taken.added.push_back(app);
    }
    for (const SoundApp& app : taken.added) note("took " + describe(app) + " onto " + sinkName_);
    return taken;
}

void PulseRouting::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void PulseRouting::closeLocked() {
    if (!open_) return;
    open_ = false;
    // Streams go back before the sink goes: unloading it first would send them all to the default sink.
    std::string fallback;
    if (auto apps = server_.playingApps()) {
        for (const SoundApp& app : *apps) {
            if (app.sink != sinkIndex_) continue;
            std::string target;
            {
                std::lock_guard originGuard(originLock);
                auto found = origins().find(app.index);
                if (found != origins().end()) {
                    target = found->second;
                    origins().erase(found);
                }
            }
            if (target.empty() || server_.moveApp(app.index, target) != SoundError::none) {
                if (fallback.empty()) fallback = fallbackSink(server_);
                if (!fallback.empty()) server_.moveApp(app.index, fallback);
            }
        }
    }
    {
        // Forget the origins of streams this routing took that no private sink holds any more.
        std::lock_guard originGuard(originLock);
        auto sinks = server_.sinks();
        auto now = server_.playingApps();
        for (std::uint32_t index : taken_) {
            bool onPrivate = false;
            if (now && sinks) {
                for (const SoundApp& app : *now) {
                    if (app.index != index) continue;
                    for (const auto& s : *sinks)
                        if (s.index == app.sink && s.index != sinkIndex_ && isPrivate(s.name)) onPrivate = true;
                }
            }
            if (!onPrivate) origins().erase(index);
        }
    }
    taken_.clear();
    forgetOrigins(sinkName_);
    if (loopbackModule_ != kNone) server_.unloadModule(loopbackModule_);
    if (sinkModule_ != kNone) server_.unloadModule(sinkModule_);
    loopbackModule_ = kNone;
    sinkModule_ = kNone;
    sinkIndex_ = kNone;
    sinkName_.clear();
}

std::string PulseRouting::sinkName() const {
    std::lock_guard lock(mutex_);
    return sinkName_;
}

std::uint32_t PulseRouting::sinkIndex() const {
    std::lock_guard lock(mutex_);
    return sinkIndex_;
}

std::vector<std::uint32_t> PulseRouting::takenStreams() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

int PulseRouting::cleanUpLeftovers(SoundServer& server, const Log& log) {
    auto sinks = server.sinks();
    if (!sinks) return 0;
    int removed = 0;
    for (const SoundSink& sink : *sinks) {
        const std::int32_t pid = ownerPidOf(sink.name);
        if (pid == 0 || processRuns(pid)) continue;
        const std::string fallback = fallbackSink(server);
        // Each stream back on the sink it came from: as the dead process wrote it down, else as the sink
        // announced it when it was loaded; the default sink when neither is known or that sink is gone.
        const std::map<std::uint32_t, std::string> written = readOrigins(sink.name);
        int moved = 0, home = 0;
        if (auto apps = server.playingApps()) {
            for (const SoundApp& app : *apps) {
                if (app.sink != sink.index || app.client == kNone) continue;
                std::string origin;
                if (auto found = written.find(app.index); found != written.end()) origin = found->second;
                else if (auto announced = sink.properties.find(originProperty(app.index));
                         announced != sink.properties.end())
                    origin = announced->second;
                bool exists = false;
                for (const SoundSink& s : *sinks) exists = exists || (s.name == origin && !isPrivate(s.name));
                if (exists && server.moveApp(app.index, origin) == SoundError::none) {
                    ++moved;
                    ++home;
                } else if (!fallback.empty() && server.moveApp(app.index, fallback) == SoundError::none) {
                    ++moved;
                }
            }
        }
        unloadLoopbacksOf(server, sink.name);
        if (sink.ownerModule != kNone) server.unloadModule(sink.ownerModule);
        forgetOrigins(sink.name);
        ++removed;
        if (log) {
            log("removed " + sink.name + " left by recorder pid " + std::to_string(pid) + ", " +
                std::to_string(moved) + " stream(s) back (" + std::to_string(home) + " on the sink they came from, the " +
                "others on " + (fallback.empty() ? "no sink" : fallback) + ")");
        }
    }
    return removed;
}

}  // namespace korvanto
