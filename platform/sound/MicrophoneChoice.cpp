#include "platform/sound/MicrophoneChoice.h"

namespace korvanto {

std::optional<MicrophoneChoice> chooseMicrophone(const std::vector<SoundSource>& sources,
                                                 const std::string& defaultSourceName,
                                                 const std::optional<std::string>& wanted, MonitorSources monitors) {
    auto find = [&](const std::string& name) -> const SoundSource* {
        if (name.empty()) return nullptr;
        for (const SoundSource& source : sources)
            if (source.name == name) return source.isMonitor && monitors == MonitorSources::refused ? nullptr : &source;
        return nullptr;
    };
    if (wanted)
        if (const SoundSource* named = find(*wanted)) return MicrophoneChoice{*named, true};
    if (const SoundSource* fallback = find(defaultSourceName)) return MicrophoneChoice{*fallback, false};
    return std::nullopt;
}

std::optional<MicrophoneChoice> chooseMicrophone(SoundServer& server, const std::optional<std::string>& wanted,
                                                 MonitorSources monitors) {
    const auto sources = server.sources();
    if (!sources) return std::nullopt;
    const auto info = server.serverInfo();
    return chooseMicrophone(*sources, info ? info->defaultSourceName : std::string(), wanted, monitors);
}

}  // namespace korvanto
