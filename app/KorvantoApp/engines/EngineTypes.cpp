#include "app/KorvantoApp/engines/EngineTypes.h"

namespace korvanto {

MicSignal micSignalFromReported(std::optional<std::string_view> reported) {
    if (!reported) return MicSignal::unknown;
    if (*reported == "signal") return MicSignal::signal;
    if (*reported == "zeros") return MicSignal::zeros;
    if (*reported == "none") return MicSignal::noBuffers;
    if (*reported == "stalled") return MicSignal::stalled;
    return MicSignal::unknown;
}

std::string_view micSignalName(MicSignal signal) {
    switch (signal) {
        case MicSignal::unknown: return "unknown";
        case MicSignal::signal: return "signal";
        case MicSignal::zeros: return "zeros";
        case MicSignal::noBuffers: return "noBuffers";
        case MicSignal::stalled: return "stalled";
    }
    return "unknown";
}

namespace {

std::string describe(const EngineError::Cause& cause) {
    if (auto* capture = std::get_if<CaptureError>(&cause)) return capture->description();
    if (auto* remote = std::get_if<RemoteError>(&cause)) return remote->userText();
    return std::get<std::error_code>(cause).message();
}

}  // namespace

EngineError::EngineError(Cause cause) : cause_(std::move(cause)), text_(describe(cause_)) {}

EngineError EngineError::fromRemote(const RemoteError& error) {
    auto converted = error.asError();
    if (auto* capture = std::get_if<CaptureError>(&converted)) return EngineError(*capture);
    return EngineError(std::get<RemoteError>(converted));
}

std::optional<CaptureError> EngineError::captureError() const {
    if (auto* capture = std::get_if<CaptureError>(&cause_)) return *capture;
    return std::nullopt;
}

std::string EngineError::description() const { return text_; }

}  // namespace korvanto
