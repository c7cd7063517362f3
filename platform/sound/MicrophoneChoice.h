#pragma once
// Which source is recorded as "the microphone": the one the user named while the server lists it, else
// the server's default input. Whether the monitor of a sink (what an output plays) may stand in for a
// microphone is the caller's rule: a copy of the screen recording's microphone follows that choice even
// onto a monitor, while a measurement that must hear the room refuses monitors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/SoundServer.h"

namespace korvanto {

enum class MonitorSources : std::uint8_t { allowed, refused };

struct MicrophoneChoice {
    SoundSource source;
    bool named = false;  // the named source; false: the default input
};

// The source named `wanted` when `sources` lists it, else the one named `defaultSourceName`; with
// `refused`, a monitor is passed over in both places. None when neither fits. An empty `wanted` names
// nothing.
std::optional<MicrophoneChoice> chooseMicrophone(const std::vector<SoundSource>& sources,
                                                 const std::string& defaultSourceName,
                                                 const std::optional<std::string>& wanted, MonitorSources monitors);

// The same over the server's sources and default input; none when the server does not list its sources.
std::optional<MicrophoneChoice> chooseMicrophone(SoundServer& server, const std::optional<std::string>& wanted,
                                                 MonitorSources monitors);

}  // namespace korvanto
