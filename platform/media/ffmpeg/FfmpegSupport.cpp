#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

CodecParameters::CodecParameters(const AVCodecParameters* source) : parameters(avcodec_parameters_alloc()) {
    if (parameters && source) avcodec_parameters_copy(parameters, source);
}

CodecParameters::~CodecParameters() { avcodec_parameters_free(&parameters); }

MoviePacket::Handle::Handle() : packet(av_packet_alloc()) {}

MoviePacket::Handle::~Handle() { av_packet_free(&packet); }

std::string avErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0) return "error " + std::to_string(error);
    return text;
}

}  // namespace korvanto
