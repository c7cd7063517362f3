#include "platform/media/StreamCopyWriter.h"

#include <cstring>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

namespace {


bool setExtradata(AVCodecParameters* p, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return true;
    p->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p->extradata) return false;
    std::memcpy(p->extradata, bytes.data(), bytes.size());
    p->extradata_size = static_cast<int>(bytes.size());
    return true;
}

}  // namespace

struct StreamCopyWriter::State {
    OutputContext out;
    PacketHandle packet{av_packet_alloc()};
    std::size_t aacCount = 0;
    bool finished = false;

    std::optional<std::string> write(int stream, const std::uint8_t* data, std::size_t size, std::int64_t pts,
                                     std::int64_t dts, std::int64_t duration, bool key) {
        if (!packet || size > static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return "sample buffer";
        if (av_new_packet(packet.get(), static_cast<int>(size)) < 0) return "sample buffer";
        std::memcpy(packet->data, data, size);
        packet->stream_index = stream;
        packet->pts = pts;
        packet->dts = dts;
        packet->duration = duration;
        if (key) packet->flags |= AV_PKT_FLAG_KEY;
        const int result = av_interleaved_write_frame(out.get(), packet.get());
        av_packet_unref(packet.get());
        if (result < 0) return avErrorText(result);
        return std::nullopt;
    }
};

StreamCopyWriter::StreamCopyWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamCopyWriter::~StreamCopyWriter() = default;

std::unique_ptr<StreamCopyWriter> StreamCopyWriter::create(const std::filesystem::path& file, MovieContainer container,
                                                           const CopyVideoTrack& video,
                                                           const std::vector<CopyAacTrack>& aac,
                                                           const std::vector<CopyPcmTrack>& pcm, std::string& error) {
    auto state = std::make_unique<State>();
    AVFormatContext* raw = nullptr;
    const char* format = container == MovieContainer::mp4 ? "mp4" : "mov";
    if (avformat_alloc_output_context2(&raw, nullptr, format, file.c_str()) < 0 || !raw) {
        error = "writer";
        return nullptr;
    }
    state->out.reset(raw);
    AVStream* v = avformat_new_stream(raw, nullptr);
    if (!v) {
        error = "video input";
        return nullptr;
    }
    v->time_base = {1, 90000};
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = video.codec == CompressedVideo::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    v->codecpar->codec_tag = video.codec == CompressedVideo::hevc ? MKTAG('h', 'v', 'c', '1') : 0;
    v->codecpar->width = video.width;
    v->codecpar->height = video.height;
    if (!setExtradata(v->codecpar, video.extradata)) {
        error = "video input";
        return nullptr;
    }
    for (const auto& a : aac) {
        AVStream* s = avformat_new_stream(raw, nullptr);
        if (!s || a.sampleRate <= 0 || a.channels <= 0 || !setExtradata(s->codecpar, a.config)) {
            error = "audio input";
            return nullptr;
        }
        s->time_base = {1, a.sampleRate};
        s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        s->codecpar->codec_id = AV_CODEC_ID_AAC;
        s->codecpar->sample_rate = a.sampleRate;
        s->codecpar->frame_size = a.frameSize;
        av_channel_layout_default(&s->codecpar->ch_layout, a.channels);
    }
    state->aacCount = aac.size();
    for (const auto& p : pcm) {
        AVStream* s = avformat_new_stream(raw, nullptr);
        if (!s || p.sampleRate <= 0 || p.channels <= 0 || (p.bitsPerSample != 16 && p.bitsPerSample != 24)) {
            error = "PCM input";
            return nullptr;
        }
        s->time_base = {1, p.sampleRate};
        s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        s->codecpar->codec_id = p.bitsPerSample == 24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S16LE;
        s->codecpar->sample_rate = p.sampleRate;
        s->codecpar->bits_per_coded_sample = p.bitsPerSample;
        s->codecpar->block_align = p.channels * p.bitsPerSample / 8;
        av_channel_layout_default(&s->codecpar->ch_layout, p.channels);
    }
    int result = avio_open2(&raw->pb, file.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (result < 0) {
        error = avErrorText(result);
        return nullptr;
    }
    result = avformat_write_header(raw, nullptr);
    if (result < 0) {
        error = avErrorText(result);
        return nullptr;
    }
    return std::unique_ptr<StreamCopyWriter>(new StreamCopyWriter(std::move(state)));
}

std::optional<std::string> StreamCopyWriter::video(const std::uint8_t* data, std::size_t size, std::int64_t pts,
                                                   std::optional<std::int64_t> dts, std::int64_t duration, bool key) {
    return state_->write(0, data, size, pts, dts.value_or(pts), duration, key);
}

std::optional<std::string> StreamCopyWriter::aac(std::size_t index, const std::uint8_t* data, std::size_t size,
                                                 std::int64_t pts, std::int64_t duration) {
    if (index >= state_->aacCount) return "audio input";
    return state_->write(static_cast<int>(1 + index), data, size, pts, pts, duration, true);
}

std::optional<std::string> StreamCopyWriter::pcm(std::size_t index, const std::uint8_t* data, std::size_t size,
                                                 std::int64_t start, std::int64_t frames) {
    const std::size_t stream = 1 + state_->aacCount + index;
    if (stream >= state_->out->nb_streams) return "PCM input";
    return state_->write(static_cast<int>(stream), data, size, start, start, frames, true);
}

std::optional<std::string> StreamCopyWriter::finish() {
    if (state_->finished) return std::nullopt;
    state_->finished = true;
    const int result = av_write_trailer(state_->out.get());
    if (result < 0) return avErrorText(result);
    if (state_->out->pb) {
        avio_flush(state_->out->pb);
        if (state_->out->pb->error < 0) return avErrorText(state_->out->pb->error);
        avio_closep(&state_->out->pb);
    }
    return std::nullopt;
}

}  // namespace korvanto
