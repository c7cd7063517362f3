#include "platform/media/VideoEncoder.h"

#include <algorithm>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/media/ffmpeg/FfmpegSupport.h"
#include "platform/media/ffmpeg/FrameSupport.h"

namespace korvanto::media {

struct VideoEncoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* input = nullptr;  // reused for every frame: a reference to the caller's frame
    bool finished = false;
    int estimatedDelay = 0;
    ~Impl() {
        av_frame_free(&input);
        avcodec_free_context(&context);
    }
};

namespace {

int estimateDelay(const VideoEncoderSettings& s) {
    // libx264's lookahead per preset, plus its frame threads (1.5 × cores) and the sync lookahead.
    int lookahead = 40;
    if (s.preset == "ultrafast" || s.preset == "superfast") lookahead = 0;
    else if (s.preset == "veryfast") lookahead = 10;
    else if (s.preset == "faster") lookahead = 20;
    else if (s.preset == "fast") lookahead = 30;
    if (s.lookahead > 0 && s.codec == VideoCodec::h264) lookahead = s.lookahead;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int threads = s.threads > 0 ? s.threads : cores * 3 / 2;
    return lookahead + 2 * threads + 1;
}

}  // namespace

VideoEncoder::VideoEncoder(VideoEncoderSettings settings, std::unique_ptr<Impl> impl)
    : settings_(std::move(settings)), impl_(std::move(impl)) {}

VideoEncoder::~VideoEncoder() = default;

std::unique_ptr<VideoEncoder> VideoEncoder::open(const VideoEncoderSettings& s, MediaError* error) {
    media::keepLibraryLogToErrors();
    auto fail = [&](const std::string& text) {
        if (error) *error = {MediaError::Code::codec, text};
        return nullptr;
    };
    if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2 || s.fps <= 0 || s.bitRate <= 0) {
        return fail("encoder settings out of range: " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                    " at " + std::to_string(s.fps) + " fps, " + std::to_string(s.bitRate) + " bit/s");
    }
    const bool hevc = s.codec == VideoCodec::hevc;
    const char* name = hevc ? "libx265" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return fail(std::string("no ") + name + " encoder");
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(codec);
    impl->input = av_frame_alloc();
    if (!impl->context || !impl->input) return fail("out of memory");
    AVCodecContext* c = impl->context;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, s.fps};
    c->framerate = AVRational{s.fps, 1};
    c->bit_rate = s.bitRate;
    c->max_b_frames = 0;
    c->gop_size = std::max(1, static_cast<int>(std::lround(s.fps * std::max(s.keyframeSeconds, 0.0))));
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = s.threads;
    if (s.ceiling && *s.ceiling > 0) {
        c->rc_max_rate = *s.ceiling;
        c->rc_buffer_size = static_cast<int>(
            std::min<double>(static_cast<double>(*s.ceiling) * std::max(s.ceilingWindowSeconds, 0.1), 2e9));
        c->rc_initial_buffer_occupancy = c->rc_buffer_size * 9 / 10;
    }
    av_opt_set(c->priv_data, "preset", s.preset.c_str(), 0);
    if (hevc) {
        av_opt_set(c->priv_data, "x265-params", "log-level=error:bframes=0", 0);
    } else {
        av_opt_set(c->priv_data, "profile", "high", 0);
        if (s.lookahead > 0) av_opt_set_int(c->priv_data, "rc-lookahead", s.lookahead, 0);
        if (s.rateTolerance > 0) {
            char params[48];
            std::snprintf(params, sizeof params, "ratetol=%.3f", s.rateTolerance);
            av_opt_set(c->priv_data, "x264-params", params, 0);
        }
    }
    const int result = avcodec_open2(c, codec, nullptr);
    if (result < 0) return fail(std::string("opening ") + name + ": " + avErrorText(result));
    impl->estimatedDelay = c->delay > 0 ? c->delay : estimateDelay(s);
    return std::unique_ptr<VideoEncoder>(new VideoEncoder(s, std::move(impl)));
}

bool VideoEncoder::drain() {
    AVCodecContext* c = impl_->context;
    for (;;) {
        auto handle = std::make_shared<MoviePacket::Handle>();
        if (!handle->packet) return false;
        const int result = avcodec_receive_packet(c, handle->packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) {
            std::lock_guard guard(lock_);
            ++failures_;
            return false;
        }
        AVPacket* p = handle->packet;
        MoviePacket packet;
        packet.stream = 0;
        packet.timescale = settings_.fps;
        if (p->pts != AV_NOPTS_VALUE) packet.pts = p->pts;
        packet.dts = p->dts != AV_NOPTS_VALUE ? std::optional<std::int64_t>(p->dts) : packet.pts;
        packet.duration = p->duration > 0 ? p->duration : 1;
        packet.keyframe = (p->flags & AV_PKT_FLAG_KEY) != 0;
        packet.handle_ = std::move(handle);
        std::lock_guard guard(lock_);
        if (!measuredDelay_) measuredDelay_ = static_cast<int>(submitted_ - returned_ - 1);
        ++returned_;
        ready_.push_back(std::move(packet));
    }
}

bool VideoEncoder::encode(const VideoFrame& frame, std::int64_t frameNumber) {
    const AVFrame* source = avFrame(frame);
    auto refuse = [&] {
        std::lock_guard guard(lock_);
        ++failures_;
        return false;
    };
    if (impl_->finished || !source || frame.width() != settings_.width || frame.height() != settings_.height) {
        return refuse();
    }
    AVFrame* in = impl_->input;
    av_frame_unref(in);
    // A reference, not a copy: the library takes the pixels in (x264 and x265 copy them into their own
    // pictures) and drops the reference; until then the frame is not writable for its owner.
    if (av_frame_ref(in, source) < 0) return refuse();
    in->pts = frameNumber;
    in->pict_type = AV_PICTURE_TYPE_NONE;
    in->color_primaries = AVCOL_PRI_BT709;
    in->color_trc = AVCOL_TRC_BT709;
    in->colorspace = AVCOL_SPC_BT709;
    in->color_range = AVCOL_RANGE_MPEG;
    {
        std::lock_guard guard(lock_);
        ++submitted_;
    }
    const int result = avcodec_send_frame(impl_->context, in);
    av_frame_unref(in);
    if (result < 0) {
        std::lock_guard guard(lock_);
        --submitted_;
        ++failures_;
        return false;
    }
    return drain();
}

bool VideoEncoder::finish() {
    if (impl_->finished) return false;
    impl_->finished = true;
    const int result = avcodec_send_frame(impl_->context, nullptr);
    if (result < 0) return false;
    return drain();
}

std::optional<MoviePacket> VideoEncoder::takePacket() {
    std::lock_guard guard(lock_);
    if (ready_.empty()) return std::nullopt;
    MoviePacket packet = std::move(ready_.front());
    ready_.pop_front();
    return packet;
}

std::size_t VideoEncoder::readyCount() const {
    std::lock_guard guard(lock_);
    return ready_.size();
}

std::int64_t VideoEncoder::submitted() const {
    std::lock_guard guard(lock_);
    return submitted_;
}

std::int64_t VideoEncoder::returned() const {
    std::lock_guard guard(lock_);
    return returned_;
}

std::int64_t VideoEncoder::failures() const {
    std::lock_guard guard(lock_);
    return failures_;
}

std::int64_t VideoEncoder::inFlight() const {
    std::lock_guard guard(lock_);
    return submitted_ - returned_;
}

int VideoEncoder::delay() const {
    std::lock_guard guard(lock_);
    return measuredDelay_ ? std::max(*measuredDelay_, 0) : impl_->estimatedDelay;
}

std::vector<std::uint8_t> VideoEncoder::extradata() const {
    const AVCodecContext* c = impl_->context;
    if (!c->extradata || c->extradata_size <= 0) return {};
    return {c->extradata, c->extradata + c->extradata_size};
}

std::shared_ptr<const CodecParameters> VideoEncoder::parameters() const {
    auto parameters = std::make_shared<CodecParameters>(nullptr);
    if (!parameters->parameters || avcodec_parameters_from_context(parameters->parameters, impl_->context) < 0) {
        return nullptr;
    }
    return parameters;
}

}  // namespace korvanto::media
