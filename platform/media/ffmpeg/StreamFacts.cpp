#include "platform/media/StreamFacts.h"

#include <cmath>
#include <memory>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

namespace {


std::string tagText(std::uint32_t tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((tag >> (8 * i)) & 0xFF);
    return s;
}

}  // namespace

std::optional<MovieFacts> movieFacts(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    InputContext input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
    MovieFacts facts;
    if (input->duration > 0) facts.durationSeconds = static_cast<double>(input->duration) / AV_TIME_BASE;
    int videoStream = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        const AVCodecParameters* cp = st->codecpar;
        if (cp->codec_type == AVMEDIA_TYPE_VIDEO && videoStream < 0 && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            videoStream = static_cast<int>(i);
            VideoStreamFacts v;
            v.codecTag = tagText(cp->codec_tag);
            v.extradata.assign(cp->extradata, cp->extradata + cp->extradata_size);
            v.width = cp->width;
            v.height = cp->height;
            if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) v.fps = av_q2d(st->avg_frame_rate);
            facts.video = std::move(v);
        } else if (cp->codec_type == AVMEDIA_TYPE_AUDIO) {
            AudioStreamFacts a;
            a.stream = static_cast<int>(i);
            const AVCodecDescriptor* d = avcodec_descriptor_get(cp->codec_id);
            a.codec = d ? d->name : "";
            a.codecTag = tagText(cp->codec_tag);
            a.channels = cp->ch_layout.nb_channels;
            a.sampleRate = cp->sample_rate;
            a.frameSize = cp->frame_size;
            a.bitsPerSample = cp->bits_per_coded_sample;
            a.extradata.assign(cp->extradata, cp->extradata + cp->extradata_size);
            facts.audio.push_back(std::move(a));
        }
    }
    // One pass over the first packets: 90 video packets for the reordering test, the first packet of each
    // audio stream for its priming.
    std::vector<bool> audioSeen(input->nb_streams, false);
    std::size_t audioLeft = facts.audio.size();
    int videoPackets = 0;
    bool videoDone = videoStream < 0;
    PacketHandle packet(av_packet_alloc());
    for (int reads = 0; packet && (!videoDone || audioLeft > 0) && reads < 100000; ++reads) {
        if (av_read_frame(input.get(), packet.get()) < 0) break;
        const int s = packet->stream_index;
        if (s == videoStream && !videoDone) {
            if (packet->size > 0) {
                if (packet->dts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->dts != packet->pts) {
                    facts.video->reorders = true;
                    videoDone = true;
                } else if (++videoPackets >= 90) {
                    videoDone = true;
                }
            }
        } else if (s >= 0 && static_cast<unsigned>(s) < input->nb_streams && !audioSeen[s] &&
                   input->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && packet->size > 0) {
            audioSeen[s] = true;
            --audioLeft;
            for (auto& a : facts.audio) {
                if (a.stream != s) continue;
                std::size_t size = 0;
                const std::uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                if (skip && size >= 4) {
                    a.trimSamples = static_cast<std::int64_t>(skip[0]) | (static_cast<std::int64_t>(skip[1]) << 8) |
                                    (static_cast<std::int64_t>(skip[2]) << 16) | (static_cast<std::int64_t>(skip[3]) << 24);
                } else if (packet->pts != AV_NOPTS_VALUE && packet->pts < 0 && a.sampleRate > 0) {
                    const AVRational tb = input->streams[s]->time_base;
                    a.trimSamples = av_rescale_q(-packet->pts, tb, AVRational{1, a.sampleRate});
                }
            }
        }
        av_packet_unref(packet.get());
    }
    return facts;
}

}  // namespace korvanto
