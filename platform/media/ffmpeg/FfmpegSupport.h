#pragma once
// FFmpeg-side definitions of the media layer's opaque types, for code inside platform/media/ffmpeg only.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <memory>
#include <string>

#include "platform/media/MovieReader.h"

namespace korvanto {

struct CodecParameters {
    AVCodecParameters* parameters = nullptr;
    explicit CodecParameters(const AVCodecParameters* source);
    ~CodecParameters();
    CodecParameters(const CodecParameters&) = delete;
    CodecParameters& operator=(const CodecParameters&) = delete;
};

struct MoviePacket::Handle {
    AVPacket* packet = nullptr;
    Handle();
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// FFmpeg's text for an error code ("No space left on device").
std::string avErrorText(int error);

struct AVFormatContextDeleter {
    void operator()(AVFormatContext* context) const;
};

}  // namespace korvanto
