// A recording that never ends on its own: writes synthetic 640x360 30 fps video with a stereo and a mono
// track through the part writer in real time until it is killed. Used by the crash-safety test.
// Usage: part_writer_child SESSION_FOLDER
// Standard output: "writing" once the first picture is queued, then for every change of what the part's
// complete fragments hold "fragment FRAGMENTS VIDEO_SAMPLES VIDEO_END_SECONDS PICTURES_DROPPED", written
// only after those bytes were handed to the file.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "core/session/FragmentedWriter.h"

using namespace korvanto;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: part_writer_child SESSION_FOLDER\n");
        return 2;
    }
    // As the recorder writes parts: system sound, microphone and their live mix, which comes a little
    // after its sources (the mix waits for the later one).
    WriterConfig config(640, 360, 1'000'000, 30, {2, 1}, true);
    config.liveMixMicDelay = 0.0;
    auto writer = FragmentedWriter::create(argv[1], config, true);
    if (!writer) return 1;
    writer->openFirstPart();
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    for (int n = 0; n < 30; ++n) {
        auto frame = std::make_shared<VideoFrame>(VideoFrame::make(640, 360, PixelFormat::bgra));
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640 * 4; ++x)
                frame->planes[0][static_cast<std::size_t>(y * 640 * 4 + x)] = static_cast<std::uint8_t>(x / 4 + y + n * 8);
        frames.push_back(frame);
    }
    auto start = std::chrono::steady_clock::now();
    std::int64_t audioSent = 0;  // samples per track
    std::int64_t mixSent = 0;
    MovieWriter::OnDisk reported;
    for (std::int64_t n = 0;; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / 30));
        writer->enqueue(0, SampleBuffer::video(frames[static_cast<std::size_t>(n % 30)], MediaTime(n * 3000, 90000),
                                               MediaTime(3000, 90000)));
        // 10 ms buffers up to this picture's time.
        for (; audioSent < (n + 1) * 1600; audioSent += 480) {
            for (int track = 1; track <= 2; ++track) {
                int channels = track == 1 ? 2 : 1;
                std::vector<float> samples(static_cast<std::size_t>(480 * channels));
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = 0.2f * static_cast<float>(std::sin(static_cast<double>(audioSent * channels + i) * 0.05));
                writer->enqueue(track, SampleBuffer::audio(std::make_shared<const AudioData>(
                                                               AudioData::fromFloat(samples, channels)),
                                                           MediaTime(audioSent, 48000)));
            }
        }
        for (; mixSent + 1024 <= audioSent - 4800; mixSent += 1024) {
            std::vector<float> samples(2 * 1024);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(mixSent * 2 + i) * 0.05));
            writer->enqueue(3, SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, 2)),
                                                   MediaTime(mixSent, 48000)));
        }
        if (n == 0) {
            std::printf("writing\n");
            std::fflush(stdout);
        }
        if (auto onDisk = writer->onDisk(); onDisk != reported) {
            reported = onDisk;
            std::printf("fragment %lld %lld %.6f %lld\n", static_cast<long long>(onDisk.fragments),
                        static_cast<long long>(onDisk.videoSamples), onDisk.videoEndSeconds,
                        static_cast<long long>(writer->stats[0].queueDropped));
            std::fflush(stdout);
        }
    }
}
