#pragma once
// Automatic zoom planning: the zoom levels on offer, the planner's input taken from a recording's
// activity log, and the planner that turns clicks, typing and scrolling into zoom blocks.
//
// All times are recording seconds (pauses removed). Everything here is pure: any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/activity/ActivityLog.h"
#include "core/activity/ActivityTimeline.h"
#include "core/zoom/ZoomCamera.h"

namespace korvanto {

// The zoom levels offered, the export height and the sharpness rule.
struct ZoomPolicy {
    static constexpr std::array<double, 4> levels{1.25, 1.5, 1.8, 2.0};
    static constexpr double defaultLevel = 1.5;
    static constexpr double maxLevel = 2.0;
    static constexpr int exportRows = 1080;  // the tallest zoomed export
    static constexpr int sharpRows = 2160;   // sources this tall stay sharp at every offered level

    // The source height kept to 2…1080 and made even (1079 → 1078, −5 → 2).
    static int exportHeight(std::int64_t sourceHeight);
    // sourceHeight / exportHeight, at least 1; 1 when exportHeight ≤ 0.
    static double sharpLimit(std::int64_t sourceHeight, std::int64_t exportHeight);
    // level > max(sharpLimit, 1.5) + 1e-9.
    static bool isSofter(double level, double sharpLimit);
};

class ZoomPlanner {
public:
    enum class Density { few, some, many };
    static constexpr std::array<Density, 3> allDensities{Density::few, Density::some, Density::many};
    static std::string_view densityName(Density density);               // "few", "some", "many"
    static std::optional<Density> densityFromName(std::string_view name);  // exact raw values only

    // One usable press of the primary button.
    struct Click {
        double t = 0;
        double x = 0;  // 0..1 from the captured picture's left edge
        double y = 0;  // 0..1 from its top edge
        std::int64_t count = 1;
        bool operator==(const Click&) const = default;
    };

    struct Input {
        std::vector<Click> clicks;   // in log order
        std::vector<double> keys;    // counted key presses, in log order
        std::vector<double> scrolls;
        double duration = 0;
        std::vector<double> seams;   // where recording resumed after a pause, ascending, each above 0
        std::int64_t skippedClicks = 0;
        std::int64_t resizedClicks = 0;  // skipped because the recorded window had changed size
        bool operator==(const Input&) const = default;
    };

    struct InputError {
        enum class Kind { unsupportedMode, unreadableLog, noTimeline };
        Kind kind = Kind::unreadableLog;
        std::string mode;  // unsupportedMode: the log's mode text
        bool operator==(const InputError&) const = default;
        std::string text() const;
    };

    // Tunables, seconds unless said otherwise.
    static constexpr double clusterGap = 3;
    static constexpr double typingAfterClick = 1.5;
    static constexpr double burstGap = 1.5;
    static constexpr int burstMinKeys = 3;
    static constexpr double leadBeforeClick = 0.2;
    static constexpr double holdAfterClick = 2;
    static constexpr double holdAfterTyping = 1;
    static constexpr double minHold = 1;
    static constexpr double mergeGap = 2.5;
    static constexpr double ignoreTail = 1;
    static constexpr double loneDistance = 4;
    static constexpr double scrollLongest = 2;
    static constexpr double scrollRunGap = 0.3;
    static constexpr double padding = 0.08;  // fraction of the frame kept free around the clicks
    static constexpr double minBlock = 0.5;

    // The clicks, counted keys and scrolls of a parsed log on the recording's time line. Fails with
    // unreadableLog (no header, unsupported version) or unsupportedMode.
    static std::variant<Input, InputError> input(const ActivityLog::ReadResult& log, const ActivityTimeline& timeline,
                                                 double duration);
    // Recording seconds at which recording resumed after each pause, ascending, each above 0.
    static std::vector<double> seams(const ActivityTimeline& timeline);

    // The automatic blocks (source auto), ordered by start; empty when nothing qualifies.
    static std::vector<ZoomBlock> plan(const Input& input, Density density, double level = ZoomPolicy::defaultLevel,
                                       double maxLevel = ZoomPolicy::maxLevel, double ramp = ZoomCamera::defaultRamp);
};

}  // namespace korvanto
