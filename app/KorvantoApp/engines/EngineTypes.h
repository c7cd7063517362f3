#pragma once
// The small values the recording engines report: audio levels (`EngineLevels`), the microphone's signal
// state (`MicSignal`), and the error a failed start carries (`EngineError`). Plain values, any thread.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/capture/CaptureOptions.h"
#include "core/recorder/RecorderProtocol.h"

namespace korvanto {

// Current peak levels of one engine: linear amplitude, 0 silence, 1 full scale. A track without a fresh
// level reads 0. Equal when both fields compare equal as floats (a NaN level is never equal).
struct EngineLevels {
    float system = 0;
    float mic = 0;
    bool operator==(const EngineLevels& other) const { return system == other.system && mic == other.mic; }
};

// What an engine can tell about the microphone's buffers.
enum class MicSignal {
    unknown,    // the engine cannot tell (no report, or one it does not recognise)
    signal,     // buffers arrive and their peak is above zero
    zeros,      // buffers arrive but are digitally silent
    noBuffers,  // no buffers arrived recently, or no fresh report exists
    stalled,    // the capture engine declared the microphone stalled
};

// The case of the capture engine's microphone state text ("signal", "zeros", "none", "stalled"),
// compared exactly; absent or any other text is `unknown`.
MicSignal micSignalFromReported(std::optional<std::string_view> reported);
std::string_view micSignalName(MicSignal signal);

// Why an engine's start failed. `description()` is the text for the user: a capture error's own text,
// the text of an error the recorder helper carried, or the system's text.
class EngineError : public std::exception {
public:
    using Cause = std::variant<CaptureError, RemoteError, std::error_code>;

    explicit EngineError(Cause cause);
    // The error a "startFailed" of the helper carries: a known capture error, captureFailed with its
    // message, or any other kind as itself.
    static EngineError fromRemote(const RemoteError& error);

    const Cause& cause() const { return cause_; }
    // The capture error, when the cause is one.
    std::optional<CaptureError> captureError() const;
    std::string description() const;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Cause cause_;
    std::string text_;
};

}  // namespace korvanto
