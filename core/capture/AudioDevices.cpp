#include "core/capture/AudioDevices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/media/SampleBuffer.h"

namespace korvanto {
namespace {

constexpr const char* kReasonUsb = "USB-mikrofon või -peakomplekt";
constexpr const char* kReasonBuiltin = "sisseehitatud mikrofon";
constexpr const char* kReasonBluetooth = "Bluetooth-mikrofon";
constexpr const char* kReasonVirtual = "virtuaalne seade, automaatselt ei valita";
constexpr const char* kReasonOther = "muu sisend";
constexpr const char* kReasonVirtualByName = "virtuaalne seade (nime järgi), automaatselt ei valita";
constexpr const char* kReasonDefault = "süsteemi vaikesisend";
constexpr const char* kReasonBluetoothOutput =
    "sama Bluetooth-seade on ka väljund: mikrofoni kasutamine viib heli kõnekvaliteedile";
constexpr const char* kReasonSilent = "täielik vaikus (vaigistatud või katki)";
constexpr const char* kReasonNotOpened = "ei avanenud";

constexpr const char* kVirtualWords[] = {"zoom", "teams", "blackhole", "loopback", "soundflower", "krisp", "virtual"};
constexpr const char* kHeadphoneWords[] = {"airpods", "headphone", "headset",     "earphone", "earbud", "buds",
                                           "kõrvaklapid", "beats", "wh-1000", "quietcomfort", "earpods"};
constexpr const char* kSpeakerWords[] = {"speaker", "kõlar", "soundbar", "homepod", "boom", "jbl", "sonos"};

// Lower case of UTF-8 text for word matching: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic
// capitals (device names with "Õ", "Ä", "Š" must match their lower-case words). Bytes that are not
// valid UTF-8 pass unchanged.
std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0 >= 'A' && b0 <= 'Z' ? b0 + 32 : b0));
            ++i;
            continue;
        }
        // Two-byte sequences cover every capital handled here.
        if ((b0 & 0xE0) == 0xC0 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            char32_t c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
                (c >= 0x410 && c <= 0x42F)) {
                c += 0x20;
            } else if (c >= 0x400 && c <= 0x40F) {
                c += 0x50;
            } else if (c == 0x178) {
                c = 0xFF;
            } else if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
                c |= 1u;
            } else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
                if (c & 1u) c += 1;
            }
            put(c);
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(b0));
        ++i;
    }
    return out;
}

template <std::size_t N>
bool containsAny(const std::string& lowerName, const char* const (&words)[N]) {
    for (const char* w : words)
        if (lowerName.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

Json toJson(const MicCandidate& c) {
    Json j = {{"uid", c.uid},           {"name", c.name},   {"transport", c.transport},
              {"isDefaultInput", c.isDefaultInput}, {"score", c.score}, {"reasons", c.reasons}};
    if (c.probedPeakDB && std::isfinite(*c.probedPeakDB)) j["probedPeakDB"] = *c.probedPeakDB;
    return j;
}

std::optional<MicCandidate> micCandidateFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    MicCandidate c;
    auto uid = jsonString(json, "uid");
    auto name = jsonString(json, "name");
    auto transport = jsonString(json, "transport");
    auto isDefault = jsonBool(json, "isDefaultInput");
    auto score = jsonInt64(json, "score");
    const Json* reasons = jsonMember(json, "reasons");
    if (!uid || !name || !transport || !isDefault || !score || !reasons || !reasons->is_array()) return std::nullopt;
    c.uid = *uid;
    c.name = *name;
    c.transport = *transport;
    c.isDefaultInput = *isDefault;
    c.score = *score;
    for (const Json& r : *reasons) {
        if (!r.is_string()) return std::nullopt;
        c.reasons.push_back(r.get<std::string>());
    }
    if (const Json* peak = jsonMember(json, "probedPeakDB")) {
        if (!peak->is_number()) return std::nullopt;
        c.probedPeakDB = peak->get<double>();
    }
    return c;
}

std::string_view outputKindName(OutputKind kind) {
    switch (kind) {
        case OutputKind::headphones: return "headphones";
        case OutputKind::speakers: return "speakers";
        case OutputKind::unknown: return "unknown";
    }
    return "unknown";
}

namespace AudioDevices {

std::string transportName(SoundTransport transport) {
    switch (transport) {
        case SoundTransport::bluetooth: return "bluetooth";
        case SoundTransport::builtin: return "builtin";
        case SoundTransport::aggregate: return "aggregate";
        case SoundTransport::usb: return "usb";
        case SoundTransport::virtualDevice: return "virtual";
        default: return "other";
    }
}

std::vector<MicCandidate> rankMicrophones(const std::vector<SoundSource>& sources, const std::string& defaultSourceName,
                                          const std::optional<SoundSink>& defaultOutput) {
    const std::string outputTransport = defaultOutput ? transportName(defaultOutput->transport) : "other";
    const std::string outputName = defaultOutput ? defaultOutput->description : std::string();
    std::vector<MicCandidate> out;
    for (const SoundSource& source : sources) {
        if (source.channels < 1 || source.name.empty()) continue;
        MicCandidate c;
        c.uid = source.name;
        c.name = source.description.empty() ? source.name : source.description;
        c.transport = transportName(source.transport);
        c.isDefaultInput = !defaultSourceName.empty() && source.name == defaultSourceName;
        bool virtualByTransport = false;
        if (c.transport == "usb") {
            c.score = 50;
            c.reasons = {kReasonUsb};
        } else if (c.transport == "builtin") {
            c.score = 40;
            c.reasons = {kReasonBuiltin};
        } else if (c.transport == "bluetooth") {
            c.score = 30;
            c.reasons = {kReasonBluetooth};
        } else if (c.transport == "virtual" || c.transport == "aggregate") {
            c.score = -100;
            c.reasons = {kReasonVirtual};
            virtualByTransport = true;
        } else {
            c.score = 25;
            c.reasons = {kReasonOther};
        }
        if (containsAny(lowercased(c.name), kVirtualWords)) {
            if (!virtualByTransport) {
                c.reasons = {kReasonVirtualByName};
                c.score = -100;
            }
        } else if (c.isDefaultInput && !virtualByTransport) {
            c.score += 15;
            c.reasons.push_back(kReasonDefault);
        }
        if (c.transport == "bluetooth" && outputTransport == "bluetooth" && c.name == outputName) {
            c.score -= 20;
            c.reasons.push_back(kReasonBluetoothOutput);
        }
        out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), [](const MicCandidate& a, const MicCandidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.name < b.name;
    });
    return out;
}

AutoPick autoPickFrom(std::vector<MicCandidate> all,
                      const std::function<std::optional<double>(const std::string&)>& probeOne) {
    AutoPick result;
    if (!probeOne) {
        for (const MicCandidate& c : all) {
            if (c.score > 0) {
                result.choice = c;
                break;
            }
        }
        result.all = std::move(all);
        return result;
    }
    for (MicCandidate& c : all) {
        if (c.score <= 0) continue;
        if (c.transport == "bluetooth") {
            result.choice = c;
            break;
        }
        c.probedPeakDB = probeOne(c.uid);
        if (c.probedPeakDB && *c.probedPeakDB > -90) {
            c.reasons.push_back(formatC("annab signaali (tipp %.0f dB)", *c.probedPeakDB));
            result.choice = c;
            break;
        }
        c.score -= 60;
        c.reasons.push_back(c.probedPeakDB ? kReasonSilent : kReasonNotOpened);
    }
    if (!result.choice) {
        const MicCandidate* best = nullptr;
        for (const MicCandidate& c : all) {
            if (c.score > 0 && (!best || c.score > best->score)) best = &c;
        }
        if (best) result.choice = *best;
    }
    result.all = std::move(all);
    return result;
}

std::vector<MicCandidate> rankedMicrophones(SoundServer& server) {
    auto sources = server.sources();
    if (!sources) return {};
    auto info = server.serverInfo();
    return rankMicrophones(*sources, info ? info->defaultSourceName : std::string(), server.defaultSink());
}

std::optional<double> probe(SoundServer& server, const std::string& uid, double seconds) {
    struct Tap {
        std::mutex mutex;
        float peak = 0;
        std::int64_t buffers = 0;
    };
    auto tap = std::make_shared<Tap>();
    RecordRequest request;
    request.source = uid;
    request.channels = 1;
    request.streamName = "Lumbrevix microphone probe";
    request.onBuffer = [tap](const SampleBuffer& buffer) {
        const AudioData* audio = buffer.audioData();
        if (!audio || audio->buffers.empty() || !audio->format.isFloat || audio->format.bitsPerChannel != 32) return;
        const auto* samples = reinterpret_cast<const float*>(audio->buffers[0].data());
        const std::size_t count = audio->buffers[0].size() / sizeof(float);
        float peak = 0;
        for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
        std::lock_guard<std::mutex> lock(tap->mutex);
        tap->peak = std::max(tap->peak, peak);
        ++tap->buffers;
    };
    auto recording = server.record(std::move(request));
    if (!recording) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(seconds, 0.0)));
    recording->stop();
    std::lock_guard<std::mutex> lock(tap->mutex);
    if (tap->buffers == 0) return std::nullopt;
    if (tap->peak > 0) return 20.0 * std::log10(static_cast<double>(tap->peak));
    return -120.0;
}

AutoPick autoPick(SoundServer& server, bool withProbe) {
    std::function<std::optional<double>(const std::string&)> prober;
    if (withProbe) prober = [&server](const std::string& uid) { return probe(server, uid, kProbeSeconds); };
    return autoPickFrom(rankedMicrophones(server), prober);
}

OutputKind classifyOutput(SoundTransport transport, std::optional<OutputDataSource> dataSource,
                          const std::optional<std::string>& name) {
    const std::string lower = lowercased(name ? *name : std::string());
    if (containsAny(lower, kHeadphoneWords)) return OutputKind::headphones;
    if (transport == SoundTransport::builtin) {
        if (dataSource == OutputDataSource::internalSpeaker) return OutputKind::speakers;
        if (dataSource == OutputDataSource::headphones) return OutputKind::headphones;
        return lower.find("speaker") != std::string::npos ? OutputKind::speakers : OutputKind::unknown;
    }
    if (containsAny(lower, kSpeakerWords)) return OutputKind::speakers;
    if (transport == SoundTransport::hdmi || transport == SoundTransport::displayPort) return OutputKind::speakers;
    return OutputKind::unknown;
}

std::optional<OutputDataSource> dataSourceOf(const SoundSink& sink) {
    if (sink.activePort.empty()) return std::nullopt;
    switch (sink.activePortKind()) {
        case SoundPortKind::speaker: return OutputDataSource::internalSpeaker;
        case SoundPortKind::headphones:
        case SoundPortKind::headset: return OutputDataSource::headphones;
        default: return OutputDataSource::other;
    }
}

DefaultOutput outputOf(const std::optional<SoundSink>& sink) {
    if (!sink) return {};
    return {sink->description, classifyOutput(sink->transport, dataSourceOf(*sink), sink->description)};
}

DefaultOutput defaultOutput(SoundServer& server) { return outputOf(server.defaultSink()); }

std::optional<std::string> defaultOutputName(SoundServer& server) {
    auto output = defaultOutput(server);
    if (!output.name || output.name->empty()) return std::nullopt;
    return output.name;
}

}  // namespace AudioDevices

struct DefaultOutputWatch::State {
    SoundServer& server;
    std::function<void()> onChange;
    std::function<void()> onLost;
    std::mutex mutex;
    std::string last;  // name and active port of the default sink, as last seen

    static std::string keyOf(const std::optional<SoundSink>& sink) {
        return sink ? sink->name + '\n' + sink->activePort : std::string();
    }
};

DefaultOutputWatch::DefaultOutputWatch(SoundServer& server, std::function<void()> onChange, std::function<void()> onLost)
    : state_(std::make_shared<State>(server, std::move(onChange), std::move(onLost))) {
    state_->last = State::keyOf(server.defaultSink());
    std::weak_ptr<State> weak = state_;
    watch_ = server.watch([weak](const SoundEvent& event) {
        if (event.facility != SoundFacility::server && event.facility != SoundFacility::sink) return;
        auto state = weak.lock();
        if (!state) return;
        if (event.facility == SoundFacility::server && event.change == SoundChange::removed) {
            if (state->onLost) state->onLost();
            return;
        }
        // Sink events of other sinks, and server events that did not move the default, change nothing.
        std::string now = State::keyOf(state->server.defaultSink());
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (now == state->last) return;
            state->last = now;
        }
        if (state->onChange) state->onChange();
    });
}

DefaultOutputWatch::~DefaultOutputWatch() { watch_.reset(); }

}  // namespace korvanto
