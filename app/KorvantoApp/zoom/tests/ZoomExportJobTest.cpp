// The program's export keeps the desktop awake: against a fake screen saver on a private session bus, one
// inhibit cookie is held while the export runs and that cookie is given back when it ends, whichever way.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "app/KorvantoApp/zoom/ZoomExportJob.h"
#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Kind = ZoomExporter::Outcome::Kind;
namespace fs = std::filesystem;

const std::string kNoBus = "unix:path=/nonexistent/lumbrevix-no-bus";

class ZoomExportJob : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = dir_ / "talk.mp4";
        const auto made = testing::runCommand(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=3", "-f",
             "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
             "-shortest", source_.string()});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        // The same recording cut in half: its index (at the end) is gone, so the export fails once begun.
        cut_ = dir_ / "cut.mp4";
        fs::copy_file(source_, cut_);
        fs::resize_file(cut_, fs::file_size(source_) / 2);
    }

    ZoomExporter::ExportRequest request(const fs::path& source, const std::string& name) {
        ZoomExporter::ExportRequest r;
        const auto plan = ZoomExporter::plan(source_);
        EXPECT_TRUE(plan);
        if (plan) r.plan = *plan;
        r.source = source;
        r.destination = dir_ / name;
        return r;
    }

    testing::TempDir dir_;
    fs::path source_, cut_;
};

TEST_F(ZoomExportJob, HoldsOneCookieWhileItRunsAndGivesItBackOnEveryWayOut) {
    testing::PrivateBus session;
    ASSERT_FALSE(session.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", session.address());
    env.set("DBUS_SYSTEM_BUS_ADDRESS", kNoBus);
    testing::FakeScreenSaver saver(session.address());
    ASSERT_TRUE(saver.ok());

    enum class Way { finish, cancelWhileRunning, failOnACutSource };
    struct Case {
        Way way;
        Kind kind;
    };
    std::uint32_t cookie = 4711;
    for (const Case c : {Case{Way::finish, Kind::done}, Case{Way::cancelWhileRunning, Kind::cancelled},
                         Case{Way::failOnACutSource, Kind::failed}}) {
        SCOPED_TRACE(static_cast<int>(c.way));
        saver.clear();
        auto r = request(c.way == Way::failOnACutSource ? cut_ : source_, "copy" + std::to_string(cookie) + ".mp4");
        r.cancel = std::make_shared<ZoomCancel>();
        std::vector<std::vector<std::string>> seenWhileRunning;
        r.progress = [&, cancel = r.cancel, way = c.way](const ZoomExporter::Progress& p) {
            seenWhileRunning.push_back(saver.calls());
            if (way == Way::cancelWhileRunning && !p.finishing) cancel->cancel();
        };
        const auto outcome = exportZoomedCopy(r);
        EXPECT_EQ(outcome.kind, c.kind) << outcome.failure;

        const std::string inhibit = "Inhibit Lumbrevix / Lumbrevix zoom export -> " + std::to_string(cookie);
        if (c.way != Way::failOnACutSource) {
            ASSERT_FALSE(seenWhileRunning.empty());
        }
        for (const auto& seen : seenWhileRunning) EXPECT_EQ(seen, std::vector<std::string>{inhibit});
        EXPECT_EQ(saver.calls(), (std::vector<std::string>{inhibit, "UnInhibit " + std::to_string(cookie)}));
        EXPECT_EQ(fs::exists(dir_ / ("copy" + std::to_string(cookie) + ".mp4")), c.kind == Kind::done);
        ++cookie;
    }
}

TEST_F(ZoomExportJob, ExportsWithoutAnyBus) {
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", kNoBus);
    env.set("DBUS_SYSTEM_BUS_ADDRESS", kNoBus);
    const auto outcome = exportZoomedCopy(request(source_, "copy.mp4"));
    EXPECT_EQ(outcome.kind, Kind::done) << outcome.failure;
    const auto probe = testing::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                            "csv=p=0", outcome.file.string()});
    EXPECT_EQ(probe.output, "video\naudio\n");
}

}  // namespace
}  // namespace korvanto
