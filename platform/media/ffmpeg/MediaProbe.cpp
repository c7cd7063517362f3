#include "platform/media/MediaProbe.h"

#include <cmath>
#include <system_error>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto::media {
namespace {

using FormatContext = InputContext;

FormatContext openFormat(const std::filesystem::path& file, const std::string& format, MediaError* error) {
    const AVInputFormat* input = nullptr;
    if (!format.empty()) {
        input = av_find_input_format(format.c_str());
        if (!input) {
            if (error) *error = {MediaError::Code::open, "no demuxer for \"" + format + "\""};
            return nullptr;
        }
    }
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, file.c_str(), input, nullptr);
    if (result < 0) {
        if (error) *error = {MediaError::Code::open, "opening " + file.string() + ": " + avErrorText(result)};
        return nullptr;
    }
    FormatContext context(raw);
    result = avformat_find_stream_info(raw, nullptr);
    if (result < 0) {
        if (error) *error = {MediaError::Code::read, "reading streams of " + file.string() + ": " + avErrorText(result)};
        return nullptr;
    }
    return context;
}

int firstVideoIndex(const AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

struct VideoScan {
    std::int64_t bytes = 0;
    double endSeconds = 0;
};

// The video samples' bytes and end time: from the index when it lists every sample, else by reading
// the video packets (fragmented files index their fragments only as they are read).
VideoScan scanVideo(AVFormatContext* context, int index) {
    VideoScan scan;
    AVStream* stream = context->streams[index];
    const int entries = avformat_index_get_entries_count(stream);
    if (entries > 0 && stream->nb_frames == entries) {
        for (int i = 0; i < entries; ++i) {
            if (const AVIndexEntry* entry = avformat_index_get_entry(stream, i)) scan.bytes += entry->size;
        }
        return scan;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) return scan;
    std::int64_t firstPts = AV_NOPTS_VALUE, endPts = AV_NOPTS_VALUE;
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == index) {
            scan.bytes += packet->size;
            if (packet->pts != AV_NOPTS_VALUE) {
                if (firstPts == AV_NOPTS_VALUE || packet->pts < firstPts) firstPts = packet->pts;
                const std::int64_t end = packet->pts + packet->duration;
                if (endPts == AV_NOPTS_VALUE || end > endPts) endPts = end;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (endPts != AV_NOPTS_VALUE) scan.endSeconds = static_cast<double>(endPts) * av_q2d(stream->time_base);
    return scan;
}

}  // namespace

const ProbedStream* MediaInfo::firstVideo() const {
    for (const auto& s : streams) {
        if (s.kind == StreamKind::video) return &s;
    }
    return nullptr;
}

bool MediaInfo::hasAudio() const {
    for (const auto& s : streams) {
        if (s.kind == StreamKind::audio) return true;
    }
    return false;
}

double MediaInfo::videoBitRate() const {
    const ProbedStream* video = firstVideo();
    if (!video) return 0;
    if (video->bitRate > 0) return static_cast<double>(video->bitRate);
    if (videoBytes > 0 && durationSeconds > 0) return static_cast<double>(videoBytes) * 8 / durationSeconds;
    return 0;
}

std::optional<MediaInfo> MediaProbe::probe(const std::filesystem::path& file, const std::string& format,
                                           MediaError* error) {
    FormatContext context = openFormat(file, format, error);
    if (!context) return std::nullopt;
    MediaInfo info;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    info.fileBytes = ec ? 0 : static_cast<std::int64_t>(size);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        ProbedStream s;
        s.index = static_cast<int>(i);
        s.kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? StreamKind::video
                 : par->codec_type == AVMEDIA_TYPE_AUDIO ? StreamKind::audio
                                                         : StreamKind::other;
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) s.kind = StreamKind::other;
        s.codecName = avcodec_get_name(par->codec_id);
        s.hevc = par->codec_id == AV_CODEC_ID_HEVC;
        s.width = par->width;
        s.height = par->height;
        if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) s.averageFps = av_q2d(stream->avg_frame_rate);
        s.bitRate = par->bit_rate > 0 ? par->bit_rate : 0;
        s.sampleRate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        info.streams.push_back(std::move(s));
    }
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        info.durationSeconds = static_cast<double>(context->duration) / AV_TIME_BASE;
    }
    const int video = firstVideoIndex(context.get());
    if (video >= 0) {
        const VideoScan scan = scanVideo(context.get(), video);
        info.videoBytes = scan.bytes;
        if (!(info.durationSeconds > 0)) info.durationSeconds = scan.endSeconds;
    }
    return info;
}

std::int64_t MediaProbe::videoBytes(const std::filesystem::path& file, const std::string& format) {
    FormatContext context = openFormat(file, format, nullptr);
    if (!context) return 0;
    const int video = firstVideoIndex(context.get());
    return video < 0 ? 0 : scanVideo(context.get(), video).bytes;
}

}  // namespace korvanto::media
