#include "app/KorvantoUI/pictures/PictureDesk.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/pictures/ShutterSound.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/markup/MarkupEditor.h"
#include "app/KorvantoUI/markup/MarkupRenderer.h"
#include "platform/desktop/ScreenLockState.h"
#include "platform/exec/Executor.h"
#include "platform/screen/ScreenSource.h"

namespace korvanto {

namespace {

constexpr double kAfterSelectionSeconds = 0.12;
constexpr double kAfterMenuSeconds = 0.2;

std::string stampNow() { return Storage::stamp(std::chrono::system_clock::now()); }

// The lock state with a screen source of its own: a query still running on a worker when the desk goes
// keeps what it reads alive.
class OwnedLockState final : public ScreenLockState {
public:
    OwnedLockState() {
        if (auto source = openScreenSource()) screen_ = std::move(source.value());
        state_ = openScreenLockState(screen_.get());
    }
    bool isLockedOrAsleep() override { return state_->isLockedOrAsleep(); }
    Answer answer() override { return state_->answer(); }

private:
    std::unique_ptr<ScreenSource> screen_;
    std::unique_ptr<ScreenLockState> state_;
};

}  // namespace

PictureDesk::PictureDesk(Context context) : context_(std::move(context)) {
    if (auto source = openScreenSource()) screens_ = std::move(source.value());
    lockState_ = std::make_shared<OwnedLockState>();

    StillCapture::Facilities facilities;
    facilities.hideOwnWindows = [keep = context_.keepInStills] { return korvanto::hideOwnWindows(keep); };
    capture_ = std::make_shared<StillCapture>(std::move(facilities));
    series_ = std::make_unique<PictureSeries>();
    timer_ = std::make_unique<PictureTimer>(
        PictureTimer::Hooks{[this] {
                                if (QWidget* panel = context_.panel ? context_.panel() : nullptr) panel->hide();
                            },
                            [this] { beep(); }, context_.hotkeys});

    // The seconds panel and the bridge object follow the countdown.
    QObject::connect(&timer_->countdown(), &ObservableModel::anyChanged, [this] {
        const auto left = timer_->countdown().remaining();
        if (context_.shell) context_.shell->setPictureSecondsLeft(left);
        if (left) {
            hud_.show(*left, timerScreen_);
        } else {
            hud_.hide();
        }
    });
    hud_.onCancel = [this] { cancelPictureTimer(); };

    series_->onSaved = [this](const std::filesystem::path&) {
        if (context_.settings && context_.settings->shutterSound()) ShutterSound::play();
    };
    series_->onEnd = [this](SeriesEnd reason, const std::optional<std::filesystem::path>& folder, int saved) {
        if (context_.model) context_.model->pictureSeriesRunning.set(false);
        const std::string text = PictureSeries::endText(reason, saved, series_->skipped());
        if (context_.shell) {
            context_.shell->setSeriesEndText(text);
            context_.shell->setSeriesLastFolder(folder);
        }
        if (context_.reloadLibrary) context_.reloadLibrary();
        if (reason != SeriesEnd::user) toast_.showSeriesEnd(text, folder, seriesScreen_);
    };
}

PictureDesk::~PictureDesk() {
    for (MarkupEditorController* editor : markupEditors_) {
        editor->onClosed = [] {};
        editor->onCancel = [] {};
        delete editor;
    }
    markupEditors_.clear();
    if (series_) {
        series_->onEnd = nullptr;
        series_->onSaved = nullptr;
    }
}

void PictureDesk::install() {
    Shell& shell = *context_.shell;
    shell.takePicture = [this] { takePictureFromPanel(); };
    shell.cancelPictureTimer = [this] { cancelPictureTimer(); };
    shell.startSeries = [this] { startSeries(); };
    shell.stopSeries = [this] { stopSeries(); };
    shell.takeScreenshot = [this] {
        spawn(takeScreenshot(std::nullopt, false, std::nullopt, std::nullopt), whileAlive(std::weak_ptr<int>(life_)));
    };
    shell.series = series_.get();
}

// ---- Stills ----

Task<void> PictureDesk::takeScreenshot(std::optional<SavedArea> area, bool fromMenu,
                                       std::optional<std::uint32_t> displayID, std::optional<std::uint32_t> windowID) {
    AppSettings& settings = *context_.settings;
    if (context_.shell) context_.shell->setScreenshotNotice(LT("Teen kuvatõmmist…"));
    StillRequest request;
    request.area = area;
    request.displayID = displayID;
    request.windowID = windowID;
    request.selectedDisplay = context_.model ? context_.model->selectedDisplay() : std::nullopt;
    request.showCursor = settings.showCursor();
    StillCapture::ScreenshotOptions options;
    options.fromMenu = fromMenu;
    options.format = settings.pictureFormat();
    options.saveFolder = settings.saveFolder();
    options.baseName = settings.pictureFileName(stampNow());
    if (settings.shutterSound()) options.shutter = [] { ShutterSound::play(); };

    ScreenshotResult result = co_await capture_->takeScreenshot(request, options);
    if (context_.shell) context_.shell->setScreenshotNotice(result.notice);
    if (result.file && result.shot) {
        if (context_.reloadLibrary) context_.reloadLibrary();
        if (fromMenu) {
            QScreen* screen = screenFor(result.shot->displayID);
            if (settings.pictureMarkup()) {
                // The editor shows the picture's pixels in points of the screen it came from.
                const double scale = screen ? screen->devicePixelRatio() : result.shot->scale;
                openMarkup(result.shot->picture, *result.file, scale,
                           options.format == PictureFormat::jpg, screen);
            } else {
                PictureClipboard::put(result.shot->picture, *result.file);
                toast_.show(result.shot->picture, *result.file, screen);
            }
        }
    } else if (result.errorToast) {
        toast_.showError(*result.errorToast, QGuiApplication::primaryScreen());
    }
}

void PictureDesk::menuPhotoScreen(std::optional<std::uint32_t> displayID) {
    auto executor = MainExecutor::get();
    if (!executor) return;
    std::weak_ptr<int> life = life_;
    executor->postAfter(clockSeconds(kAfterMenuSeconds), [this, life, displayID] {
        if (life.expired()) return;
        if (timer_->isRunning() || (context_.model && !context_.model->canRecord())) {
            beep();
            return;
        }
        afterPictureDelay(panelVisible(), screenFor(displayID), [this, displayID] {
            return takeScreenshot(std::nullopt, true, displayID, std::nullopt);
        });
    });
}

// ---- The self-timer ----

void PictureDesk::takePictureFromPanel() {
    if (timer_->isRunning()) {
        cancelPictureTimer();
        return;
    }
    if (context_.model && !context_.model->canRecord()) {
        beep();
        return;
    }
    switch (context_.settings->mode()) {
        case RecordMode::display: {
            const auto display = context_.model ? context_.model->selectedDisplay() : std::nullopt;
            afterPictureDelay(panelVisible(), screenFor(display), [this, display] {
                return takeScreenshot(std::nullopt, true, display, std::nullopt);
            });
            return;
        }
        case RecordMode::window: {
            const auto window = context_.model ? context_.model->windowID() : std::nullopt;
            if (!window) {
                beep();
                return;
            }
            afterPictureDelay(panelVisible(), panelScreen(), [this, window] {
                return takeScreenshot(std::nullopt, true, std::nullopt, window);
            });
            return;
        }
        case RecordMode::area:
            if (context_.captureArea) {
                context_.captureArea(AreaJob::photo);
            } else {
                beep();
            }
            return;
        case RecordMode::camera:
        case RecordMode::audio: beep(); return;
    }
}

void PictureDesk::cancelPictureTimer() { timer_->cancel(); }

void PictureDesk::afterPictureDelay(bool restore, QScreen* screen, std::function<Task<void>()> action) {
    timerScreen_ = screen ? screen : QGuiApplication::primaryScreen();
    std::function<void()> restoreStep;
    if (restore) restoreStep = [this] { restorePanel(); };
    timer_->afterPictureDelay(context_.settings->pictureDelay(), std::move(restoreStep), std::move(action));
}

void PictureDesk::areaChosen(AreaJob job, const SavedArea& area, bool panelWasVisible) {
    auto executor = MainExecutor::get();
    if (!executor || job == AreaJob::video) return;
    if (context_.model) context_.model->area.set(area);
    std::weak_ptr<int> life = life_;
    executor->postAfter(clockSeconds(kAfterSelectionSeconds), [this, life, job, area, panelWasVisible] {
        if (life.expired()) return;
        QScreen* screen = screenFor(area.displayID);
        if (job == AreaJob::series) {
            beginSeries(area, area.displayID, std::nullopt, screen);
            panelBeforeSeries_ = panelWasVisible;  // the selection hid it
            return;
        }
        afterPictureDelay(panelWasVisible, screen,
                          [this, area] { return takeScreenshot(area, true, std::nullopt, std::nullopt); });
    });
}

// ---- Series ----

void PictureDesk::startSeries() {
    if (series_->isRunning() || timer_->isRunning() || (context_.model && !context_.model->canRecord())) {
        beep();
        return;
    }
    switch (context_.settings->mode()) {
        case RecordMode::window: {
            const auto window = context_.model ? context_.model->windowID() : std::nullopt;
            if (!window) {
                beep();
                return;
            }
            beginSeries(std::nullopt, std::nullopt, window, panelScreen());
            return;
        }
        case RecordMode::area:
            if (context_.captureArea) {
                context_.captureArea(AreaJob::series);
            } else {
                beep();
            }
            return;
        case RecordMode::display: {
            const auto display = context_.model ? context_.model->selectedDisplay() : std::nullopt;
            beginSeries(std::nullopt, display, std::nullopt, screenFor(display));
            return;
        }
        case RecordMode::camera:
        case RecordMode::audio: beep(); return;
    }
}

void PictureDesk::beginSeries(std::optional<SavedArea> area, std::optional<std::uint32_t> displayID,
                              std::optional<std::uint32_t> windowID, QScreen* screen) {
    seriesScreen_ = screen ? screen : QGuiApplication::primaryScreen();
    panelBeforeSeries_ = panelVisible();
    // A display or window start clears the last summary at once; an area series keeps it until it ends or
    // fails itself, as its area was chosen in the selector that could as well have been cancelled.
    if (context_.shell && !area) context_.shell->setSeriesEndText(std::nullopt);
    afterPictureDelay(false, screen, [this, area, displayID, windowID]() -> Task<void> {
        if (QWidget* panel = context_.panel ? context_.panel() : nullptr) panel->hide();
        AppSettings& settings = *context_.settings;
        StillRequest request;
        request.area = area;
        request.displayID = displayID;
        request.windowID = windowID;
        request.selectedDisplay = context_.model ? context_.model->selectedDisplay() : std::nullopt;
        request.showCursor = settings.showCursor();
        if (context_.model) context_.model->pictureSeriesRunning.set(true);
        try {
            series_->start(SeriesStart::plan(settings), settings.saveFolder(), settings.seriesFolderName(stampNow()),
                           settings.pictureFormat() == PictureFormat::jpg, settings.seriesKeepAwake(),
                           SeriesStart::source(capture_, request, lockState_));
            if (context_.reloadLibrary) context_.reloadLibrary();
        } catch (const std::exception& error) {
            if (context_.model) context_.model->pictureSeriesRunning.set(false);
            if (context_.shell) context_.shell->setSeriesEndText(Lf("Pildisarja ei saanud alustada: %@", error.what()));
            if (context_.showPanel) context_.showPanel();
        }
        co_return;
    });
}

void PictureDesk::stopSeries() {
    // Stopped where the panel is not (the status menu): the panel the series put aside comes back.
    const bool bringBack = series_->isRunning() && panelBeforeSeries_ && !panelVisible();
    series_->stop(SeriesEnd::user);
    if (bringBack) restorePanel();
}

void PictureDesk::endSeriesForQuit(std::function<void()> then) {
    series_->stop(SeriesEnd::user);
    if (!series_->busy()) {
        then();
        return;
    }
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    auto finish = [once] {
        if (auto run = std::exchange(*once, nullptr)) run();
    };
    QObject::connect(series_.get(), &ObservableModel::changed, series_.get(), [this, finish](int field) {
        if (field == series_->busy.id() && !series_->busy()) finish();
    });
    QTimer::singleShot(5000, series_.get(), finish);
}

// ---- Markup ----

void PictureDesk::openMarkup(const StillPicture& image, const std::filesystem::path& file, double scale, bool jpg,
                             QScreen* screen) {
    AppSettings& settings = *context_.settings;
    auto* editor = new MarkupEditorController(image, scale, file.filename().string(), settings.drawColor(), screen);
    const auto identity = MarkupRenderer::FileIdentity::of(file);
    std::weak_ptr<int> life = life_;
    QPointer<QScreen> on(screen);
    editor->model().onColor = [this, life](int index) {
        if (!life.expired()) context_.settings->drawColor.set(index);
    };
    editor->onDone = [this, life, editor, image, file, scale, jpg, identity, on](const std::vector<MarkupItem>& items) {
        if (life.expired()) return false;
        const MarkupRenderer::SaveResult saved = MarkupRenderer::save(image, items, scale, file, jpg, identity);
        if (!saved.ok()) {
            std::fprintf(stderr, "Lumbrevix: the marked-up picture was not saved: %s\n", saved.detail.c_str());
            QMessageBox alert(QMessageBox::Warning, qs(Product::name), qL("Märgitud pilti ei saanud salvestada."),
                              QMessageBox::Ok, editor->window());
            alert.setObjectName(QStringLiteral("markup.saveFailed"));
            alert.setTextFormat(Qt::PlainText);
            alert.setInformativeText(qLf("Algne pilt on alles: %@", file.string()));
            Dialogs::prepare(alert, editor->window());
            alert.exec();
            return false;
        }
        if (context_.shell)
            context_.shell->setScreenshotNotice(LT("Salvestatud: %1$@ (%2$@ × %3$@)", file.filename().string(),
                                                   saved.picture->width, saved.picture->height));
        if (context_.reloadLibrary) context_.reloadLibrary();
        PictureClipboard::put(saved.picture, file);
        toast_.show(saved.picture, file, on);
        return true;
    };
    editor->onCancel = [this, life, image, file, on] {
        if (life.expired()) return;
        PictureClipboard::put(image, file);
        toast_.show(image, file, on);
    };
    editor->onClosed = [this, life, editor] {
        if (life.expired()) return;
        markupEditors_.erase(editor);
        editor->deleteLater();
        if (markupEditors_.empty() && showPanelAfterMarkup_) {
            showPanelAfterMarkup_ = false;
            restorePanel();
        }
    };
    if (panelVisible()) {
        if (QWidget* panel = context_.panel ? context_.panel() : nullptr) panel->hide();
        showPanelAfterMarkup_ = true;
    }
    markupEditors_.insert(editor);
    editor->show();
}

// ---- Screens and the panel ----

QScreen* PictureDesk::screenFor(std::optional<std::uint32_t> displayID) const {
    if (!displayID || !screens_) return nullptr;
    auto displays = screens_->displays();
    if (!displays) return nullptr;
    for (const auto& display : *displays) {
        if (display.id != *displayID) continue;
        const QRect bounds(display.bounds.x, display.bounds.y, display.bounds.width, display.bounds.height);
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->geometry() == bounds) return screen;
        }
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->geometry().contains(bounds.center())) return screen;
        }
    }
    return nullptr;
}

std::optional<std::uint32_t> PictureDesk::displayAt(QPoint point) const {
    if (!screens_) return std::nullopt;
    auto displays = screens_->displays();
    if (!displays) return std::nullopt;
    for (const auto& display : *displays) {
        const QRect bounds(display.bounds.x, display.bounds.y, display.bounds.width, display.bounds.height);
        if (bounds.contains(point)) return display.id;
    }
    return std::nullopt;
}

bool PictureDesk::panelVisible() const {
    QWidget* panel = context_.panel ? context_.panel() : nullptr;
    return panel && panel->isVisible();
}

QScreen* PictureDesk::panelScreen() const {
    QWidget* panel = context_.panel ? context_.panel() : nullptr;
    return panel ? panel->screen() : nullptr;
}

void PictureDesk::restorePanel() {
    if (!markupEditors_.empty()) {
        showPanelAfterMarkup_ = true;
        return;
    }
    if (context_.showPanel) {
        context_.showPanel();
    } else if (QWidget* panel = context_.panel ? context_.panel() : nullptr) {
        panel->show();
    }
}

void PictureDesk::beep() {
    if (context_.beep) {
        context_.beep();
    } else {
        QApplication::beep();
    }
}

}  // namespace korvanto
