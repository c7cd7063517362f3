#include "app/KorvantoApp/engines/HelperStandby.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace korvanto {

namespace {

// Where a standby helper's messages and exit go: nowhere until a start takes it.
struct Route {
    std::mutex mutex;
    std::function<void(const RecorderMessage&)> onMessage;
    std::function<void(const std::string&)> onExit;
    std::optional<std::string> exitReport;  // the helper ended before it was taken
};

struct Slot {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::shared_ptr<RecorderClient> client;
    std::shared_ptr<Route> route;
    std::optional<pid_t> pid;  // once launched
    bool ready = false;        // greeted with our protocol version
    // What the next start will likely ask for: told the helper once it greeted (sent under the standby's
    // lock, so a later expectation never overtakes an earlier one on the pipe).
    std::optional<CaptureOptions> expected;
};

RecorderMessage expectMessage(const CaptureOptions& options) {
    RecorderMessage expect("expect");
    expect.options = options;
    return expect;
}

}  // namespace

struct HelperStandby::State {
    std::mutex mutex;
    std::condition_variable changed;  // the slot was filled, greeted, emptied or replaced
    std::optional<Slot> slot;
    std::size_t takesWaiting = 0;
};

HelperStandby::HelperStandby() : state_(std::make_shared<State>()) {}

HelperStandby::~HelperStandby() { discard(); }

void HelperStandby::prepare(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                            const std::optional<CaptureOptions>& expected) {
    auto route = std::make_shared<Route>();
    auto client = RecorderClient::make(executable, arguments);
    client->setOnMessage([route](const RecorderMessage& message) {
        std::function<void(const RecorderMessage&)> deliver;
        {
            std::lock_guard lock(route->mutex);
            deliver = route->onMessage;
        }
        if (deliver) deliver(message);
    });
    client->setOnExit([route](const std::string& report) {
        std::function<void(const std::string&)> deliver;
        {
            std::lock_guard lock(route->mutex);
            if (!route->onExit) route->exitReport = report;
            deliver = route->onExit;
        }
        if (deliver) deliver(report);
    });
    {
        std::lock_guard lock(state_->mutex);
        if (state_->slot && state_->slot->executable == executable && state_->slot->arguments == arguments) {
            // The helper of this program stays; only a new expectation is passed on.
            if (expected && expected != state_->slot->expected) {
                state_->slot->expected = expected;
                if (state_->slot->ready) state_->slot->client->send(expectMessage(*expected));
            }
            return;
        }
        state_->slot = Slot{executable, arguments, client, route, std::nullopt, false, expected};
    }
    state_->changed.notify_all();
    std::thread([state = state_, client] {
        pthread_setname_np(pthread_self(), "korvanto.standby");
        const bool launched = !client->launch();
        if (launched) {
            std::lock_guard lock(state->mutex);
            if (state->slot && state->slot->client == client) state->slot->pid = client->pid();
        }
        const auto hello = launched ? client->waitForHello() : std::nullopt;
        const bool greeted = hello && hello->version == std::optional<std::int64_t>(RecorderMessage::protocolVersion);
        {
            std::lock_guard lock(state->mutex);
            if (state->slot && state->slot->client == client) {
                if (greeted) {
                    state->slot->ready = true;
                    if (state->slot->expected) client->send(expectMessage(*state->slot->expected));
                } else {
                    state->slot.reset();
                }
            }
        }
        state->changed.notify_all();
        if (launched && !greeted) client->kill();
    }).detach();
}

std::shared_ptr<RecorderClient> HelperStandby::take(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& arguments,
                                                    std::function<void(const RecorderMessage&)> onMessage,
                                                    std::function<void(const std::string&)> onExit,
                                                    std::chrono::milliseconds loadingWait) {
    Slot slot;
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->slot || state_->slot->executable != executable || state_->slot->arguments != arguments)
            return nullptr;
        if (!state_->slot->ready) {
            // Still loading: its greeting comes sooner than that of a helper started now.
            const std::shared_ptr<RecorderClient> loading = state_->slot->client;
            ++state_->takesWaiting;
            const bool settled = state_->changed.wait_for(lock, loadingWait, [&] {
                return !state_->slot || state_->slot->client != loading || state_->slot->ready;
            });
            --state_->takesWaiting;
            if (!settled) {
                // Not greeted in time: let it go, so it does not load beside the helper the start launches.
                state_->slot.reset();
                lock.unlock();
                state_->changed.notify_all();
                loading->kill();
                return nullptr;
            }
            if (!state_->slot || state_->slot->client != loading) return nullptr;  // failed, or taken first
        }
        slot = std::move(*state_->slot);
        state_->slot.reset();
    }
    state_->changed.notify_all();
    if (!slot.client->isRunning()) return nullptr;
    std::optional<std::string> ended;
    {
        std::lock_guard lock(slot.route->mutex);
        slot.route->onMessage = std::move(onMessage);
        slot.route->onExit = onExit;
        ended = slot.route->exitReport;
    }
    if (ended && onExit) onExit(*ended);
    return slot.client;
}

void HelperStandby::discard() {
    {
        std::lock_guard lock(state_->mutex);
        state_->slot.reset();
    }
    state_->changed.notify_all();
}

std::optional<pid_t> HelperStandby::waitingPid() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->slot || !state_->slot->ready) return std::nullopt;
    return state_->slot->pid;
}

std::optional<pid_t> HelperStandby::loadingPid() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->slot || state_->slot->ready) return std::nullopt;
    return state_->slot->pid;
}

std::size_t HelperStandby::takesWaiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->takesWaiting;
}

}  // namespace korvanto
