#pragma once
// FFmpeg-side definitions of the media layer's opaque types, for code inside platform/media/ffmpeg only.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <filesystem>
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
// The system's error number behind an FFmpeg result (its POSIX errors are the negated numbers, such as
// AVERROR(ENOSPC) from a write to a full disk); 0 for FFmpeg's own codes.
int systemErrorOf(int result);

// Owning handles of FFmpeg objects, each released by FFmpeg's own function.
struct InputCloser {  // a demuxer opened by avformat_open_input or openInputFile
    void operator()(AVFormatContext* context) const;
};
struct OutputCloser {  // a muxer from avformat_alloc_output_context2, with its file if one was opened
    void operator()(AVFormatContext* context) const {
        if (!context) return;
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFreer>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFreer>;

// Opens a movie file for demuxing through a reader of our own: positioned reads, and the file's size
// measured when opened and again only when reading reaches past it. The library's file reader measures
// the size at every box it parses, which for a fragmented part of thousands of boxes costs more than the
// parsing. nullptr with the library's error code in `result` when the file cannot be opened or read.
// Thread-compatible: one context per thread at a time, as with avformat_open_input.
InputContext openInputFile(const std::filesystem::path& file, int* result = nullptr);

}  // namespace korvanto
