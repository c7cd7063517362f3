#include "platform/media/TrialDecoding.h"

#include <algorithm>
#include <cstdarg>
#include <optional>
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
    // Whether a unit decodes is settled before the in-loop filters run; they find no errors, so they
    // are left out (a sixth or so of the decode).
    context->skip_loop_filter = AVDISCARD_ALL;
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

// Sends unit `index` (`bytes`, a key frame where `key` says so) to the decoder and takes the decoded
// pictures out with `drain`, also while the decoder is full. True when the decoder refused the unit or
// logged an error while decoding it (one thread: what it logs now is about this unit). Nothing is sent
// when no packet can be made.
template <class Drain>
bool sendUnitFailed(AVCodecContext* context, AVPacket* packet, WatchedLog& log, const std::vector<std::uint8_t>& bytes,
                    std::int64_t index, const std::vector<bool>& key, Drain&& drain) {
    if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) return false;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = index;
    packet->dts = AV_NOPTS_VALUE;
    if (static_cast<size_t>(index) < key.size() && key[static_cast<size_t>(index)]) packet->flags |= AV_PKT_FLAG_KEY;
    log.takeError();
    int sent = avcodec_send_packet(context, packet);
    while (sent == AVERROR(EAGAIN)) {
        drain();
        sent = avcodec_send_packet(context, packet);
    }
    av_packet_unref(packet);
    const bool failed = sent < 0 || log.takeError();
    drain();
    return failed;
}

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
        if (sendUnitFailed(context.get(), packet.get(), log, bytes, i, key, receiveAll)) complained[static_cast<size_t>(i)] = true;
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

int AacPacketTester::frameSamples(const std::uint8_t* data, std::size_t size, int* channels) {
    if (channels) *channels = 0;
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
    if (channels) *channels = state_->frame->ch_layout.nb_channels;
    av_frame_unref(state_->frame.get());
    return samples;
}

}  // namespace korvanto

namespace korvanto {

namespace {

// The flat value the next pictures of a trial decoder are pre-filled with, kept in the context's opaque.
struct FillState {
    std::uint8_t fill = kTrialFill;
};

int filledBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const int got = avcodec_default_get_buffer2(context, frame, flags);
    if (got < 0) return got;
    const auto* state = static_cast<const FillState*>(context->opaque);
    for (int p = 0; p < 3 && frame->data[p]; ++p) {
        const int rows = p == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, 1);
        if (frame->linesize[p] > 0)
            std::memset(frame->data[p], state->fill, static_cast<size_t>(frame->linesize[p]) * static_cast<size_t>(rows));
    }
    return 0;
}

// `wavefronts`: two slice threads, so that an HEVC picture coded with wavefront entry points is decoded row
// by row from its entry points rather than as one run of bits.
CodecContext openTrial(CompressedVideo codec, const std::vector<std::uint8_t>& extradata, TrialMode mode,
                       FillState* fill, bool wavefronts) {
    const AVCodec* decoder = avcodec_find_decoder(codec == CompressedVideo::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!decoder) return nullptr;
    CodecContext context(avcodec_alloc_context3(decoder));
    if (!context || !setExtradata(context.get(), extradata)) return nullptr;
    context->thread_count = wavefronts ? 2 : 1;
    context->thread_type = wavefronts ? FF_THREAD_SLICE : 0;
    context->log_level_offset = kQuietTrials;
    context->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    context->error_concealment = 0;
    // Every check the decoder has, so that a picture decoded with the wrong geometry stops early.
    context->err_recognition |= AV_EF_CAREFUL | AV_EF_COMPLIANT | AV_EF_AGGRESSIVE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (mode == TrialMode::strict) context->err_recognition |= AV_EF_EXPLODE;
    context->opaque = fill;
    context->get_buffer2 = filledBuffer;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return nullptr;
    return context;
}

bool planar420(const AVFrame* f) {
    return f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
}

TrialPicture pictureOf(const AVFrame* f) {
    TrialPicture p;
    p.y = f->data[0];
    p.yRow = f->linesize[0];
    p.width = f->width;
    p.height = f->height;
    p.cb = f->data[1];
    p.cr = f->data[2];
    p.cRow = f->linesize[1];
    p.cWidth = (f->width + 1) / 2;
    p.cHeight = (f->height + 1) / 2;
    return p;
}

// One pass: the pictures per unit (copied when `keep`), and whether each unit gave an acceptable picture.
struct Pass {
    std::vector<bool> ok;
    std::vector<std::vector<std::uint8_t>> pixels;  // Y, then Cb, then Cr rows, tightly packed
};

std::vector<std::uint8_t> packed(const TrialPicture& p) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<size_t>(p.width * p.height + 2 * p.cWidth * p.cHeight));
    for (int r = 0; r < p.height; ++r) out.insert(out.end(), p.y + r * p.yRow, p.y + r * p.yRow + p.width);
    for (const std::uint8_t* plane : {p.cb, p.cr})
        for (int r = 0; r < p.cHeight; ++r)
            out.insert(out.end(), plane + r * p.cRow, plane + r * p.cRow + p.cWidth);
    return out;
}

std::optional<Pass> decodePass(CompressedVideo codec, const std::vector<std::uint8_t>& extradata,
                               const std::vector<std::vector<std::uint8_t>>& units, const std::vector<bool>& key,
                               TrialMode mode, std::uint8_t fillValue, bool keep,
                               const std::function<void(std::size_t, const TrialPicture&)>& body,
                               const std::function<bool()>& stop, bool wavefronts = false) {
    FillState fill{fillValue};
    CodecContext context = openTrial(codec, extradata, mode, &fill, wavefronts);
    if (!context) return std::nullopt;
    FrameHandle frame(av_frame_alloc());
    PacketHandle packet(av_packet_alloc());
    if (!frame || !packet) return std::nullopt;
    const auto count = static_cast<std::int64_t>(units.size());
    Pass pass{std::vector<bool>(units.size(), false), std::vector<std::vector<std::uint8_t>>(units.size())};
    std::vector<bool> complained(units.size(), false);
    WatchedLog log(context.get());
    auto receiveAll = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            const std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            if (pts >= 0 && pts < count && planar420(frame.get())) {
                const auto i = static_cast<size_t>(pts);
                const bool accepted = mode == TrialMode::lenient || cleanFrame(frame.get());
                pass.ok[i] = accepted;
                if (accepted) {
                    const TrialPicture picture = pictureOf(frame.get());
                    if (keep) pass.pixels[i] = packed(picture);
                    if (body) body(i, picture);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    for (std::int64_t i = 0; i < count; ++i) {
        if (stop && stop()) return std::nullopt;
        const auto& bytes = units[static_cast<size_t>(i)];
        if (bytes.empty()) continue;
        if (sendUnitFailed(context.get(), packet.get(), log, bytes, i, key, receiveAll) && mode == TrialMode::strict)
            complained[static_cast<size_t>(i)] = true;
    }
    avcodec_send_packet(context.get(), nullptr);
    receiveAll();
    for (std::size_t i = 0; i < complained.size(); ++i)
        if (complained[i]) pass.ok[i] = false;
    return pass;
}

}  // namespace

bool decodeTrialPictures(CompressedVideo codec, const std::vector<std::uint8_t>& extradata,
                         const std::vector<std::vector<std::uint8_t>>& units, const std::vector<bool>& key,
                         TrialMode mode, const std::function<void(std::size_t, const TrialPicture&)>& body,
                         const std::function<bool()>& stop) {
    if (mode == TrialMode::lenient) {
        const auto pass = decodePass(codec, extradata, units, key, mode, kTrialFill, false, body, stop);
        if (!pass) return false;
        return std::all_of(pass->ok.begin(), pass->ok.end(), [](bool b) { return b; });
    }
    const auto dark = decodePass(codec, extradata, units, key, mode, 0x00, true, {}, stop);
    if (!dark || !std::all_of(dark->ok.begin(), dark->ok.end(), [](bool b) { return b; })) return false;
    const auto light = decodePass(codec, extradata, units, key, mode, 0xFF, true, {}, stop);
    if (!light) return false;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (!light->ok[i] || light->pixels[i] != dark->pixels[i]) return false;
    if (codec == CompressedVideo::hevc) {
        // One thread reads an HEVC picture's rows as one run of bits and never looks at the wavefront entry
        // points, so a picture too narrow for its bitstream decodes without a complaint, its rows starting
        // at the wrong bits. Decoded from the entry points, those rows start elsewhere: the two pictures of
        // a wrong size differ, those of the right size are the same.
        const auto rows = decodePass(codec, extradata, units, key, mode, 0x00, true, {}, stop, true);
        if (!rows) return false;
        for (std::size_t i = 0; i < units.size(); ++i)
            if (!rows->ok[i] || rows->pixels[i] != dark->pixels[i]) return false;
    }
    if (body) {
        // The second pass is repeated for the body only when someone looks at the pictures.
        decodePass(codec, extradata, units, key, mode, 0xFF, false, body, stop);
    }
    return true;
}

}  // namespace korvanto
