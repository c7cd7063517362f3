#pragma once
// The redaction editor's still preview: the video's frame at the editor's time (the frame grabber within
// 1/60 s, fitted to 1920 × 1920, upright), or the picture itself, with the regions hidden by the export's
// own `Redactor` on the frame as decoded, so the preview shows what the copy will hold.
//
// Main thread: `open`, `show` and the publication of `image`. Renders run one at a time on a worker
// thread; a request made while one runs waits, replacing any earlier waiting request, so a burst of
// requests renders the first and the last. A failed render keeps the previous image.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "core/zoom/Redaction.h"
#include "platform/media/Thumbnail.h"

namespace korvanto {

class RedactPreview final : public ObservableModel {
    Q_OBJECT
public:
    static constexpr int maxSide = 1920;
    static constexpr double tolerance = 1.0 / 60;

    // Makes one preview picture (on the worker); nothing when no frame could be made.
    using Render = std::function<std::optional<media::RgbaImage>(double t, const std::vector<RedactRegion>& regions)>;

    explicit RedactPreview(QObject* parent = nullptr);
    ~RedactPreview() override;

    ModelField<std::optional<media::RgbaImage>> image{this, "image", std::nullopt};

    // Makes `file` the source; the same file again changes nothing, another clears the image.
    void open(const std::filesystem::path& file, bool isPicture);
    // Another way of making pictures (tests): replaces the source like a new file.
    void openWith(Render render);
    // Asks for the picture at `t` with the editor's whole list of regions; returns at once.
    void show(double t, std::vector<RedactRegion> regions);

    bool busy() const { return busy_; }
    std::int64_t renders() const { return renders_; }

    // The regions a video frame at `t` hides: those active at t (±1e-6), in list order; a picture: all.
    static std::vector<RedactRegion> activeAt(const std::vector<RedactRegion>& regions, double t, bool isPicture);
    // An upright rectangle in the coordinates of the frame as stored, which turns clockwise by `turns`
    // quarter turns to be upright.
    static Rect toStored(Rect upright, int turns);

    struct Source;

private:
    void served();

    std::optional<std::filesystem::path> opened_;
    std::shared_ptr<Source> source_;
    bool busy_ = false;
    std::optional<std::pair<double, std::vector<RedactRegion>>> pending_;
    std::int64_t renders_ = 0;
    std::shared_ptr<RedactPreview*> self_;
};

}  // namespace korvanto
