#include "platform/media/MovieReadBack.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

namespace {


CodecContext openDecoder(const AVStream* stream) {
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return nullptr;
    CodecContext c(avcodec_alloc_context3(decoder));
    if (!c || avcodec_parameters_to_context(c.get(), stream->codecpar) < 0) return nullptr;
    // Pictures are read back with the decoder's own threads (as a player would); sound on one thread.
    c->thread_count = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
    c->pkt_timebase = stream->time_base;
    if (avcodec_open2(c.get(), decoder, nullptr) < 0) return nullptr;
    return c;
}

struct AudioPass {
    int stream = -1;
    CodecContext decoder;
    std::int64_t samples = 0;
    int rate = 48000;
    bool failed = false;
};

}  // namespace

MovieReadBack readBackMovie(const std::filesystem::path& file, const std::function<void(double)>& progress) {
    MovieReadBack result;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return result;
    InputContext input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->duration == AV_NOPTS_VALUE) return result;
    const double duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    result.durationSeconds = duration;

    const int videoStream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    CodecContext video;
    if (videoStream >= 0) {
        result.hasVideo = true;
        const AVStream* st = input->streams[videoStream];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
            result.videoEndSeconds = static_cast<double>(start + st->duration) * av_q2d(st->time_base);
        }
        video = openDecoder(st);
        if (!video) result.videoError = AVERROR_DECODER_NOT_FOUND;
    }
    std::vector<AudioPass> audio;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        AudioPass pass;
        pass.stream = static_cast<int>(i);
        pass.decoder = openDecoder(input->streams[i]);
        if (!pass.decoder) {
            pass.failed = true;
            result.audioError = AVERROR_DECODER_NOT_FOUND;
        }
        audio.push_back(std::move(pass));
    }
    result.audioTracks = static_cast<std::int64_t>(audio.size());

    PacketHandle packet(av_packet_alloc());
    FrameHandle frame(av_frame_alloc());
    auto takeVideo = [&] {
        int r;
        while ((r = avcodec_receive_frame(video.get(), frame.get())) >= 0) {
            if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
                result.videoError = AVERROR_INVALIDDATA;
            } else {
                ++result.videoFrames;
                const std::int64_t pts = frame->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE)
                    result.latestVideoSeconds = std::max(
                        result.latestVideoSeconds, static_cast<double>(pts) * av_q2d(input->streams[videoStream]->time_base));
                if (progress && result.videoFrames % 300 == 0 && duration > 0)
                    progress(std::min(1.0, result.latestVideoSeconds / duration));
            }
            av_frame_unref(frame.get());
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) result.videoError = r;
    };
    auto takeAudio = [&](AudioPass& pass) {
        int r;
        while ((r = avcodec_receive_frame(pass.decoder.get(), frame.get())) >= 0) {
            pass.samples += frame->nb_samples;
            if (frame->sample_rate > 0) pass.rate = frame->sample_rate;
            av_frame_unref(frame.get());
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
            pass.failed = true;
            result.audioError = r;
        }
    };
    while (packet && frame) {
        const int r = av_read_frame(input.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            if (video) result.videoError = r;
            break;
        }
        if (packet->stream_index == videoStream && video) {
            const int sent = avcodec_send_packet(video.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) result.videoError = sent;
            takeVideo();
        } else {
            for (auto& pass : audio) {
                if (pass.stream != packet->stream_index || !pass.decoder || pass.failed) continue;
                const int sent = avcodec_send_packet(pass.decoder.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN)) {
                    pass.failed = true;
                    result.audioError = sent;
                }
                takeAudio(pass);
            }
        }
        av_packet_unref(packet.get());
    }
    if (video) {
        avcodec_send_packet(video.get(), nullptr);
        takeVideo();
    }
    for (auto& pass : audio) {
        if (!pass.decoder || pass.failed) continue;
        avcodec_send_packet(pass.decoder.get(), nullptr);
        takeAudio(pass);
        result.audioSeconds = std::max(result.audioSeconds, static_cast<double>(pass.samples) / pass.rate);
    }
    return result;
}

}  // namespace korvanto
