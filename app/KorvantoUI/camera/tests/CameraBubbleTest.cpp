// The camera bubble on the test display: the test pattern (no camera file), the synthetic camera's
// pictures painted and handed to a camera file with their host instants, the capture mark a camera file
// turns off, the sizes and shapes of the preferences and camera mode, the same camera kept, and a busy
// camera's text.

#include "app/KorvantoUI/camera/CameraBubble.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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
    // The same camera again keeps its stream.
    settings.bubbleSize.set(BubbleSize::large);
    bubble->apply(settings);
    EXPECT_EQ(opened, 1);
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

// Every size change keeps the bubble's top-left corner; only a bubble that would reach below the visible
// area is pushed up, as far as it must. It opens as a 200 × 200 window 40 px from the visible area's
// left and bottom edges and takes its size from there.
TEST_F(CameraBubbleTest, ASizeChangeKeepsTheTopLeftCornerAndPushesUpOnlyToStayVisible) {
    settings.mode.set(RecordMode::display);
    settings.cameraUID.set(std::string(CameraBubble::testPatternUID));
    bubble->apply(settings);
    ASSERT_TRUE(testing::processUntil([&] { return bubble->window()->isVisible(); }));
    const int bottom = visible().bottom() + 1;  // the first row below the visible area
    const int openedTop = bottom - 40 - 200;
    const struct {
        BubbleSize size;
        int side;
        int openedY;  // top edge when the bubble opens at this size
    } opened[] = {{BubbleSize::small, 140, openedTop}, {BubbleSize::medium, 200, openedTop},
                  {BubbleSize::large, 280, bottom - 280}};
    for (const auto& c : opened) {
        SCOPED_TRACE("opened at " + std::to_string(c.side));
        settings.cameraUID.set(std::nullopt);
        bubble->apply(settings);
        EXPECT_FALSE(bubble->window());
        settings.bubbleSize.set(c.size);
        settings.cameraUID.set(std::string(CameraBubble::testPatternUID));
        bubble->apply(settings);
        QWidget* window = bubble->window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->geometry(), QRect(visible().x() + 40, c.openedY, c.side, c.side));
    }
    // Dragged by the user, then resized step by step: each step starts from where the last one left it.
    const struct {
        const char* name;
        QPoint dragged;  // top-left corner after the drag, with a 280 bubble
        struct Step {
            BubbleSize size;
            QPoint topLeft;
        } steps[3];
    } drags[] = {
        {"high up", {visible().x() + 300, visible().y() + 100},
         {{BubbleSize::small, {visible().x() + 300, visible().y() + 100}},
          {BubbleSize::medium, {visible().x() + 300, visible().y() + 100}},
          {BubbleSize::large, {visible().x() + 300, visible().y() + 100}}}},
        {"near the bottom", {visible().x() + 60, bottom - 350},
         {{BubbleSize::medium, {visible().x() + 60, bottom - 350}},
          {BubbleSize::small, {visible().x() + 60, bottom - 350}},
          {BubbleSize::large, {visible().x() + 60, bottom - 350}}}},
        {"on the bottom edge", {visible().x() + 60, bottom - 280},
         {{BubbleSize::small, {visible().x() + 60, bottom - 280}},
          {BubbleSize::large, {visible().x() + 60, bottom - 280}},
          {BubbleSize::medium, {visible().x() + 60, bottom - 280}}}},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.name);
        settings.bubbleSize.set(BubbleSize::large);
        bubble->apply(settings);
        QWidget* window = bubble->window();
        window->move(d.dragged);
        for (const auto& step : d.steps) {
            const int side = step.size == BubbleSize::small ? 140 : step.size == BubbleSize::medium ? 200 : 280;
            SCOPED_TRACE(side);
            settings.bubbleSize.set(step.size);
            bubble->apply(settings);
            EXPECT_EQ(window->geometry(), QRect(step.topLeft, QSize(side, side)));
            // Where the display shows it.
            ASSERT_TRUE(testing::processUntil([&] { return window->mapToGlobal(QPoint(0, 0)) == step.topLeft; }));
        }
    }
    // Growing past the bottom edge pushes up by exactly what it must, and no further.
    settings.bubbleSize.set(BubbleSize::medium);
    bubble->apply(settings);
    bubble->window()->move(visible().x() + 60, bottom - 250);
    settings.bubbleSize.set(BubbleSize::large);
    bubble->apply(settings);
    EXPECT_EQ(bubble->window()->geometry(), QRect(visible().x() + 60, bottom - 280, 280, 280));
    settings.bubbleSize.set(BubbleSize::small);
    bubble->apply(settings);
    EXPECT_EQ(bubble->window()->geometry(), QRect(visible().x() + 60, bottom - 280, 140, 140))
        << "the corner the push left is kept";
}

// The test pattern's words stay inside the circle at the smallest size, and read on its lightest phase
// (yellow-green, about two seconds into the colour cycle): the white letters have a dark edge that
// stands out from them by far more than 4.5 : 1.
TEST_F(CameraBubbleTest, ThePatternsWordsReadInsideTheSmallCircle) {
    settings.mode.set(RecordMode::display);
    settings.bubbleSize.set(BubbleSize::small);
    settings.cameraUID.set(std::string(CameraBubble::testPatternUID));
    bubble->apply(settings);
    ASSERT_TRUE(testing::processUntil([&] { return bubble->window()->isVisible() && bubble->painted() >= 18; }));
    const QImage shot = testing::grabbed(bubble->window());
    const double radius = 70, inside = radius - 3 - 4;  // within the white border and a margin
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    int white = 0, outside = 0;
    double darkest = 1;
    QRect letters;
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 140; ++x) {
            const double distance = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
            if (distance >= radius - 3) continue;
            const QColor c = testing::pixel(shot, x, y);
            if (std::min({c.red(), c.green(), c.blue()}) < 235) continue;
            ++white;
            if (distance > inside) ++outside;
            letters |= QRect(x, y, 1, 1);
        }
    ASSERT_GT(white, 40) << "the words are drawn";
    EXPECT_EQ(outside, 0) << "letters touch the circle";
    for (int y = letters.top(); y <= letters.bottom(); ++y)
        for (int x = letters.left(); x <= letters.right(); ++x) darkest = std::min(darkest, luminance(testing::pixel(shot, x, y)));
    const QColor ground = testing::pixel(shot, 70, 12);
    EXPECT_GT(luminance(ground), 0.4) << "a light phase: " << ground.name().toStdString();
    EXPECT_GE(1.05 / (darkest + 0.05), 7.0);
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
