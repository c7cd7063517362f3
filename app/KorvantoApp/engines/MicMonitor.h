#pragma once
// The microphone level preview of the panel before a recording: meters one microphone on a recording
// stream of its own (its own sound-server connection, "Lumbrevix level preview"), so the preview never
// touches a recording's streams. Idle until started.
//
// Threads: `start`, `stop` and the destructor run on the main thread (`start` waits for the stream to
// run, a few milliseconds on a local server); `level` may be read on any thread. Buffers arrive on the
// connection's delivery thread, which only updates an atomic peak.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace korvanto {

class SoundRecording;
class SoundServer;

// What the level timer needs of a microphone meter (the seam its tests replace).
class MicMeter {
public:
    virtual ~MicMeter() = default;
    // Meters the microphone of this uid (a sound-server source name). Nothing changes when it already
    // meters that device; otherwise any running metering stops first. A device the server does not
    // have, or a server that refuses us, leaves the meter stopped (and is not tried again for the same
    // uid until `stop`).
    virtual void start(const std::string& uid) = 0;
    // Stops metering; nothing when not running.
    virtual void stop() = 0;
    // The current linear level, 0…1: the recent peak, falling by half every 0.1 s of sound.
    virtual float level() const = 0;
    virtual bool running() const = 0;
};

class MicMonitor final : public MicMeter {
public:
    MicMonitor();
    ~MicMonitor() override;
    MicMonitor(const MicMonitor&) = delete;
    MicMonitor& operator=(const MicMonitor&) = delete;

    void start(const std::string& uid) override;
    void stop() override;
    float level() const override;
    bool running() const override { return stream_ != nullptr; }
    // The uid being metered, if any.
    std::optional<std::string> device() const;

private:
    std::unique_ptr<SoundServer> server_;
    std::unique_ptr<SoundRecording> stream_;
    std::string uid_;
    std::string refusedUid_;
    std::shared_ptr<std::atomic<float>> level_ = std::make_shared<std::atomic<float>>(0.0f);
};

}  // namespace korvanto
