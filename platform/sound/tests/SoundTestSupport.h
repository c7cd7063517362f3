#pragma once
// Helpers for the sound tests: tone files, players running under chosen application names, and tone
// measurements of recorded buffers.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/SampleBuffer.h"
#include "platform/sound/SoundServer.h"
#include "testsupport/TestSupport.h"

extern char** environ;

namespace korvanto::testing {

// A WAV file of a sine tone (sox), 48 kHz stereo.
inline std::filesystem::path makeTone(const TempDir& dir, double hertz, double seconds, double amplitude = 0.5) {
    std::filesystem::path file = dir / ("tone-" + std::to_string(static_cast<int>(hertz)) + ".wav");
    runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth", std::to_string(seconds),
                "sine", std::to_string(hertz), "vol", std::to_string(amplitude)});
    return file;
}

// The playing application with this id, if the sound server lists one.
inline std::optional<SoundApp> appWithId(SoundServer& server, const std::string& id) {
    auto apps = server.playingApps();
    if (!apps) return std::nullopt;
    for (const auto& a : *apps)
        if (a.appId == id) return a;
    return std::nullopt;
}

// The name of the sink the application with this id plays on; empty when it or its sink is not listed.
inline std::string sinkOfApp(SoundServer& server, const std::string& appId) {
    auto app = appWithId(server, appId);
    auto sinks = server.sinks();
    if (!app || !sinks) return {};
    for (const auto& s : *sinks)
        if (s.index == app->sink) return s.name;
    return {};
}

// A child process started with extra environment entries; killed (SIGKILL) and reaped on destruction.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const auto& e : extraEnv) env.push_back(e);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Child() { kill(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Sends the signal and reaps the child; its exit status (-1 when it died of a signal).
    int kill(int signal) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        return wait();
    }
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// A player of a WAV file under an application name and id.
inline std::unique_ptr<Child> playAs(const std::filesystem::path& wav, const std::string& name, const std::string& id,
                                     const std::string& sink = {}) {
    // paplay names its client itself: the name goes in as its client name too. A player's default 2 s
    // buffer makes a null sink render in 2 s blocks; players of real applications ask for far less.
    std::vector<std::string> argv{"paplay", "--latency-msec=100", "--client-name=" + name};
    if (!sink.empty()) argv.push_back("--device=" + sink);
    argv.push_back(wav.string());
    return std::make_unique<Child>(argv, std::vector<std::string>{"PULSE_PROP=application.name=" + name +
                                                                  " application.id=" + id});
}

// Restarts the test sink's clock. A null sink that rendered ahead in large blocks (idle, or after
// streams came and went) hands a new listener nothing for up to 2 s; sound cards do not do that.
inline void restartTestSink(SoundServer& server, const std::string& sink = "lumbrevix_test_out") {
    server.suspendSink(sink, true);
    server.suspendSink(sink, false);
}

// Collects recorded buffers from the delivery thread.
struct Collector {
    std::mutex mutex;
    std::vector<SampleBuffer> buffers;
    void add(const SampleBuffer& b) {
        std::lock_guard<std::mutex> lock(mutex);
        buffers.push_back(b);
    }
    // Channel 0 of every buffer, in order.
    std::vector<float> firstChannel() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<float> out;
        for (const auto& b : buffers) {
            const AudioData* a = b.audioData();
            if (!a || a->buffers.empty()) continue;
            const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
            for (std::int64_t i = 0; i < a->frameCount; ++i) out.push_back(f[i * a->format.channels]);
        }
        return out;
    }
};

// Amplitude of the component at `hertz` (Goertzel), in full-scale units (a sine of amplitude A gives ~A).
inline double toneAmplitude(const std::vector<float>& samples, double hertz, double rate = 48000) {
    if (samples.empty()) return 0;
    double w = 2 * M_PI * hertz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (float x : samples) {
        double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

// The strongest amplitude at `hertz` over windows of 0.1 s: a loaded machine may leave gaps in a
// player's stream, and the tone is judged where it plays.
inline double bestToneAmplitude(const std::vector<float>& samples, double hertz, double rate = 48000) {
    const std::size_t window = static_cast<std::size_t>(rate / 10);
    double best = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window / 2) {
        std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                samples.begin() + static_cast<std::ptrdiff_t>(start + window));
        best = std::max(best, toneAmplitude(part, hertz, rate));
    }
    return best;
}

inline double peakOf(const std::vector<float>& samples) {
    double p = 0;
    for (float x : samples) p = std::max(p, static_cast<double>(std::fabs(x)));
    return p;
}

}  // namespace korvanto::testing
