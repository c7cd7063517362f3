// Part-writer benchmark: 1920x1080 30 fps synthetic pictures through the fragmented part writer, and the
// same pictures through the ffmpeg command line with the same encoder settings into a fragmented
// QuickTime movie, in the same run. Prints both frame rates, peak memory and, last,
// "ratio_vs_ffmpeg=<ours/theirs>".
// Usage: part_writer_bench [--seconds N] [--keep DIR]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/session/FragmentedWriter.h"
#include "platform/media/MovieReader.h"

extern char** environ;

using namespace korvanto;
using namespace korvanto::bench;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr std::int64_t kBitrate = 8'000'000;
constexpr int kDistinctPictures = 12;

// Screen-like pictures: a gradient background with text-like stripes and a block that moves.
std::vector<std::shared_ptr<const VideoFrame>> makePictures() {
    std::vector<std::shared_ptr<const VideoFrame>> pictures;
    for (int n = 0; n < kDistinctPictures; ++n) {
        auto frame = std::make_shared<VideoFrame>(VideoFrame::make(kWidth, kHeight, PixelFormat::bgra));
        auto* data = frame->planes[0].data();
        for (int y = 0; y < kHeight; ++y) {
            auto* row = data + static_cast<std::size_t>(y) * frame->strides[0];
            bool stripe = (y / 12) % 3 == 0;
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = row + x * 4;
                p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
                p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
                p[2] = static_cast<std::uint8_t>(stripe && (x / 7 + n) % 5 == 0 ? 20 : 200);
                p[3] = 255;
            }
        }
        int left = 100 + n * 60, top = 200 + n * 30;
        for (int y = top; y < top + 300; ++y)
            std::memset(data + static_cast<std::size_t>(y) * frame->strides[0] + left * 4, 0x30, 400 * 4);
        pictures.push_back(frame);
    }
    return pictures;
}

double fileMegabytes(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

// Our writer: returns frames per second, or 0 on failure.
double runOurs(const std::filesystem::path& session, const std::vector<std::shared_ptr<const VideoFrame>>& pictures,
               int frames) {
    WriterConfig config(kWidth, kHeight, kBitrate, kFps, {}, false);
    auto start = std::chrono::steady_clock::now();
    auto writer = FragmentedWriter::create(session, config, true);
    if (!writer) {
        std::fprintf(stderr, "part writer: %s\n", FragmentedWriter::text(FragmentedWriter::CreateError::folderInUse));
        return 0;
    }
    for (int n = 0; n < frames; ++n)
        writer->enqueue(0, SampleBuffer::video(pictures[static_cast<std::size_t>(n % kDistinctPictures)],
                                               MediaTime(std::int64_t{n} * 90000 / kFps, 90000),
                                               MediaTime(90000 / kFps, 90000)));
    writer->finish(60, std::nullopt, "finished");
    double seconds = secondsSince(start);
    const auto& part = writer->manifest.parts;
    if (part.empty() || part[0].status != "ok") {
        std::fprintf(stderr, "part writer: the part did not complete\n");
        return 0;
    }
    auto count = MovieReader::videoSampleCount(session / part[0].file);
    std::printf("ours:   %d frames written, %lld in the part file (%.1f MB), %.2f s\n", frames,
                static_cast<long long>(count.value_or(-1)), fileMegabytes(session / part[0].file), seconds);
    return frames / seconds;
}

// The ffmpeg command line fed the same raw pictures through a pipe.
double runFfmpeg(const std::filesystem::path& output, const std::vector<std::shared_ptr<const VideoFrame>>& pictures,
                 int frames, double& peak) {
    std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::string keyint = std::to_string(10 * kFps);
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size,
        "-r", std::to_string(kFps), "-i", "-", "-vf", "scale=flags=bilinear:out_color_matrix=bt709:out_range=tv",
        "-c:v", "libx264", "-preset", "veryfast", "-b:v", std::to_string(kBitrate), "-bf", "0", "-g", keyint,
        "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
        "-f", "mov", "-frag_duration", "1000000", "-movflags", "empty_moov+default_base_moof+delay_moov",
        "-video_track_timescale", "90000", output.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(in[1]);
        std::fprintf(stderr, "ffmpeg: cannot start (%s)\n", std::strerror(spawned));
        return 0;
    }
    bool ok = true;
    for (int n = 0; n < frames && ok; ++n) {
        if (n % kFps == 0) peak = std::max(peak, childPeakMegabytes(pid));
        const auto& plane = pictures[static_cast<std::size_t>(n % kDistinctPictures)]->planes[0];
        std::size_t done = 0;
        while (done < plane.size()) {
            ssize_t written = ::write(in[1], plane.data() + done, plane.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(written);
        }
    }
    peak = std::max(peak, childPeakMegabytes(pid));
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = secondsSince(start);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg: failed\n");
        return 0;
    }
    auto count = MovieReader::videoSampleCount(output);
    std::printf("ffmpeg: %d frames piped, %lld in its file (%.1f MB), %.2f s\n", frames,
                static_cast<long long>(count.value_or(-1)), fileMegabytes(output), seconds);
    return frames / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg gives EPIPE, not a dead benchmark
    int seconds = 20;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "usage: part_writer_bench [--seconds N] [--keep DIR]\n");
            return 2;
        }
    }
    if (seconds < 1) seconds = 1;
    std::filesystem::path root;
    if (keep.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "part-writer-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        root = pattern;
    } else {
        root = keep;
        std::filesystem::create_directories(root);
    }
    auto session = root / "session";
    if (std::filesystem::exists(session)) {
        std::fprintf(stderr, "%s already exists: choose another folder to keep\n", session.c_str());
        return 2;
    }

    int frames = seconds * kFps;
    std::printf("part writer benchmark: %d s of %dx%d at %d fps (%d frames), H.264 veryfast %lld b/s\n", seconds,
                kWidth, kHeight, kFps, frames, static_cast<long long>(kBitrate));
    auto pictures = makePictures();
    double picturesMegabytes = static_cast<double>(kDistinctPictures) * kWidth * kHeight * 4 / (1024.0 * 1024.0);
    double ours = runOurs(session, pictures, frames);
    double oursPeak = peakMegabytes();
    double theirsPeak = 0;
    double theirs = runFfmpeg(root / "ffmpeg.mov", pictures, frames, theirsPeak);

    std::printf("ours:   %.1f frames/s\n", ours);
    std::printf("ffmpeg: %.1f frames/s\n", theirs);
    std::printf("peak memory: ours %.0f MB (of which %.0f MB are the %d source pictures), ffmpeg %.0f MB\n", oursPeak,
                picturesMegabytes, kDistinctPictures, theirsPeak);
    if (keep.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    } else {
        std::printf("kept: %s\n", root.c_str());
    }
    if (ours <= 0 || theirs <= 0) {
        std::printf("ratio_vs_ffmpeg=0\n");
        return 1;
    }
    std::printf("ratio_vs_ffmpeg=%.3f\n", ours / theirs);
    return 0;
}
