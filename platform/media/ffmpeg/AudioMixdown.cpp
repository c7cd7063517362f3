#include "platform/media/AudioMixdown.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto::media {

namespace {

struct SwrFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// One audio stream on its way into the mix: its decoder, its resampler to mono float at the mix's rate,
// and the absolute position of the next sample it adds.
struct Lane {
    int index = 0;
    CodecContext decoder;
    std::unique_ptr<SwrContext, SwrFreer> resampler;
    std::int64_t position = 0;
    bool started = false;
    bool ended = false;
};

class Mixer {
public:
    explicit Mixer(const MixdownRequest& request) : request_(request) {}

    // Adds `count` samples of a lane at its position.
    void add(Lane& lane, const float* samples, std::size_t count) {
        const std::int64_t from = lane.position;
        if (from + static_cast<std::int64_t>(count) > emitted_ + static_cast<std::int64_t>(acc_.size()))
            acc_.resize(static_cast<std::size_t>(from + static_cast<std::int64_t>(count) - emitted_), 0.0f);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t at = from + static_cast<std::int64_t>(i) - emitted_;
            if (at >= 0) acc_[static_cast<std::size_t>(at)] += samples[i];
        }
        lane.position += static_cast<std::int64_t>(count);
    }

    // Hands out what every lane still running has passed.
    void flush(const std::vector<Lane>& lanes, bool all) {
        std::int64_t ready = emitted_ + static_cast<std::int64_t>(acc_.size());
        if (!all)
            for (const Lane& lane : lanes)
                if (!lane.ended) ready = std::min(ready, lane.position);
        const std::int64_t count = ready - emitted_;
        if (count <= 0) return;
        if (request_.sink) request_.sink(acc_.data(), static_cast<std::size_t>(count));
        acc_.erase(acc_.begin(), acc_.begin() + count);
        emitted_ = ready;
    }

private:
    const MixdownRequest& request_;
    std::vector<float> acc_;
    std::int64_t emitted_ = 0;
};

}  // namespace

MixdownOutcome readMonoMix(const MixdownRequest& request) {
    MixdownOutcome outcome;
    auto fail = [&](const std::string& what, int error) {
        outcome.kind = MixdownOutcome::Kind::failed;
        outcome.message = error ? what + ": " + avErrorText(error) : what;
        return outcome;
    };
    int result = 0;
    InputContext input = openInputFile(request.source, &result);
    if (!input) return fail("opening the file", result);
    if ((result = avformat_find_stream_info(input.get(), nullptr)) < 0) return fail("reading the streams", result);
    if (input->duration > 0) outcome.duration = static_cast<double>(input->duration) / AV_TIME_BASE;

    std::vector<Lane> lanes;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) continue;
        Lane lane;
        lane.index = static_cast<int>(i);
        lane.decoder.reset(avcodec_alloc_context3(codec));
        if (!lane.decoder) return fail("no memory", 0);
        if ((result = avcodec_parameters_to_context(lane.decoder.get(), stream->codecpar)) < 0 ||
            (result = avcodec_open2(lane.decoder.get(), codec, nullptr)) < 0)
            return fail("opening the audio decoder", result);
        lanes.push_back(std::move(lane));
    }
    if (lanes.empty()) {
        outcome.kind = MixdownOutcome::Kind::noAudio;
        return outcome;
    }

    Mixer mixer(request);
    FrameHandle frame(av_frame_alloc());
    PacketHandle packet(av_packet_alloc());
    std::vector<float> out;
    auto resample = [&](Lane& lane, const AVFrame* in) -> int {
        if (!lane.resampler) {
            SwrContext* swr = nullptr;
            AVChannelLayout layout{};
            if (av_channel_layout_copy(&layout, &in->ch_layout) < 0) return AVERROR(ENOMEM);
            int r = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, request.sampleRate, &layout,
                                        static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            lane.resampler.reset(swr);
            if (r < 0 || (r = swr_init(swr)) < 0) return r;
        }
        if (!lane.started && in) {
            lane.started = true;
            const AVStream* stream = input->streams[lane.index];
            const std::int64_t pts = in->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                const std::int64_t start = stream->start_time != AV_NOPTS_VALUE && input->start_time != AV_NOPTS_VALUE
                                               ? av_rescale_q(input->start_time, AV_TIME_BASE_Q, stream->time_base)
                                               : 0;
                const double seconds = static_cast<double>(pts - start) * av_q2d(stream->time_base);
                if (seconds > 0) lane.position = std::llround(seconds * request.sampleRate);
            }
        }
        const int room = swr_get_out_samples(lane.resampler.get(), in ? in->nb_samples : 0);
        if (room <= 0) return 0;
        out.resize(static_cast<std::size_t>(room));
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        const int made = swr_convert(lane.resampler.get(), &target, room, in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                                     in ? in->nb_samples : 0);
        if (made < 0) return made;
        if (made > 0) mixer.add(lane, out.data(), static_cast<std::size_t>(made));
        return 0;
    };
    auto drain = [&](Lane& lane) -> int {
        while (true) {
            const int r = avcodec_receive_frame(lane.decoder.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
            if (r < 0) return r;
            const int c = resample(lane, frame.get());
            av_frame_unref(frame.get());
            if (c < 0) return c;
        }
    };

    while (true) {
        if (request.cancelled && request.cancelled()) {
            outcome.kind = MixdownOutcome::Kind::cancelled;
            return outcome;
        }
        result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF) break;
        if (result < 0) return fail("reading the file", result);
        auto lane = std::find_if(lanes.begin(), lanes.end(), [&](const Lane& l) { return l.index == packet->stream_index; });
        if (lane != lanes.end()) {
            const AVStream* stream = input->streams[lane->index];
            if (request.progress && outcome.duration > 0 && packet->pts != AV_NOPTS_VALUE)
                request.progress(std::clamp(static_cast<double>(packet->pts) * av_q2d(stream->time_base) / outcome.duration, 0.0, 1.0));
            // A damaged packet is skipped, as a player would; the rest of the sound still counts.
            if (avcodec_send_packet(lane->decoder.get(), packet.get()) >= 0 && (result = drain(*lane)) < 0 &&
                result != AVERROR_INVALIDDATA)
                return fail("decoding the sound", result);
            mixer.flush(lanes, false);
        }
        av_packet_unref(packet.get());
    }
    for (Lane& lane : lanes) {
        avcodec_send_packet(lane.decoder.get(), nullptr);
        if ((result = drain(lane)) < 0 && result != AVERROR_INVALIDDATA) return fail("decoding the sound", result);
        if (lane.resampler && (result = resample(lane, nullptr)) < 0) return fail("resampling the sound", result);
        lane.ended = true;
    }
    mixer.flush(lanes, true);
    return outcome;
}

}  // namespace korvanto::media
