#include "platform/media/ffmpeg/FfmpegSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/media/MediaError.h"

namespace korvanto {

namespace {

constexpr int kInputBufferBytes = 32768;  // what the library's own file reader uses

// The open file behind a context of openInputFile.
struct FileSource {
    int fd = -1;
    std::int64_t position = 0;
    std::int64_t size = -1;  // when last measured; measured again once reading reaches it

    ~FileSource() {
        if (fd >= 0) ::close(fd);
    }
    std::int64_t measure() {
        struct stat info {};
        size = ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
        return size;
    }
};

int readFileSource(void* opaque, std::uint8_t* buffer, int bytes) {
    auto* source = static_cast<FileSource*>(opaque);
    for (;;) {
        const ssize_t got = ::pread(source->fd, buffer, static_cast<std::size_t>(bytes), source->position);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        source->position += got;
        return static_cast<int>(got);
    }
}

std::int64_t seekFileSource(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<FileSource*>(opaque);
    // A file still being written grows: its size is taken again when the reading has got to its end.
    const bool stale = source->size < 0 || source->position >= source->size;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return stale ? source->measure() : source->size;
        case SEEK_SET: source->position = offset; break;
        case SEEK_CUR: source->position += offset; break;
        case SEEK_END: {
            const std::int64_t size = stale ? source->measure() : source->size;
            if (size < 0) return AVERROR(EIO);
            source->position = size + offset;
            break;
        }
        default: return AVERROR(EINVAL);
    }
    if (source->position < 0) source->position = 0;
    return source->position;
}

// Frees a reader made by openInputFile; other readers are left alone.
void freeFileSource(AVIOContext* io) {
    if (!io || io->read_packet != &readFileSource) return;
    delete static_cast<FileSource*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace

void InputCloser::operator()(AVFormatContext* context) const {
    if (!context) return;
    AVIOContext* own = (context->flags & AVFMT_FLAG_CUSTOM_IO) ? context->pb : nullptr;
    avformat_close_input(&context);
    freeFileSource(own);
}

InputContext openInputFile(const std::filesystem::path& file, int* result) {
    auto report = [&](int code) {
        if (result) *result = code;
        return InputContext();
    };
    auto source = std::make_unique<FileSource>();
    source->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) return report(AVERROR(errno));
    source->measure();
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kInputBufferBytes));
    if (!buffer) return report(AVERROR(ENOMEM));
    AVIOContext* io =
        avio_alloc_context(buffer, kInputBufferBytes, 0, source.get(), &readFileSource, nullptr, &seekFileSource);
    if (!io) {
        av_free(buffer);
        return report(AVERROR(ENOMEM));
    }
    source.release();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        freeFileSource(io);
        return report(AVERROR(ENOMEM));
    }
    raw->pb = io;
    // On failure the library frees the context but not a reader it was given.
    const int opened = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (opened < 0) {
        freeFileSource(io);
        return report(opened);
    }
    if (result) *result = 0;
    return InputContext(raw);
}

CodecParameters::CodecParameters(const AVCodecParameters* source) : parameters(avcodec_parameters_alloc()) {
    if (parameters && source) avcodec_parameters_copy(parameters, source);
}

CodecParameters::~CodecParameters() { avcodec_parameters_free(&parameters); }

MoviePacket::Handle::Handle() : packet(av_packet_alloc()) {}

MoviePacket::Handle::~Handle() { av_packet_free(&packet); }

namespace {
std::once_flag libraryLogLevelSet;
}  // namespace

void media::keepLibraryLogToErrors() {
    std::call_once(libraryLogLevelSet, [] { av_log_set_level(AV_LOG_ERROR); });
}

void media::silenceLibraryLog() {
    keepLibraryLogToErrors();  // so no later first call raises the level again
    av_log_set_level(AV_LOG_QUIET);
}

int systemErrorOf(int result) { return result < 0 && result > -4096 ? -result : 0; }

std::string avErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0) return "error " + std::to_string(error);
    return text;
}

}  // namespace korvanto
