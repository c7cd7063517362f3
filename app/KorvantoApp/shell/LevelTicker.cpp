#include "app/KorvantoApp/shell/LevelTicker.h"

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "platform/exec/Task.h"

namespace korvanto {

LevelTicker::LevelTicker(std::shared_ptr<RecorderModel> model, MicMeter& meter, Hooks hooks)
    : model_(model), meter_(meter), hooks_(std::move(hooks)) {}

void LevelTicker::tick() {
    ++ticks_;
    if (hooks_.refreshAreaHUD) hooks_.refreshAreaHUD();
    const auto model = model_.lock();
    if (!model) return;
    const bool visible = hooks_.panelVisible();
    if (ticks_ % 50 == 1 && visible && model->canRecord() && model->saveFolderReady()) model->refreshDiskCheck();
    if (ticks_ % 20 == 7 && visible && model->canRecord() && model->settings().mode() == RecordMode::window)
        spawn(model->refreshWindowsIfShown(), whileAlive(model->weak()));
    preview();
}

void LevelTicker::preview() {
    const auto model = model_.lock();
    const auto kind = model->phase().kind;
    const bool previewPhase =
        kind == Phase::Kind::countdown || kind == Phase::Kind::idle || kind == Phase::Kind::done;
    std::optional<MicCandidate> mic;
    bool runs = previewPhase && hooks_.panelVisible() && model->micChoice().kind != MicChoice::Kind::none &&
                !model->autoPickRunning();
    if (runs) {
        mic = model->effectiveMic();
        runs = mic && mic->transport != "bluetooth";
    }
    if (runs) {
        meter_.start(mic->uid);
        if (ticks_ % 2 == 0) model->setPreviewLevels(EngineLevels{0, meter_.level()});
        return;
    }
    if (meter_.running()) meter_.stop();
    if (previewPhase) model->setPreviewLevels(EngineLevels{0, 0});
}

}  // namespace korvanto
