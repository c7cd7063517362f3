#pragma once
// The microphone level preview of the panel before a recording: meters one microphone on a recording
// stream of its own (its own sound-server connection, "Lumbrevix level preview"), so the preview never
// touches a recording's streams. Idle until started.
//
// Threads: `start`, `stop` and the destructor run on the main thread (`start` waits for the stream to
// run, a few milliseconds on a local server); `level` may be read on any thread. Buffers arrive on the
// connection's delivery thread, which only updates the level of the last 0.1 s.

#include <atomic>
#include <chrono>
#include <functional>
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
    // have, or a server that refuses us, leaves the meter stopped; later calls try again, at most once a
    // second for the same uid.
    virtual void start(const std::string& uid) = 0;
    // Stops metering; nothing when not running.
    virtual void stop() = 0;
    // The current linear level, 0…1, of the last 0.1 s of sound (`meterLevel`); 0 while stopped.
    virtual float level() const = 0;
    virtual bool running() const = 0;
};

// The level a meter shows for the mean power and the peak of a stretch of sound, both in dB full scale:
// 10^(d/20) with d the larger of the mean power and the peak less 6 dB; 0 when d is not finite or is
// −100 dB or lower.
float meterLevel(double averageDb, double peakDb);

class MicMonitor final : public MicMeter {
public:
    // `now` is the clock that paces the retries of a refused microphone (the host clock by default).
    explicit MicMonitor(std::function<std::chrono::nanoseconds()> now = {});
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
    std::function<std::chrono::nanoseconds()> now_;
    std::unique_ptr<SoundServer> server_;
    std::unique_ptr<SoundRecording> stream_;
    std::string uid_;
    // The last refused uid, when it was refused, and whether its refusal was logged already.
    std::string refusedUid_;
    std::chrono::nanoseconds refusedAt_{};
    std::string loggedUid_;
    std::shared_ptr<std::atomic<float>> level_ = std::make_shared<std::atomic<float>>(0.0f);
};

}  // namespace korvanto
