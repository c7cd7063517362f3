#pragma once
// The user texts for failures reported by the core and by the system: capture errors and the reasons of
// the automatic microphone choice (`CoreText`), and system failures (`SystemErrorText`) — screen-capture
// error descriptions recognised by their error domain and code, and this platform's own error numbers
// (errno values, FFmpeg's AVERROR codes) in words of the UI language.
//
// Pure functions apart from reading the UI language; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/capture/CaptureOptions.h"
#include "core/repair/ForeignRepair.h"
#include "core/repair/ReadBack.h"

namespace korvanto {

struct CoreText {
    CoreText() = delete;

    static std::string captureError(const CaptureError& error);
    // Why a repair failed, and one paragraph on what a successful one rescued.
    static std::string repairFailure(const ForeignRepair::Failure& failure);
    static std::string repairSummary(const ForeignRepair::Outcome& outcome);
    // Why `--mixdown` made no file: "heli kokkusegamine ebaõnnestus: helirada puudub".
    static std::string mixDownFailure(const ForeignRepair::MixDownFailure& failure);
    // What of a movie did not read back (`--verify`): "kestus puudub", "videorada puudub", or the media
    // error in words.
    static std::string readBackError(const ForeignRepair::ReadBackError& error);
    // A byte count as a file size: "850 KB", "12,3 MB", "1,25 GB" (powers of ten, the UI language's
    // decimal sign; below 1000 bytes "N B").
    static std::string byteCount(std::int64_t bytes);
    // A reason of a ranked microphone in the UI language; the probed-peak reason keeps its number.
    static std::string micReason(std::string_view reason);
    static std::vector<std::string> micReasons(const std::vector<std::string>& reasons);
    // "m:ss" below an hour, else "h:mm:ss"; seconds rounded half away from zero.
    static std::string clock(double seconds);
};

struct SystemErrorText {
    SystemErrorText() = delete;

    // The first "<Domain>ErrorDomain Code=<n>" (or "<Domain>ErrorDomain=<n>") of an error description;
    // nullopt when there is none or the code does not fit 64 bits.
    static std::optional<std::pair<std::string, std::int64_t>> parse(std::string_view description);
    // The text for a capture that failed to start / that the system stopped; nullopt without a domain.
    static std::optional<std::string> start(std::string_view description, bool windowMode);
    static std::optional<std::string> stopped(std::string_view description, bool windowMode);

    // An errno value in words ("no space left", "read-only", "no permission", "not found", …); an
    // unknown value gives the general text with its number (the system's own text is English: callers
    // log it).
    static std::string errnoText(int error);
    // An FFmpeg error code (negative): AVERROR(errno) as `errnoText`, FFmpeg's own codes in words.
    static std::string mediaErrorText(int averror);
};

}  // namespace korvanto
