#include "platform/media/TrialDecoding.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

namespace {

// Trials decode garbage on purpose: their decoders' complaints are raised above every log level.
constexpr int kQuietTrials = 100;


bool setExtradata(AVCodecContext* context, const std::vector<std::uint8_t>& extradata) {
    if (extradata.empty()) return true;
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return false;
    std::memcpy(context->extradata, extradata.data(), extradata.size());
    context->extradata_size = static_cast<int>(extradata.size());
    return true;
}

CodecContext openVideo(CompressedVideo codec, const std::vector<std::uint8_t>& extradata) {
    const AVCodec* decoder = avcodec_find_decoder(codec == CompressedVideo::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!decoder) return nullptr;
    CodecContext context(avcodec_alloc_context3(decoder));
    if (!context || !setExtradata(context.get(), extradata)) return nullptr;
    context->thread_count = 1;
    context->log_level_offset = kQuietTrials;
    context->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    // A picture whose references are missing (a gap in the stream) must not pass for decoded.
    context->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return nullptr;
    return context;
}

// The trial decoder working on this thread, and whether it has reported an error since it was last asked.
// Some damage leaves no mark on the picture (an HEVC picture whose reference is missing is decoded
// against a made-up one): the decoder only says so in its log.
struct TrialLog {
    const void* context = nullptr;
    bool error = false;
};
thread_local TrialLog trialLog;

void logCallback(void* avcl, int level, const char* format, va_list arguments) {
    if (avcl && avcl == trialLog.context && level - kQuietTrials <= AV_LOG_ERROR) trialLog.error = true;
    av_log_default_callback(avcl, level, format, arguments);
}

// Watches `context`'s log on this thread while it lives.
class WatchedLog {
public:
    explicit WatchedLog(const AVCodecContext* context) {
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(logCallback); });
        trialLog = {context, false};
    }
    ~WatchedLog() { trialLog = {}; }
    WatchedLog(const WatchedLog&) = delete;
    WatchedLog& operator=(const WatchedLog&) = delete;
    // An error was logged since the last call.
    bool takeError() { return std::exchange(trialLog.error, false); }
};

bool cleanFrame(const AVFrame* frame) {
    return !(frame->flags & AV_FRAME_FLAG_CORRUPT) && frame->decode_error_flags == 0;
}

}  // namespace

bool videoDecoderOpens(CompressedVideo codec, const std::vector<std::uint8_t>& extradata) {
    return openVideo(codec, extradata) != nullptr;
}

std::vector<bool> decodeAccessUnits(CompressedVideo codec, const std::vector<std::uint8_t>& extradata,
                                    std::int64_t count, const std::vector<bool>& key,
                                    const AccessUnitSource& unit, const std::function<void(double)>& progress) {
    std::vector<bool> ok(static_cast<size_t>(std::max<std::int64_t>(count, 0)), false);
    if (count <= 0) return ok;
    CodecContext context = openVideo(codec, extradata);
    if (!context) return ok;
    FrameHandle frame(av_frame_alloc());
    PacketHandle packet(av_packet_alloc());
    if (!frame || !packet) return ok;
    WatchedLog log(context.get());
    std::vector<bool> complained(ok.size(), false);
    auto receiveAll = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            const std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            if (pts >= 0 && pts < count) ok[static_cast<size_t>(pts)] = cleanFrame(frame.get());
            av_frame_unref(frame.get());
        }
    };
    std::vector<std::uint8_t> bytes;
    for (std::int64_t i = 0; i < count; ++i) {
        if (i % 500 == 0 && progress) progress(static_cast<double>(i) / static_cast<double>(count));
        bytes.clear();
        if (!unit(i, bytes) || bytes.empty()) continue;
        if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) continue;
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->pts = i;
        packet->dts = AV_NOPTS_VALUE;
        if (static_cast<size_t>(i) < key.size() && key[static_cast<size_t>(i)]) packet->flags |= AV_PKT_FLAG_KEY;
        log.takeError();
        int sent = avcodec_send_packet(context.get(), packet.get());
        while (sent == AVERROR(EAGAIN)) {
            receiveAll();
            sent = avcodec_send_packet(context.get(), packet.get());
        }
        av_packet_unref(packet.get());
        // The packet is decoded while it is sent (one thread): what the decoder logs now is about it.
        if (log.takeError()) complained[static_cast<size_t>(i)] = true;
        receiveAll();
    }
    avcodec_send_packet(context.get(), nullptr);
    receiveAll();
    for (std::size_t i = 0; i < ok.size(); ++i)
        if (complained[i]) ok[i] = false;
    return ok;
}

struct AacPacketTester::State {
    CodecContext context;
    FrameHandle frame;
    PacketHandle packet;
};

AacPacketTester::AacPacketTester(std::unique_ptr<State> state) : state_(std::move(state)) {}
AacPacketTester::~AacPacketTester() = default;

std::unique_ptr<AacPacketTester> AacPacketTester::create(const std::vector<std::uint8_t>& config, int channels,
                                                         int sampleRate) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!decoder || config.empty()) return nullptr;
    auto state = std::make_unique<State>();
    state->context.reset(avcodec_alloc_context3(decoder));
    if (!state->context || !setExtradata(state->context.get(), config)) return nullptr;
    state->context->thread_count = 1;
    state->context->log_level_offset = kQuietTrials;
    state->context->sample_rate = sampleRate;
    av_channel_layout_default(&state->context->ch_layout, channels);
    if (avcodec_open2(state->context.get(), decoder, nullptr) < 0) return nullptr;
    state->frame.reset(av_frame_alloc());
    state->packet.reset(av_packet_alloc());
    if (!state->frame || !state->packet) return nullptr;
    return std::unique_ptr<AacPacketTester>(new AacPacketTester(std::move(state)));
}

int AacPacketTester::frameSamples(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return -1;
    AVCodecContext* c = state_->context.get();
    avcodec_flush_buffers(c);
    AVPacket* p = state_->packet.get();
    if (av_new_packet(p, static_cast<int>(size)) < 0) return -1;
    std::memcpy(p->data, data, size);
    const int sent = avcodec_send_packet(c, p);
    av_packet_unref(p);
    if (sent < 0) return -1;
    const int got = avcodec_receive_frame(c, state_->frame.get());
    if (got < 0) return -1;
    const int samples = (state_->frame->decode_error_flags || (state_->frame->flags & AV_FRAME_FLAG_CORRUPT))
                            ? -1
                            : state_->frame->nb_samples;
    av_frame_unref(state_->frame.get());
    return samples;
}

}  // namespace korvanto
