#pragma once
// A timed picture series: takes a still picture of the chosen display, window or area at every slot of
// the plan's interval until its stop rule is met, and writes each one durably into a folder of its own
// ("<name> — 001.png", …) with the hidden record ".series.json" beside them.
//
// The application owns one instance for its whole run and hands each series a picture source (the
// capture closure: one still of the chosen target, or a `SeriesCaptureError`). The series counts saved,
// skipped and failed pictures, guards the free disk space, ends by the user, its stop rule or a fatal
// failure, keeps the desktop awake while it runs when asked, and offers the status and end texts the
// panel and the toast show.
//
// Main thread only (a model of the main executor). The tick runs every 0.25 s on the main executor's
// clock; the picture source runs on the main thread; encoding and writing a picture run on a worker
// thread and report back on the main thread. At most one picture is in flight.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/pictures/SeriesPlan.h"
#include "platform/exec/Clock.h"
#include "platform/exec/Task.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

// One still picture: BGRA, as the screen source delivers it.
using StillPicture = std::shared_ptr<const VideoFrame>;
// The capture closure: one picture of the series' target, or a `SeriesCaptureError` (any other
// exception counts as a failed picture).
using PictureSource = std::function<Task<StillPicture>()>;

// The file side of a series.
namespace SeriesFiles {
// A new empty folder `root/name`, else "name 2" … "name 999" (the first that does not exist yet; the
// creation itself decides, so two series started together never share one). Throws std::system_error
// for any other failure (a missing root included) and `SeriesCaptureError::other("no free folder name")`
// when every name is taken.
std::filesystem::path makeFolder(const std::filesystem::path& root, const std::string& name);
// Encodes `picture` and writes it to `destination` through a hidden partial file beside it, synced, then
// moved into place without ever replacing a file there. Returns the written size. Throws
// `SeriesCaptureError::other` ("encode", "create", "write", "exists") or std::system_error. Blocks:
// worker threads only.
std::uint64_t write(const VideoFrame& picture, const std::filesystem::path& destination, bool jpg);
}  // namespace SeriesFiles

class PictureSeries : public ObservableModel {
    Q_OBJECT
public:
    struct State {
        enum class Kind { ended, idle, running };
        Kind kind = Kind::idle;
        SeriesEnd reason = SeriesEnd::user;  // of `ended`
        static State idle() { return {}; }
        static State running() { return {Kind::running, SeriesEnd::user}; }
        static State ended(SeriesEnd reason) { return {Kind::ended, reason}; }
        bool operator==(const State&) const = default;
    };

    static constexpr int failuresToStop = 5;
    static constexpr std::int64_t minFreeBytes = 1'000'000'000;
    static constexpr double tickSeconds = 0.25;

    // What the series reads from outside; every member may be left empty for the default.
    struct Facilities {
        // Monotonic seconds; default: the main executor's clock.
        std::function<double()> clock;
        // Free bytes on the volume of a folder, or nothing when unknown (the guard is then skipped).
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytes;
        // Keeps the desktop awake while the returned token lives; called at every start with the
        // series' keep-awake choice. Default: logind's idle inhibitor always, with the choice the screen
        // saver's too.
        std::function<std::shared_ptr<void>(bool keepAwake)> keepAwake;
        // Writes one picture (worker thread); default `SeriesFiles::write`.
        std::function<std::uint64_t(const VideoFrame&, const std::filesystem::path&, bool jpg)> write;
    };

    explicit PictureSeries(Facilities facilities = {}, bool autoTick = true, QObject* parent = nullptr);
    ~PictureSeries() override;

    ModelField<State> state{this, "state", State::idle()};
    ModelField<int> saved{this, "saved", 0};
    ModelField<int> skipped{this, "skipped", 0};
    ModelField<int> failed{this, "failed", 0};
    // Seconds to the next slot while waiting; nothing while a picture is taken and when stopped.
    ModelField<std::optional<double>> nextIn{this, "nextIn", std::nullopt};
    ModelField<bool> busy{this, "busy", false};

    bool isRunning() const { return state().kind == State::Kind::running; }
    // The running or last series' folder; nothing before the first series.
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    const SeriesPlan& plan() const { return plan_; }

    // Called after each saved picture with its file, and when a series ends with the reason, the folder
    // and the saved count.
    std::function<void(const std::filesystem::path&)> onSaved;
    std::function<void(SeriesEnd, const std::optional<std::filesystem::path>&, int saved)> onEnd;

    // Creates `root` (with parents) and the series folder, then runs: the first picture at once. Throws
    // (nothing changes) when either folder cannot be made. Does nothing while a series runs.
    void start(const SeriesPlan& plan, const std::filesystem::path& root, const std::string& folderName, bool jpg,
               bool keepAwake, PictureSource capture);
    // Ends a running series with `reason`; does nothing otherwise. A picture in flight finishes but is
    // neither counted nor reported.
    void stop(SeriesEnd reason);
    // One scheduling step (the timer's; also run at the start and after every finished picture).
    void tick();

    // "3 pilti · vahele jäi 1 · järgmine 7 s pärast" — the running status line.
    std::string statusText() const;
    // "1 pilt", "%@ pilti".
    static std::string pictures(std::int64_t count);
    // "Pildisari lõppes: 3 pilti (aeg sai täis)." and, with skipped slots, the sentence about them.
    static std::string endText(SeriesEnd reason, std::int64_t saved, std::int64_t skipped);

private:
    Task<void> takePicture(std::filesystem::path file, std::uint64_t run);
    void finished(const std::filesystem::path& file, std::uint64_t size, std::exception_ptr error, std::uint64_t run);
    void writeRecord(std::optional<SeriesEnd> reason);

    Facilities facilities_;
    bool autoTick_;
    std::optional<std::filesystem::path> folder_;
    SeriesPlan plan_;
    PictureSource capture_;
    bool jpg_ = false;
    std::int64_t startedAt_ = 0;  // wall-clock seconds since the epoch
    double startClock_ = 0;
    std::int64_t nextSlot_ = 0;
    int consecutiveFailures_ = 0;
    std::vector<std::uint64_t> sizes_;  // the last 50 saved pictures, oldest first
    std::uint64_t run_ = 0;             // which series a picture in flight belongs to
    ClockTimer timer_;
    std::shared_ptr<void> awake_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace korvanto
