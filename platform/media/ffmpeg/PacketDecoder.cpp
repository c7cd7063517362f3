#include "platform/media/PacketDecoder.h"

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

struct PacketDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = av_frame_alloc();
    std::int64_t frames = 0;
    ~Impl() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
    }

    std::optional<MediaError> receive() {
        for (;;) {
            int result = avcodec_receive_frame(context, frame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return std::nullopt;
            if (result < 0) return MediaError{MediaError::Code::read, "decoding: " + avErrorText(result)};
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                return MediaError{MediaError::Code::read, "decoding: damaged frame"};
            ++frames;
            av_frame_unref(frame);
        }
    }
};

PacketDecoder::PacketDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PacketDecoder::~PacketDecoder() = default;

std::unique_ptr<PacketDecoder> PacketDecoder::open(const StreamInfo& stream, MediaError* error) {
    auto fail = [&](const std::string& text) -> std::unique_ptr<PacketDecoder> {
        if (error) *error = {MediaError::Code::codec, text};
        return nullptr;
    };
    if (!stream.parameters || !stream.parameters->parameters) return fail("no codec parameters");
    const AVCodecParameters* parameters = stream.parameters->parameters;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return fail("no decoder for " + stream.codecName);
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(codec);
    if (!impl->context || !impl->frame) return fail("decoder: out of memory");
    int result = avcodec_parameters_to_context(impl->context, parameters);
    if (result < 0) return fail("decoder: " + avErrorText(result));
    impl->context->pkt_timebase = AVRational{1, stream.timescale};
    impl->context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
    impl->context->thread_count = 1;
    result = avcodec_open2(impl->context, codec, nullptr);
    if (result < 0) return fail("opening the " + stream.codecName + " decoder: " + avErrorText(result));
    return std::unique_ptr<PacketDecoder>(new PacketDecoder(std::move(impl)));
}

std::optional<MediaError> PacketDecoder::decode(const MoviePacket& packet) {
    if (!packet.handle() || !packet.handle()->packet) return MediaError{MediaError::Code::read, "decoding: no packet"};
    int result = avcodec_send_packet(impl_->context, packet.handle()->packet);
    if (result < 0 && result != AVERROR(EAGAIN))
        return MediaError{MediaError::Code::read, "decoding: " + avErrorText(result)};
    return impl_->receive();
}

std::optional<MediaError> PacketDecoder::finish() {
    int result = avcodec_send_packet(impl_->context, nullptr);
    if (result < 0 && result != AVERROR_EOF) return MediaError{MediaError::Code::read, "decoding: " + avErrorText(result)};
    return impl_->receive();
}

std::int64_t PacketDecoder::framesDecoded() const { return impl_->frames; }

}  // namespace korvanto
