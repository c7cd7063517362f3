#pragma once
// Keeps the chosen applications' sound in a recording when they open new streams or start again.
//
// A chosen application that quits and starts again, or opens another stream (a new browser tab), plays
// on a stream the recording has not taken in, so its sound would be lost (or, when excluding, leak in).
// `AppAudioWatch` looks for such streams once a second (and at once when poked, for example on the sound
// server's "stream added" notice) and hands them to its update; `AppAudioFilterPlan` holds the pure rules
// it follows. The unit is the stream, not the process: an application keeps its process id across new
// streams.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvanto {

class AppSoundTap;

namespace AppAudioFilterPlan {

using Ids = std::set<std::int64_t>;

struct App {
    std::string bundleID;     // the application id (`soundAppId`)
    std::int32_t pid = 0;
    std::int64_t stream = 0;  // the stream's index on the sound server
    std::string name;         // for notes
    bool operator==(const App&) const = default;
};

// A listed application matches when its id is not empty and equals a non-empty wanted id or begins with
// it followed by ".".
bool matches(const std::string& bundleID, const std::vector<std::string>& wanted);
// The process ids, or the streams, of the listed applications that match a wanted id.
Ids desiredPIDs(const std::vector<std::string>& wanted, const std::vector<App>& listed);
Ids desiredStreams(const std::vector<std::string>& wanted, const std::vector<App>& listed);
// True when `desired` is not empty and not a subset of `current`.
bool needsUpdate(const Ids& current, const Ids& desired);
// `running` minus `inFilter`.
Ids pending(const Ids& running, const Ids& inFilter);
// Seconds between looks: 1 below 15 s of pending, 5 below 60 s, else 30.
double queryInterval(double pendingFor);
// True without an earlier look, else when 0.95, 4.95 or 29.95 s have passed since it (by `pendingFor`).
bool queryDue(double pendingFor, std::optional<double> sinceLastQuery);

}  // namespace AppAudioFilterPlan

class AppAudioWatch {
public:
    struct Hooks {
        // The streams of the wanted applications playing now; nothing when they cannot be listed.
        std::function<std::optional<std::vector<AppAudioFilterPlan::App>>()> listStreams;
        // Takes the given streams into the recording (or out of it, when excluding). Answers the empty
        // text on success, else the failure's text.
        std::function<std::string(const std::vector<AppAudioFilterPlan::App>&)> update;
    };

    // `inFilter`: the streams the recording has already taken. `log` receives one-line notes for the
    // recording's manifest.
    AppAudioWatch(std::vector<std::string> wanted, bool excluding, AppAudioFilterPlan::Ids inFilter, Hooks hooks,
                  std::function<void(const std::string&)> log);
    ~AppAudioWatch();
    AppAudioWatch(const AppAudioWatch&) = delete;
    AppAudioWatch& operator=(const AppAudioWatch&) = delete;

    // Starts the one-second tick on the watch's own thread ("korvanto.appaud"). A second start does
    // nothing.
    void start();
    // Asks for a tick now (from any thread, also from a sound-server notice).
    void poke();
    // Ends the ticks and waits for one in flight. Safe to call more than once, not from a hook.
    void stop();

    // One tick at `now` (seconds on the monotonic clock). The thread calls it; tests may call it
    // directly on a watch that was not started.
    void tick(double now);

    AppAudioFilterPlan::Ids inFilter() const;

    // Hooks that list the tap's chosen streams and take new ones onto its private sink.
    static Hooks tapHooks(AppSoundTap& tap);

private:
    void run();

    const std::vector<std::string> wanted_;
    const bool excluding_;
    const Hooks hooks_;
    const std::function<void(const std::string&)> log_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    AppAudioFilterPlan::Ids inFilter_;
    std::optional<double> pendingSince_;
    std::optional<double> lastQuery_;
    bool querying_ = false;
    bool stopped_ = false;
    bool failedOnce_ = false;
    bool poked_ = false;
    std::thread thread_;
};

}  // namespace korvanto
