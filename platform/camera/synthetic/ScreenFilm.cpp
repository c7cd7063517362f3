#include "platform/camera/synthetic/ScreenFilm.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "platform/camera/CameraPicture.h"

namespace korvanto {
namespace {

// The display connection and what it has seen, (host instant, grey), oldest first.
struct ScreenWatch {
    xcb_connection_t* connection = nullptr;
    bool failed = false;
    std::deque<std::pair<std::int64_t, std::uint8_t>> seen;

    ~ScreenWatch() {
        if (connection) xcb_disconnect(connection);
    }

    // The mean green of a 16 × 16 block in the middle of the display; nothing when it cannot be read.
    std::optional<std::uint8_t> middleGrey() {
        if (!connection && !failed) {
            connection = xcb_connect(nullptr, nullptr);
            failed = xcb_connection_has_error(connection) != 0;
        }
        if (failed) return std::nullopt;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        constexpr int side = 16;
        const auto x = std::int16_t(screen->width_in_pixels / 2 - side / 2);
        const auto y = std::int16_t(screen->height_in_pixels / 2 - side / 2);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, side, side, ~0u),
            nullptr);
        if (!reply) return std::nullopt;
        const int length = xcb_get_image_data_length(reply);
        const std::uint8_t* data = xcb_get_image_data(reply);
        std::optional<std::uint8_t> grey;
        if (reply->depth >= 24 && length >= side * side * 4) {
            long sum = 0;
            for (int i = 0; i < side * side; ++i) sum += data[i * 4 + 1];
            grey = std::uint8_t(sum / (side * side));
        }
        std::free(reply);
        return grey;
    }
};

}  // namespace

SyntheticStream::Painter screenFilm(const SyntheticCamera::Setup& setup) {
    auto watch = std::make_shared<ScreenWatch>();
    const std::int64_t delay = std::int64_t(setup.delayMs) * 1'000'000;
    return [watch, delay, setup](std::int64_t, std::int64_t now) -> std::shared_ptr<const VideoFrame> {
        if (auto grey = watch->middleGrey()) watch->seen.emplace_back(now, *grey);
        // The newest sight at least `delay` old is what this picture shows.
        auto& seen = watch->seen;
        while (seen.size() > 1 && seen[1].first <= now - delay) seen.pop_front();
        if (seen.empty() || seen.front().first > now - delay) return nullptr;
        // A flat grey: its luma over the whole picture, the chroma planes grey already.
        auto picture = std::make_shared<VideoFrame>(VideoFrame::make(setup.width, setup.height, PixelFormat::yuv420p));
        const std::uint8_t grey = seen.front().second;
        std::fill(picture->planes[0].begin(), picture->planes[0].end(), ycbcr709(grey, grey, grey).y);
        return picture;
    };
}

}  // namespace korvanto
