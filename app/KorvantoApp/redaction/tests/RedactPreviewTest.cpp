// The redaction preview: coalescing of requests, the regions active at an instant, frames fitted to
// 1920, failed renders keeping the picture, and agreement with the exported copy.
#include "app/KorvantoApp/redaction/RedactPreview.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "app/KorvantoApp/redaction/RedactEditorModel.h"
#include "app/KorvantoApp/redaction/tests/RedactFixture.h"
#include "platform/exec/Executor.h"
#include "platform/media/FrameReader.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class RedactPreviewTest : public ::testing::Test {
protected:
    bool settle(RedactPreview& preview) {
        return main_->runUntil([&] { return !preview.busy(); });
    }
    std::shared_ptr<ManualExecutor> main_ = ManualExecutor::make();
    MainExecutor::Scope scope_{main_};
    testing::TempDir dir_;
};

TEST_F(RedactPreviewTest, RequestsDuringARenderCoalesceToTheLatest) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::vector<double> rendered;
    RedactPreview preview;
    preview.openWith([&](double t, const std::vector<RedactRegion>&) -> std::optional<media::RgbaImage> {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
        rendered.push_back(t);
        if (t == 2) return std::nullopt;  // a failed frame
        return media::RgbaImage{2, 1, std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(t))};
    });
    preview.show(1, {});
    preview.show(2, {});
    preview.show(3, {});
    preview.show(4, {});
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(main_->runUntil([&] { return rendered.size() == 2 && !preview.busy(); }));
    EXPECT_EQ(rendered, (std::vector<double>{1, 4}));
    EXPECT_EQ(preview.renders(), 2);
    ASSERT_TRUE(preview.image());
    EXPECT_EQ(preview.image()->pixels[0], 4);
    // A failed render keeps the previous picture.
    preview.show(2, {});
    ASSERT_TRUE(settle(preview));
    ASSERT_TRUE(preview.image());
    EXPECT_EQ(preview.image()->pixels[0], 4);
}

TEST_F(RedactPreviewTest, RegionsActiveAtAnInstantAndTurnedFrames) {
    const std::vector<RedactRegion> regions = {
        RedactRegion::make("endsJustBefore", Rect{0, 0, 0.1, 0.1}, 0, 1 - 0.0000005, RedactStyle::box),
        RedactRegion::make("endsTooEarly", Rect{0, 0, 0.1, 0.1}, 0, 1 - 0.000002, RedactStyle::box),
        RedactRegion::make("startsJustAfter", Rect{0, 0, 0.1, 0.1}, 1 + 0.0000005, 2, RedactStyle::box),
        RedactRegion::make("later", Rect{0, 0, 0.1, 0.1}, 3, 4, RedactStyle::box)};
    std::vector<std::string> ids;
    for (const auto& r : RedactPreview::activeAt(regions, 1, false)) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"endsJustBefore", "startsJustAfter"}));
    EXPECT_EQ(RedactPreview::activeAt(regions, 1, true).size(), 4u);
    // Upright rectangles back into the stored frame: a quarter turn either way and a half turn.
    const Rect r{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(RedactPreview::toStored(r, 0), r);
    const Rect one = RedactPreview::toStored(r, 1);
    EXPECT_NEAR(one.x, 0.2, 1e-12);
    EXPECT_NEAR(one.y, 0.6, 1e-12);
    EXPECT_NEAR(one.width, 0.4, 1e-12);
    EXPECT_NEAR(one.height, 0.3, 1e-12);
    const Rect two = RedactPreview::toStored(r, 2);
    EXPECT_NEAR(two.x, 0.6, 1e-12);
    EXPECT_NEAR(two.y, 0.4, 1e-12);
    const Rect three = RedactPreview::toStored(r, 3);
    EXPECT_NEAR(three.x, 0.4, 1e-12);
    EXPECT_NEAR(three.y, 0.1, 1e-12);
}

TEST_F(RedactPreviewTest, FramesFitTheLimitAndShowWhatTheExportWrites) {
    ASSERT_TRUE(testing::makeRedactVideo(dir_ / "big.mp4", 0.2, "3840x2160", 10, false));
    RedactPreview big;
    big.open(dir_ / "big.mp4", false);
    big.show(0, {});
    ASSERT_TRUE(main_->runUntil([&] { return big.image().has_value(); }));
    EXPECT_EQ(big.image()->width, 1920);
    EXPECT_EQ(big.image()->height, 1080);
    // The same file again keeps the picture; another clears it.
    big.open(dir_ / "big.mp4", false);
    EXPECT_TRUE(big.image());

    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
    ASSERT_TRUE(testing::makeRedactVideo(dir_ / "small.mp4", 2, "320x240", 30, false));
    RedactEditorModel model(dir_ / "small.mp4", std::nullopt, dir_ / "store");
    model.load();
    ASSERT_TRUE(main_->runUntil([&] { return model.phase().kind != RedactEditorModel::Phase::Kind::loading; }));
    ASSERT_TRUE(model.add(Rect{0.0, 0.0, 0.3, 0.15}, RedactStyle::blur, 0, std::nullopt));
    ASSERT_TRUE(model.add(Rect{0.5, 0.6, 0.3, 0.2}, RedactStyle::box, 0, 1.5));
    model.startExport();
    ASSERT_TRUE(main_->runUntil([&] { return !model.isExporting(); }, std::chrono::milliseconds(60000)));
    ASSERT_EQ(model.exportState().kind, RedactEditorModel::Export::Kind::done)
        << (model.exportState().reason ? model.exportState().reason->text() : "");

    big.open(dir_ / "small.mp4", false);
    EXPECT_FALSE(big.image());
    big.show(1.0, model.regions());
    ASSERT_TRUE(main_->runUntil([&] { return big.image().has_value() && !big.busy(); }));
    ASSERT_EQ(big.image()->width, 320);
    // The exported frame through the same picture path, so only the pictures themselves differ.
    auto grabber = media::FrameGrabber::open(model.exportState().file);
    ASSERT_TRUE(grabber);
    const auto frame = grabber->image(1.0, {RedactPreview::tolerance, RedactPreview::tolerance, 1920, 1920});
    ASSERT_TRUE(frame);
    const std::string exported(frame->pixels.begin(), frame->pixels.end());
    const std::string shown(big.image()->pixels.begin(), big.image()->pixels.end());
    ASSERT_EQ(exported.size(), shown.size());
    EXPECT_GE(testing::redactPsnr(shown, exported, 320, 4, [](int, int) { return true; }), 30);
}

}  // namespace
}  // namespace korvanto
