// The recorder's cost of the live mix: a recording of system sound (stereo) and a microphone (mono) in
// 10 ms buffers with small 30 fps pictures, written by the recording session as fast as it goes, once
// with the live mix (mixing plus its own AAC encoder) and once without; CPU seconds per recorded second of
// each, and the difference as a share of one core while recording in real time.
// Last line: live_mix_cpu_ratio=<CPU with the live mix / CPU without>.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "bench/support/BenchSupport.h"
#include "core/session/RecordingSession.h"

namespace {

using namespace korvanto;
using namespace korvanto::bench;

constexpr int kRate = 48000;

SampleBuffer tone(int channels, double hz, std::int64_t position, std::int64_t count, double origin) {
    std::vector<float> samples(static_cast<std::size_t>(count * channels));
    for (std::int64_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.3f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(position + i) / kRate));
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, channels)),
                               hostTimeFromSeconds(origin) + MediaTime(position, kRate).convertedTo(kHostTimescale));
}

// CPU seconds of this process for recording `seconds`, with or without the live mix.
double record(const std::filesystem::path& dir, double seconds, bool liveMix) {
    WriterConfig config(64, 48, 300000, 30, {2, 1}, false);
    if (liveMix) config.liveMixMicDelay = 0.0;
    auto session = RecordingSession::create(dir, config, RecordingSession::Mode::safe);
    if (!session) return -1;
    std::promise<double> prepared;
    session->prepare([&](double s) { prepared.set_value(s); });
    prepared.get_future().wait();
    const double origin = 1000;
    // The sound is made before the clock starts: only the session's and writer's work is measured.
    std::vector<SampleBuffer> system, mic;
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(seconds * kRate); at += 480) {
        system.push_back(tone(2, 440, at, 480, origin));
        mic.push_back(tone(1, 1000, at, 480, origin));
    }
    auto picture = std::make_shared<VideoFrame>(VideoFrame::make(64, 48, PixelFormat::bgra));
    const double cpu = processCpuSeconds();
    session->start(hostTimeFromSeconds(origin));
    const auto frames = static_cast<std::int64_t>(seconds * 30);
    std::size_t buffer = 0;
    for (std::int64_t n = 0; n < frames; ++n) {
        session->deliver(0, SampleBuffer::video(picture, hostTimeFromSeconds(origin + static_cast<double>(n) / 30)));
        for (; buffer < system.size() && static_cast<std::int64_t>(buffer) * 480 < (n + 1) * 1600; ++buffer) {
            session->deliver(1, system[buffer]);
            session->deliver(2, mic[buffer]);
        }
    }
    session->pause(hostTimeFromSeconds(origin + seconds));
    session->finishWriting(false);
    return processCpuSeconds() - cpu;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (!(seconds >= 10)) {
        std::fprintf(stderr, "--seconds must be at least 10\n");
        return 2;
    }
    char pattern[] = "/var/tmp/live-mix-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path root = pattern;

    // Best of three each, alternating.
    double with = 1e30, without = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto a = root / ("with-" + std::to_string(round)), b = root / ("without-" + std::to_string(round));
        with = std::min(with, record(a, seconds, true));
        without = std::min(without, record(b, seconds, false));
        std::error_code ignored;
        std::filesystem::remove_all(a, ignored);
        std::filesystem::remove_all(b, ignored);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (with < 0 || without < 0) {
        std::fprintf(stderr, "the recording session could not be made\n");
        return 1;
    }
    std::ifstream loadFile("/proc/loadavg");
    double load = 0;
    loadFile >> load;
    std::printf("machine: %u cores, load average %.1f\n", std::thread::hardware_concurrency(), load);
    std::printf("recording %.0f s, sound in 10 ms buffers, 64x48 pictures at 30 fps\n", seconds);
    std::printf("without the live mix: %.3f s CPU (%.2f %% of one core in real time)\n", without,
                100 * without / seconds);
    std::printf("with the live mix:    %.3f s CPU (%.2f %% of one core in real time)\n", with, 100 * with / seconds);
    std::printf("live mix (mixing + AAC 192 kbit/s stereo): %.2f %% of one core\n", 100 * (with - without) / seconds);
    std::printf("live_mix_cpu_ratio=%.3f\n", with / without);
    return 0;
}
