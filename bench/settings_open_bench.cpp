// Opening the settings window cold: from `SideWindows::openSettings()` (a new window each time) to the
// General tab painted with its size estimates, free space (measured off the main thread: until the
// folder's line is painted with it) and backup line, against a plain QTabWidget
// window holding the same kinds of controls of all four tabs at the settings window's own size (the same
// area to fill: a first paint's cost is mostly the window's fresh pixels), built and painted in the same
// process; a switch to the Recording tab until it is painted; and an empty window of the same size shown
// and painted, the least any window of that size costs (printed as empty_window_vs_qtabwidget). Medians of
// 20 runs each (one warm-up run first). Run it under scripts/with-test-services.sh (it needs a display).
// Last line: settings_open_vs_qtabwidget=<ours/theirs> (target ≤ 0.7; a tab switch ≤ 30 ms).

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "app/KorvantoUI/shell/SideWindows.h"
#include "bench/support/BenchSupport.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts the paint events a widget receives.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Whether the label it watches was painted holding a free-space figure (the text after " · ").
class FreeSpaceWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && static_cast<QLabel*>(watched)->text().contains(QStringLiteral(" · ")))
            painted = true;
        return false;
    }
};

template <class F>
void spinUntil(QApplication& app, F done) {
    while (!done()) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The plain window: one QTabWidget page per tab with the same number and kinds of controls.
QWidget* plainWindow(QSize size) {
    auto* tabs = new QTabWidget;
    auto page = [&](const char* title, int switches, int choices, int buttons, int labels) {
        auto* widget = new QWidget;
        auto* form = new QFormLayout(widget);
        for (int i = 0; i < switches; ++i) form->addRow(new QLabel(QStringLiteral("Switch %1").arg(i)), new QCheckBox);
        for (int i = 0; i < choices; ++i) {
            auto* box = new QComboBox;
            box->addItems({"one", "two", "three", "four"});
            form->addRow(new QLabel(QStringLiteral("Choice %1").arg(i)), box);
        }
        for (int i = 0; i < buttons; ++i)
            form->addRow(new QLabel(QStringLiteral("Action %1").arg(i)), new QPushButton(QStringLiteral("Press")));
        for (int i = 0; i < labels; ++i) {
            auto* label = new QLabel(QStringLiteral("An explanation that wraps over a few lines of the window, %1").arg(i));
            label->setWordWrap(true);
            form->addRow(label);
        }
        tabs->addTab(widget, title);
    };
    // General: 4 switches and a text field, 6 choices, 5 buttons (folder, preset, backup ×2, info) and 20 size cells.
    page("General", 3, 6, 25, 8);
    page("Recording", 10, 1, 1, 6);
    page("Hotkeys", 0, 0, 4, 3);
    page("About", 0, 0, 0, 7);
    tabs->resize(size);  // the settings window's own size: the same area to paint
    return tabs;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "settings_open_bench needs a display (run it under scripts/with-test-services.sh)\n");
        return 1;
    }
    QApplication app(argc, argv);
    korvanto::MainExecutor::set(korvanto::QtExecutor::make());
    char pattern[] = "/tmp/settings_open_bench.XXXXXX";
    const fs::path temp = ::mkdtemp(pattern);
    fs::create_directories(temp / "save");
    korvanto::MemoryDefaultsStore store;
    korvanto::AppSettings settings(store);
    settings.saveFolder.set(temp / "save");
    korvanto::Shell shell;
    auto model = korvanto::RecorderModel::make(std::make_shared<korvanto::testing::QuietEnvironment>(),
                                               korvanto::Storage(temp / "save", temp / "sessions"), &settings, false);
    korvanto::SideWindows windows(settings, [] { return nullptr; }, [](QWidget*) {});
    PaintWatch watch;
    windows.settingsContent = [&]() -> QWidget* {
        korvanto::SettingsDeps deps{settings, shell, model};
        deps.onNeededHeight = [&windows](double extra) { windows.fitSettingsOnce(extra); };
        auto* view = new korvanto::SettingsView(korvanto::Palette::darkSet(), std::move(deps));
        view->installEventFilter(&watch);
        return view;
    };

    // Seconds to make a window, show it and see it painted; it is gone again after.
    auto shownAndPainted = [&app](const std::function<QWidget*()>& make) {
        PaintWatch paints;
        const auto start = Clock::now();
        QWidget* window = make();
        window->installEventFilter(&paints);
        window->show();
        spinUntil(app, [&] { return paints.paints > 0; });
        const double seconds = korvanto::bench::secondsSince(start);
        delete window;
        app.processEvents();
        return seconds;
    };

    std::vector<double> ours, theirs, switches, empties;
    for (int run = 0; run < 21; ++run) {
        watch.paints = 0;
        auto start = Clock::now();
        windows.openSettings();
        // Painted with the folder's free space, which is measured off the main thread: the view painted,
        // and the folder's line painted showing the free space.
        auto* folderLine = windows.settingsWindow()
                               ->findChild<korvanto::SettingRow*>(QStringLiteral("row.saveFolder"))
                               ->findChild<QLabel*>(QStringLiteral("why"));
        FreeSpaceWatch freeSpacePainted;
        folderLine->installEventFilter(&freeSpacePainted);
        spinUntil(app, [&] { return watch.paints > 0 && freeSpacePainted.painted; });
        const double open = korvanto::bench::secondsSince(start);
        const QSize size = windows.settingsWindow()->size();
        if (run == 0) std::printf("both windows %dx%d\n", size.width(), size.height());
        auto* view = windows.settingsWindow()->findChild<korvanto::SettingsView*>();
        auto* recordingTab = windows.settingsWindow()->findChild<QAbstractButton*>(QStringLiteral("tab.Salvestamine"));
        const int before = watch.paints;
        start = Clock::now();
        recordingTab->click();
        spinUntil(app, [&] { return watch.paints > before && view->tab() == korvanto::SettingsTab::recording; });
        const double change = korvanto::bench::secondsSince(start);
        windows.settingsWindow()->close();
        spinUntil(app, [&] { return windows.settingsWindow() == nullptr; });

        const double baseline = shownAndPainted([&] { return plainWindow(size); });
        // The least any window of this size costs: an empty one shown and painted (its fresh pixel memory
        // is most of a first paint).
        const double bare = shownAndPainted([&] {
            auto* empty = new QWidget;
            empty->resize(size);
            return empty;
        });
        if (run > 0) {
            ours.push_back(open);
            theirs.push_back(baseline);
            switches.push_back(change);
            empties.push_back(bare);
        }
        std::printf("run %d: settings %.2f ms, tab switch %.2f ms, QTabWidget %.2f ms, empty window %.2f ms\n", run,
                    open * 1000, change * 1000, baseline * 1000, bare * 1000);
    }
    fs::remove_all(temp);
    std::printf("median opening %.2f ms, median QTabWidget %.2f ms, median tab switch %.2f ms, median empty window "
                "%.2f ms\n",
                median(ours) * 1000, median(theirs) * 1000, median(switches) * 1000, median(empties) * 1000);
    std::printf("empty_window_vs_qtabwidget=%.2f\n", median(empties) / median(theirs));
    std::printf("settings_open_vs_qtabwidget=%.2f\n", median(ours) / median(theirs));
    return 0;
}
