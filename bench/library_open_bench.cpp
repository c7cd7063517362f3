// Opening the recordings window: from the library store's `reload()` to the first paint of the window's
// list, against a plain listing of the same save folder (readdir and stat of every entry, take folders
// and session folders included), over a save folder of 1,000 recordings: videos, pictures, audio files,
// take folders and unfinished sessions. Median of 5 warm runs each; durations and thumbnails are made
// off the main thread and no media file is opened before the first paint. Run it under
// scripts/with-test-services.sh (it needs a display). Last line:
// library_first_paint_vs_listing=<ours/theirs> (target ≤ 20).

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "app/KorvantoApp/library/LibraryStore.h"
#include "bench/support/BenchSupport.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/library/LibraryView.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary);
    std::string block(bytes, '\x5a');
    out << block;
}

// 1,000 entries: 600 videos, 150 pictures, 100 audio files, 40 take folders of 3 videos and 30 unfinished
// sessions.
void makeSaveFolder(const fs::path& save, const fs::path& sessions) {
    fs::create_directories(sessions);
    for (int i = 0; i < 600; ++i) write(save / ("Recording " + std::to_string(i) + ".mp4"), 4096);
    for (int i = 0; i < 150; ++i) write(save / ("Screenshot " + std::to_string(i) + ".png"), 2048);
    for (int i = 0; i < 100; ++i) write(save / ("Voice " + std::to_string(i) + ".m4a"), 2048);
    for (int t = 0; t < 40; ++t) {
        const std::string folder = "Take " + std::to_string(t);
        fs::create_directories(save / folder);
        for (const char* suffix : {"Ekraan", "Kaamera", "Teine"})
            write(save / folder / (folder + " \u2014 " + suffix + ".mp4"), 4096);
    }
    for (int s = 0; s < 30; ++s) {
        char name[64];
        std::snprintf(name, sizeof name, "2026-01-%02d 10.00.00", s + 1);
        fs::create_directories(sessions / name);
        write(sessions / name / "part-0001.mov", 8192);
        korvanto::Manifest manifest;
        manifest.save(sessions / name);
    }
}

std::size_t listing(const fs::path& dir, int depth) {
    std::size_t count = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const fs::path path = dir / name;
        if (::stat(path.c_str(), &st) != 0) continue;
        ++count;
        if (S_ISDIR(st.st_mode) && depth > 0) count += listing(path, depth - 1);
    }
    ::closedir(d);
    return count;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "library_open_bench needs a display (run it under scripts/with-test-services.sh)\n");
        return 1;
    }
    QApplication app(argc, argv);
    korvanto::MainExecutor::set(korvanto::QtExecutor::make());
    char pattern[] = "/tmp/library_open_bench.XXXXXX";
    const fs::path temp = ::mkdtemp(pattern);
    const fs::path save = temp / "Save", sessions = save / ".sessions";
    makeSaveFolder(save, sessions);

    // The files are not media: measuring answers at once and thumbnails are not made, so the figure is
    // the scan, the store and the window alone.
    korvanto::LibraryStore::Services services;
    services.duration = [](const fs::path&) -> std::optional<double> { return 1.0; };
    std::vector<double> ours, theirs;
    std::size_t entries = 0;
    for (int run = 0; run < 6; ++run) {  // the first run warms the caches and is not counted
        korvanto::LibraryStore store(save, sessions, [&] { return korvanto::Storage(save, sessions); }, services);
        korvanto::LibraryView view(store, korvanto::Palette::darkSet());
        view.resize(820, 560);
        view.show();
        app.processEvents();
        bool painted = false;
        QObject::connect(&view, &korvanto::LibraryView::listPainted, [&] { painted = true; });
        const auto start = Clock::now();
        store.reload();
        while (!painted) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double seconds = korvanto::bench::secondsSince(start);
        const auto listStart = Clock::now();
        entries = listing(save, 1) + listing(sessions, 1);
        const double listSeconds = korvanto::bench::secondsSince(listStart);
        if (run > 0) {
            ours.push_back(seconds);
            theirs.push_back(listSeconds);
        }
        std::printf("run %d: first paint %.2f ms (%d items, %d rows built), listing %.2f ms (%zu entries)\n", run,
                    seconds * 1000, static_cast<int>(store.items().size()), view.builtRows(), listSeconds * 1000,
                    entries);
    }
    fs::remove_all(temp);
    const double ratio = median(ours) / median(theirs);
    std::printf("median first paint %.2f ms, median listing %.3f ms\n", median(ours) * 1000, median(theirs) * 1000);
    std::printf("library_first_paint_vs_listing=%.2f\n", ratio);
    return 0;
}
