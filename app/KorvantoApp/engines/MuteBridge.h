#pragma once
// The mute bridge: silences the chosen applications from the record click until the recorder's own
// application tap runs, which with a recorder helper can take a noticeable moment.
//
// `start` returns at once; in the background it connects to the sound server, opens a private null sink
// without loopback (`PulseRouting`, role "mute") and moves the chosen applications' streams onto it, so
// they are silent. The controller stops the bridge shortly after the recording started (or at once when
// the start failed); stopping gives back only the streams still on the bridge's sink, so streams the
// recorder's tap took over meanwhile stay with the tap. A stop that comes while the sink is being set up
// wins: the sink is closed as soon as it is up and `mutedAt` stays absent. A crash leaves the streams on
// a sink named after this process, which the next start of any routing (or the application's launch
// clean-up) gives back.
//
// `stop`, `mutedAt` and `clickAt` may be called from any thread, `stop` more than once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanto {

class MuteBridge {
public:
    struct Options {
        // Where the bridge's log lines go ("Lumbrevix mute bridge: …"); standard error when empty.
        std::function<void(const std::string&)> log;
        // Runs on the background thread before anything is set up (tests hold the start there).
        std::function<void()> beforeTap;
    };

    // A new bridge for the given application ids; the tap starts in the background. This process's own
    // streams are never taken.
    static std::shared_ptr<MuteBridge> start(std::vector<std::string> apps, Options options = {});
    ~MuteBridge();  // stops
    MuteBridge(const MuteBridge&) = delete;
    MuteBridge& operator=(const MuteBridge&) = delete;

    // Gives the streams back and removes the sink, also one that is still being set up.
    void stop();

    // Host-clock seconds at which muting began; absent before, after a failed start and when stopped first.
    std::optional<double> mutedAt() const;
    // Host-clock seconds of the record click (the bridge's creation).
    double clickAt() const { return clickAt_; }
    // `stop` was called.
    bool stopRequested() const;

    // Waits until the background start has finished (muting, failed or given up); for tests and for
    // orderly shutdown.
    void waitUntilSettled() const;
    // The private sink's name while muting; empty otherwise.
    std::string sinkName() const;

    struct State;

private:
    explicit MuteBridge(double clickAt);

    const double clickAt_;
    std::shared_ptr<State> state_;
};

}  // namespace korvanto
