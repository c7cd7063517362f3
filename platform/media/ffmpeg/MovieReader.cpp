#include "platform/media/MovieReader.h"

#include <sys/stat.h>

#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

struct MovieReader::Impl {
    InputContext context;
    std::vector<StreamInfo> streams;
    std::optional<MediaError> error;
    bool ended = false;
    std::string path;
    std::int64_t knownSize = -1;  // the file's size when last measured; a file only grows while written
};

namespace {

StreamKind kindOf(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO: return StreamKind::video;
        case AVMEDIA_TYPE_AUDIO: return StreamKind::audio;
        default: return StreamKind::other;
    }
}

// The size of the file now: a file still being written may grow while it is read, so every packet is
// checked against a size measured after it was read (measured again only when a packet reaches past it).
std::int64_t currentFileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

std::span<const std::uint8_t> MoviePacket::bytes() const {
    if (!handle_ || !handle_->packet || !handle_->packet->data) return {};
    return {handle_->packet->data, static_cast<std::size_t>(handle_->packet->size)};
}

MediaTime MoviePacket::presentationTime() const {
    std::optional<std::int64_t> t = pts ? pts : dts;
    if (!t || timescale <= 0) return MediaTime::invalid();
    return MediaTime(*t, timescale);
}

MovieReader::MovieReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieReader::~MovieReader() = default;

std::unique_ptr<MovieReader> MovieReader::open(const std::filesystem::path& file, MediaError* error) {
    auto impl = std::make_unique<Impl>();
    impl->path = file.string();
    int result = 0;
    impl->context = openInputFile(file, &result);
    if (!impl->context) {
        if (error) *error = {MediaError::Code::open, "opening " + impl->path + ": " + avErrorText(result)};
        return nullptr;
    }
    AVFormatContext* raw = impl->context.get();
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* stream = raw->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        StreamInfo info;
        info.index = static_cast<int>(i);
        info.kind = kindOf(par->codec_type);
        // A time base num/den with num != 1 is rescaled to 1/den on read.
        info.timescale = stream->time_base.den;
        info.codecName = avcodec_get_name(par->codec_id);
        info.width = par->width;
        info.height = par->height;
        info.sampleRate = par->sample_rate;
        info.channels = par->ch_layout.nb_channels;
        if (stream->duration != AV_NOPTS_VALUE && info.timescale > 0)
            info.duration = MediaTime(stream->duration, info.timescale);
        info.parameters = std::make_shared<const CodecParameters>(par);
        impl->streams.push_back(std::move(info));
    }
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(impl)));
}

const std::vector<StreamInfo>& MovieReader::streams() const { return impl_->streams; }

const StreamInfo* MovieReader::firstStream(StreamKind kind) const {
    for (const auto& s : impl_->streams)
        if (s.kind == kind) return &s;
    return nullptr;
}

void MovieReader::selectStreams(const std::vector<int>& indices) {
    AVFormatContext* context = impl_->context.get();
    for (unsigned i = 0; i < context->nb_streams; ++i) context->streams[i]->discard = AVDISCARD_ALL;
    for (int index : indices)
        if (index >= 0 && static_cast<unsigned>(index) < context->nb_streams)
            context->streams[index]->discard = AVDISCARD_DEFAULT;
}

std::optional<MoviePacket> MovieReader::next() {
    if (impl_->ended) return std::nullopt;
    AVFormatContext* context = impl_->context.get();
    for (;;) {
        auto handle = std::make_shared<MoviePacket::Handle>();
        if (!handle->packet) {
            impl_->error = MediaError{MediaError::Code::read, "reading " + impl_->path + ": out of memory"};
            impl_->ended = true;
            return std::nullopt;
        }
        AVPacket* packet = handle->packet;
        int result = av_read_frame(context, packet);
        if (result < 0) {
            impl_->ended = true;
            if (result != AVERROR_EOF)
                impl_->error = MediaError{MediaError::Code::read, "reading " + impl_->path + ": " + avErrorText(result)};
            return std::nullopt;
        }
        if (packet->flags & AV_PKT_FLAG_CORRUPT) continue;
        // A cut last fragment yields a packet that reaches beyond the end of the file (the demuxer fills
        // it with what it found): skip it, and any other packet whose bytes are not all in the file.
        if (packet->pos < 0) continue;
        // The size is measured again only when a packet reaches past what was last measured.
        if (packet->pos + packet->size > impl_->knownSize) impl_->knownSize = currentFileSize(impl_->path);
        if (impl_->knownSize < 0 || packet->pos + packet->size > impl_->knownSize) continue;

        const AVStream* stream = context->streams[packet->stream_index];
        MoviePacket out;
        out.stream = packet->stream_index;
        AVRational base = stream->time_base;
        std::int32_t timescale = impl_->streams[static_cast<std::size_t>(out.stream)].timescale;
        auto rescale = [&](std::int64_t t) -> std::int64_t {
            if (base.num == 1) return t;
            return av_rescale_q(t, base, AVRational{1, base.den});
        };
        out.timescale = timescale;
        if (packet->pts != AV_NOPTS_VALUE) out.pts = rescale(packet->pts);
        if (packet->dts != AV_NOPTS_VALUE) out.dts = rescale(packet->dts);
        out.duration = rescale(packet->duration);
        out.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        out.filePosition = packet->pos;
        out.handle_ = std::move(handle);
        return out;
    }
}

bool MovieReader::seek(int stream, std::int64_t ticks) {
    AVFormatContext* context = impl_->context.get();
    if (stream < 0 || static_cast<unsigned>(stream) >= context->nb_streams) return false;
    const AVRational base = context->streams[stream]->time_base;
    const std::int64_t at = base.num == 1 ? ticks : av_rescale_q(ticks, AVRational{1, base.den}, base);
    if (av_seek_frame(context, stream, at, AVSEEK_FLAG_BACKWARD) < 0) return false;
    impl_->ended = false;
    impl_->error.reset();
    return true;
}

bool MovieReader::failed() const { return impl_->error.has_value(); }

const std::optional<MediaError>& MovieReader::error() const { return impl_->error; }

std::optional<std::int64_t> MovieReader::videoSampleCount(const std::filesystem::path& file) {
    auto reader = open(file);
    if (!reader) return std::nullopt;
    const StreamInfo* video = reader->firstStream(StreamKind::video);
    if (!video) return 0;
    reader->selectStreams({video->index});
    std::int64_t count = 0;
    while (auto packet = reader->next())
        if (packet->stream == video->index) ++count;
    if (reader->failed()) return std::nullopt;
    return count;
}

}  // namespace korvanto
