#include "platform/media/StillImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace korvanto {

namespace {

bool isUsable(const VideoFrame& picture) {
    return picture.format == PixelFormat::bgra && picture.width > 0 && picture.height > 0 &&
           !picture.planes.empty() && !picture.strides.empty() && picture.strides[0] >= picture.width * 4 &&
           picture.planes[0].size() >= static_cast<std::size_t>(picture.strides[0]) * picture.height;
}

// BGRA row → RGB row.
void toRgb(const std::uint8_t* bgra, std::uint8_t* rgb, int width) {
    for (int x = 0; x < width; ++x, bgra += 4, rgb += 3) {
        rgb[0] = bgra[2];
        rgb[1] = bgra[1];
        rgb[2] = bgra[0];
    }
}

std::vector<std::uint8_t> encodePng(const VideoFrame& picture) {
    const int w = picture.width, h = picture.height;
    std::vector<std::uint8_t> result;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* rgb = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (context && rgb && packet) {
        rgb->format = AV_PIX_FMT_RGB24;
        rgb->width = w;
        rgb->height = h;
        context->width = w;
        context->height = h;
        context->pix_fmt = AV_PIX_FMT_RGB24;
        context->time_base = AVRational{1, 1};
        if (av_frame_get_buffer(rgb, 0) >= 0) {
            const std::uint8_t* source = picture.planes[0].data();
            for (int y = 0; y < h; ++y) {
                toRgb(source + static_cast<std::size_t>(y) * picture.strides[0], rgb->data[0] + y * rgb->linesize[0], w);
            }
            if (avcodec_open2(context, codec, nullptr) >= 0 && avcodec_send_frame(context, rgb) >= 0 &&
                avcodec_receive_packet(context, packet) >= 0) {
                result.assign(packet->data, packet->data + packet->size);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&rgb);
    avcodec_free_context(&context);
    return result;
}

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    std::longjmp(failure->jump, 1);
}

// Kept apart from the function that calls setjmp, so no object with a destructor lives in its frame.
bool compressJpeg(const VideoFrame& picture, int quality, unsigned char** out, unsigned long* size,
                  std::uint8_t* row) {
    jpeg_compress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFailed;
    failure.manager.output_message = [](j_common_ptr) {};
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::uint8_t* source = picture.planes[0].data();
    while (info.next_scanline < info.image_height) {
        toRgb(source + static_cast<std::size_t>(info.next_scanline) * picture.strides[0], row, picture.width);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::vector<std::uint8_t> encodeJpeg(const VideoFrame& picture, int quality) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * 3);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compressJpeg(picture, quality < 1 ? 1 : quality > 100 ? 100 : quality, &out, &size, row.data());
    std::vector<std::uint8_t> result;
    if (ok && out) result.assign(out, out + size);
    std::free(out);
    return result;
}

}  // namespace

std::vector<std::uint8_t> encodeStill(const VideoFrame& picture, StillFormat format, int jpegQuality) {
    if (!isUsable(picture)) return {};
    return format == StillFormat::png ? encodePng(picture) : encodeJpeg(picture, jpegQuality);
}

}  // namespace korvanto
