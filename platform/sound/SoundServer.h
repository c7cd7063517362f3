#pragma once
// The sound server: its sources and sinks, the applications playing sound, change notices, modules and
// recording streams.
//
// One `SoundServer` is one connection to the user's sound server (PulseAudio, or PipeWire through its
// PulseAudio service). Every query and command blocks its caller until the server has answered; they may
// be called from any thread except a recording's delivery thread (see `SoundRecording`), where they fail
// at once instead of deadlocking. Nothing throws.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/SampleBuffer.h"

namespace korvanto {

enum class SoundError : std::uint8_t {
    none,
    noServer,         // no sound server answered
    connectionLost,   // the connection to the server broke
    wrongThread,      // a blocking call from the delivery thread
    noSuchDevice,     // the named source, sink or stream does not exist (or went away)
    refused,          // the server refused the command (or, when connecting, this client)
    streamFailed,     // a recording stream failed to start or failed while running
};

// English text of an error, for notes and logs.
std::string_view soundErrorText(SoundError error);

// The server's properties of a device or stream ("device.bus" → "usb").
using SoundProperties = std::map<std::string, std::string>;

// How a device is connected, as far as the server's properties tell.
enum class SoundTransport : std::uint8_t {
    builtin,        // a card on the machine's own bus (PCI, platform) or a device marked internal
    usb,
    bluetooth,
    hdmi,
    displayPort,
    virtualDevice,  // monitors, null sinks, remapped, filtered and looped-back devices
    aggregate,      // a sink combining several others
    other,
};

// "builtin", "usb", "bluetooth", "hdmi", "displayport", "virtual", "aggregate", "other".
std::string_view soundTransportName(SoundTransport transport);

// What a device port is, from the server's port type or, without one, from its name.
enum class SoundPortKind : std::uint8_t { unknown, speaker, headphones, headset, hdmi, displayPort, other };

struct SoundPort {
    std::string name;
    std::string description;
    SoundPortKind kind = SoundPortKind::unknown;
    bool operator==(const SoundPort&) const = default;
};

// A source: a microphone, a line input, or the monitor of a sink.
struct SoundSource {
    std::uint32_t index = 0;
    std::string name;          // unique id on the server
    std::string description;   // the name shown to people; may be empty
    int channels = 0;
    std::string driver;        // the module that made it ("module-null-sink.c")
    bool isMonitor = false;    // the monitor of a sink
    std::string monitorOfSink; // the sink's name when `isMonitor`
    std::vector<SoundPort> ports;
    std::string activePort;    // name of the active port; empty when it has none
    SoundProperties properties;
    SoundTransport transport = SoundTransport::other;
    bool operator==(const SoundSource&) const = default;
};

// A sink: an output device, or a virtual one.
struct SoundSink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    int channels = 0;
    std::string driver;
    std::string monitorSource;  // the name of its monitor source
    std::uint32_t ownerModule = 0xFFFFFFFFu;
    std::vector<SoundPort> ports;
    std::string activePort;
    SoundProperties properties;
    SoundTransport transport = SoundTransport::other;
    bool operator==(const SoundSink&) const = default;

    // Kind of the active port; `unknown` without one.
    SoundPortKind activePortKind() const;
};

// One stream of an application playing sound (a sink input).
struct SoundApp {
    std::uint32_t index = 0;         // the stream's index on the server
    std::uint32_t sink = 0;          // index of the sink it plays on
    std::uint32_t client = 0xFFFFFFFFu;  // the client that made it; none for streams of modules
    std::string appId;               // by the rule of `soundAppId`
    std::string name;                // "application.name", else the stream's name
    std::int32_t pid = 0;            // "application.process.id"; 0 when unknown
    std::string binary;              // "application.process.binary"
    bool corked = false;             // paused by its application: it plays nothing now
    SoundProperties properties;
    bool operator==(const SoundApp&) const = default;
};

struct SoundModule {
    std::uint32_t index = 0;
    std::string name;       // "module-null-sink"
    std::string argument;
    bool operator==(const SoundModule&) const = default;
};

struct SoundServerInfo {
    std::string serverName;
    std::string serverVersion;
    std::string defaultSinkName;
    std::string defaultSourceName;
    bool operator==(const SoundServerInfo&) const = default;
};

// What changed on the server. Notices carry no details: the watcher asks again.
enum class SoundFacility : std::uint8_t { server, sink, source, app, module, other };
enum class SoundChange : std::uint8_t { added, changed, removed };
struct SoundEvent {
    SoundFacility facility = SoundFacility::other;
    SoundChange change = SoundChange::changed;
    std::uint32_t index = 0;
    bool operator==(const SoundEvent&) const = default;
};

// The one application id rule of this system: "application.id", else the Flatpak id
// ("application.flatpak.id", "pipewire.access.portal.app_id"), else "application.process.binary";
// empty when none is set.
std::string soundAppId(const SoundProperties& properties);

// Whether an application id is one of the wanted ones: equal to a wanted id, or beginning with it followed
// by "." (helper processes of an application count as the application). Empty ids never match.
bool appIdMatches(std::string_view appId, const std::vector<std::string>& wanted);

// The value of `key` in a module's argument ("sink_name=a slaves=b,c" gives "b,c" for "slaves"), its
// quotes removed; nothing when the argument has no such key.
std::optional<std::string> moduleArgument(std::string_view argument, std::string_view key);

// The sinks whose sound the user hears, by index: the default sink, every output device, and a virtual
// sink whose sound reaches one of those: a filter or remapped sink over it ("master", "sink_master"), a
// combined sink over it (its "slaves", or every device without them) or a sink whose monitor a loopback
// plays into it. A virtual sink nothing takes to an output (one that feeds a virtual microphone) is not
// heard.
std::set<std::uint32_t> heardSinks(const std::vector<SoundSink>& sinks, const std::vector<SoundModule>& modules,
                                   std::string_view defaultSink);

// Transport of a source or sink from what the server says of it. `activePort` counts for HDMI and
// DisplayPort outputs.
SoundTransport classifySoundTransport(const SoundProperties& properties, std::string_view driver, bool isMonitor,
                                      SoundPortKind activePort = SoundPortKind::unknown);

// Kind of a port from the server's port type number (0 when the server gives none) and its name.
SoundPortKind classifySoundPort(int serverPortType, std::string_view portName);

// A watch registration: notices stop when it is destroyed. Destroying it from another thread waits for a
// notice being delivered to end; from inside a notice it only prevents the next ones.
class SoundWatch {
public:
    virtual ~SoundWatch() = default;
};

// A running recording stream. Buffers go to the request's `onBuffer` on the connection's delivery
// thread: keep that callback short and never call the `SoundServer` from it.
class SoundRecording {
public:
    virtual ~SoundRecording() = default;  // stops
    // Stops the stream. After it returns no callback of the request runs again. Safe to call more than
    // once and from the delivery thread itself.
    virtual void stop() = 0;
    // Frames handed to `onBuffer` so far.
    virtual std::int64_t framesDelivered() const = 0;
};

struct RecordRequest {
    std::string source;        // a source's name; a sink's monitor is "<sink>.monitor"
    // Records one application stream alone (the server's per-stream monitor) instead of a whole source:
    // the stream's index; `source` may then stay empty (the monitor of the sink it plays on). The
    // recording ends with `noSuchDevice` when the stream ends or moves to another sink.
    std::optional<std::uint32_t> appStream;
    int channels = 2;          // 1 or 2; the server mixes or spreads the device's channels
    std::string streamName = "Lumbrevix recording";
    // About how much audio one buffer holds; the server may give more or less.
    std::chrono::milliseconds fragment{20};
    // Interleaved 32-bit float at 48 kHz, stamped on the host clock at the instant its first frame was
    // captured (the stream's latency taken off). Called on the delivery thread.
    std::function<void(const SampleBuffer&)> onBuffer;
    // The source went away or the stream failed: no buffer follows. Called once, on the delivery thread.
    std::function<void(SoundError, const std::string&)> onError;
};

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // Connects to the user's sound server (the environment's PULSE_SERVER or the default one). nullptr
    // with `error` set when none answers.
    static std::unique_ptr<SoundServer> connect(const std::string& clientName, SoundError* error = nullptr);

    virtual bool isConnected() const = 0;
    virtual std::optional<SoundServerInfo> serverInfo() = 0;
    virtual std::optional<std::vector<SoundSource>> sources() = 0;
    virtual std::optional<std::vector<SoundSink>> sinks() = 0;
    // The default sink; nullopt when there is none or the query fails.
    virtual std::optional<SoundSink> defaultSink() = 0;
    // Every application stream playing on any sink.
    virtual std::optional<std::vector<SoundApp>> playingApps() = 0;
    // One application stream; nullopt when it is gone (or the query fails).
    virtual std::optional<SoundApp> playingApp(std::uint32_t index) {
        for (SoundApp& app : playingApps().value_or(std::vector<SoundApp>{}))
            if (app.index == index) return std::move(app);
        return std::nullopt;
    }
    virtual std::optional<std::vector<SoundModule>> modules() = 0;

    // Loads a server module; its index, or nullopt when the server refuses.
    virtual std::optional<std::uint32_t> loadModule(const std::string& name, const std::string& argument) = 0;
    virtual SoundError unloadModule(std::uint32_t index) = 0;
    // Moves an application stream to the named sink.
    virtual SoundError moveApp(std::uint32_t appIndex, const std::string& sinkName) = 0;
    virtual SoundError setDefaultSink(const std::string& sinkName) = 0;
    // Suspends or resumes a sink. Resuming a virtual sink also restarts its clock, so that it renders in
    // the block size its listeners ask for now rather than the one it had when idle.
    virtual SoundError suspendSink(const std::string& sinkName, bool suspend) = 0;

    // Calls `onEvent` for every change on the server, in order, on the connection's notice thread (one
    // thread per connection, never the delivery thread: the SoundServer may be called from it, but not
    // destroyed). When the connection breaks (the server ended or restarted) the last event is one
    // `{server, removed}`; nothing follows it, and a new connection is needed.
    virtual std::unique_ptr<SoundWatch> watch(std::function<void(const SoundEvent&)> onEvent) = 0;

    // Starts recording and waits until the stream runs. nullptr with `error` set when it cannot start.
    virtual std::unique_ptr<SoundRecording> record(RecordRequest request, SoundError* error = nullptr) = 0;
};

}  // namespace korvanto
