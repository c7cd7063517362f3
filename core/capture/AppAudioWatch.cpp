#include "core/capture/AppAudioWatch.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "platform/media/MediaTime.h"
#include "platform/sound/AppSoundTap.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {

namespace AppAudioFilterPlan {

bool matches(const std::string& bundleID, const std::vector<std::string>& wanted) {
    return appIdMatches(bundleID, wanted);
}

Ids desiredPIDs(const std::vector<std::string>& wanted, const std::vector<App>& listed) {
    Ids out;
    for (const App& app : listed)
        if (matches(app.bundleID, wanted)) out.insert(app.pid);
    return out;
}

Ids desiredStreams(const std::vector<std::string>& wanted, const std::vector<App>& listed) {
    Ids out;
    for (const App& app : listed)
        if (matches(app.bundleID, wanted)) out.insert(app.stream);
    return out;
}

bool needsUpdate(const Ids& current, const Ids& desired) {
    if (desired.empty()) return false;
    return !std::includes(current.begin(), current.end(), desired.begin(), desired.end());
}

Ids pending(const Ids& running, const Ids& inFilter) {
    Ids out;
    std::set_difference(running.begin(), running.end(), inFilter.begin(), inFilter.end(),
                        std::inserter(out, out.end()));
    return out;
}

double queryInterval(double pendingFor) {
    if (pendingFor < 15) return 1;
    if (pendingFor < 60) return 5;
    return 30;
}

bool queryDue(double pendingFor, std::optional<double> sinceLastQuery) {
    if (!sinceLastQuery) return true;
    // A little under the interval, so that a tick that comes a few milliseconds early still looks.
    const double threshold = pendingFor < 15 ? 0.95 : pendingFor < 60 ? 4.95 : 29.95;
    return *sinceLastQuery >= threshold;
}

}  // namespace AppAudioFilterPlan

using AppAudioFilterPlan::App;
using AppAudioFilterPlan::Ids;

AppAudioWatch::Hooks AppAudioWatch::tapHooks(AppSoundTap& tap) {
    Hooks hooks;
    hooks.listStreams = [&tap]() -> std::optional<std::vector<App>> {
        auto streams = tap.chosenStreams();
        if (!streams) return std::nullopt;
        std::vector<App> out;
        for (const SoundApp& s : *streams) out.push_back({s.appId, s.pid, s.index, s.name});
        return out;
    };
    hooks.update = [&tap](const std::vector<App>&) {
        // The tap takes every chosen stream that is not on its sink yet: the ones asked for among them.
        auto taken = tap.takeNewStreams();
        std::string failure;
        for (const auto& [app, error] : taken.failed) {
            if (!failure.empty()) failure += "; ";
            failure += "stream " + std::to_string(app.index) + ": " + std::string(soundErrorText(error));
        }
        return failure;
    };
    return hooks;
}

AppAudioWatch::AppAudioWatch(std::vector<std::string> wanted, bool excluding, Ids inFilter, Hooks hooks,
                             std::function<void(const std::string&)> log)
    : wanted_(std::move(wanted)),
      excluding_(excluding),
      hooks_(std::move(hooks)),
      log_(std::move(log)),
      inFilter_(std::move(inFilter)) {}

AppAudioWatch::~AppAudioWatch() { stop(); }

void AppAudioWatch::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // One ticker only: a second start would otherwise leave two threads ticking.
    if (thread_.joinable() || stopped_) return;
    thread_ = std::thread([this] { run(); });
}

void AppAudioWatch::poke() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

void AppAudioWatch::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Ids AppAudioWatch::inFilter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFilter_;
}

void AppAudioWatch::run() {
    pthread_setname_np(pthread_self(), "korvanto.appaud");
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, next, [this] { return stopped_ || poked_; });
            if (stopped_) return;
            if (poked_) {
                poked_ = false;
                // A poke looks at once, whatever the schedule says.
                lastQuery_.reset();
            } else {
                next += std::chrono::seconds(1);
            }
        }
        tick(hostNowSeconds());
    }
}

void AppAudioWatch::tick(double now) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || querying_) return;
        querying_ = true;
    }
    auto listed = hooks_.listStreams ? hooks_.listStreams() : std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    auto finish = [this] { querying_ = false; };
    if (!listed || stopped_) return finish();
    // Each stream once, the first listing of it wins.
    std::vector<App> kept;
    Ids seen;
    for (const App& app : *listed) {
        if (!seen.insert(app.stream).second) continue;
        if (AppAudioFilterPlan::matches(app.bundleID, wanted_)) kept.push_back(app);
    }
    Ids running = AppAudioFilterPlan::desiredStreams(wanted_, kept);
    Ids waiting = AppAudioFilterPlan::pending(running, inFilter_);
    if (waiting.empty()) {
        pendingSince_.reset();
        return finish();
    }
    if (!pendingSince_) {
        pendingSince_ = now;
    } else if (!AppAudioFilterPlan::queryDue(now - *pendingSince_,
                                             lastQuery_ ? std::optional<double>(now - *lastQuery_) : std::nullopt)) {
        return finish();
    }
    lastQuery_ = now;
    if (!AppAudioFilterPlan::needsUpdate(inFilter_, running)) return finish();
    std::vector<App> added;
    std::string described;
    for (const App& app : kept) {
        if (inFilter_.contains(app.stream)) continue;
        added.push_back(app);
        if (!described.empty()) described += ", ";
        described += app.name + " (" + app.bundleID + ", pid " + std::to_string(app.pid) + ")";
    }
    lock.unlock();
    std::string failure = hooks_.update ? hooks_.update(added) : std::string("no update");
    lock.lock();
    querying_ = false;
    std::string note;
    if (failure.empty()) {
        inFilter_ = running;
        failedOnce_ = false;
        if (!stopped_) {
            note = excluding_ ? "system audio: an app another file records started again, excluded again: " + described
                              : "system audio: chosen app started again, added to the audio filter: " + described;
        }
    } else {
        // Repeated failures are noted once, until a success clears the mark.
        if (!failedOnce_) {
            note = "system audio: adding a restarted chosen app failed (" + described + "): " + failure + "; retrying";
        }
        failedOnce_ = true;
    }
    lock.unlock();
    if (!note.empty() && log_) log_(note);
}

}  // namespace korvanto
