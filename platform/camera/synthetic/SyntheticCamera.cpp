#include "platform/camera/synthetic/SyntheticCamera.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/camera/CameraPicture.h"
#include "platform/camera/synthetic/ScreenFilm.h"
#include "platform/media/MediaTime.h"

namespace korvanto {
namespace {

bool readInt(std::string_view text, int& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

constexpr int kStampBits = 64;

// The top band's height: where the stamp is coded.
int bandHeight(int height) { return std::max(4, height / 16); }

// Fills a rectangle of a 4:2:0 picture with an RGB colour (its chroma over the samples the rectangle touches).
void fillRect(VideoFrame& frame, int x0, int y0, int x1, int y1, int r, int g, int b) {
    x0 = std::clamp(x0, 0, frame.width);
    x1 = std::clamp(x1, 0, frame.width);
    y0 = std::clamp(y0, 0, frame.height);
    y1 = std::clamp(y1, 0, frame.height);
    if (x0 >= x1 || y0 >= y1) return;
    const YCbCr709 colour = ycbcr709(r, g, b);
    for (int y = y0; y < y1; ++y) {
        auto* row = frame.planes[0].data() + std::size_t(y) * frame.strides[0];
        std::fill(row + x0, row + x1, colour.y);
    }
    for (int y = y0 / 2; y < (y1 + 1) / 2; ++y) {
        auto* cb = frame.planes[1].data() + std::size_t(y) * frame.strides[1];
        auto* cr = frame.planes[2].data() + std::size_t(y) * frame.strides[2];
        std::fill(cb + x0 / 2, cb + (x1 + 1) / 2, colour.cb);
        std::fill(cr + x0 / 2, cr + (x1 + 1) / 2, colour.cr);
    }
}

}  // namespace

SyntheticStream::SyntheticStream(int fps, Painter painter)
    : CameraStream(SyntheticCamera::uid), fps_(fps), painter_(std::move(painter)) {
    thread_ = std::thread([this] { run(); });
}

SyntheticStream::~SyntheticStream() { stop(); }

void SyntheticStream::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    clearConsumers();
}

void SyntheticStream::run() {
    pthread_setname_np(pthread_self(), "korvanto.camera");
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max(1, fps_));
    auto next = std::chrono::steady_clock::now();
    for (std::int64_t number = 0;; ++number) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
        }
        const std::int64_t host = hostNow().value;
        if (auto picture = painter_(number, host)) deliver(CameraFrame{std::move(picture), host});
        next += period;
        // A late machine skips pictures instead of delivering a burst.
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
    }
    painter_ = {};  // its resources are released on this thread
}

std::optional<SyntheticCamera::Setup> SyntheticCamera::parse(std::string_view value, std::string* problem) {
    auto fail = [&](const char* why) -> std::optional<Setup> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    Setup setup;
    if (value.rfind("error:", 0) == 0) {
        const std::string_view kind = value.substr(6);
        if (kind == "busy") setup.error = CameraError::busy;
        else if (kind == "denied") setup.error = CameraError::denied;
        else if (kind == "unreadable") setup.error = CameraError::unreadable;
        else return fail("the error must be busy, denied or unreadable");
        return setup;
    }
    std::string_view spec;
    if (value.rfind("pattern:", 0) == 0) {
        spec = value.substr(8);
    } else if (value.rfind("screen:", 0) == 0) {
        spec = value.substr(7);
        setup.filmsScreen = true;
        if (const auto comma = spec.find(','); comma != std::string_view::npos) {
            const std::string_view option = spec.substr(comma + 1);
            spec = spec.substr(0, comma);
            if (option.rfind("delay=", 0) != 0 || !readInt(option.substr(6), setup.delayMs) || setup.delayMs < 0 ||
                setup.delayMs > 5000)
                return fail("the screen camera's option must read delay=N with N from 0 to 5000 ms");
        }
    } else {
        return fail("the value must begin with pattern:, screen: or error:");
    }
    const auto x = spec.find('x');
    const auto at = spec.find('@');
    if (x == std::string_view::npos || at == std::string_view::npos || at < x)
        return fail("the pattern must read WxH@fps");
    if (!readInt(spec.substr(0, x), setup.width) || !readInt(spec.substr(x + 1, at - x - 1), setup.height) ||
        !readInt(spec.substr(at + 1), setup.fps))
        return fail("the pattern must read WxH@fps with whole numbers");
    if (setup.width < 16 || setup.height < 16 || setup.width > 7680 || setup.height > 4320 || setup.width % 2 ||
        setup.height % 2)
        return fail("the size must be even, from 16x16 to 7680x4320");
    if (setup.fps < 1 || setup.fps > 120) return fail("the rate must be 1 to 120 pictures a second");
    return setup;
}

std::optional<SyntheticCamera::Setup> SyntheticCamera::fromEnvironment() {
    const char* value = std::getenv(environmentVariable);
    if (!value) return std::nullopt;
    std::string problem;
    auto setup = parse(value, &problem);
    if (!setup) {
        static std::once_flag once;
        std::call_once(once, [&] {
            std::fprintf(stderr, "Lumbrevix: %s=\"%s\" is ignored: %s\n", environmentVariable, value, problem.c_str());
        });
    }
    return setup;
}

CameraDevice SyntheticCamera::device() { return CameraDevice{uid, "Testkaamera", {}}; }

CameraOpenResult SyntheticCamera::open(const Setup& setup) {
    if (setup.error) return {nullptr, setup.error};
    if (setup.filmsScreen) return {std::make_shared<SyntheticStream>(setup.fps, screenFilm(setup)), std::nullopt};
    return {std::make_shared<SyntheticStream>(setup.fps,
                                              [setup](std::int64_t number, std::int64_t host) {
                                                  return std::make_shared<VideoFrame>(
                                                      SyntheticCamera::render(setup, number, host));
                                              }),
            std::nullopt};
}

VideoFrame SyntheticCamera::render(const Setup& setup, std::int64_t frameNumber, std::int64_t hostNs) {
    VideoFrame frame = VideoFrame::make(setup.width, setup.height, PixelFormat::yuv420p);
    const int band = bandHeight(setup.height);
    // A background whose hue turns with the pictures, and a white bar crossing it: motion on every picture.
    const Colour background = patternBackground(frameNumber);
    fillRect(frame, 0, band, setup.width, setup.height, background.r, background.g, background.b);
    const int barWidth = std::max(4, setup.width / 32);
    const int barX = int((frameNumber * std::max(1, setup.width / 120)) % (setup.width + barWidth)) - barWidth;
    fillRect(frame, barX, band, barX + barWidth, setup.height, 250, 250, 250);
    // The host instant, most significant bit first, one block per bit: white is 1, black is 0.
    for (int bit = 0; bit < kStampBits; ++bit) {
        const int x0 = setup.width * bit / kStampBits, x1 = setup.width * (bit + 1) / kStampBits;
        const int level = (std::uint64_t(hostNs) >> (kStampBits - 1 - bit)) & 1u ? 255 : 0;
        fillRect(frame, x0, 0, x1, band, level, level, level);
    }
    return frame;
}

SyntheticCamera::Colour SyntheticCamera::patternBackground(std::int64_t frameNumber) {
    const int shade = int(frameNumber % 200);
    return {40 + shade / 2, 90, 200 - shade / 2};
}

std::optional<std::int64_t> SyntheticCamera::readStamp(const VideoFrame& picture) {
    if (picture.width < kStampBits || picture.planes.empty() || picture.strides.empty()) return std::nullopt;
    if (picture.format == PixelFormat::nv12) return std::nullopt;
    // BGRA: the green byte; 4:2:0: the luma sample (black 16, white 235).
    const bool bgra = picture.format == PixelFormat::bgra;
    const int y = bandHeight(picture.height) / 2;
    const std::uint8_t* row = picture.planes[0].data() + std::size_t(y) * picture.strides[0];
    std::uint64_t value = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const int x = (picture.width * bit / kStampBits + picture.width * (bit + 1) / kStampBits) / 2;
        const int level = bgra ? row[std::size_t(x) * 4 + 1] : row[x];
        if (level > 64 && level < 192) return std::nullopt;  // neither black nor white: no stamp here
        value = (value << 1) | (level >= 192 ? 1u : 0u);
    }
    return std::int64_t(value);
}

}  // namespace korvanto
