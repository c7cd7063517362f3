#include "platform/media/Muxer.h"

#include <mutex>
#include <vector>

#include "platform/media/ffmpeg/FfmpegSupport.h"

extern "C" {
#include <libavutil/display.h>
}

namespace korvanto::media {

struct Muxer::Impl {
    AVFormatContext* context = nullptr;
    std::string path;
    bool fastStart = false;
    bool started = false;
    bool finished = false;
    std::vector<AVRational> sourceTimeBases;
    std::optional<MediaError> error;
    AVPacket* scratch = av_packet_alloc();

    ~Impl() {
        av_packet_free(&scratch);
        if (!context) return;
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
    bool fail(MediaError::Code code, const std::string& text) {
        if (!error) error = MediaError{code, text};
        return false;
    }
};

Muxer::Muxer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Muxer::~Muxer() = default;

std::unique_ptr<Muxer> Muxer::create(const std::filesystem::path& file, Container container, bool fastStart,
                                     MediaError* error) {
    auto impl = std::make_unique<Impl>();
    media::keepLibraryLogToErrors();
    impl->path = file.string();
    impl->fastStart = fastStart;
    const char* format = container == Container::mov ? "mov" : "mp4";
    int result = avformat_alloc_output_context2(&impl->context, nullptr, format, impl->path.c_str());
    if (result < 0 || !impl->context) {
        if (error) *error = {MediaError::Code::open, "creating " + impl->path + ": " + avErrorText(result)};
        return nullptr;
    }
    result = avio_open(&impl->context->pb, impl->path.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        if (error) *error = {MediaError::Code::open, "creating " + impl->path + ": " + avErrorText(result)};
        return nullptr;
    }
    return std::unique_ptr<Muxer>(new Muxer(std::move(impl)));
}

std::optional<int> Muxer::addStream(const CodecParameters& parameters, std::int32_t timescale, const std::string& tag) {
    if (impl_->started || !parameters.parameters || timescale <= 0) return std::nullopt;
    const AVCodecParameters* par = parameters.parameters;
    if (avformat_query_codec(impl_->context->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) return std::nullopt;
    AVStream* stream = avformat_new_stream(impl_->context, nullptr);
    if (!stream) return std::nullopt;
    if (avcodec_parameters_copy(stream->codecpar, par) < 0) return std::nullopt;
    stream->codecpar->codec_tag = 0;
    if (tag.size() == 4) stream->codecpar->codec_tag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
    // Video at 90 kHz; audio at its sample rate.
    stream->time_base = par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 ? AVRational{1, par->sample_rate}
                                                                                        : AVRational{1, 90000};
    impl_->sourceTimeBases.push_back(AVRational{1, timescale});
    return stream->index;
}

void Muxer::setQuarterTurns(int stream, int clockwiseQuarterTurns) {
    const int turns = ((clockwiseQuarterTurns % 4) + 4) % 4;
    if (impl_->started || turns == 0 || stream < 0 || stream >= static_cast<int>(impl_->context->nb_streams)) return;
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(impl_->context->streams[stream], AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    // Read back by av_display_rotation_get as the negated angle, the counterclockwise turn it undoes.
    if (matrix) av_display_rotation_set(matrix, 90.0 * turns);
}

bool Muxer::start() {
    if (impl_->started) return impl_->fail(MediaError::Code::write, "the movie was already started");
    AVDictionary* options = nullptr;
    if (impl_->fastStart) av_dict_set(&options, "movflags", "+faststart", 0);
    const int result = avformat_write_header(impl_->context, &options);
    av_dict_free(&options);
    if (result < 0) return impl_->fail(MediaError::Code::write, "writing the header of " + impl_->path + ": " + avErrorText(result));
    impl_->started = true;
    return true;
}

bool Muxer::write(int stream, const MoviePacket& packet) {
    if (impl_->error) return false;
    if (!impl_->started || impl_->finished || stream < 0 || stream >= static_cast<int>(impl_->sourceTimeBases.size())) {
        return impl_->fail(MediaError::Code::write, "writing a packet outside the movie's streams");
    }
    const auto bytes = packet.bytes();
    AVPacket* p = impl_->scratch;
    av_packet_unref(p);
    if (packet.handle() && packet.handle()->packet) {
        if (av_packet_ref(p, packet.handle()->packet) < 0) return impl_->fail(MediaError::Code::write, "out of memory");
    } else if (av_new_packet(p, static_cast<int>(bytes.size())) == 0) {
        std::copy(bytes.begin(), bytes.end(), p->data);
    } else {
        return impl_->fail(MediaError::Code::write, "out of memory");
    }
    p->stream_index = stream;
    p->pts = packet.pts ? *packet.pts : AV_NOPTS_VALUE;
    p->dts = packet.dts ? *packet.dts : p->pts;
    p->duration = packet.duration;
    p->flags = packet.keyframe ? AV_PKT_FLAG_KEY : 0;
    p->pos = -1;
    av_packet_rescale_ts(p, impl_->sourceTimeBases[static_cast<std::size_t>(stream)],
                         impl_->context->streams[stream]->time_base);
    const int result = av_interleaved_write_frame(impl_->context, p);
    if (result < 0) return impl_->fail(MediaError::Code::write, "writing packet: " + avErrorText(result));
    return true;
}

bool Muxer::finish() {
    if (impl_->finished) return !impl_->error;
    impl_->finished = true;
    if (!impl_->started) return impl_->fail(MediaError::Code::write, "the movie was never started");
    int result = av_write_trailer(impl_->context);
    if (result < 0) impl_->fail(MediaError::Code::write, "finishing " + impl_->path + ": " + avErrorText(result));
    result = avio_closep(&impl_->context->pb);
    if (result < 0) impl_->fail(MediaError::Code::write, "closing " + impl_->path + ": " + avErrorText(result));
    return !impl_->error;
}

const std::optional<MediaError>& Muxer::error() const { return impl_->error; }

}  // namespace korvanto::media
