#include "platform/sound/SoundServer.h"

#include <algorithm>

namespace korvanto {
namespace {

const std::string* property(const SoundProperties& properties, const char* key) {
    auto it = properties.find(key);
    if (it == properties.end() || it->second.empty()) return nullptr;
    return &it->second;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return out;
}

}  // namespace

std::string_view soundErrorText(SoundError error) {
    switch (error) {
        case SoundError::none: return "no error";
        case SoundError::noServer: return "no sound server answered";
        case SoundError::connectionLost: return "the connection to the sound server broke";
        case SoundError::wrongThread: return "a blocking sound-server call from the delivery thread";
        case SoundError::noSuchDevice: return "no such sound device or stream";
        case SoundError::refused: return "the sound server refused the command";
        case SoundError::streamFailed: return "the recording stream failed";
    }
    return "unknown sound error";
}

std::string_view soundTransportName(SoundTransport transport) {
    switch (transport) {
        case SoundTransport::builtin: return "builtin";
        case SoundTransport::usb: return "usb";
        case SoundTransport::bluetooth: return "bluetooth";
        case SoundTransport::hdmi: return "hdmi";
        case SoundTransport::displayPort: return "displayport";
        case SoundTransport::virtualDevice: return "virtual";
        case SoundTransport::aggregate: return "aggregate";
        case SoundTransport::other: return "other";
    }
    return "other";
}

std::string soundAppId(const SoundProperties& properties) {
    for (const char* key : {"application.id", "application.flatpak.id", "pipewire.access.portal.app_id",
                            "application.process.binary"}) {
        if (const std::string* value = property(properties, key)) return *value;
    }
    return {};
}

bool appIdMatches(std::string_view appId, const std::vector<std::string>& wanted) {
    if (appId.empty()) return false;
    for (const std::string& w : wanted) {
        if (w.empty()) continue;
        if (appId == w) return true;
        if (appId.size() > w.size() && appId.starts_with(w) && appId[w.size()] == '.') return true;
    }
    return false;
}

std::optional<std::string> moduleArgument(std::string_view argument, std::string_view key) {
    std::size_t i = 0;
    while (i < argument.size()) {
        while (i < argument.size() && argument[i] == ' ') ++i;
        const std::size_t nameStart = i;
        while (i < argument.size() && argument[i] != '=' && argument[i] != ' ') ++i;
        const std::string_view name = argument.substr(nameStart, i - nameStart);
        std::string value;
        if (i < argument.size() && argument[i] == '=') {
            ++i;
            if (i < argument.size() && (argument[i] == '"' || argument[i] == '\'')) {
                const char quote = argument[i++];
                while (i < argument.size() && argument[i] != quote) value += argument[i++];
                ++i;
            } else {
                while (i < argument.size() && argument[i] != ' ') value += argument[i++];
            }
        }
        if (!name.empty() && name == key) return value;
    }
    return std::nullopt;
}

std::set<std::uint32_t> heardSinks(const std::vector<SoundSink>& sinks, const std::vector<SoundModule>& modules,
                                   std::string_view defaultSink) {
    std::set<std::string> heard;
    for (const SoundSink& sink : sinks)
        if (sink.name == defaultSink ||
            (sink.transport != SoundTransport::virtualDevice && sink.transport != SoundTransport::aggregate))
            heard.insert(sink.name);
    const auto heardName = [&](const std::optional<std::string>& name) {
        return heard.contains(name && !name->empty() ? *name : std::string(defaultSink));
    };
    // Each round adds the sinks that reach a heard one; chains of virtual sinks take a round per link.
    for (bool grew = true; grew;) {
        grew = false;
        for (const SoundSink& sink : sinks) {
            if (heard.contains(sink.name)) continue;
            bool reaches = false;
            for (const SoundModule& module : modules) {
                if (module.index == sink.ownerModule) {
                    if (module.name == "module-combine-sink") {
                        const auto slaves = moduleArgument(module.argument, "slaves");
                        if (!slaves || slaves->empty()) {
                            reaches = true;
                        } else {
                            std::string_view rest = *slaves;
                            while (!rest.empty() && !reaches) {
                                const std::size_t comma = rest.find(',');
                                reaches = heard.contains(std::string(rest.substr(0, comma)));
                                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                            }
                        }
                    }
                    for (const char* key : {"master", "sink_master"})
                        if (auto master = moduleArgument(module.argument, key)) reaches = reaches || heard.contains(*master);
                }
                if (module.name == "module-loopback" &&
                    moduleArgument(module.argument, "source") == sink.monitorSource &&
                    heardName(moduleArgument(module.argument, "sink")))
                    reaches = true;
            }
            if (reaches) grew = heard.insert(sink.name).second || grew;
        }
    }
    std::set<std::uint32_t> out;
    for (const SoundSink& sink : sinks)
        if (heard.contains(sink.name)) out.insert(sink.index);
    return out;
}

SoundTransport classifySoundTransport(const SoundProperties& properties, std::string_view driver, bool isMonitor,
                                      SoundPortKind activePort) {
    const std::string driverName = lowered(driver);
    const std::string* deviceClass = property(properties, "device.class");
    const std::string* mediaClass = property(properties, "media.class");
    const std::string* nodeVirtual = property(properties, "node.virtual");
    // A sink's monitor hears what plays; it is never a microphone, whatever the sink is.
    if (isMonitor || (deviceClass && *deviceClass == "monitor")) return SoundTransport::virtualDevice;
    if (contains(driverName, "combine")) return SoundTransport::aggregate;
    if ((deviceClass && (*deviceClass == "abstract" || *deviceClass == "filter")) ||
        (nodeVirtual && *nodeVirtual == "true") || (mediaClass && contains(*mediaClass, "Virtual")))
        return SoundTransport::virtualDevice;
    for (std::string_view word : {"null-sink", "remap", "loopback", "virtual", "ladspa", "equalizer"}) {
        if (contains(driverName, word)) return SoundTransport::virtualDevice;
    }
    const std::string bus = lowered(property(properties, "device.bus") ? *property(properties, "device.bus") : "");
    const std::string api = lowered(property(properties, "device.api") ? *property(properties, "device.api") : "");
    if (bus == "bluetooth" || api.starts_with("bluez")) return SoundTransport::bluetooth;
    if (activePort == SoundPortKind::hdmi) return SoundTransport::hdmi;
    if (activePort == SoundPortKind::displayPort) return SoundTransport::displayPort;
    if (bus == "usb") return SoundTransport::usb;
    const std::string* formFactor = property(properties, "device.form_factor");
    if ((formFactor && *formFactor == "internal") || bus == "pci" || bus == "platform" || bus == "isa")
        return SoundTransport::builtin;
    return SoundTransport::other;
}

SoundPortKind classifySoundPort(int serverPortType, std::string_view portName) {
    // Port type numbers of the PulseAudio protocol (pa_device_port_type_t, protocol 34 and later).
    switch (serverPortType) {
        case 2: return SoundPortKind::speaker;
        case 3: return SoundPortKind::headphones;
        case 6: return SoundPortKind::headset;
        case 10: return SoundPortKind::hdmi;
        default: break;
    }
    const std::string name = lowered(portName);
    // DisplayPort has no port type of its own: ALSA cards name such ports after it.
    if (contains(name, "displayport")) return SoundPortKind::displayPort;
    if (contains(name, "hdmi")) return SoundPortKind::hdmi;
    if (contains(name, "headphone")) return SoundPortKind::headphones;
    if (contains(name, "headset")) return SoundPortKind::headset;
    if (contains(name, "speaker")) return SoundPortKind::speaker;
    if (serverPortType != 0 || !name.empty()) return SoundPortKind::other;
    return SoundPortKind::unknown;
}

SoundPortKind SoundSink::activePortKind() const {
    if (activePort.empty()) return SoundPortKind::unknown;
    for (const SoundPort& port : ports) {
        if (port.name == activePort) return port.kind;
    }
    return classifySoundPort(0, activePort);
}

}  // namespace korvanto
