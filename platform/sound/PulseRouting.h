#pragma once
// The routing of application streams through private sinks of this system.
//
// A `PulseRouting` owns one private null sink ("lumbrevix_<role>_<pid>_<n>"), optionally looped back to
// the speakers, and moves chosen application streams onto it and back. Two users share this layer: the
// capture engine's application tap (which records the sink) and the mute bridge (which only silences
// applications from the record click until the tap runs). Both may hold the same stream one after the
// other, so the layer keeps, process-wide, the sink each stream played on before any private sink took
// it: a stream taken from another private sink keeps its first origin, and giving back moves only the
// streams that are still on this routing's own sink. Neither user therefore undoes the other, and a
// stream always returns to where the user had it. Across processes (the mute bridge in the application,
// the tap in the recorder helper) the origins travel in the private sink's own properties
// ("lumbrevix.origin.<stream>"), written when the sink is loaded for the streams it is about to take; a
// stream whose origin is unknown returns to the default sink.
//
// A process that dies leaves its applications silent on its sink: `cleanUpLeftovers` (run before every
// new private sink, and by the application and the recorder helper at launch) moves the streams of sinks
// whose process is gone back to the sink each came from (written down in a file per private sink under
// $XDG_RUNTIME_DIR/lumbrevix-sound while they are taken, or announced by the sink), else to the default
// sink, and unloads those sinks with their loopbacks.
//
// Thread-safe: every operation takes the routing's lock and blocks while the sound server answers; not
// for a recording's delivery thread. The server must outlive the routing.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sound/SoundServer.h"

namespace korvanto {

class PulseRouting {
public:
    using Log = std::function<void(const std::string&)>;
    // Which streams to take.
    using Wanted = std::function<bool(const SoundApp&)>;

    // Every private sink's name begins with this.
    static constexpr const char* kPrivatePrefix = "lumbrevix_";

    // role: a short word of letters naming the user ("apps", "mute"); it becomes part of the sink name.
    // `log` gets one line per change, without a prefix of its own.
    PulseRouting(SoundServer& server, std::string role, Log log = {});
    ~PulseRouting();  // gives everything back
    PulseRouting(const PulseRouting&) = delete;
    PulseRouting& operator=(const PulseRouting&) = delete;

    // Cleans up leftovers of dead processes and loads the private sink (48 kHz stereo float) with a
    // description, and with `loopback` a loopback of its monitor to the default output so the taken
    // applications stay audible. On failure nothing stays loaded. Does nothing when already open.
    // With `announce`, the streams it wants now are looked up first and their sinks written into the new
    // sink's properties, so a routing in another process that takes them over knows where they belong.
    SoundError open(const std::string& description, bool loopback, const Wanted& announce = {});
    bool isOpen() const;

    struct Taken {
        std::vector<SoundApp> added;                          // streams moved onto the private sink
        std::vector<std::pair<SoundApp, SoundError>> failed;  // streams that could not be moved
    };
    // Moves every wanted application stream that is not on this routing's sink yet onto it. Streams of
    // modules (loopbacks, ours included) are never taken. Nothing before open().
    Taken take(const Wanted& wanted);

    // Streams on this routing's sink go back to their origin (the default sink when that one is gone),
    // then the loopback and the sink are unloaded. Streams another routing took over meanwhile stay
    // where they are. Safe to call more than once.
    void close();

    std::string sinkName() const;
    std::uint32_t sinkIndex() const;
    // Streams this routing moved onto its sink so far.
    std::vector<std::uint32_t> takenStreams() const;

    // The property of a private sink that names where one of its streams came from.
    static std::string originProperty(std::uint32_t stream);
    // The process id in a private sink's name ("lumbrevix_apps_4711_0" → 4711); 0 for other names.
    static std::int32_t ownerPidOf(std::string_view sinkName);
    // The name of the sink a stream played on before any private sink of this process took it; empty
    // when unknown.
    static std::string originOf(std::uint32_t stream);
    // Moves the streams of private sinks whose process no longer runs back to the sinks they came from
    // (the default sink when unknown or gone) and unloads those sinks with their loopbacks; the number of
    // sinks removed.
    static int cleanUpLeftovers(SoundServer& server, const Log& log = {});

private:
    void note(const std::string& line) const;
    void closeLocked();

    SoundServer& server_;
    const std::string role_;
    const Log log_;
    mutable std::mutex mutex_;
    bool open_ = false;
    std::string sinkName_;
    std::uint32_t sinkIndex_ = 0xFFFFFFFFu;
    std::uint32_t sinkModule_ = 0xFFFFFFFFu;
    std::uint32_t loopbackModule_ = 0xFFFFFFFFu;
    std::vector<std::uint32_t> taken_;
};

}  // namespace korvanto
