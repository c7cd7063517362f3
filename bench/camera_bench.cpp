// The camera's cost: a 1280 × 720 30 fps MJPEG camera shown in the camera bubble and written to a camera
// file, against `ffmpeg -re -f mjpeg -i … -c:v libx264` turning the same MJPEG into a movie.
//
// The camera is a replayed V4L2 device behind the camera's kernel seam (no camera on the test machines):
// --seconds (20) of ffmpeg's moving test source coded as MJPEG, one picture captured every 1/30 s on
// the monotonic clock into the next queued buffer, stamped like a UVC camera; a picture that finds no
// queued buffer is dropped as a driver drops it. Ours, in this process: the V4L2 camera (one MJPEG
// decode and conversion for all consumers), the shown camera bubble painting it, and a camera file
// (`CameraFileSession`, real time, no microphone) written and assembled. Theirs, at the same time:
// `ffmpeg -re -framerate 30 -f mjpeg -i <the same MJPEG>` with the camera file's encoder settings
// (libx264 veryfast, zero latency, sliced threads as the live writer has them, no B-frames, a keyframe
// each 10 s, the file's bit rate) into a fragmented mov. CPU seconds per recorded second of each side
// (ours: this process, with the bubble's painting, also by thread; theirs: the ffmpeg process) and
// pictures dropped.
// Run under scripts/with-test-services.sh.
//
// Last line: camera_cpu_vs_ffmpeg=<ours/theirs>.
#include <linux/videodev2.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/takes/CameraFileSession.h"
#include "app/KorvantoUI/camera/CameraBubble.h"
#include "bench/support/BenchSupport.h"
#include "platform/camera/linux/V4L2Camera.h"
#include "platform/exec/Executor.h"
#include "platform/exec/Task.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriter.h"

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 30;
constexpr std::int64_t kFrameNs = 1'000'000'000 / kFps;

// A UVC camera offering 1280 × 720 MJPEG at 30 fps whose pictures come from a recorded MJPEG stream in
// real time. Pictures are "captured" when their instant has passed, into queued buffers in order.
class ReplayCamera final : public V4L2Device {
public:
    explicit ReplayCamera(std::vector<std::string_view> pictures) : pictures_(std::move(pictures)) {
        for (auto p : pictures_) bufferSize_ = std::max(bufferSize_, p.size());
    }

    int open(const fs::path&) override { return 7; }
    void close(int) override {}
    void* map(int, std::size_t length, off_t offset) override {
        std::lock_guard lock(mutex_);
        const std::size_t index = std::size_t(offset) / bufferSize_;
        if (index >= buffers_.size() || length != bufferSize_) return nullptr;
        return buffers_[index].data();
    }
    void unmap(void*, std::size_t) override {}
    int poll(int, int timeoutMs) override {
        const std::int64_t until = hostNow().value + std::int64_t(timeoutMs) * 1'000'000;
        for (;;) {
            std::int64_t next;
            {
                std::lock_guard lock(mutex_);
                capture();
                if (!filled_.empty()) return 1;
                next = streaming_ && nextPicture_ < pictures_.size() ? dueOf(nextPicture_) : until;
            }
            const std::int64_t now = hostNow().value;
            if (now >= until) return 0;
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(std::min(next, until) - now, 100'000)));
        }
    }
    int ioctl(int, unsigned long request, void* argument) override {
        std::lock_guard lock(mutex_);
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* caps = static_cast<v4l2_capability*>(argument);
                caps->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
                caps->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* description = static_cast<v4l2_fmtdesc*>(argument);
                if (description->index > 0) return -EINVAL;
                description->pixelformat = V4L2_PIX_FMT_MJPEG;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* size = static_cast<v4l2_frmsizeenum*>(argument);
                if (size->index > 0 || size->pixel_format != V4L2_PIX_FMT_MJPEG) return -EINVAL;
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete = {kWidth, kHeight};
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* interval = static_cast<v4l2_frmivalenum*>(argument);
                if (interval->index > 0 || interval->width != kWidth || interval->height != kHeight) return -EINVAL;
                interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval->discrete = {1, kFps};
                return 0;
            }
            case VIDIOC_S_FMT: {
                auto& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
                pix.width = kWidth;
                pix.height = kHeight;
                pix.pixelformat = V4L2_PIX_FMT_MJPEG;
                return 0;
            }
            case VIDIOC_S_PARM: return 0;
            case VIDIOC_STREAMON:
                streaming_ = true;
                startNs_ = hostNow().value;
                return 0;
            case VIDIOC_STREAMOFF:
                streaming_ = false;
                return 0;
            case VIDIOC_REQBUFS: {
                auto* request = static_cast<v4l2_requestbuffers*>(argument);
                request->count = std::clamp<std::uint32_t>(request->count, 2, 8);
                buffers_.assign(request->count, std::vector<std::uint8_t>(bufferSize_));
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* buffer = static_cast<v4l2_buffer*>(argument);
                if (buffer->index >= buffers_.size()) return -EINVAL;
                buffer->length = std::uint32_t(bufferSize_);
                buffer->m.offset = std::uint32_t(buffer->index * bufferSize_);
                return 0;
            }
            case VIDIOC_QBUF: {
                const auto index = static_cast<v4l2_buffer*>(argument)->index;
                if (index >= buffers_.size()) return -EINVAL;
                queued_.push_back(index);
                return 0;
            }
            case VIDIOC_DQBUF: {
                capture();
                if (filled_.empty()) return -EAGAIN;
                *static_cast<v4l2_buffer*>(argument) = filled_.front();
                filled_.pop_front();
                return 0;
            }
            default: return -ENOTTY;
        }
    }

    // Pictures captured into a buffer, and pictures lost because no buffer was queued.
    std::int64_t sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::int64_t lost() const {
        std::lock_guard lock(mutex_);
        return lost_;
    }
    bool finished() const {
        std::lock_guard lock(mutex_);
        return nextPicture_ >= pictures_.size() && filled_.empty();
    }

private:
    std::int64_t dueOf(std::size_t index) const { return startNs_ + std::int64_t(index) * kFrameNs; }
    // With the lock: every picture whose instant has passed goes into the next queued buffer, or is lost.
    void capture() {
        if (!streaming_) return;
        const std::int64_t now = hostNow().value;
        while (nextPicture_ < pictures_.size() && dueOf(nextPicture_) <= now) {
            const std::string_view picture = pictures_[nextPicture_];
            const std::int64_t due = dueOf(nextPicture_);
            ++nextPicture_;
            if (queued_.empty()) {
                ++lost_;
                continue;
            }
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = queued_.front();
            queued_.pop_front();
            std::memcpy(buffers_[buffer.index].data(), picture.data(), picture.size());
            buffer.bytesused = std::uint32_t(picture.size());
            buffer.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            buffer.timestamp.tv_sec = due / 1'000'000'000;
            buffer.timestamp.tv_usec = (due % 1'000'000'000) / 1000;
            filled_.push_back(buffer);
            ++sent_;
        }
    }

    const std::vector<std::string_view> pictures_;
    std::size_t bufferSize_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> queued_;
    std::deque<v4l2_buffer> filled_;
    bool streaming_ = false;
    std::int64_t startNs_ = 0;
    std::size_t nextPicture_ = 0;
    std::int64_t sent_ = 0, lost_ = 0;
};

// The pictures of an MJPEG stream: each starts with its start-of-image marker (FF D8 FF), which coded
// data cannot hold (an FF there is always followed by 00).
std::vector<std::string_view> splitMjpeg(const std::string& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t at = stream.find("\xFF\xD8\xFF"); at != std::string::npos; at = stream.find("\xFF\xD8\xFF", at + 3))
        starts.push_back(at);
    std::vector<std::string_view> pictures;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
        pictures.emplace_back(stream.data() + starts[i], end - starts[i]);
    }
    return pictures;
}

struct Probe {
    double seconds = 0;
    long frames = 0;
};
Probe probe(const fs::path& file) {
    const VideoProbe v = probeVideo(file, "stream=nb_read_packets,duration");
    return {v.number("duration"), static_cast<long>(v.number("nb_read_packets"))};
}

// CPU seconds of each thread of this process now, by thread id, with the thread's name.
std::map<std::string, std::pair<std::string, double>> threadCpu() {
    std::map<std::string, std::pair<std::string, double>> threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(entry.path() / "comm"), stat(entry.path() / "stat");
        std::string name, line;
        std::getline(comm, name);
        std::getline(stat, line);
        // After the name in parentheses: state is field 3, utime and stime fields 14 and 15.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::atof(field.c_str());
            if (i == 15) system = std::atof(field.c_str());
        }
        threads[entry.path().filename().string()] = {name, (user + system) / tick};
    }
    return threads;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "camera_bench: no DISPLAY (run under scripts/with-test-services.sh)\n");
        return 1;
    }
    const fs::path temp = fs::temp_directory_path() / ("camera-bench-" + std::to_string(getpid()));
    fs::create_directories(temp);
    auto cleanUp = [&] {
        std::error_code ec;
        fs::remove_all(temp, ec);
    };

    // The camera's pictures: ffmpeg's moving test source as MJPEG, as a UVC camera's encoder makes it.
    const fs::path mjpeg = temp / "camera.mjpeg";
    const int total = int(std::lround(seconds * kFps));
    const Ran made = runProgram({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                 "testsrc2=size=1280x720:rate=30", "-frames:v", std::to_string(total), "-q:v", "4",
                                 "-pix_fmt", "yuvj422p", "-f", "mjpeg", "-y", mjpeg.string()});
    std::ifstream in(mjpeg, std::ios::binary);
    const std::string coded{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<std::string_view> pictures = splitMjpeg(coded);
    if (made.exitCode != 0 || int(pictures.size()) != total) {
        std::fprintf(stderr, "camera_bench: making the MJPEG failed (%zu pictures): %s\n", pictures.size(), made.errors.c_str());
        cleanUp();
        return 1;
    }
    std::printf("camera: %d MJPEG pictures 1280x720, %.0f kB each on average\n", total,
                double(coded.size()) / total / 1000);

    QApplication app(argc, argv);
    MainExecutor::set(QtExecutor::make());
    // Runs the event loop (sleeping between events, as the application does) until `done` or the limit.
    auto runUntil = [](const std::function<bool()>& done, double limitSeconds) {
        const auto start = std::chrono::steady_clock::now();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done() || secondsSince(start) >= limitSeconds) loop.quit();
        });
        check.start(10);
        if (!done()) loop.exec();
    };

    // Theirs, started together with ours on another thread.
    const std::int64_t bitrate = CameraFileSession::bitrateFor(kWidth, kHeight, kFps);
    const fs::path theirFile = temp / "ffmpeg.mov";
    const std::string rate = std::to_string(bitrate);
    const int threads = liveEncoderThreads(kWidth, kHeight, kFps, usableCores());
    const std::vector<std::string> command = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-framerate", "30", "-f", "mjpeg", "-i",
        mjpeg.string(), "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-threads",
        std::to_string(threads), "-thread_type", "slice", "-bf", "0", "-g", std::to_string(10 * kFps), "-b:v", rate,
        "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-f", "mov",
        "-frag_duration", "1000000", "-movflags", "empty_moov+default_base_moof", "-video_track_timescale", "90000", "-y",
        theirFile.string()};
    Ran theirs;
    std::thread ffmpeg([&] { theirs = runProgram(command); });

    // Ours: the replayed camera into the shown bubble and a camera file.
    auto device = std::make_shared<ReplayCamera>(pictures);
    const double cpuBefore = processCpuSeconds();
    const auto threadsBefore = threadCpu();
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    settings.mode.set(RecordMode::display);
    settings.cameraUID.set(std::string("usb-Replay_Camera-video-index0"));
    auto bubble = std::make_shared<CameraBubble>([&](const std::string& uid) {
        return V4L2Camera::open(CameraDevice{uid, "Replay Camera", "/dev/video0"}, device);
    });
    std::string problem;
    bubble->onError = [&](std::optional<LText> text) {
        if (text) problem = text->text();
    };
    bubble->apply(settings);
    auto stream = bubble->stream();
    auto file = std::make_shared<CameraFileSession>(temp / "camera-session", kFps, std::nullopt, true, false);
    if (!stream || !bubble->attach(file)) {
        std::fprintf(stderr, "camera_bench: the replayed camera did not open: %s\n", problem.c_str());
        ffmpeg.join();
        cleanUp();
        return 1;
    }
    file->start(hostNow());
    runUntil([&] { return device->finished(); }, seconds + 5);
    // The last picture's way through the decoder and the feed.
    runUntil([&] { return stream->delivered() + stream->dropped() >= device->sent(); }, 2);
    // Where our time went while streaming: CPU seconds by thread name (x264's threads summed).
    std::map<std::string, double> byName;
    for (const auto& [tid, thread] : threadCpu()) {
        const auto before = threadsBefore.find(tid);
        byName[thread.first] += thread.second - (before != threadsBefore.end() ? before->second.second : 0.0);
    }
    std::optional<fs::path> ours;
    bool finished = false;
    auto finishing = [&]() -> Task<void> {
        ours = co_await file->finish(hostNow());
        finished = true;
    };
    bubble->detach();
    auto handle = spawn(finishing());
    runUntil([&] { return finished; }, 120);
    const int painted = bubble->painted();
    const std::int64_t delivered = stream->delivered(), corrupt = stream->dropped();
    settings.cameraUID.set(std::nullopt);
    bubble->apply(settings);
    const double ourCpu = processCpuSeconds() - cpuBefore;
    ffmpeg.join();

    if (!ours) {
        std::fprintf(stderr, "camera_bench: the camera file was not made\n");
        cleanUp();
        return 1;
    }
    if (theirs.exitCode != 0) {
        std::fprintf(stderr, "camera_bench: ffmpeg failed: %s\n", theirs.errors.c_str());
        cleanUp();
        return 1;
    }
    const Probe ourProbe = probe(*ours), theirProbe = probe(theirFile);
    const long ourDropped = long(device->lost() + corrupt) + std::max(0L, long(delivered) - ourProbe.frames);
    const long theirDropped = std::max(0L, long(total) - theirProbe.frames);
    const double ourPerSecond = ourProbe.seconds > 0 ? ourCpu / ourProbe.seconds : 0;
    const double theirPerSecond = theirProbe.seconds > 0 ? theirs.cpuSeconds / theirProbe.seconds : 0;
    std::printf("ours: %.3f s recorded, %ld pictures in the file, %lld delivered, %d painted in the bubble; "
                "%lld lost at the device, %lld corrupt\n",
                ourProbe.seconds, ourProbe.frames, static_cast<long long>(delivered), painted,
                static_cast<long long>(device->lost()), static_cast<long long>(corrupt));
    std::printf("ours while streaming, cpu s by thread:");
    for (const auto& [name, cpu] : byName)
        if (cpu >= 0.01) std::printf(" %s %.2f;", name.c_str(), cpu);
    std::printf("\n");
    std::printf("ours: %.3f cpu s per recorded s, %ld pictures dropped\n", ourPerSecond, ourDropped);
    std::printf("ffmpeg: %.3f s recorded, %ld pictures in the file (%.1f s wall)\n", theirProbe.seconds, theirProbe.frames,
                theirs.seconds);
    std::printf("ffmpeg: %.3f cpu s per recorded s, %ld pictures dropped\n", theirPerSecond, theirDropped);
    cleanUp();
    std::printf("camera_cpu_vs_ffmpeg=%.3f\n", theirPerSecond > 0 ? ourPerSecond / theirPerSecond : 0.0);
    return 0;
}
