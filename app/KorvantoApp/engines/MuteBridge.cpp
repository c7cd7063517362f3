#include "app/KorvantoApp/engines/MuteBridge.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/media/MediaTime.h"
#include "platform/sound/PulseRouting.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {
namespace {

double hostSeconds() { return hostNowSeconds(); }

}  // namespace

struct MuteBridge::State {
    mutable std::mutex lock;
    mutable std::condition_variable settledChanged;
    std::unique_ptr<SoundServer> server;  // guarded by lock; outlives `tap`
    std::unique_ptr<PulseRouting> tap;    // guarded by lock
    bool stopped = false;
    bool settled = false;
    std::optional<double> mutedAt;
    std::function<void(const std::string&)> log;

    void write(const std::string& line) const {
        const std::string text = "Lumbrevix mute bridge: " + line;
        if (log) log(text);
        else std::fprintf(stderr, "%s\n", text.c_str());
    }
    void settle() {
        std::lock_guard guard(lock);
        settled = true;
        settledChanged.notify_all();
    }
};

MuteBridge::MuteBridge(double clickAt) : clickAt_(clickAt), state_(std::make_shared<State>()) {}

MuteBridge::~MuteBridge() { stop(); }

std::shared_ptr<MuteBridge> MuteBridge::start(std::vector<std::string> apps, Options options) {
    std::shared_ptr<MuteBridge> bridge(new MuteBridge(hostSeconds()));
    bridge->state_->log = std::move(options.log);
    // The background work holds the state, not the bridge: a bridge dropped at once still stops it.
    std::thread([state = bridge->state_, apps = std::move(apps), beforeTap = std::move(options.beforeTap),
                 clickAt = bridge->clickAt_] {
        if (beforeTap) beforeTap();
        {
            std::lock_guard guard(state->lock);
            if (state->stopped) {
                state->settled = true;
                state->settledChanged.notify_all();
                return;
            }
        }
        SoundError error = SoundError::none;
        auto server = SoundServer::connect("Lumbrevix mute bridge", &error);
        if (!server) {
            state->write(std::string(soundErrorText(error)));
            state->settle();
            return;
        }
        const std::int32_t own = std::int32_t(getpid());
        const auto wanted = [&](const SoundApp& app) { return app.pid != own && appIdMatches(app.appId, apps); };
        auto tap = std::make_unique<PulseRouting>(*server, "mute");
        // The origins are announced on the sink: the recorder helper's tap takes the streams over from it.
        if (SoundError e = tap->open("Lumbrevix mute", false, wanted); e != SoundError::none) {
            state->write(std::string(soundErrorText(e)));
            tap.reset();
            state->settle();
            return;
        }
        tap->take(wanted);
        std::unique_lock guard(state->lock);
        if (state->stopped) {
            // A stop that came while the tap was starting wins.
            guard.unlock();
            tap->close();
            tap.reset();
            server.reset();
            state->settle();
            return;
        }
        const double mutedAt = hostSeconds();
        state->mutedAt = mutedAt;
        state->tap = std::move(tap);
        state->server = std::move(server);
        state->settled = true;
        state->settledChanged.notify_all();
        guard.unlock();
        char line[96];
        std::snprintf(line, sizeof line, "muting %.0f ms after the click", (mutedAt - clickAt) * 1000);
        state->write(line);
    }).detach();
    return bridge;
}

bool MuteBridge::stopRequested() const {
    std::lock_guard guard(state_->lock);
    return state_->stopped;
}

void MuteBridge::stop() {
    std::unique_ptr<PulseRouting> tap;
    std::unique_ptr<SoundServer> server;
    {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
        tap = std::move(state_->tap);
        server = std::move(state_->server);
    }
    if (tap) tap->close();
    tap.reset();
    server.reset();
}

std::optional<double> MuteBridge::mutedAt() const {
    std::lock_guard guard(state_->lock);
    return state_->mutedAt;
}

void MuteBridge::waitUntilSettled() const {
    std::unique_lock guard(state_->lock);
    state_->settledChanged.wait(guard, [&] { return state_->settled; });
}

std::string MuteBridge::sinkName() const {
    std::lock_guard guard(state_->lock);
    return state_->tap ? state_->tap->sinkName() : std::string();
}

}  // namespace korvanto
