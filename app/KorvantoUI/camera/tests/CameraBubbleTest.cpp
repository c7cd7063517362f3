// The camera bubble on the test display: the test pattern (no camera file), the synthetic camera's
// pictures painted and handed to a camera file with their host instants, the capture mark a camera file
// turns off, the sizes and shapes of the preferences and camera mode, the same camera kept, and a busy
// camera's text.

#include "app/KorvantoUI/camera/CameraBubble.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "platform/camera/synthetic/SyntheticCamera.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

// A camera file that only counts what reaches it.
class CountingFile final : public CameraFileRecorder {
public:
    std::filesystem::path dir() const override { return {}; }
    void note(const std::string&) override {}
    void start(const MediaTime&) override {}
    void click(bool, const MediaTime&) override {}
    Task<std::optional<std::filesystem::path>> finish(MediaTime) override { co_return std::nullopt; }
    void discard() override {}
    void append(const MediaTime& at, std::shared_ptr<const VideoFrame> picture) override {
        std::lock_guard lock(mutex);
        if (picture && SyntheticCamera::readStamp(*picture) == at.value) ++stamped;
        ++pictures;
    }
    void appendAudio(const MediaTime&, const SampleBuffer&) override {}
    bool withMic() const override { return false; }
    std::mutex mutex;
    int pictures = 0;
    int stamped = 0;
};

class CameraBubbleTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        Localizer::shared().setLanguage("et");
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        env.set(SyntheticCamera::environmentVariable, "pattern:320x240@30");
        bubble = std::make_shared<CameraBubble>([this](const std::string& uid) {
            ++opened;
            return openCamera(uid);
        });
        bubble->onError = [this](std::optional<LText> problem) { error = problem ? problem->text() : ""; };
    }
    void TearDown() override {
        bubble.reset();
        Localizer::shared().load({});
    }
    QRect visible() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    std::optional<std::uint32_t> mark() const {
        return X11::cardinal(std::uint32_t(bubble->window()->winId()), OwnWindowRegistry::captureProperty);
    }

    testing::ScopedEnvironment env;
    MemoryDefaultsStore store;
    AppSettings settings{store};
    std::shared_ptr<CameraBubble> bubble;
    int opened = 0;
    std::string error = "(not reported)";
};

TEST_F(CameraBubbleTest, TheTestPatternShowsItsColoursAndMakesNoCameraFile) {
    settings.mode.set(RecordMode::display);
    settings.cameraUID.set(std::string(CameraBubble::testPatternUID));
    bubble->apply(settings);
    ASSERT_TRUE(bubble->window());
    EXPECT_EQ(error, "");
    EXPECT_EQ(opened, 0) << "the pattern opens no device";
    ASSERT_TRUE(testing::processUntil([&] { return bubble->window()->isVisible() && bubble->painted() >= 3; }));
    // 200 × 200 at 40 points from the visible area's bottom-left corner.
    EXPECT_EQ(bubble->window()->geometry(), QRect(visible().x() + 40, visible().bottom() + 1 - 40 - 200, 200, 200));
    const QImage shot = testing::grabbed(bubble->window());
    const QColor middle = testing::pixel(shot, 100, 40);
    EXPECT_GT(std::max({middle.red(), middle.green(), middle.blue()}), 120) << "the pattern's colour";
    EXPECT_FALSE(bubble->canAttach());
    EXPECT_FALSE(bubble->attach(std::make_shared<CountingFile>()));
    EXPECT_EQ(mark(), 1u) << "recorded with the screen";
    // Off: the bubble closes.
    settings.cameraUID.set(std::nullopt);
    bubble->apply(settings);
    EXPECT_FALSE(bubble->window());
}

TEST_F(CameraBubbleTest, TheCamerasPicturesArePaintedAndGoToTheCameraFile) {
    settings.mode.set(RecordMode::display);
    settings.cameraUID.set(std::string(SyntheticCamera::uid));
    bubble->apply(settings);
    ASSERT_TRUE(bubble->window());
    EXPECT_EQ(bubble->currentUID(), std::string(SyntheticCamera::uid));
    ASSERT_TRUE(testing::processUntil([&] { return bubble->painted() >= 3; }));
    // The same camera again keeps its stream; a size change keeps the top-left corner.
    const QPoint topLeft = bubble->window()->pos();
    settings.bubbleSize.set(BubbleSize::small);
    bubble->apply(settings);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(bubble->window()->geometry(), QRect(topLeft, QSize(140, 140)));
    // Large near the bottom: pushed up into the visible area.
    settings.bubbleSize.set(BubbleSize::large);
    bubble->apply(settings);
    EXPECT_EQ(bubble->window()->geometry().bottom(), visible().bottom());
    EXPECT_EQ(bubble->window()->width(), 280);

    auto file = std::make_shared<CountingFile>();
    ASSERT_TRUE(bubble->canAttach());
    ASSERT_TRUE(bubble->attach(file));
    bubble->setBubbleInScreenRecording(false);
    EXPECT_EQ(mark(), 0u) << "left out of the screen file while the camera file records";
    ASSERT_TRUE(testing::processUntil([&] {
        std::lock_guard lock(file->mutex);
        return file->pictures >= 5;
    }));
    bubble->detach();
    bubble->setBubbleInScreenRecording(true);
    EXPECT_EQ(mark(), 1u);
    int after;
    {
        std::lock_guard lock(file->mutex);
        EXPECT_EQ(file->stamped, file->pictures) << "each picture with the host instant it was taken";
        after = file->pictures;
    }
    ASSERT_TRUE(testing::processUntil([&] { return bubble->painted() >= 10; }));
    {
        std::lock_guard lock(file->mutex);
        EXPECT_EQ(file->pictures, after) << "nothing after detach";
    }
    // The camera's picture fills the bubble (the synthetic camera's blue background).
    const QImage shot = testing::grabbed(bubble->window());
    const QColor inside = testing::pixel(shot, 140, 200);
    EXPECT_GT(inside.blue(), 120);

    // Camera mode: 640 × 360 with the camera-mode camera.
    settings.mode.set(RecordMode::camera);
    settings.cameraModeUID.set(std::string(SyntheticCamera::uid));
    bubble->apply(settings);
    EXPECT_EQ(bubble->window()->size(), QSize(640, 360));
    EXPECT_EQ(opened, 1);
}

TEST_F(CameraBubbleTest, ABusyCameraSaysSoAndLeavesTheBubbleEmpty) {
    env.set(SyntheticCamera::environmentVariable, "error:busy");
    settings.mode.set(RecordMode::display);
    settings.cameraUID.set(std::string(SyntheticCamera::uid));
    bubble->apply(settings);
    EXPECT_EQ(error, "Kaamera on hõivatud.");
    ASSERT_TRUE(bubble->window());
    EXPECT_FALSE(bubble->canAttach());
    EXPECT_FALSE(bubble->currentUID());
    // Denied names the Linux cause.
    env.set(SyntheticCamera::environmentVariable, "error:denied");
    settings.cameraUID.set(std::string("other"));
    bubble->apply(settings);
    EXPECT_EQ(error, "Kaamerat ei õnnestunud avada.");
    settings.cameraUID.set(std::string(SyntheticCamera::uid));
    bubble->apply(settings);
    EXPECT_NE(error.find("video"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvanto
