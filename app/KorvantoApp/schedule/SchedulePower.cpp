#include "app/KorvantoApp/schedule/SchedulePower.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "app/KorvantoApp/text/Product.h"
#include "platform/desktop/AppOpener.h"
#include "platform/desktop/DisplayWake.h"
#include "platform/desktop/Inhibitor.h"

#include <QUrl>

namespace korvanto::SchedulePower {
namespace {

struct KeepAwakeState {
    std::mutex mutex;
    std::unique_ptr<Inhibitor> inhibitor;
    bool released = false;
};

}  // namespace

std::shared_ptr<void> keepAwake(const std::string& reason) {
    auto state = std::make_shared<KeepAwakeState>();
    std::thread([state, reason] {
        auto inhibitor = std::make_unique<Inhibitor>(std::string(Product::name), reason, Inhibitor::Level::display);
        std::lock_guard lock(state->mutex);
        if (!state->released) state->inhibitor = std::move(inhibitor);
        // Released meanwhile: given back here, off the main thread.
    }).detach();
    return std::shared_ptr<void>(state.get(), [state](void*) {
        std::unique_ptr<Inhibitor> held;
        {
            std::lock_guard lock(state->mutex);
            state->released = true;
            held = std::move(state->inhibitor);
        }
        if (held) std::thread([held = std::move(held)]() mutable { held.reset(); }).detach();
    });
}

void wakeDisplay() { DisplayWake::wake(); }

Task<ScheduleOpened> open(ScheduleTarget target) {
    AppOpener::Opened opened;
    if (target.kind == ScheduleTarget::Kind::app) {
        opened = AppOpener::launchEntry(QUrl(QString::fromStdString(target.url)).toLocalFile().toStdString());
    } else {
        // A Zoom or Teams web link goes straight to the meeting client when one handles its links.
        std::string uri = target.url;
        if (auto zoom = ScheduleOpen::zoomAppURL(uri); zoom && AppOpener::handlerFor(*zoom)) uri = *zoom;
        else if (auto teams = ScheduleOpen::teamsAppURL(uri); teams && AppOpener::handlerFor(*teams)) uri = *teams;
        opened = AppOpener::openUri(uri);
    }
    if (!opened.ok)
        std::fprintf(stderr, "Lumbrevix schedule: opening the %s failed: %s\n",
                     target.kind == ScheduleTarget::Kind::app ? "app" : "link", opened.error.c_str());
    co_return ScheduleOpened{opened.ok, opened.handler};
}

bool zoomAppInstalled() { return AppOpener::handlesScheme("zoommtg"); }

bool onBattery() { return DisplayWake::onBattery(); }

}  // namespace korvanto::SchedulePower
