// The synthetic camera's screen kind: how its setting is read, and that it shows what the display showed.
#include "platform/camera/synthetic/SyntheticCamera.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace korvanto {
namespace {

TEST(ScreenFilm, SettingsAreReadWithTheirDelay) {
    struct Case {
        const char* value;
        bool ok;
        int delayMs;
    };
    const Case cases[] = {
        {"screen:64x36@30", true, 0},           {"screen:64x36@30,delay=150", true, 150},
        {"screen:64x36@30,delay=-1", false, 0}, {"screen:64x36@30,delay=abc", false, 0},
        {"screen:64x36@30,late=10", false, 0},  {"screen:64x36", false, 0},
    };
    for (const Case& c : cases) {
        const auto setup = SyntheticCamera::parse(c.value);
        ASSERT_EQ(setup.has_value(), c.ok) << c.value;
        if (!setup) continue;
        EXPECT_TRUE(setup->filmsScreen) << c.value;
        EXPECT_EQ(setup->delayMs, c.delayMs) << c.value;
    }
    EXPECT_FALSE(SyntheticCamera::parse("pattern:64x36@30")->filmsScreen);
}

TEST(ScreenFilm, PicturesAreFlatGreysOfTheDisplay) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto opened = SyntheticCamera::open(*SyntheticCamera::parse("screen:64x36@30,delay=50"));
    ASSERT_TRUE(opened.stream);
    std::atomic<int> pictures{0};
    std::atomic<bool> flat{true};
    opened.stream->addConsumer([&](const CameraFrame& frame) {
        const auto& plane = frame.picture->planes[0];
        if (std::any_of(plane.begin(), plane.end(), [&](std::uint8_t v) { return v != plane[0]; })) flat = false;
        ++pictures;
    });
    testing::eventually([&] { return pictures >= 5; }, std::chrono::seconds(2));
    opened.stream->stop();
    EXPECT_GE(pictures, 5);
    EXPECT_TRUE(flat);
}

}  // namespace
}  // namespace korvanto
