#include "platform/media/ffmpeg/MovieSoundTrack.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto::media {

namespace {
struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
}  // namespace

struct MovieSoundTrack::Impl {
    InputContext input;
    CodecContext decoder;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler;
    PacketHandle packet{av_packet_alloc()};
    FrameHandle frame{av_frame_alloc()};
    int stream = -1;
    int rate = 0;
    int channels = 0;
    AVChannelLayout layout{};
    std::vector<float> pending;  // converted frames not yet handed out
    std::size_t pendingAt = 0;   // samples of `pending` already handed out
    double skipBefore = 0;       // samples before this time (after a seek) are dropped
    bool ended = false;

    ~Impl() { av_channel_layout_uninit(&layout); }

    // Decodes the next frame into `pending`; false at the end or on a read error.
    bool decodeMore() {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == 0) {
                convert();
                av_frame_unref(frame.get());
                return true;
            }
            if (got == AVERROR_EOF) return false;
            if (got != AVERROR(EAGAIN)) return false;
            const int read = av_read_frame(input.get(), packet.get());
            if (read < 0) {
                avcodec_send_packet(decoder.get(), nullptr);  // drain what the decoder still holds
                continue;
            }
            if (packet->stream_index == stream) {
                // A damaged packet is skipped: the sound goes on after it.
                avcodec_send_packet(decoder.get(), packet.get());
            }
            av_packet_unref(packet.get());
        }
    }

    void convert() {
        if (!resampler) {
            SwrContext* raw = nullptr;
            if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, rate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(raw) < 0) {
                swr_free(&raw);
                return;
            }
            resampler.reset(raw);
        }
        const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (capacity <= 0) return;
        std::vector<float> out(static_cast<std::size_t>(capacity) * channels);
        std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
        const int made = swr_convert(resampler.get(), dst, capacity,
                                     const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (made <= 0) return;
        out.resize(static_cast<std::size_t>(made) * channels);
        std::size_t drop = 0;
        const AVRational base = input->streams[stream]->time_base;
        const std::int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && skipBefore > 0) {
            const double at = static_cast<double>(pts) * av_q2d(base);
            if (at < skipBefore)
                drop = std::min<std::size_t>(static_cast<std::size_t>(made),
                                             static_cast<std::size_t>(std::llround((skipBefore - at) * rate)));
        }
        if (drop < static_cast<std::size_t>(made)) skipBefore = 0;
        if (pendingAt > 0) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingAt));
            pendingAt = 0;
        }
        pending.insert(pending.end(), out.begin() + static_cast<std::ptrdiff_t>(drop * channels), out.end());
    }
};

MovieSoundTrack::MovieSoundTrack(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieSoundTrack::~MovieSoundTrack() = default;

std::unique_ptr<MovieSoundTrack> MovieSoundTrack::open(const std::filesystem::path& file) {
    auto impl = std::make_unique<Impl>();
    impl->input = openInputFile(file);
    if (!impl->input || avformat_find_stream_info(impl->input.get(), nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    impl->stream = av_find_best_stream(impl->input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (impl->stream < 0 || !codec || !impl->packet || !impl->frame) return nullptr;
    AVStream* stream = impl->input->streams[impl->stream];
    for (unsigned i = 0; i < impl->input->nb_streams; ++i)
        if (static_cast<int>(i) != impl->stream) impl->input->streams[i]->discard = AVDISCARD_ALL;
    impl->decoder.reset(avcodec_alloc_context3(codec));
    if (!impl->decoder || avcodec_parameters_to_context(impl->decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(impl->decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    impl->rate = impl->decoder->sample_rate;
    if (impl->rate < 1000 || impl->rate > 384000) return nullptr;
    impl->channels = impl->decoder->ch_layout.nb_channels == 1 ? 1 : 2;
    av_channel_layout_default(&impl->layout, impl->channels);
    return std::unique_ptr<MovieSoundTrack>(new MovieSoundTrack(std::move(impl)));
}

int MovieSoundTrack::sampleRate() const { return impl_->rate; }
int MovieSoundTrack::channels() const { return impl_->channels; }

void MovieSoundTrack::seek(double seconds) {
    Impl& d = *impl_;
    seconds = std::max(0.0, seconds);
    const AVRational base = d.input->streams[d.stream]->time_base;
    const auto ticks = static_cast<std::int64_t>(std::floor(seconds / av_q2d(base)));
    av_seek_frame(d.input.get(), d.stream, ticks, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(d.decoder.get());
    d.resampler.reset();
    d.pending.clear();
    d.pendingAt = 0;
    d.skipBefore = seconds;
    d.ended = false;
}

std::size_t MovieSoundTrack::read(std::vector<float>& out, std::size_t frames) {
    Impl& d = *impl_;
    const auto ch = static_cast<std::size_t>(d.channels);
    while (!d.ended && (d.pending.size() - d.pendingAt) / ch < frames) {
        if (!d.decodeMore()) d.ended = true;
    }
    const std::size_t n = std::min(frames, (d.pending.size() - d.pendingAt) / ch);
    out.insert(out.end(), d.pending.begin() + static_cast<std::ptrdiff_t>(d.pendingAt),
               d.pending.begin() + static_cast<std::ptrdiff_t>(d.pendingAt + n * ch));
    d.pendingAt += n * ch;
    return n;
}

}  // namespace korvanto::media
