// The level preview's meter: the level rule, and against the test's sound server a tone played into a
// sink of its own metered on that sink's monitor, silence after stopping, and an unknown device that
// leaves it stopped until a later try finds it.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/KorvantoApp/engines/MicMonitor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// A mono 16-bit WAV file of a sine tone.
void writeTone(const std::filesystem::path& path, double seconds, double amplitude) {
    const std::uint32_t rate = 48000, frames = static_cast<std::uint32_t>(seconds * rate), bytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / rate))));
}

TEST(MicMeterLevel, TheLargerOfMeanPowerAndPeakLessSixDecibels) {
    struct Case {
        double average, peak;
        float level;
    };
    const Case cases[] = {
        {-30, -20, 0.0501187f},  // 10^(-26/20)
        {-10, -20, 0.3162278f},  // the mean power wins
        {0, 0, 1.0f},
        {-100, -94, 0.0f},  // -100 dB is silence
        {-120, -90, 0.0000158f},  // 10^(-96/20)
        {-INFINITY, -INFINITY, 0.0f},
        {NAN, NAN, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(meterLevel(c.average, c.peak), c.level, 1e-6) << c.average << " " << c.peak;
}

TEST(MicMonitor, MetersATonePlayedIntoTheDeviceAndStopsToSilence) {
    if (testing::runCommand({"pactl", "info"}).exitCode != 0) GTEST_SKIP() << "no sound server";
    const std::string sink = "lumbrevix_meter_" + std::to_string(::getpid());
    const auto loaded = testing::runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + sink});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors;
    testing::TempDir dir;
    writeTone(dir.path() / "tone.wav", 2.5, 0.5);

    MicMonitor monitor;
    monitor.start(sink + ".monitor");
    ASSERT_TRUE(monitor.running());
    EXPECT_EQ(monitor.device(), sink + ".monitor");
    std::thread player([&] { testing::runCommand({"paplay", "--device=" + sink, (dir.path() / "tone.wav").string()}); });
    // A sine of peak 0.5 has a mean power of -9.03 dB, above its peak less 6 dB: the level is 0.354.
    EXPECT_TRUE(testing::eventually([&] { return monitor.level() > 0.33f; }, std::chrono::seconds(10))) << monitor.level();
    EXPECT_LE(monitor.level(), 0.38f);
    monitor.start(sink + ".monitor");  // the same device: it keeps metering
    EXPECT_TRUE(monitor.running());
    monitor.stop();
    EXPECT_FALSE(monitor.running());
    EXPECT_EQ(monitor.level(), 0.0f);
    player.join();

    monitor.start("lumbrevix_no_such_source");
    EXPECT_FALSE(monitor.running());
    EXPECT_EQ(monitor.level(), 0.0f);
    testing::runCommand({"pactl", "unload-module", std::to_string(std::stoi(loaded.output))});
}

// A microphone that is missing when first asked for is tried again on later ticks, once a second at most.
TEST(MicMonitor, ARefusedMicrophoneIsTriedAgainAfterASecond) {
    if (testing::runCommand({"pactl", "info"}).exitCode != 0) GTEST_SKIP() << "no sound server";
    std::chrono::nanoseconds now{0};
    MicMonitor monitor([&] { return now; });
    const std::string sink = "lumbrevix_late_" + std::to_string(::getpid());
    monitor.start(sink + ".monitor");
    EXPECT_FALSE(monitor.running());

    const auto loaded = testing::runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + sink});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors;
    now += std::chrono::milliseconds(900);
    monitor.start(sink + ".monitor");
    EXPECT_FALSE(monitor.running()) << "tried again within a second";
    now += std::chrono::milliseconds(100);
    monitor.start(sink + ".monitor");
    EXPECT_TRUE(monitor.running());
    monitor.stop();
    testing::runCommand({"pactl", "unload-module", std::to_string(std::stoi(loaded.output))});
}

}  // namespace
}  // namespace korvanto
