// Recording-session overhead: 1920x1080 frames at 60 fps plus two audio tracks (system stereo,
// microphone mono) pushed through a safe-mode session as fast as it takes them.
//
// "Outside the encoder" is the time the delivering thread spends in `deliver` (the session's queue
// hand-off, retiming, guards, and the part writer's queueing); encoding runs on the movie writer's own
// threads. The total is the wall time from the first delivery until `finishWriting` returns.
// Peak memory is read after a run of half the duration and after the full run: it must not grow with
// the duration.
//
// Usage: session_bench [--seconds N] (default 60). Last line: session_overhead_share=<x>.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/session/RecordingSession.h"

using namespace korvanto;
using namespace korvanto::bench;

namespace {

// A few screen-like pictures: a light page with a dark bar at a different height in each.
std::vector<std::shared_ptr<const VideoFrame>> makeFrames(int count) {
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    for (int f = 0; f < count; ++f) {
        auto frame = std::make_shared<VideoFrame>(VideoFrame::make(1920, 1080, PixelFormat::bgra));
        auto& bytes = frame->planes[0];
        for (int y = 0; y < 1080; ++y) {
            bool bar = y >= 100 + f * 200 && y < 160 + f * 200;
            std::uint8_t value = bar ? 40 : static_cast<std::uint8_t>(220 + (y % 16));
            std::memset(bytes.data() + static_cast<std::size_t>(y) * 1920 * 4, value, 1920 * 4);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::shared_ptr<const AudioData> makeTone(int channels, std::int64_t frames, double hz) {
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.3f * static_cast<float>(std::sin(2 * 3.141592653589793 * hz * static_cast<double>(i) / 48000));
    return std::make_shared<const AudioData>(AudioData::fromFloat(samples, channels));
}

struct Run {
    double outside = 0;  // seconds in `deliver`
    double total = 0;    // seconds from the first delivery until the finish returned
    std::int64_t samples = 0;
    std::vector<TrackStats> stats;
    long peakKiB = -1;   // the process's peak resident memory after the run
};

std::optional<Run> runSession(double seconds) {
    auto dir = std::filesystem::temp_directory_path() / ("session_bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    WriterConfig config(1920, 1080, 8'000'000, 60, {2, 1}, false);
    auto session = RecordingSession::create(dir, config, RecordingSession::Mode::safe);
    if (!session) {
        std::fprintf(stderr, "cannot create a session in %s\n", dir.c_str());
        return std::nullopt;
    }

    // Shared payloads, as a capture path hands them on: no copies of pixels or samples.
    auto frames = makeFrames(4);
    auto systemAudio = makeTone(2, 1024, 440);
    auto micAudio = makeTone(1, 480, 1000);

    const MediaTime origin = hostNow();
    session->prepare();
    session->start(origin);

    using Clock = std::chrono::steady_clock;
    Clock::duration inDeliver{};
    Run run;
    const auto deliver = [&](int track, const SampleBuffer& sample) {
        auto before = Clock::now();
        session->deliver(track, sample);
        inDeliver += Clock::now() - before;
        ++run.samples;
    };

    const auto frameCount = static_cast<std::int64_t>(std::llround(seconds * 60));
    std::int64_t systemPosition = 0, micPosition = 0;
    auto began = Clock::now();
    for (std::int64_t i = 0; i < frameCount; ++i) {
        // Audio first up to the frame's time, as the sources deliver it.
        std::int64_t until = (i + 1) * 800;  // 48000 / 60 samples per frame
        while (systemPosition < until) {
            deliver(1, SampleBuffer::audio(systemAudio, origin + MediaTime(systemPosition, 48000)));
            systemPosition += systemAudio->frameCount;
        }
        while (micPosition < until) {
            deliver(2, SampleBuffer::audio(micAudio, origin + MediaTime(micPosition, 48000)));
            micPosition += micAudio->frameCount;
        }
        deliver(0, SampleBuffer::video(frames[static_cast<std::size_t>(i % 4)], origin + MediaTime(i, 60)));
    }
    session->finishWriting(false);
    auto finished = Clock::now();

    run.outside = std::chrono::duration<double>(inDeliver).count();
    run.total = std::chrono::duration<double>(finished - began).count();
    run.stats = session->trackStats();
    session.reset();
    std::filesystem::remove_all(dir);
    run.peakKiB = long(peakMegabytes() * 1024);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: session_bench [--seconds N]\n");
        return 2;
    }

    // Half the duration first: the peak after it is the baseline the full run must not exceed by much.
    auto half = runSession(seconds / 2);
    auto full = runSession(seconds);
    if (!half || !full) return 1;

    const Run& r = *full;
    std::printf("input: %.1f s of 1920x1080 at 60 fps + stereo + mono audio, %lld samples\n", seconds,
                static_cast<long long>(r.samples));
    std::printf("outside the encoder: %.3f s in total, %.1f us per sample\n", r.outside,
                r.outside / static_cast<double>(r.samples) * 1e6);
    std::printf("total until finished: %.3f s\n", r.total);
    std::printf("video written %lld (dropped %lld); audio written %lld and %lld buffers\n",
                static_cast<long long>(r.stats[0].written),
                static_cast<long long>(r.stats[0].queueDropped + r.stats[0].droppedLate + r.stats[0].droppedPaused),
                static_cast<long long>(r.stats[1].written), static_cast<long long>(r.stats[2].written));
    std::printf("peak memory: %ld KiB after %.1f s, %ld KiB after %.1f s (growth %.3f)\n", half->peakKiB,
                seconds / 2, r.peakKiB, seconds,
                half->peakKiB > 0 ? static_cast<double>(r.peakKiB) / static_cast<double>(half->peakKiB) : 0.0);
    std::printf("session_overhead_share=%.4f\n", r.total > 0 ? r.outside / r.total : 0.0);
    return 0;
}
