#pragma once
// The zoomed (and redacted) copy of a recording: its plan (size, frame rate, bit rate, codec, sound),
// the options of one export run, the cancellation flag, the time-left estimate, progress and report
// values, and the naming of derived files beside their source with their hidden partial files.
//
// Plans and names are pure functions or plain file-system work: any thread. `ZoomCancel` is shared
// between the side that cancels (any thread) and the job that polls it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/JsonText.h"
#include "core/zoom/Redaction.h"
#include "core/zoom/ZoomCamera.h"

namespace korvanto {

struct RedactSourcePictures;

// Set once, never cleared: a new job takes a new flag.
class ZoomCancel {
public:
    bool isCancelled() const { return flag_.load(std::memory_order_acquire); }
    void cancel() { flag_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> flag_{false};
};

// Estimates of the time left of a long job.
struct ZoomETA {
    static constexpr double minElapsed = 10;
    static constexpr double minFraction = 0.01;
    static constexpr double window = 10;

    // From one sample: elapsed × (1 − fraction) / fraction once 10 s and 1 % are done; 0 at fraction ≥ 1.
    static std::optional<double> remaining(double elapsed, double fraction);
    // From the speed over the last `window` seconds of (elapsed, fraction) samples, oldest first.
    static std::optional<double> remaining(const std::vector<std::pair<double, double>>& samples);
};

// Keeps the desktop from going idle (screen saver, suspend) while an export runs. The export asks once and
// releases on every way out. The desktop's implementation lives with the other desktop facilities; the
// default does nothing.
class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    // Best effort: false when nothing could be inhibited (the export carries on).
    virtual bool inhibit(const std::string& reason) = 0;
    virtual void release() = 0;
};

class ZoomExporter {
public:
    static constexpr double sourceFactor = 1.2;
    static constexpr double hevcLimitFactor = 1.5;
    static constexpr std::int64_t minimumBitrate = 200000;

    static constexpr const char* suffix = " (suumiga)";
    static const std::vector<std::string>& suffixes();  // " (suumiga)", " (zoomed)"
    // The redaction copies' endings, also swept as leftovers.
    static const std::vector<std::string>& redactionSuffixes();  // " (udustatud)", " (redacted)", …
    static constexpr const char* partialExtension = "partial";
    static constexpr const char* zoomedXattr = "user.org.lumbrevix.Lumbrevix.zoomed";

    // What an export of one source will be.
    struct Plan {
        std::int64_t sourceWidth = 0;
        std::int64_t sourceHeight = 0;
        double sourceFps = 0;
        double sourceVideoBitrate = 0;
        double sourceSeconds = 0;
        bool hevc = false;
        std::int64_t outWidth = 0;
        std::int64_t outHeight = 0;
        std::int64_t fps = 30;
        std::int64_t videoBitrate = 0;
        bool hasAudio = false;

        bool operator==(const Plan&) const = default;

        // HEVC: videoBitrate × 1.5; H.264: none.
        std::optional<std::int64_t> rateLimit() const;
        bool ownEncoder() const { return !hevc; }
        double sharpLimit() const;
        // Free bytes an export needs: (video + 256 kbit/s with sound) / 8 × seconds × 1.1 × 2 + 500 MB.
        std::int64_t neededBytes() const;
        // A copy at `recordedFps` kept to 10…60, its bit rate recomputed.
        Plan following(std::int64_t recordedFps) const;
    };

    // Reads the source: size and codec from its first video stream, frame rate from the average frame
    // rate, bit rate as declared or from the video bytes, sound when any audio stream exists. nullopt
    // when the file has no usable video (unreadable, no video stream, zero size, no length).
    static std::optional<Plan> plan(const std::filesystem::path& source);
    // nullopt for sizes that are not positive or frame rates, bit rates or lengths that are not numbers
    // where a number is needed (a non-finite frame rate reads as 30).
    static std::optional<Plan> plan(std::int64_t width, std::int64_t height, double fps, double videoBitrate,
                                    double seconds, bool hevc, bool hasAudio);
    // max(w × h × fps × 0.07, 2 Mbit/s), capped by the source's bit rate (× 1.2 for HEVC), never below
    // 200 kbit/s; the uncapped value when the source's bit rate is not a positive number.
    static std::int64_t bitrate(double sourceVideoBitrate, std::int64_t outWidth, std::int64_t outHeight,
                                std::int64_t fps, bool hevc);
    // (outHeight × sourceWidth / sourceHeight rounded and made even upwards, outHeight); nullopt when a
    // size is not a positive finite number or the width does not fit.
    static std::optional<std::pair<std::int64_t, std::int64_t>> outSize(double sourceWidth, double sourceHeight,
                                                                         std::int64_t outHeight);
    // The frame rate of the capture note ("video 1920x1080 h264 60 fps, bitrate …"), if any note has one.
    static std::optional<std::int64_t> recordedFps(const std::vector<std::string>& notes);

    // Names beside the source: base (without a " (suumiga)" or " (zoomed)" ending) + suffix +
    // "." + extension, then base + suffix + " 2", " 3", … — the first name for which neither the file
    // nor its partial file exists.
    static std::filesystem::path destination(const std::filesystem::path& source, const std::string& suffix,
                                             const std::string& fileExtension);
    // The same rule with another list of endings to drop from the base (the redaction's), and without a
    // dot when `fileExtension` is empty.
    static std::filesystem::path freeName(const std::filesystem::path& source, const std::string& suffix,
                                          const std::string& fileExtension, const std::vector<std::string>& endings);
    // ".<name>.partial" beside the output.
    static std::filesystem::path partial(const std::filesystem::path& output);
    // Removes hidden leftovers of derived files (".… (suumiga)….partial" and the like) at least
    // `olderThan` seconds old; returns how many went.
    static int sweepPartials(const std::filesystem::path& folder, double olderThan);
    // The zoomed attribute is present and at least one byte long.
    static bool isZoomed(const std::filesystem::path& file);
    // Removes "<output name>.sb-*" files beside the output (none are made here; kept for old leftovers).
    static void removeFastStartLeftovers(const std::filesystem::path& output);
    // Bytes of the first video stream's samples, the file read as mp4 whatever its name; 0 without video.
    static std::int64_t videoBytes(const std::filesystem::path& file);

    // One probe picture pair of an export.
    struct PNGShot {
        double t = 0;
        std::string zoomed;
        std::string source;
        std::vector<double> rect;  // x, y, width, height as fractions of the source, top-left origin
        double z = 1;
        bool operator==(const PNGShot&) const = default;
    };

    struct Progress {
        double fraction = 0;
        double elapsed = 0;
        std::optional<double> remaining;
        bool finishing = false;
        int pass = 1;
        bool operator==(const Progress&) const = default;
    };

    // The report of one export run.
    struct Result {
        bool ok = false;
        bool cancelled = false;
        std::optional<std::string> error;
        std::int64_t sourceWidth = 0;
        std::int64_t sourceHeight = 0;
        std::int64_t outWidth = 0;
        std::int64_t outHeight = 0;
        double sourceFps = 0;
        std::int64_t outFps = 0;
        std::int64_t videoBitrate = 0;
        std::string codec;
        double sourceVideoBitrate = 0;
        double sourceSeconds = 0;
        double exportedSeconds = 0;
        double wallSeconds = 0;
        double realTimeFactor = 0;
        std::int64_t framesOut = 0;
        std::int64_t sourceFramesRead = 0;
        std::int64_t audioSamplesOut = 0;
        std::int64_t audioTracks = 0;
        double peakFootprintMB = 0;
        double footprintAtEndMB = 0;
        std::int64_t outBytes = 0;
        std::int64_t sourceBytes = 0;
        std::vector<PNGShot> pngs;
        std::vector<std::pair<double, double>> memTrace;
        double loopPeakMB = 0;
        double loopPeakAt = 0;
        double lifetimePeakBeforeFinishMB = 0;
        std::vector<std::vector<double>> etaTrace;
        std::int64_t passes = 1;
        std::int64_t firstPassVideoBytes = 0;
        std::int64_t ceiling = 0;
        std::int64_t encoderFailures = 0;
        double firstPassWallSeconds = 0;

        bool operator==(const Result&) const = default;
    };

    struct Outcome {
        enum class Kind { done, cancelled, failed };
        // failed: what failed. `check`: the finished copy did not pass its checks (its length, or a region
        // it should hide); `other`: reading, encoding or writing.
        enum class Failure { other, check };
        Kind kind = Kind::failed;
        std::filesystem::path file;  // done: the finished file under its final name
        std::string failure;         // failed: what went wrong, in English for the log
        Failure failed = Failure::other;
        Result result;
    };

    // The knobs of one export run.
    struct Options {
        std::int64_t outHeight = 0;
        bool hevc = false;
        std::int64_t videoBitrate = 0;
        std::int64_t fps = 30;
        std::optional<std::pair<double, double>> range;  // source seconds; absent: all of it
        std::vector<double> pngAt;                       // source times of probe pictures
        std::optional<std::filesystem::path> pngDir;
        bool fastStart = true;
        std::optional<std::int64_t> rateLimit;  // HEVC: VBV limit in bits per second over rateLimitWindow
        double rateLimitWindow = 4.0;
        bool ownEncoder = false;                // H.264 through ZoomVideoEncoder
        std::optional<std::int64_t> ceiling;    // own encoder's per-second ceiling (second pass)
        std::optional<double> keyframeSeconds;  // absent: 10
        std::shared_ptr<ZoomCancel> cancel;
        bool mov = false;
        std::vector<RedactRegion> redactions;
        bool dropAudio = false;
        std::function<void(const Progress&)> progress;
        // When set, the source pictures shown at its instants are kept there as they are decoded (for the
        // check of the finished copy); the run's decoding thread writes them, the caller reads them after.
        RedactSourcePictures* keepSource = nullptr;

        static Options make(std::int64_t outHeight, bool hevc, std::int64_t videoBitrate, std::int64_t fps);
    };

    // One pass: decodes the source, shows every output frame k (time range start + k/fps) through the
    // camera with the regions hidden, encodes it (H.264 own encoder, or HEVC through libx265 with the
    // rate limit as a VBV limit), copies the sound packet for packet and writes an mp4/mov at `out`
    // (an existing file there is replaced). Synchronous, on the caller's thread; never throws: every
    // failure is in the result's `error`.
    static Result run(const std::filesystem::path& source, const std::filesystem::path& out, const ZoomCamera& camera,
                      const Options& options);

    struct ExportRequest {
        std::filesystem::path source;
        std::vector<ZoomBlock> blocks;
        Plan plan;
        std::optional<std::filesystem::path> destination;  // absent: the free " (suumiga)" name beside the source
        std::shared_ptr<ZoomCancel> cancel;
        std::string suffix = ZoomExporter::suffix;
        std::vector<RedactRegion> redactions;
        bool dropAudio = false;
        std::function<void(const Progress&)> progress;
        // When set, the source pictures shown at its instants are kept there as they are decoded (for the
        // check of the finished copy); the run's decoding thread writes them, the caller reads them after.
        RedactSourcePictures* keepSource = nullptr;
        IdleInhibitor* inhibitor = nullptr;  // absent: nothing is inhibited
    };

    // The one entry the editors call, from a worker thread: names the copy, runs one pass (two when an
    // H.264 copy grows beyond the size rule), checks its length and its redactions, moves it into place
    // without replacing any file, and marks it. Synchronous; never throws. Every outcome other than
    // `done` leaves neither a copy nor a partial file.
    static Outcome exportCopy(const ExportRequest& request);

};

// Every key present except "error" when absent; non-finite numbers are written as 0.
Json toJson(const ZoomExporter::Result& result);
Json toJson(const ZoomExporter::PNGShot& shot);

}  // namespace korvanto
