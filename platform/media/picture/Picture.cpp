#include "platform/media/Picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/media/SampleBuffer.h"
#include "platform/media/StillImage.h"

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace korvanto::media {

namespace fs = std::filesystem;

namespace {

std::optional<std::vector<std::uint8_t>> readBytes(const fs::path& file, std::uintmax_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size == 0 || size > limit) return std::nullopt;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const std::size_t got = std::fread(bytes.data(), 1, static_cast<std::size_t>(size), f.get());
    if (got != size) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

PictureType typeOfBytes(const std::vector<std::uint8_t>& b) {
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return PictureType::png;
    if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return PictureType::jpeg;
    if (b.size() >= 12 && std::memcmp(b.data() + 4, "ftyp", 4) == 0) {
        const std::string brand(reinterpret_cast<const char*>(b.data() + 8), 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" ||
            brand == "heis" || brand == "hevc")
            return PictureType::heic;
    }
    return PictureType::unknown;
}

std::uint16_t read16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t read32(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24))
                  : static_cast<std::uint32_t>((static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

// The orientation value of an EXIF block ("Exif\0\0" + TIFF), 0 when absent or damaged.
int exifOrientation(const std::uint8_t* p, std::size_t n) {
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 0;
    const std::uint8_t* tiff = p + 6;
    const std::size_t size = n - 6;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 0;
    const std::uint32_t ifd = read32(tiff + 4, little);
    if (ifd + 2 > size) return 0;
    const std::uint16_t count = read16(tiff + ifd, little);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + static_cast<std::size_t>(i) * 12;
        if (at + 12 > size) return 0;
        if (read16(tiff + at, little) == 0x0112) return read16(tiff + at + 8, little);
    }
    return 0;
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::unique_ptr<AVFrame, FrameFree> decodeFrame(std::vector<std::uint8_t>& bytes, PictureType type) {
    const AVCodecID id = type == PictureType::png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
        avcodec_free_context(&c);
    });
    if (!context) return nullptr;
    context->max_pixels = Picture::maxPixels;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    const std::size_t size = bytes.size();
    bytes.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return nullptr;
    packet->data = bytes.data();
    packet->size = static_cast<int>(size);
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return nullptr;
    int got = avcodec_receive_frame(context.get(), frame.get());
    if (got == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr);
        got = avcodec_receive_frame(context.get(), frame.get());
    }
    bytes.resize(size);
    if (got < 0 || frame->width <= 0 || frame->height <= 0) return nullptr;
    // A truncated file: the decoders conceal the missing rows and flag the frame as corrupt.
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) return nullptr;
    return frame;
}

std::optional<RgbaImage> toRgba(const AVFrame& frame) {
    const int w = frame.width, h = frame.height;
    auto format = static_cast<AVPixelFormat>(frame.format);
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
        sws_getContext(w, h, format, w, h, AV_PIX_FMT_RGBA, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                       nullptr, nullptr),
        [](SwsContext* c) { sws_freeContext(c); });
    if (!sws) return std::nullopt;
    const int row = w * 4;
    const int padded = (row + 63) / 64 * 64 + 64;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(padded) * static_cast<std::size_t>(h + 1));
    std::uint8_t* dst[4] = {buffer.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {padded, 0, 0, 0};
    if (sws_scale(sws.get(), frame.data, frame.linesize, 0, h, dst, dstStride) != h) return std::nullopt;
    RgbaImage image;
    image.width = w;
    image.height = h;
    image.pixels.resize(static_cast<std::size_t>(row) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(&buffer[static_cast<std::size_t>(y) * padded], row, &image.pixels[static_cast<std::size_t>(y) * row]);
    return image;
}

std::vector<std::uint8_t> encodePng(const RgbaImage& image) {
    bool opaque = true;
    for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4) opaque = image.pixels[i] == 255;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) return {};
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
        avcodec_free_context(&c);
    });
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!context || !frame || !packet) return {};
    const AVPixelFormat format = opaque ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGBA;
    context->width = image.width;
    context->height = image.height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, 1};
    frame->format = format;
    frame->width = image.width;
    frame->height = image.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
    const int row = image.width * 4;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = &image.pixels[static_cast<std::size_t>(y) * row];
        std::uint8_t* out = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        if (!opaque) {
            std::memcpy(out, in, static_cast<std::size_t>(row));
            continue;
        }
        for (int x = 0; x < image.width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || avcodec_send_frame(context.get(), frame.get()) < 0 ||
        avcodec_receive_packet(context.get(), packet.get()) < 0)
        return {};
    return {packet->data, packet->data + packet->size};
}

std::vector<std::uint8_t> encodeJpeg(const RgbaImage& image, int quality) {
    auto bgra = korvanto::VideoFrame::make(image.width, image.height, PixelFormat::bgra);
    auto& plane = bgra.planes[0];
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        plane[i] = image.pixels[i + 2];
        plane[i + 1] = image.pixels[i + 1];
        plane[i + 2] = image.pixels[i];
        plane[i + 3] = 255;
    }
    return encodeStill(bgra, StillFormat::jpeg, quality);
}


// HEIC through libheif: the primary image, with its orientation applied (upright), as RGBA.
std::optional<RgbaImage> decodeHeif(const fs::path& file, bool sizeOnly, int* width, int* height) {
    heif_context* context = heif_context_alloc();
    if (!context) return std::nullopt;
    std::optional<RgbaImage> result;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_file(context, file.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
        if (w > 0 && h > 0 && static_cast<std::int64_t>(w) * h <= Picture::maxPixels) {
            if (width) *width = w;
            if (height) *height = h;
            if (sizeOnly) {
                result = RgbaImage{w, h, {}};
            } else if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
                       heif_error_Ok) {
                int stride = 0;
                const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
                const int iw = heif_image_get_width(image, heif_channel_interleaved);
                const int ih = heif_image_get_height(image, heif_channel_interleaved);
                if (plane && iw > 0 && ih > 0) {
                    RgbaImage out{iw, ih, std::vector<std::uint8_t>(static_cast<std::size_t>(iw) * ih * 4)};
                    for (int y = 0; y < ih; ++y)
                        std::memcpy(&out.pixels[static_cast<std::size_t>(y) * iw * 4], plane + static_cast<std::ptrdiff_t>(y) * stride,
                                    static_cast<std::size_t>(iw) * 4);
                    result = std::move(out);
                }
            }
        }
    }
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
    return result;
}

heif_error heifCollect(heif_context*, const void* data, size_t size, void* userdata) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// HEVC in HEIF at the encoder's default quality, no metadata.
std::vector<std::uint8_t> encodeHeif(const RgbaImage& source) {
    std::vector<std::uint8_t> bytes;
    heif_context* context = heif_context_alloc();
    if (!context) return bytes;
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(source.width, source.height, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, source.width, source.height, 8).code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        if (plane) {
            for (int y = 0; y < source.height; ++y)
                std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, &source.pixels[static_cast<std::size_t>(y) * source.width * 4],
                            static_cast<std::size_t>(source.width) * 4);
            heif_writer writer{};
            writer.writer_api_version = 1;
            writer.write = &heifCollect;
            if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code != heif_error_Ok ||
                heif_context_write(context, &writer, &bytes).code != heif_error_Ok)
                bytes.clear();
        }
    }
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

}  // namespace

int Picture::exifQuarterTurns(const std::vector<std::uint8_t>& b) {
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xff) {
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xda || marker == 0xd9) break;  // image data follows: no EXIF before it
        const std::size_t length = static_cast<std::size_t>((b[at + 2] << 8) | b[at + 3]);
        if (length < 2 || at + 2 + length > b.size()) break;
        if (marker == 0xe1) {
            switch (exifOrientation(b.data() + at + 4, length - 2)) {
                case 3: return 2;
                case 6: return 1;
                case 8: return 3;
                default: break;
            }
        }
        at += 2 + length;
    }
    return 0;
}

PictureType Picture::typeOf(const fs::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return PictureType::unknown;
    std::vector<std::uint8_t> head(16, 0);
    head.resize(std::fread(head.data(), 1, head.size(), f.get()));
    return typeOfBytes(head);
}

std::optional<PictureInfo> Picture::info(const fs::path& file) {
    auto bytes = readBytes(file, maxFileBytes);
    if (!bytes) return std::nullopt;
    PictureInfo info;
    info.type = typeOfBytes(*bytes);
    if (info.type == PictureType::heic) {
        if (!decodeHeif(file, true, &info.width, &info.height)) return std::nullopt;
        return info;
    }
    if (info.type != PictureType::png && info.type != PictureType::jpeg) return std::nullopt;
    if (info.type == PictureType::jpeg) info.quarterTurns = exifQuarterTurns(*bytes);
    auto frame = decodeFrame(*bytes, info.type);
    if (!frame) return std::nullopt;
    const bool sideways = info.quarterTurns % 2 == 1;
    info.width = sideways ? frame->height : frame->width;
    info.height = sideways ? frame->width : frame->height;
    return info;
}

std::optional<RgbaImage> Picture::decode(const fs::path& file) {
    auto bytes = readBytes(file, maxFileBytes);
    if (!bytes) return std::nullopt;
    const PictureType type = typeOfBytes(*bytes);
    if (type == PictureType::heic) return decodeHeif(file, false, nullptr, nullptr);
    if (type != PictureType::png && type != PictureType::jpeg) return std::nullopt;
    const int turns = type == PictureType::jpeg ? exifQuarterTurns(*bytes) : 0;
    auto frame = decodeFrame(*bytes, type);
    if (!frame) return std::nullopt;
    auto image = toRgba(*frame);
    if (!image) return std::nullopt;
    if (turns != 0) return rotatedClockwise(*image, turns);
    return image;
}

std::vector<std::uint8_t> Picture::encode(const RgbaImage& image, PictureType type, int jpegQuality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return {};
    switch (type) {
        case PictureType::png: return encodePng(image);
        case PictureType::jpeg: return encodeJpeg(image, jpegQuality);
        case PictureType::heic: return encodeHeif(image);
        default: return {};
    }
}

}  // namespace korvanto::media
