#include "platform/media/FrameReader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>

#include "platform/media/ffmpeg/FfmpegSupport.h"
#include "platform/media/ffmpeg/FrameSupport.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace korvanto::media {

struct FrameReader::Impl {
    InputContext context;
    AVCodecContext* decoder = nullptr;
    int video = -1;
    AVRational videoTimeBase{0, 1};
    std::vector<AudioTrack> audio;
    std::vector<int> audioOf;  // stream index → position in `audio`, or −1
    std::deque<MoviePacket> audioQueue;
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    bool demuxEnded = false;
    bool flushed = false;
    std::int64_t packetsRead = 0;
    std::optional<MediaError> error;

    ~Impl() {
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }

    // Reads one packet: audio is queued, video is sent to the decoder. False at the end of the file.
    bool readPacket() {
        if (demuxEnded) return false;
        const int result = av_read_frame(context.get(), packet);
        if (result < 0) {
            demuxEnded = true;
            if (result != AVERROR_EOF) error = MediaError{MediaError::Code::read, "reading: " + avErrorText(result)};
            return false;
        }
        ++packetsRead;
        const int stream = packet->stream_index;
        if (stream == video) {
            avcodec_send_packet(decoder, packet);  // damaged packets are skipped by the decoder
            av_packet_unref(packet);
        } else if (stream >= 0 && stream < static_cast<int>(audioOf.size()) && audioOf[static_cast<std::size_t>(stream)] >= 0) {
            auto handle = std::make_shared<MoviePacket::Handle>();
            av_packet_move_ref(handle->packet, packet);
            AVPacket* p = handle->packet;
            MoviePacket out;
            out.stream = stream;
            out.timescale = context->streams[stream]->time_base.den;
            if (p->pts != AV_NOPTS_VALUE) out.pts = p->pts;
            if (p->dts != AV_NOPTS_VALUE) out.dts = p->dts;
            out.duration = p->duration;
            out.keyframe = (p->flags & AV_PKT_FLAG_KEY) != 0;
            out.handle_ = std::move(handle);
            audioQueue.push_back(std::move(out));
        } else {
            av_packet_unref(packet);
        }
        return true;
    }
};

FrameReader::FrameReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameReader::~FrameReader() = default;

std::unique_ptr<FrameReader> FrameReader::open(const std::filesystem::path& file, const std::string& format,
                                               bool copyAudio, MediaError* error) {
    auto fail = [&](MediaError::Code code, const std::string& text) {
        if (error) *error = {code, text};
        return nullptr;
    };
    const AVInputFormat* input = format.empty() ? nullptr : av_find_input_format(format.c_str());
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, file.c_str(), input, nullptr);
    if (result < 0) return fail(MediaError::Code::open, "opening " + file.string() + ": " + avErrorText(result));
    auto impl = std::make_unique<Impl>();
    impl->context.reset(raw);
    result = avformat_find_stream_info(raw, nullptr);
    if (result < 0) return fail(MediaError::Code::read, "reading streams: " + avErrorText(result));
    impl->audioOf.assign(raw->nb_streams, -1);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        AVStream* stream = raw->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && impl->video < 0 && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            impl->video = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && copyAudio && stream->time_base.num == 1) {
            impl->audioOf[i] = static_cast<int>(impl->audio.size());
            impl->audio.push_back({static_cast<int>(i), avcodec_get_name(par->codec_id), stream->time_base.den,
                                   par->sample_rate, std::make_shared<const CodecParameters>(par)});
        } else {
            stream->discard = AVDISCARD_ALL;
        }
    }
    if (impl->video < 0) return fail(MediaError::Code::read, "no video track");
    AVStream* stream = raw->streams[impl->video];
    impl->videoTimeBase = stream->time_base;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return fail(MediaError::Code::codec, "no decoder for the video");
    impl->decoder = avcodec_alloc_context3(codec);
    if (!impl->decoder || avcodec_parameters_to_context(impl->decoder, stream->codecpar) < 0) {
        return fail(MediaError::Code::codec, "decoder set-up failed");
    }
    impl->decoder->thread_count = 0;
    impl->decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    impl->decoder->pkt_timebase = stream->time_base;
    result = avcodec_open2(impl->decoder, codec, nullptr);
    if (result < 0) return fail(MediaError::Code::codec, "opening the decoder: " + avErrorText(result));
    return std::unique_ptr<FrameReader>(new FrameReader(std::move(impl)));
}

int FrameReader::width() const { return impl_->decoder->width; }
int FrameReader::height() const { return impl_->decoder->height; }
const std::vector<AudioTrack>& FrameReader::audioTracks() const { return impl_->audio; }
std::int64_t FrameReader::packetsRead() const { return impl_->packetsRead; }
const std::optional<MediaError>& FrameReader::error() const { return impl_->error; }

std::optional<VideoFrame> FrameReader::nextFrame() {
    Impl& s = *impl_;
    for (;;) {
        const int result = avcodec_receive_frame(s.decoder, s.decoded);
        if (result == 0) {
            VideoFrame frame = frameReferencing(s.decoded);
            const std::int64_t pts = s.decoded->best_effort_timestamp;
            av_frame_unref(s.decoded);
            if (frame.empty()) continue;
            if (pts != AV_NOPTS_VALUE && s.videoTimeBase.num == 1) {
                frame.pts = pts;
                frame.timescale = s.videoTimeBase.den;
            } else if (pts != AV_NOPTS_VALUE) {
                frame.pts = av_rescale_q(pts, s.videoTimeBase, AVRational{1, 90000});
                frame.timescale = 90000;
            }
            return frame;
        }
        if (result == AVERROR_EOF) return std::nullopt;
        if (result != AVERROR(EAGAIN)) {
            s.error = MediaError{MediaError::Code::read, "decoding: " + avErrorText(result)};
            return std::nullopt;
        }
        if (!s.readPacket()) {
            if (s.flushed) return std::nullopt;
            s.flushed = true;
            avcodec_send_packet(s.decoder, nullptr);
        }
    }
}

double FrameReader::seconds(const VideoFrame& frame) {
    if (!frame.pts || frame.timescale <= 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(*frame.pts) / frame.timescale;
}

std::optional<MoviePacket> FrameReader::takeAudio() {
    if (impl_->audioQueue.empty()) return std::nullopt;
    MoviePacket p = std::move(impl_->audioQueue.front());
    impl_->audioQueue.pop_front();
    return p;
}

std::optional<double> FrameReader::nextAudioSeconds() const {
    if (impl_->audioQueue.empty()) return std::nullopt;
    const MoviePacket& p = impl_->audioQueue.front();
    const auto t = p.pts ? p.pts : p.dts;
    if (!t || p.timescale <= 0) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(*t) / p.timescale;
}

bool FrameReader::readMoreAudio() {
    const std::size_t before = impl_->audioQueue.size();
    while (impl_->audioQueue.size() == before && impl_->readPacket()) {
    }
    return impl_->audioQueue.size() > before;
}

bool FrameReader::seek(double seconds) {
    Impl& s = *impl_;
    const std::int64_t target = static_cast<std::int64_t>(std::floor(seconds / av_q2d(s.videoTimeBase)));
    if (av_seek_frame(s.context.get(), s.video, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(s.decoder);
    s.audioQueue.clear();
    s.demuxEnded = false;
    s.flushed = false;
    return true;
}

std::optional<double> FrameReader::keyframeAtOrBefore(double seconds) const {
    const Impl& s = *impl_;
    AVStream* stream = s.context->streams[s.video];
    const double base = av_q2d(stream->time_base);
    std::optional<double> found;
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) continue;
        const double t = static_cast<double>(entry->timestamp) * base;
        if (t > seconds + 1e-6) break;
        found = t;
    }
    return found;
}

std::optional<double> FrameReader::keyframeAfter(double seconds) const {
    const Impl& s = *impl_;
    AVStream* stream = s.context->streams[s.video];
    const double base = av_q2d(stream->time_base);
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) continue;
        const double t = static_cast<double>(entry->timestamp) * base;
        if (t > seconds + 1e-6) return t;
    }
    return std::nullopt;
}

int FrameReader::quarterTurns() const {
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(impl_->context->streams[impl_->video], AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(std::int32_t)) return 0;
    const double counterClockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterClockwise)) return 0;
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0) clockwise += 360.0;
    return static_cast<int>(std::lround(clockwise / 90.0)) % 4;
}

double FrameReader::duration() const {
    const Impl& s = *impl_;
    if (s.context->duration > 0) return static_cast<double>(s.context->duration) / AV_TIME_BASE;
    AVStream* stream = s.context->streams[s.video];
    if (stream->duration > 0) return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    return 0;
}

double FrameReader::frameInterval() const {
    const AVRational rate = impl_->context->streams[impl_->video]->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) return av_q2d(av_inv_q(rate));
    return 1.0 / 30;
}

std::unique_ptr<FrameGrabber> FrameGrabber::open(const std::filesystem::path& file, const std::string& format,
                                                 MediaError* error) {
    auto reader = FrameReader::open(file, format, false, error);
    if (!reader) return nullptr;
    return std::unique_ptr<FrameGrabber>(new FrameGrabber(std::move(reader), file, format));
}

bool FrameGrabber::seekTo(double seconds) {
    last_.reset();
    ahead_.reset();
    ++seeks_;
    if (reader_->seek(seconds)) return true;
    MediaError error;
    auto reopened = FrameReader::open(file_, format_, false, &error);
    if (!reopened) return false;
    reader_ = std::move(reopened);
    return true;
}

std::optional<VideoFrame> FrameGrabber::next() {
    auto frame = reader_->nextFrame();
    if (frame) ++decoded_;
    return frame;
}

std::optional<VideoFrame> FrameGrabber::frame(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    constexpr double after = 0.000001;
    // Going forward from the frames at hand is cheap unless a keyframe lies between; anything earlier
    // needs a seek.
    bool forward = last_ && FrameReader::seconds(*last_) <= seconds + after;
    if (forward) {
        const auto key = reader_->keyframeAtOrBefore(seconds);
        if (key && *key > FrameReader::seconds(*last_) + after) forward = false;
    }
    if (!forward && !seekTo(seconds)) return std::nullopt;
    double interval = 0;
    for (;;) {
        if (!ahead_) ahead_ = next();
        if (!ahead_) break;
        const double t = FrameReader::seconds(*ahead_);
        if (std::isfinite(t) && t > seconds + after) break;
        if (last_) interval = t - FrameReader::seconds(*last_);
        last_ = std::move(ahead_);
        ahead_.reset();
    }
    if (!last_) return std::nullopt;
    if (!ahead_ && interval > 0 && seconds - FrameReader::seconds(*last_) > interval * 1.5) return std::nullopt;
    return last_;
}

std::optional<VideoFrame> FrameGrabber::frame(double seconds, double toleranceBefore, double toleranceAfter) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double before = std::isfinite(toleranceBefore) ? std::max(0.0, toleranceBefore) : 0;
    const double after = std::isfinite(toleranceAfter) ? std::max(0.0, toleranceAfter) : 0;
    const auto within = [&](double t) { return t >= seconds - before - 0.000001 && t <= seconds + after + 0.000001; };
    // A frame at hand will do.
    if (last_ && within(FrameReader::seconds(*last_)) && (!ahead_ || FrameReader::seconds(*ahead_) > seconds))
        return last_;
    if (before > 0 || after > 0) {
        // A keyframe inside the tolerances is the first frame after a seek: nothing to decode up to.
        std::optional<double> key = reader_->keyframeAtOrBefore(seconds);
        if (!key || !within(*key)) key = reader_->keyframeAfter(seconds);
        const bool atHand = last_ && FrameReader::seconds(*last_) <= seconds &&
                            (!key || FrameReader::seconds(*last_) >= *key - 0.000001);
        if (key && within(*key) && !atHand) {
            if (!seekTo(*key)) return std::nullopt;
            for (;;) {
                auto frame = next();
                if (!frame) return std::nullopt;
                const double t = FrameReader::seconds(*frame);
                if (t + 0.000001 >= *key) {
                    last_ = std::move(frame);
                    return last_;
                }
            }
        }
    }
    return frame(seconds);
}

std::optional<RgbaImage> FrameGrabber::image(double seconds, const Request& request) {
    return image(seconds, request, {});
}

std::optional<RgbaImage> FrameGrabber::image(double seconds, const Request& request, const Filter& filter) {
    auto picked = frame(seconds, request.toleranceBefore, request.toleranceAfter);
    if (!picked || picked->empty()) return std::nullopt;
    const int turns = reader_->quarterTurns();
    if (filter) {
        VideoFrame own = picked->writableCopy();
        if (own.empty()) return std::nullopt;
        filter(own, turns);
        picked = std::move(own);
    }
    const bool sideways = turns % 2 == 1;
    const int w = picked->width(), h = picked->height();
    const int maxW = request.maxWidth > 0 ? request.maxWidth : (sideways ? h : w);
    const int maxH = request.maxHeight > 0 ? request.maxHeight : (sideways ? w : h);
    // Fitted as shown (upright), scaled before the turn.
    const auto [uprightW, uprightH] = sideways ? fitSize(h, w, maxW, maxH) : fitSize(w, h, maxW, maxH);
    const int outW = sideways ? uprightH : uprightW;
    const int outH = sideways ? uprightW : uprightH;
    if (outW <= 0 || outH <= 0) return std::nullopt;
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
        sws_getContext(w, h, AV_PIX_FMT_YUV420P, outW, outH, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr),
        [](SwsContext* c) { sws_freeContext(c); });
    if (!sws) return std::nullopt;
    // Padded rows: libswscale's unscaled converters write whole blocks of pixels past a row's end.
    const int row = outW * 4;
    const int padded = (row + 63) / 64 * 64 + 64;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(padded) * static_cast<std::size_t>(outH + 1));
    const std::uint8_t* src[4] = {picked->data(0), picked->data(1), picked->data(2), nullptr};
    const int srcStride[4] = {picked->stride(0), picked->stride(1), picked->stride(2), 0};
    std::uint8_t* dst[4] = {buffer.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {padded, 0, 0, 0};
    if (sws_scale(sws.get(), src, srcStride, 0, h, dst, dstStride) != outH) return std::nullopt;
    RgbaImage image;
    image.width = outW;
    image.height = outH;
    image.pixels.resize(static_cast<std::size_t>(row) * outH);
    for (int y = 0; y < outH; ++y)
        std::copy_n(&buffer[static_cast<std::size_t>(y) * padded], row, &image.pixels[static_cast<std::size_t>(y) * row]);
    return rotatedClockwise(image, turns);
}

}  // namespace korvanto::media
