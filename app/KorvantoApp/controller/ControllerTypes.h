#pragma once
// The recording controller's own values: its phase, the microphone choice, what it last saw of the
// screen-recording permission, and why a recording cannot be set up. Plain values; any thread.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/KorvantoApp/storage/Storage.h"

namespace korvanto {

// The recording phase. `countdown` carries the seconds left, `done` the delivered recording.
struct Phase {
    enum class Kind : std::uint8_t { idle, countdown, starting, recording, paused, stopping, done };
    Kind kind = Kind::idle;
    std::int64_t secondsLeft = 0;         // countdown only
    std::optional<Delivered> delivered;  // done only

    static Phase idle() { return {}; }
    static Phase countdown(std::int64_t n) { return {Kind::countdown, n, std::nullopt}; }
    static Phase starting() { return {Kind::starting, 0, std::nullopt}; }
    static Phase recording() { return {Kind::recording, 0, std::nullopt}; }
    static Phase paused() { return {Kind::paused, 0, std::nullopt}; }
    static Phase stopping() { return {Kind::stopping, 0, std::nullopt}; }
    static Phase done(Delivered d) { return {Kind::done, 0, std::move(d)}; }

    bool operator==(const Phase&) const = default;
};

// "idle", "countdown", "starting", "recording", "paused", "stopping", "done".
std::string_view phaseName(const Phase& phase);

// The microphone choice, stored as "auto", the device's id or "none" under "lastMic".
struct MicChoice {
    enum class Kind : std::uint8_t { automatic, device, none };
    Kind kind = Kind::automatic;
    std::string uid;  // device only

    static MicChoice automatic() { return {}; }
    static MicChoice device(std::string uid) { return {Kind::device, std::move(uid)}; }
    static MicChoice none() { return {Kind::none, {}}; }
    // "auto" and "" read as automatic, "none" as none, anything else (exactly, "Auto" included) as a device.
    static MicChoice fromStored(std::string_view stored);
    std::string stored() const;

    bool operator==(const MicChoice&) const = default;
};

// The screen-recording permission as the controller last saw it.
enum class ScreenAccess : std::uint8_t { unknown, granted, requested };

// Why a recording cannot be set up; thrown by the capture options. `description()` is the user text.
struct SetupError {
    enum class Kind : std::uint8_t { noArea, noWindow, noCamera, noAudioSource, noDisplay, takeSourceUnchosen };
    Kind kind = Kind::noArea;
    std::string description() const;
    bool operator==(const SetupError&) const = default;
};

// A new random UUID in its standard text form (lower-case, 8-4-4-4-12).
std::string newUUID();

}  // namespace korvanto
