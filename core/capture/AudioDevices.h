#pragma once
// Microphones ranked for the user and for the automatic choice, and where the sound goes out.
//
// `AudioDevices` scores every source that has input channels by how it is connected and what its name
// and role say, explains each score in short Estonian reasons, and sorts the list; the automatic choice
// walks that list and, when asked to, listens to each plausible microphone for 0.6 s to skip ones that
// deliver nothing. It also classifies the default output (headphones, speakers or unknown), and
// `DefaultOutputWatch` tells its owner when the default output changes.
//
// The pure rules (`rankMicrophones`, `autoPickFrom`, `classifyOutput`, `outputOf`) take plain values;
// the operations on a `SoundServer` block while the server answers (a probe for its listening time):
// call them away from the user-interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/JsonText.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {

struct MicCandidate {
    std::string uid;        // the source's name on the sound server
    std::string name;       // its description; the uid when it has none
    std::string transport;  // "bluetooth", "builtin", "aggregate", "usb", "virtual" or "other"
    bool isDefaultInput = false;
    std::int64_t score = 0;            // only candidates above 0 may be chosen automatically
    std::vector<std::string> reasons;  // Estonian, in the order they were added
    std::optional<double> probedPeakDB;
    bool operator==(const MicCandidate&) const = default;
};

Json toJson(const MicCandidate& candidate);
// nullopt when a required key is missing or of the wrong type.
std::optional<MicCandidate> micCandidateFromJson(const Json& json);

enum class OutputKind : std::uint8_t { headphones, speakers, unknown };
// "headphones", "speakers", "unknown".
std::string_view outputKindName(OutputKind kind);

// What the active port of an output says it is (the "data source" of the output).
enum class OutputDataSource : std::uint8_t { internalSpeaker, headphones, other };

struct DefaultOutput {
    std::optional<std::string> name;
    OutputKind kind = OutputKind::unknown;
    bool operator==(const DefaultOutput&) const = default;
};

struct AutoPick {
    std::optional<MicCandidate> choice;
    std::vector<MicCandidate> all;
};

namespace AudioDevices {

inline constexpr double kProbeSeconds = 0.6;

// The candidate name of a transport.
std::string transportName(SoundTransport transport);

// Scores and sorts the sources that have input channels. `defaultOutput` is the default sink, when
// there is one.
std::vector<MicCandidate> rankMicrophones(const std::vector<SoundSource>& sources, const std::string& defaultSourceName,
                                          const std::optional<SoundSink>& defaultOutput);

// The automatic choice over a ranked list; `probe` listens to one candidate (by uid) and answers its
// peak in dB, or nothing when it could not be opened or delivered nothing. Without `probe` nothing is
// probed.
AutoPick autoPickFrom(std::vector<MicCandidate> all, const std::function<std::optional<double>(const std::string&)>& probe);

// The sources of the server ranked; empty when the server cannot be asked.
std::vector<MicCandidate> rankedMicrophones(SoundServer& server);
// Records the source for `seconds` (mono, as the server mixes it) and answers 20·log10 of the peak,
// -120 for pure zeros, nothing when it cannot be opened or delivers no buffer. Blocks for `seconds`.
std::optional<double> probe(SoundServer& server, const std::string& uid, double seconds);
AutoPick autoPick(SoundServer& server, bool withProbe);

// Headphone words first, then the data source of a built-in output, then speaker words and the
// transports that always mean speakers (HDMI, DisplayPort).
OutputKind classifyOutput(SoundTransport transport, std::optional<OutputDataSource> dataSource,
                          const std::optional<std::string>& name);
// The data source of a sink from its active port; nothing without an active port.
std::optional<OutputDataSource> dataSourceOf(const SoundSink& sink);
// Name (the description) and kind of a sink; (nothing, unknown) without one.
DefaultOutput outputOf(const std::optional<SoundSink>& sink);
DefaultOutput defaultOutput(SoundServer& server);
// The default output's name; nothing when there is none or its name is empty.
std::optional<std::string> defaultOutputName(SoundServer& server);

}  // namespace AudioDevices

// Calls `onChange` once for every change of the default output: another default sink, or another active
// port of the same sink (plugging in headphones usually switches the port, not the sink), and `onLost`
// once when the server's connection breaks (the watch is over then). Calls come on the sound server's
// notice thread; none comes after the watch is destroyed. The server must outlive the watch.
class DefaultOutputWatch {
public:
    DefaultOutputWatch(SoundServer& server, std::function<void()> onChange, std::function<void()> onLost = {});
    ~DefaultOutputWatch();
    DefaultOutputWatch(const DefaultOutputWatch&) = delete;
    DefaultOutputWatch& operator=(const DefaultOutputWatch&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<SoundWatch> watch_;
};

}  // namespace korvanto
