#include "platform/media/SubtitleRemux.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto::media {

namespace {

struct DictFreer {
    void operator()(AVDictionary* dict) const { av_dict_free(&dict); }
};

}  // namespace

SubtitleRemuxOutcome remuxWithSubtitles(const SubtitleRemuxRequest& request) {
    SubtitleRemuxOutcome outcome;
    OutputContext output;
    bool opened = false;
    auto end = [&](SubtitleRemuxOutcome::Kind kind, const std::string& message) {
        outcome.kind = kind;
        outcome.message = message;
        output.reset();
        if (opened) {
            std::error_code ignored;
            std::filesystem::remove(request.output, ignored);
        }
        return outcome;
    };
    auto fail = [&](const std::string& what, int error) {
        return end(SubtitleRemuxOutcome::Kind::failed, error ? what + ": " + avErrorText(error) : what);
    };

    int result = 0;
    InputContext input = openInputFile(request.source, &result);
    if (!input) return fail("opening the source", result);
    if ((result = avformat_find_stream_info(input.get(), nullptr)) < 0) return fail("reading the source's streams", result);

    std::vector<unsigned> copied;
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO})
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            if (stream->codecpar->codec_type != type) continue;
            if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
            copied.push_back(i);
        }
    if (copied.empty() || input->streams[copied.front()]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return end(SubtitleRemuxOutcome::Kind::noVideo, {});
    const double duration = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;

    AVFormatContext* raw = nullptr;
    result = avformat_alloc_output_context2(&raw, nullptr, request.quickTime ? "mov" : "mp4", request.output.c_str());
    output.reset(raw);
    if (!output) return fail("making the copy", result);

    std::vector<int> outIndex(input->nb_streams, -1);
    for (unsigned i : copied) {
        const AVStream* in = input->streams[i];
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out) return fail("track " + std::to_string(in->id), 0);
        if ((result = avcodec_parameters_copy(out->codecpar, in->codecpar)) < 0)
            return fail("track " + std::to_string(in->id), result);
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        out->disposition = in->disposition;
        if (const AVDictionaryEntry* language = av_dict_get(in->metadata, "language", nullptr, 0))
            av_dict_set(&out->metadata, "language", language->value, 0);
        std::size_t size = 0;
        if (const std::uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
            std::uint8_t* copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (copy) std::memcpy(copy, matrix, size);
        }
        outIndex[i] = out->index;
    }

    AVStream* text = avformat_new_stream(output.get(), nullptr);
    if (!text) return fail("subtitle track", 0);
    text->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    text->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    if (request.quickTime) text->codecpar->codec_tag = MKTAG('t', 'x', '3', 'g');
    const AVCodecParameters* video = input->streams[copied.front()]->codecpar;
    text->codecpar->width = video->width;
    text->codecpar->height = video->height;
    text->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(request.sampleEntry.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!text->codecpar->extradata) return fail("subtitle track", 0);
    std::memcpy(text->codecpar->extradata, request.sampleEntry.data(), request.sampleEntry.size());
    text->codecpar->extradata_size = static_cast<int>(request.sampleEntry.size());
    text->time_base = AVRational{1, 1000};
    av_dict_set(&text->metadata, "language", request.language.empty() ? "und" : request.language.c_str(), 0);

    if ((result = avio_open(&output->pb, request.output.c_str(), AVIO_FLAG_WRITE)) < 0) return fail("writing the copy", result);
    opened = true;
    AVDictionary* options = nullptr;
    if (!request.quickTime) av_dict_set(&options, "write_btrt", "0", 0);
    std::unique_ptr<AVDictionary, DictFreer> optionsOwner(options);
    result = avformat_write_header(output.get(), &options);
    optionsOwner.release();
    optionsOwner.reset(options);
    if (result < 0) return fail("writing the copy", result);

    PacketHandle packet(av_packet_alloc());
    std::size_t nextSample = 0;
    auto writeSamplesUntil = [&](double seconds) -> int {
        while (nextSample < request.samples.size() &&
               static_cast<double>(request.samples[nextSample].startMs) / 1000.0 <= seconds) {
            const TextSample& sample = request.samples[nextSample++];
            PacketHandle sub(av_packet_alloc());
            if (!sub || av_new_packet(sub.get(), static_cast<int>(sample.bytes.size())) < 0) return AVERROR(ENOMEM);
            std::memcpy(sub->data, sample.bytes.data(), sample.bytes.size());
            sub->stream_index = text->index;
            sub->pts = sub->dts = sample.startMs;
            sub->duration = sample.durationMs;
            sub->flags |= AV_PKT_FLAG_KEY;
            av_packet_rescale_ts(sub.get(), AVRational{1, 1000}, text->time_base);
            if (const int r = av_interleaved_write_frame(output.get(), sub.get()); r < 0) return r;
        }
        return 0;
    };

    while (true) {
        if (request.cancelled && request.cancelled()) return end(SubtitleRemuxOutcome::Kind::cancelled, {});
        result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF) break;
        if (result < 0) return fail("reading the source", result);
        const int target = outIndex[static_cast<std::size_t>(packet->stream_index)];
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVStream* in = input->streams[packet->stream_index];
        const std::int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (stamp != AV_NOPTS_VALUE) {
            const double seconds = static_cast<double>(stamp) * av_q2d(in->time_base);
            if ((result = writeSamplesUntil(seconds)) < 0) return fail("writing the subtitles", result);
            if (static_cast<unsigned>(packet->stream_index) == copied.front() && request.progress)
                request.progress(duration > 0 ? std::min(seconds / duration, 0.99) : 0.0);
        }
        packet->stream_index = target;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), in->time_base, output->streams[target]->time_base);
        if ((result = av_interleaved_write_frame(output.get(), packet.get())) < 0) return fail("writing the copy", result);
    }
    if ((result = writeSamplesUntil(1e300)) < 0) return fail("writing the subtitles", result);
    if ((result = av_write_trailer(output.get())) < 0) return fail("finishing the copy", result);
    if ((result = avio_closep(&output->pb)) < 0) return fail("closing the copy", result);
    output.reset();
    return outcome;
}

}  // namespace korvanto::media
