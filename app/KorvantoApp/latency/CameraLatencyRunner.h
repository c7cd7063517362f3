#pragma once
// Runs one camera-latency measurement at a time for the settings window: by screen flashes (every screen
// black, flashing white six times, the camera watching the user's face) or by claps (cues count down, the
// user claps three times in front of the camera, the microphone hears them). It opens the camera and the
// microphone, shows its windows through `LatencyWindows`, cancels on Escape (grabbed globally while it
// runs: its windows take no focus), hands the samples to the estimators, stores a result and publishes
// its progress as `phase`.
//
// Main thread only; a measurement is a task on the main executor whose sleeps go through its clock. The
// task holds the runner, so a measurement ends cleanly when the settings window closes during it.

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/latency/CameraLatency.h"
#include "app/KorvantoApp/latency/CameraLatencyStore.h"
#include "app/KorvantoApp/latency/LatencyFrameProbe.h"
#include "platform/camera/CameraStream.h"
#include "platform/exec/Task.h"
#include "platform/media/LevelEnvelope.h"

namespace korvanto {

class HotKeyCenter;
class SampleBuffer;
class SoundRecording;
class SoundServer;

// The runner's windows, drawn by the user interface. Main thread.
class LatencyWindows {
public:
    virtual ~LatencyWindows() = default;
    // One black window over each whole screen, above everything, with `hint` near its bottom.
    virtual void openFlash(const std::string& hint) = 0;
    // Paints every flash window white or black and returns the host-clock seconds right after the
    // display has the new colour: the flash moment.
    virtual double paint(bool white) = 0;
    // One cue window per screen (made on the first call), showing a big and a small text.
    virtual void showCue(const std::string& big, const std::string& small) = 0;
    // Closes every window.
    virtual void closeAll() = 0;
};

// The microphone's side of a clap measurement: the level envelope (10 ms hops at 48 kHz) and the host
// time of the first sample. Filled on the sound server's delivery thread, read on the main thread.
class LatencyMicProbe {
public:
    void add(const SampleBuffer& buffer);
    // The envelope with its last partial hop closed, and the first sample's time (none: no sound came).
    std::pair<LevelEnvelope, std::optional<double>> take();

private:
    std::mutex mutex_;
    std::optional<double> t0_;
    LevelEnvelope env_{0.01, 48000};
};

// A started microphone recording, or why there is none.
struct MicrophoneOpen {
    std::unique_ptr<SoundRecording> stream;  // stops when destroyed
    bool denied = false;                     // the sound server refused this client the input
};
using MicrophoneBuffers = std::function<void(const SampleBuffer&)>;

// The microphone by its source name on the user's sound server, else the server's default input; never
// the monitor of a sink (nothing opens when both are monitors).
MicrophoneOpen openServerMicrophone(const std::optional<std::string>& micUID, MicrophoneBuffers onBuffer);

class CameraLatencyRunner : public QObject, public std::enable_shared_from_this<CameraLatencyRunner> {
    Q_OBJECT
public:
    struct Phase {
        enum class Kind { running, done, failed, idle };
        Kind kind = Kind::idle;
        std::string text;
        bool operator==(const Phase&) const = default;
    };

    struct Facilities {
        std::function<CameraOpenResult(const std::string& uid)> openCamera;
        // Starts recording the microphone (mono, 48 kHz) into `onBuffer`, called on another thread.
        std::function<MicrophoneOpen(const std::optional<std::string>& micUID, MicrophoneBuffers onBuffer)>
            openMicrophone;
        std::shared_ptr<LatencyWindows> windows;
        HotKeyCenter* hotkeys = nullptr;  // none: no Escape grab (tests without a desktop)
        DefaultsStore* defaults = nullptr;
        std::filesystem::path logsFolder;
        std::function<double()> random01;  // uniform in 0…1; default: the system's random source
    };

    static constexpr const char* diagnosticsFileName = "latency-clap-last.json";

    // Seconds on the clock every time of a measurement is read from: the main executor's (the host
    // clock in the program, a fake one in tests).
    static double hostNow();

    static std::shared_ptr<CameraLatencyRunner> make(Facilities facilities);
    ~CameraLatencyRunner() override;

    const Phase& phase() const { return phase_; }
    bool isRunning() const { return phase_.kind == Phase::Kind::running; }

    void runFlash(const std::string& cameraUID);
    // The microphone by its source name; none or unknown: the default input.
    void runClap(const std::string& cameraUID, const std::optional<std::string>& micUID);
    // Stops whatever runs (or nothing) and fails with "Mõõtmine katkestati.".
    void cancel();

    // The samples of the last measurement, kept until the next camera start.
    const std::vector<FrameSample>& luma() const { return luma_; }
    const std::vector<FrameSample>& motion() const { return motion_; }

    // The text of a successful measurement.
    static std::string resultText(const LatencyEstimate& estimate);
    // Writes the clap diagnostics; failures are silent.
    static void writeClapDiagnostics(const std::filesystem::path& file, double t0, const std::vector<float>& db,
                                     const std::vector<FrameSample>& motion);

Q_SIGNALS:
    void phaseChanged();

private:
    explicit CameraLatencyRunner(Facilities facilities);
    void setPhase(Phase::Kind kind, std::string text);
    std::optional<std::string> startCamera(const std::string& uid);
    void grabEscape();
    void teardown();
    void onFrame(int generation, LatencyFrameProbe::Measure measure);
    // Ends the phase of a finished measurement: stores and reports an estimate, or reports the failure.
    void conclude(const LatencyResult& result, CameraLatencyStore::Method method, const std::string& uid);

    static Task<void> flashProcedure(std::shared_ptr<CameraLatencyRunner> self, std::string uid);
    static Task<void> clapProcedure(std::shared_ptr<CameraLatencyRunner> self, std::string uid,
                                    std::shared_ptr<LatencyMicProbe> mic);
    void start(Task<void> task);

    Facilities f_;
    Phase phase_;
    std::shared_ptr<CameraStream> camera_;
    int consumer_ = 0;
    std::unique_ptr<SoundRecording> micStream_;
    std::shared_ptr<int> taskToken_;  // the running task lives while this does
    int generation_ = 0;              // camera starts so far; frames of older starts are dropped
    std::vector<FrameSample> luma_;
    std::vector<FrameSample> motion_;
    bool escapeGrabbed_ = false;
};

}  // namespace korvanto
