// Feeds arbitrary bytes to the activity-log parser and checks what it promises: it never crashes, it
// counts every byte, and every event it returns encodes to a line that reads back as the same event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/activity/ActivityLog.h"
#include "core/activity/ActivityTimeline.h"

using namespace korvanto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ActivityLog::ReadResult result = ActivityLog::parse(bytes);
    if (result.bytes != static_cast<std::int64_t>(size)) std::abort();

    // Re-encoding is stable: header line plus event lines parse back to the same events.
    std::string again;
    if (result.header) again = ActivityLog::headerLine(*result.header) + "\n";
    for (const ActivityLog::Event& e : result.events) again += ActivityLog::line(e) + "\n";
    if (result.header && again.rfind("{}\n", 0) != 0) {
        ActivityLog::ReadResult reread = ActivityLog::parse(again);
        if (reread.events.size() != result.events.size()) std::abort();
        for (std::size_t i = 0; i < reread.events.size(); ++i)
            if (ActivityLog::line(reread.events[i]) != ActivityLog::line(result.events[i])) std::abort();
    }

    // The timeline built from whatever was read maps every event without trouble.
    if (auto timeline = ActivityTimeline::make(nullptr, &result))
        for (const ActivityLog::Event& e : result.events) (void)timeline->recordingSecondsOfEvent(e.t, *result.header);
    return 0;
}
