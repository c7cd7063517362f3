#include "app/KorvantoApp/engines/HelperStandby.h"

#include <pthread.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace korvanto::HelperStandby {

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
    bool ready = false;  // greeted with our protocol version
};

std::mutex standbyMutex;
std::optional<Slot> standby;

}  // namespace

void prepare(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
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
        std::lock_guard lock(standbyMutex);
        if (standby && standby->executable == executable && standby->arguments == arguments) return;
        standby = Slot{executable, arguments, client, route, false};
    }
    std::thread([client] {
        pthread_setname_np(pthread_self(), "korvanto.standby");
        const bool launched = !client->launch();
        const auto hello = launched ? client->waitForHello() : std::nullopt;
        const bool greeted = hello && hello->version == std::optional<std::int64_t>(RecorderMessage::protocolVersion);
        {
            std::lock_guard lock(standbyMutex);
            if (standby && standby->client == client) {
                if (greeted) standby->ready = true;
                else standby.reset();
            }
        }
        if (launched && !greeted) client->kill();
    }).detach();
}

std::shared_ptr<RecorderClient> take(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                     std::function<void(const RecorderMessage&)> onMessage,
                                     std::function<void(const std::string&)> onExit) {
    Slot slot;
    {
        std::lock_guard lock(standbyMutex);
        if (!standby || !standby->ready || standby->executable != executable || standby->arguments != arguments)
            return nullptr;
        slot = std::move(*standby);
        standby.reset();
    }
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

void discard() {
    std::lock_guard lock(standbyMutex);
    standby.reset();
}

std::optional<pid_t> waitingPid() {
    std::lock_guard lock(standbyMutex);
    if (!standby || !standby->ready) return std::nullopt;
    return standby->client->pid();
}

}  // namespace korvanto::HelperStandby
