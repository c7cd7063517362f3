#include "platform/media/Thumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto::media {

namespace {

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using FramePtr = FrameHandle;

// Clockwise quarter turns that make the stored picture upright (0 to 3).
int quarterTurns(const AVStream* stream) {
    size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(std::int32_t)) return 0;
    const double counterClockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterClockwise)) return 0;
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0) clockwise += 360.0;
    return static_cast<int>(std::lround(clockwise / 90.0)) % 4;
}

}  // namespace

RgbaImage rotatedClockwise(const RgbaImage& source, int turns) {
    if (turns == 0) return source;
    RgbaImage out;
    out.width = turns % 2 ? source.height : source.width;
    out.height = turns % 2 ? source.width : source.height;
    out.pixels.resize(source.pixels.size());
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            int tx = x, ty = y;
            if (turns == 1) tx = source.height - 1 - y, ty = x;
            if (turns == 2) tx = source.width - 1 - x, ty = source.height - 1 - y;
            if (turns == 3) tx = y, ty = source.width - 1 - x;
            std::copy_n(&source.pixels[(static_cast<size_t>(y) * source.width + x) * 4], 4,
                        &out.pixels[(static_cast<size_t>(ty) * out.width + tx) * 4]);
        }
    }
    return out;
}

namespace {

std::optional<RgbaImage> scaled(const AVFrame& frame, int width, int height) {
    std::unique_ptr<SwsContext, SwsDeleter> sws(sws_getContext(frame.width, frame.height,
                                                               static_cast<AVPixelFormat>(frame.format), width, height,
                                                               AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return std::nullopt;
    // Padded rows: libswscale's unscaled converters (a picture already of the box's size) write whole
    // blocks of pixels past a row's end.
    const int row = width * 4;
    const int padded = (row + 63) / 64 * 64 + 64;
    std::vector<std::uint8_t> buffer(static_cast<size_t>(padded) * static_cast<size_t>(height + 1));
    std::uint8_t* planes[4] = {buffer.data(), nullptr, nullptr, nullptr};
    int strides[4] = {padded, 0, 0, 0};
    if (sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != height)
        return std::nullopt;
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(row) * height);
    for (int y = 0; y < height; ++y)
        std::copy_n(&buffer[static_cast<size_t>(y) * padded], row, &image.pixels[static_cast<size_t>(y) * row]);
    return image;
}

}  // namespace

std::pair<int, int> fitSize(int width, int height, int maxWidth, int maxHeight) {
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return {0, 0};
    const double scale = std::min({1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
    const int w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, maxWidth);
    const int h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, maxHeight);
    return {w, h};
}

std::optional<RgbaImage> videoThumbnail(const std::filesystem::path& file, double seconds, int maxWidth,
                                        int maxHeight) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    InputContext format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return std::nullopt;
    AVStream* stream = format->streams[index];
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    decoder->thread_count = 1;  // one picture: frame threads would only add delay
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    const double base = av_q2d(stream->time_base);
    if (!(base > 0)) return std::nullopt;
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t target = start + static_cast<std::int64_t>(std::floor(std::max(0.0, seconds) / base + 1e-6));
    if (av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
        (void)av_seek_frame(format.get(), index, start, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder.get());

    FramePtr best;
    FramePtr frame(av_frame_alloc());
    PacketHandle packet(av_packet_alloc());
    if (!frame || !packet) return std::nullopt;
    bool done = false;
    // Takes every decoded frame: the latest at or before the target, else the first one after it.
    auto drain = [&] {
        while (!done && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const std::int64_t pts = frame->best_effort_timestamp;
            const bool after = pts != AV_NOPTS_VALUE && pts > target;
            if (after && best) {
                done = true;
            } else {
                best.reset(av_frame_clone(frame.get()));
                if (after) done = true;
            }
            av_frame_unref(frame.get());
        }
    };
    bool ended = false;
    while (!done && !ended) {
        if (av_read_frame(format.get(), packet.get()) < 0) {
            ended = true;
            (void)avcodec_send_packet(decoder.get(), nullptr);
        } else {
            if (packet->stream_index == index) (void)avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
        }
        drain();
    }
    if (!best || best->width <= 0 || best->height <= 0) return std::nullopt;

    // The picture as shown: square pixels, then the display matrix's turn.
    int shownWidth = best->width;
    const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), stream, best.get());
    if (aspect.num > 0 && aspect.den > 0)
        shownWidth = std::max(1, static_cast<int>(std::lround(best->width * av_q2d(aspect))));
    const int turns = quarterTurns(stream);
    const bool sideways = turns % 2 == 1;
    const auto [fitWidth, fitHeight] = sideways ? fitSize(best->height, shownWidth, maxWidth, maxHeight)
                                                : fitSize(shownWidth, best->height, maxWidth, maxHeight);
    if (fitWidth == 0) return std::nullopt;
    auto image = sideways ? scaled(*best, fitHeight, fitWidth) : scaled(*best, fitWidth, fitHeight);
    if (!image) return std::nullopt;
    return rotatedClockwise(*image, turns);
}

}  // namespace korvanto::media
