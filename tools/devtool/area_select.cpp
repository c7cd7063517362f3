// lumbrevix-devtool area-select: opens the area selector on every screen and prints what it hands back,
// one line per completion: "area DISPLAY;X;Y;WIDTH;HEIGHT" (display-local points), "record …" for the
// record button, or "none".
//   --limits W/H          pixel limits of the size label (default 7680/1080)
//   --confirm-on-release  a drawn selection is confirmed at mouse release
//   --record              offer the record button
//   --initial D;X;Y;W;H   the initial selection
//   --reopen-after MS     open the selector again after MS milliseconds (the first completion gets none)
// countdown: shows 3, 2, 1 a second apart on the primary screen, printing the disc's window id.
// compositor: prints whether a compositing manager runs; exit status 0 when one does.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/overlays/AreaSelector.h"
#include "app/KorvantoUI/overlays/CountdownOverlay.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"
#include "tools/devtool/Commands.h"

namespace korvanto::devtool {
namespace {

QApplication* makeApp() {
    static int argc = 1;
    static char name[] = "lumbrevix-devtool";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X display\n");
        return nullptr;
    }
    return new QApplication(argc, argv);
}

}  // namespace

int areaSelect(const std::vector<std::string>& args) {
    AreaLimits limits{1080, 7680};
    bool onRelease = false, record = false;
    std::optional<SavedArea> initial;
    int reopenAfter = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--confirm-on-release") {
            onRelease = true;
        } else if (a == "--record") {
            record = true;
        } else if (a == "--limits" && hasValue) {
            int w = 0, h = 0;
            if (std::sscanf(args[++i].c_str(), "%d/%d", &w, &h) != 2 || w < 1 || h < 1) return 2;
            limits = {h, w};
        } else if (a == "--initial" && hasValue) {
            initial = SavedArea::decode(args[++i]);
            if (!initial) return 2;
        } else if (a == "--reopen-after" && hasValue) {
            reopenAfter = std::stoi(args[++i]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    std::unique_ptr<QApplication> app(makeApp());
    if (!app) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    AreaSelector selector;
    int completions = 0;
    const int expected = reopenAfter >= 0 ? 2 : 1;
    auto finished = [&] {
        if (++completions >= expected) QTimer::singleShot(0, app.get(), [] { QApplication::quit(); });
    };
    auto open = [&] {
        AreaSelector::RecordCallback onRecord;
        if (record)
            onRecord = [&](SavedArea area) {
                std::printf("record %s\n", area.encoded().c_str());
                finished();
            };
        selector.open(initial, limits, std::nullopt, std::nullopt, onRelease, onRecord,
                      [&](std::optional<SavedArea> area) {
                          std::printf("%s\n", area ? ("area " + area->encoded()).c_str() : "none");
                          finished();
                      });
        std::printf("open %zu\n", selector.windows().size());
    };
    open();
    if (reopenAfter >= 0) QTimer::singleShot(reopenAfter, app.get(), open);
    return app->exec();
}

int countdown(const std::vector<std::string>&) {
    std::unique_ptr<QApplication> app(makeApp());
    if (!app) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CountdownOverlay overlay;
    int left = 3;
    auto step = [&] {
        if (left == 0) {
            overlay.hide();
            QApplication::quit();
            return;
        }
        overlay.show(left--);
        std::printf("%d window %llu\n", left + 1, static_cast<unsigned long long>(overlay.window()->winId()));
    };
    step();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, step);
    timer.start(1000);
    return app->exec();
}

int compositor(const std::vector<std::string>&) {
    auto overlays = openOverlayWindows();
    if (!overlays) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const bool present = overlays->compositorPresent();
    std::printf("%s\n", present ? "compositor" : "none");
    return present ? 0 : 1;
}

}  // namespace korvanto::devtool
