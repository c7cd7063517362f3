#pragma once
// A recording as the zoom editor finds it: a small video in a save folder, tied by its recording ID to a
// session folder under a sessions root that holds its activity log (two double clicks, at 2 s and 9 s)
// and, when asked, a manifest with the host clock and a frame-rate note.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/activity/ActivityLog.h"
#include "core/activity/RecordingLink.h"
#include "core/session/Manifest.h"
#include "testsupport/TestSupport.h"

namespace korvanto::testing {

struct ZoomRecording {
    std::filesystem::path file;
    std::filesystem::path session;
    std::string id;
};

inline constexpr double kZoomHostT0 = 1000;

// A testsrc2 video with a tone: `seconds` long, `size` ("320x240"), `fps`.
inline bool makeZoomVideo(const std::filesystem::path& file, double seconds, const std::string& size = "320x240",
                          int fps = 30) {
    const std::string d = std::to_string(seconds);
    const auto made = runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=" + size + ":rate=" + std::to_string(fps) + ":duration=" + d, "-f",
                                  "lavfi", "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset",
                                  "ultrafast", "-g", std::to_string(fps * 2), "-c:a", "aac", "-shortest", file.string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return made.exitCode == 0;
}

// The activity log's lines: the header, the start marker and the given presses (time in ms, x/y 0…65535).
inline std::string zoomLogText(const std::string& id, const std::vector<ActivityLog::Event>& events) {
    auto geometry = ActivityLog::Geometry::make("display", 7, Rect{0, 0, 320, 240}, 1, Rect{0, 0, 320, 240},
                                                std::nullopt);
    auto header = ActivityLog::Header::make(id, "org.lumbrevix.Lumbrevix", SystemTime{}, kZoomHostT0, 0, geometry,
                                            false, false, {});
    std::string text = ActivityLog::headerLine(header) + "\n";
    text += ActivityLog::line(ActivityLog::Event::rec(0)) + "\n";
    for (const auto& e : events) text += ActivityLog::line(e) + "\n";
    return text;
}

inline std::vector<ActivityLog::Event> zoomClicks() {
    using E = ActivityLog::Event;
    return {E::down(2000, 32768, 32768, 0, 2, false), E::up(2100, 32768, 32768, 0, false),
            E::down(9000, 13107, 13107, 0, 2, false), E::up(9100, 13107, 13107, 0, false)};
}

// `fpsNote` set: a manifest with the host clock's origin and the note "video … <fps> fps".
inline std::optional<ZoomRecording> makeZoomRecording(const std::filesystem::path& saveFolder,
                                                      const std::filesystem::path& sessionsRoot,
                                                      const std::string& name, double seconds = 12,
                                                      std::optional<int> fpsNote = std::nullopt,
                                                      const std::string& size = "320x240",
                                                      std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e") {
    ZoomRecording r;
    r.id = std::move(id);
    r.file = saveFolder / name;
    r.session = sessionsRoot / ("session-" + r.id.substr(0, 8));
    std::filesystem::create_directories(saveFolder);
    std::filesystem::create_directories(r.session);
    if (!makeZoomVideo(r.file, seconds, size)) return std::nullopt;
    writeText(r.session / ActivityLog::fileName, zoomLogText(r.id, zoomClicks()));
    if (fpsNote) {
        Manifest m;
        m.state = std::string(Manifest::kFinished);
        m.recordingID = r.id;
        m.hostOrigin = Manifest::HostTime(static_cast<std::int64_t>(kZoomHostT0 * 1e9), 1000000000);
        m.notes = {"video " + size + " h264 " + std::to_string(*fpsNote) + " fps, bitrate 2000000"};
        EXPECT_TRUE(m.save(r.session));
    }
    EXPECT_TRUE(RecordingLink::registerDelivered(r.file, r.session, r.id, seconds));
    return r;
}

}  // namespace korvanto::testing
