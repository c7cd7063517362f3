#pragma once
// The sound of chosen applications, taken away from the speakers when asked to.
//
// The tap routes the chosen applications' streams onto a private null sink of its own (`PulseRouting`,
// role "apps") and records the sink's monitor. "Heard" taps also loop that sink back to the default
// output, so the user still hears the applications; unheard taps leave them silent for as long as they
// are taken. On stop every stream still on the tap's sink goes back to the sink it came from and the
// tap's modules are unloaded. A recorder that dies cannot do that: `cleanUpLeftovers` at the next start
// (of this or any recorder, and at the application's launch) puts back what a dead one left behind.
//
// Thread-safe: every operation takes the tap's lock; they block while the sound server answers and must
// not be called from a recording's delivery thread. The server must outlive the tap.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sound/PulseRouting.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {

struct AppSoundTapOptions {
    std::vector<std::string> appIds;    // the chosen applications (`appIdMatches`)
    std::set<std::int32_t> excludePids; // streams of these processes are never taken
    bool heard = true;                  // loop the private sink back to the default output
    // Take every application's stream except those of `appIds` ("all applications but these"). Such a
    // tap is always heard: the user keeps hearing everything.
    bool excluding = false;
    // The recorded sound (48 kHz stereo float on the host clock) and the end of the recording, as
    // `RecordRequest` says; called on the connection's delivery thread. Without `deliver` nothing is
    // recorded (the tap only takes the applications away).
    std::function<void(const SampleBuffer&)> deliver;
    std::function<void(SoundError, const std::string&)> onError;
};

class AppSoundTap {
public:
    // Names of our private sinks begin with this, followed by the recorder's process id, "_" and a
    // number: leftovers of a dead recorder are found by it.
    static constexpr const char* kSinkPrefix = "lumbrevix_apps_";

    AppSoundTap(SoundServer& server, AppSoundTapOptions options, std::function<void(const std::string&)> log = {});
    ~AppSoundTap();
    AppSoundTap(const AppSoundTap&) = delete;
    AppSoundTap& operator=(const AppSoundTap&) = delete;

    // Cleans up leftovers of dead recorders, loads the private sink (and the loopback when heard), starts
    // recording its monitor and takes the streams playing now. On failure nothing stays loaded.
    SoundError start();

    using Taken = PulseRouting::Taken;
    // Takes the chosen applications' streams that are not on the private sink yet (new streams, streams
    // the user moved away, streams a mute bridge holds). Does nothing before start() or after stop().
    Taken takeNewStreams();

    // The streams the tap takes that play now, on the private sink or not (streams of excluded processes
    // and of modules left out); nothing when the server cannot be asked.
    std::optional<std::vector<SoundApp>> chosenStreams() const;

    // The private sink's name and the name of its monitor source; empty before start().
    std::string sinkName() const;
    std::string monitorSource() const;
    // Indices of the streams taken so far.
    std::vector<std::uint32_t> takenStreams() const;
    bool isRunning() const;

    // Every stream still on the tap's sink back to its own sink (the default sink when that one is gone);
    // the loopback and the private sink unloaded. Safe to call more than once.
    void stop();

    // Finds private sinks whose process no longer runs, moves their streams back to where they came from
    // and unloads them with their loopbacks (`PulseRouting::cleanUpLeftovers`). Returns how many sinks were
    // removed.
    static int cleanUpLeftovers(SoundServer& server, const std::function<void(const std::string&)>& log = {});

private:
    void stopLocked();
    bool wanted(const SoundApp& app) const;

    SoundServer& server_;
    const AppSoundTapOptions options_;
    const std::function<void(const std::string&)> log_;
    mutable std::mutex mutex_;
    bool running_ = false;
    PulseRouting routing_;
    std::unique_ptr<SoundRecording> recording_;
};

}  // namespace korvanto
