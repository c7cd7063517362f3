#include "app/KorvantoApp/pictures/PictureSeries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/KorvantoApp/pictures/StillFiles.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/desktop/Inhibitor.h"
#include "platform/exec/Executor.h"
#include "platform/media/StillImage.h"
#include "platform/system/Files.h"
#include "platform/system/VolumeSpace.h"

namespace korvanto {

namespace fs = std::filesystem;

namespace SeriesFiles {

fs::path makeFolder(const fs::path& root, const std::string& name) {
    for (int number = 1; number <= 999; ++number) {
        const fs::path candidate = root / (number == 1 ? name : name + " " + std::to_string(number));
        if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), candidate.string());
    }
    throw SeriesCaptureError::other("no free folder name");
}

std::uint64_t write(const VideoFrame& picture, const fs::path& destination, bool jpg) {
    const auto bytes = encodeStill(picture, jpg ? StillFormat::jpeg : StillFormat::png);
    if (bytes.empty()) throw SeriesCaptureError::other("encode");
    const auto saved = StillFiles::saveAs(destination, bytes);
    if (saved.ok()) return bytes.size();
    if (saved.error == EEXIST) throw SeriesCaptureError::other("exists");
    throw SeriesCaptureError::other(saved.failure == StillFiles::Saved::Failure::create ? "create" : "write");
}

}  // namespace SeriesFiles

namespace {

std::string isoDate(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PictureSeries::PictureSeries(Facilities facilities, bool autoTick, QObject* parent)
    : ObservableModel(parent), facilities_(std::move(facilities)), autoTick_(autoTick) {
    if (!facilities_.clock) {
        facilities_.clock = [] {
            auto executor = MainExecutor::get();
            return executor ? executor->clock().nowSeconds() : SystemClock::shared().nowSeconds();
        };
    }
    if (!facilities_.freeBytes) {
        facilities_.freeBytes = [](const fs::path& folder) -> std::optional<std::int64_t> {
            auto space = volumeSpace(folder);
            if (!space) return std::nullopt;
            return space->freeBytes;
        };
    }
    if (!facilities_.keepAwake) {
        facilities_.keepAwake = [](bool keepAwake) -> std::shared_ptr<void> {
            return std::make_shared<Inhibitor>("Lumbrevix", "Lumbrevix picture series",
                                               keepAwake ? Inhibitor::Level::display : Inhibitor::Level::system);
        };
    }
    if (!facilities_.write) facilities_.write = SeriesFiles::write;
}

PictureSeries::~PictureSeries() { timer_.cancel(); }

void PictureSeries::start(const SeriesPlan& plan, const fs::path& root, const std::string& folderName, bool jpg,
                          bool keepAwake, PictureSource capture) {
    if (isRunning()) return;
    fs::create_directories(root);  // throws
    const fs::path folder = SeriesFiles::makeFolder(root, folderName);

    folder_ = folder;
    plan_ = plan;
    jpg_ = jpg;
    capture_ = std::move(capture);
    ++run_;
    saved.set(0);
    skipped.set(0);
    failed.set(0);
    consecutiveFailures_ = 0;
    sizes_.clear();
    nextSlot_ = 0;
    busy.set(false);
    startedAt_ = wallSeconds();
    startClock_ = facilities_.clock();
    state.set(State::running());
    awake_ = facilities_.keepAwake(keepAwake);
    writeRecord(std::nullopt);
    if (autoTick_) {
        if (auto executor = MainExecutor::get()) {
            std::weak_ptr<int> life = life_;
            const auto run = run_;
            timer_ = executor->postEvery(clockSeconds(tickSeconds), clockSeconds(tickSeconds), [this, life, run] {
                if (!life.expired() && run == run_) tick();
            });
        }
    }
    tick();
}

void PictureSeries::tick() {
    if (!isRunning()) return;
    const double t = facilities_.clock() - startClock_;
    if (auto end = plan_.endSeconds(); end && t >= *end) {
        stop(SeriesEnd::minutes);
        return;
    }
    const std::int64_t slot = plan_.slot(t);
    if (busy()) {
        nextIn.setIfChanged(std::nullopt);
        return;
    }
    if (slot < nextSlot_) {
        nextIn.setIfChanged(std::max(0.0, plan_.time(nextSlot_) - t));
        return;
    }
    if (slot > nextSlot_) skipped.set(skipped() + static_cast<int>(slot - nextSlot_));
    nextSlot_ = slot + 1;
    if (!folder_ || !capture_) return;

    std::uint64_t median = 0;
    if (!sizes_.empty()) {
        auto sorted = sizes_;
        std::sort(sorted.begin(), sorted.end());
        median = sorted[sorted.size() / 2];
    }
    if (auto free = facilities_.freeBytes(*folder_)) {
        const auto limit = std::max<std::int64_t>(minFreeBytes, static_cast<std::int64_t>(50 * median));
        if (*free < limit) {
            stop(SeriesEnd::diskFull);
            return;
        }
    }

    busy.set(true);
    nextIn.setIfChanged(std::nullopt);
    const fs::path file = *folder_ / SeriesNames::pictureFile(folder_->filename().string(), saved() + 1,
                                                              jpg_ ? "jpg" : "png");
    spawn(takePicture(file, run_), whileAlive(std::weak_ptr<int>(life_)));
}

Task<void> PictureSeries::takePicture(fs::path file, std::uint64_t run) {
    std::exception_ptr error;
    std::uint64_t size = 0;
    try {
        StillPicture picture = co_await capture_();
        if (!picture) throw SeriesCaptureError::other("no picture");
        auto writer = facilities_.write;
        const bool jpg = jpg_;
        auto work = [writer, picture, file, jpg] { return writer(*picture, file, jpg); };
        auto written = runDetached(std::move(work));
        size = co_await written;
    } catch (...) {
        error = std::current_exception();
    }
    finished(file, size, error, run);
}

void PictureSeries::finished(const fs::path& file, std::uint64_t size, std::exception_ptr error, std::uint64_t run) {
    if (run != run_) return;  // a picture of an earlier series
    busy.set(false);
    if (!isRunning()) return;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const SeriesCaptureError& failure) {
            switch (failure.kind()) {
                case SeriesCaptureError::Kind::screenLocked: skipped.set(skipped() + 1); return;
                case SeriesCaptureError::Kind::windowGone: stop(SeriesEnd::windowGone); return;
                case SeriesCaptureError::Kind::noPermission: stop(SeriesEnd::noPermission); return;
                case SeriesCaptureError::Kind::other: break;
            }
        } catch (...) {
        }
        std::error_code ec;
        if (!fs::is_directory(file.parent_path(), ec)) {
            stop(SeriesEnd::folderGone);
            return;
        }
        failed.set(failed() + 1);
        if (++consecutiveFailures_ >= failuresToStop) {
            stop(SeriesEnd::failures);
            return;
        }
    } else {
        consecutiveFailures_ = 0;
        saved.set(saved() + 1);
        sizes_.push_back(size);
        while (sizes_.size() > 50) sizes_.erase(sizes_.begin());
        if (onSaved) onSaved(file);
        if (!isRunning()) return;  // the hook ended the series
        if (saved() % 10 == 0) writeRecord(std::nullopt);
        if (plan_.stop == SeriesStop::count && saved() >= plan_.count) {
            stop(SeriesEnd::count);
            return;
        }
    }
    tick();
}

void PictureSeries::stop(SeriesEnd reason) {
    if (!isRunning()) return;
    timer_.cancel();
    timer_ = {};
    awake_.reset();
    state.set(State::ended(reason));
    nextIn.set(std::nullopt);
    writeRecord(reason);
    if (onEnd) onEnd(reason, folder_, saved());
}

void PictureSeries::writeRecord(std::optional<SeriesEnd> reason) {
    if (!folder_) return;
    nlohmann::json record = {
        {"v", 1},
        {"started", isoDate(startedAt_)},
        {"interval", plan_.interval},
        {"saved", saved()},
        {"skipped", skipped()},
        {"failed", failed()},
    };
    if (reason) {
        record["ended"] = isoDate(wallSeconds());
        record["end"] = std::string(rawValue(*reason));
    }
    // Best effort: the record never stops or fails a series.
    replaceFile(*folder_ / SeriesNames::recordFile, record.dump(2) + "\n", WriteMode::atomic);
}

std::string PictureSeries::statusText() const {
    std::string text = pictures(saved());
    if (skipped() > 0) text += " · " + Lf("vahele jäi %@", skipped());
    if (failed() > 0) text += " · " + Lf("ebaõnnestus %@", failed());
    if (busy()) {
        text += " · " + L("pildistan…");
    } else if (nextIn()) {
        text += " · " + Lf("järgmine %@ s pärast", static_cast<std::int64_t>(std::ceil(*nextIn())));
    }
    return text;
}

std::string PictureSeries::pictures(std::int64_t count) {
    return count == 1 ? L("1 pilt") : Lf("%@ pilti", count);
}

std::string PictureSeries::endText(SeriesEnd reason, std::int64_t saved, std::int64_t skipped) {
    std::string result = Lf("Pildisari lõppes: %1$@ (%2$@).", pictures(saved), seriesEndText(reason));
    if (skipped >= 1) {
        result += " " + Lf("Vahele jäi %@ (Mac oli unerežiimis, ekraan oli lukus või pildistamine kestis kauem kui "
                           "piltide vahe).",
                           pictures(skipped));
    }
    return result;
}

}  // namespace korvanto
