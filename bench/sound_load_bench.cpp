// sound_load_bench: the capture engine records the display and the computer's sound (every application
// but this process, as the recorder helper records it) while two application streams play a continuous
// tone each (500 Hz and 1000 Hz) and the machine is overloaded: every core busy plus twice as many more
// busy loops as it has cores. Beside it, `parec` records the same sink's monitor. Afterwards both are
// cut into 20 ms windows (the first and last second left out); a window misses tone when either tone is
// below a quarter of its level there (our system track is read back from the part file with ffmpeg);
// windows where a tone is half again as loud as played (a stream laid over itself) are counted too.
//
//   sound_load_bench [--seconds S] (300)
//
// Run it under scripts/with-test-services.sh (a private X display and sound server). It prints the
// manifest's sound notes (late samples dropped, silence written, sound lost) and, as its last line,
// tone_seconds_lost=<ours> parec_seconds_lost=<theirs>.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/capture/CaptureEngine.h"
#include "core/session/Manifest.h"
#include "platform/sound/SoundServer.h"

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr int kWindow = kRate / 50;  // 20 ms: 10 and 20 whole periods of the two tones
constexpr double kAmplitude = 0.25;
constexpr double kTones[] = {500, 1000};

// A 48 kHz stereo 16-bit WAV of one sine.
void writeTone(const fs::path& file, double hertz, double seconds) {
    const std::int64_t frames = std::int64_t(seconds * kRate);
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(std::uint32_t(36 + frames * 4));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(std::uint32_t(frames * 4));
    std::vector<std::int16_t> block;
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto v = std::int16_t(std::lround(kAmplitude * 32767 * std::sin(2 * M_PI * hertz * double(i) / kRate)));
        block.push_back(v);
        block.push_back(v);
        if (block.size() >= 65536 || i + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
            block.clear();
        }
    }
}

// A program started with its standard output written to `file`; -1 when it cannot start.
pid_t startWritingTo(const std::vector<std::string>& argv, const fs::path& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(fd, 1) < 0) _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fd);
    return pid;
}

std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// The amplitude of `hertz` in a window (one Goertzel bin).
double amplitudeOf(const float* x, int n, double hertz) {
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) sum += double(x[i]) * std::polar(1.0, -2 * M_PI * hertz * i / kRate);
    return 2 * std::abs(sum) / n;
}

// Seconds of mono sound (1 s left out at both ends) where either tone is below a quarter of its level.
double secondsMissing(const std::vector<float>& mono) {
    double missing = 0;
    for (std::size_t at = kRate; at + kWindow + kRate <= mono.size(); at += kWindow) {
        bool whole = true;
        for (double hertz : kTones) whole = whole && amplitudeOf(&mono[at], kWindow, hertz) >= kAmplitude / 4;
        if (!whole) missing += double(kWindow) / kRate;
    }
    return missing;
}

// Seconds of mono sound (1 s left out at both ends) where a tone is half again as loud as it was played:
// a stream laid over itself.
double secondsDoubled(const std::vector<float>& mono) {
    double doubled = 0;
    for (std::size_t at = kRate; at + kWindow + kRate <= mono.size(); at += kWindow) {
        bool louder = false;
        for (double hertz : kTones) louder = louder || amplitudeOf(&mono[at], kWindow, hertz) >= kAmplitude * 1.5;
        if (louder) doubled += double(kWindow) / kRate;
    }
    return doubled;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "sound_load_bench: needs DISPLAY (run under scripts/with-test-services.sh)\n");
        return 1;
    }
    auto server = SoundServer::connect("sound_load_bench");
    const auto info = server ? server->serverInfo() : std::nullopt;
    if (!info) {
        std::fprintf(stderr, "sound_load_bench: no sound server\n");
        return 1;
    }
    const fs::path temp = fs::temp_directory_path() / ("sound_load_bench-" + std::to_string(getpid()));
    fs::create_directories(temp);
    std::vector<pid_t> players;
    for (double hertz : kTones) {
        const fs::path wav = temp / ("tone-" + std::to_string(int(hertz)) + ".wav");
        writeTone(wav, hertz, seconds + 30);
        players.push_back(startProgram({"paplay", "--latency-msec=100", "--client-name=Tone " + std::to_string(int(hertz)),
                                        wav.string()}));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<pid_t> loops;
    for (unsigned i = 0; i < 3 * cores; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile std::uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        loops.push_back(pid);
    }
    std::printf("%u cores, %u busy loops, %.0f s, sink %s\n", cores, 3 * cores, seconds, info->defaultSinkName.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const fs::path plainRaw = temp / "parec.raw";
    const pid_t parec = startWritingTo({"parec", "-d", info->defaultSinkName + ".monitor", "--format=float32le",
                                        "--rate=48000", "--channels=1", "--latency-msec=20"},
                                       plainRaw);
    const fs::path dir = temp / "session";
    CaptureOptions options;
    options.systemAudio = true;
    options.excludeAudioOfPID = getpid();
    CaptureEngine engine;
    const bool failed = engine.start(dir, options).has_value();
    if (!failed) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        engine.stop(std::nullopt, false);
    }
    kill(parec, SIGINT);
    waitpid(parec, nullptr, 0);
    for (pid_t pid : loops) stopChild(pid);
    for (pid_t pid : players) stopChild(pid);
    if (failed) {
        std::fprintf(stderr, "sound_load_bench: the recording did not start\n");
        return 1;
    }

    const fs::path oursRaw = temp / "ours.raw";
    const Ran decoded = runProgram({"ffmpeg", "-v", "error", "-y", "-i", (dir / "part-0001.mov").string(), "-map", "0:a:0",
                                    "-ac", "1", "-ar", "48000", "-f", "f32le", oursRaw.string()});
    if (decoded.exitCode != 0) {
        std::fprintf(stderr, "sound_load_bench: the system track cannot be read: %s\n", decoded.errors.c_str());
        return 1;
    }
    const std::vector<float> ours = readFloats(oursRaw), plain = readFloats(plainRaw);
    std::int64_t lateDropped = -1;
    if (auto manifest = Manifest::load(dir))
        for (const auto& note : manifest->notes) {
            if (note.find("app streams summary") != std::string::npos || note.find("system audio:") == 0)
                std::printf("note: %s\n", note.c_str());
            if (auto at = note.find("late frames dropped "); at != std::string::npos && note.starts_with("at stop: "))
                lateDropped = std::atoll(note.c_str() + at + std::strlen("late frames dropped "));
        }
    const double oursLost = secondsMissing(ours), plainLost = secondsMissing(plain);
    std::printf("ours: %.1f s of sound, %.2f s of tone missing, %.2f s louder than played; parec: %.1f s, %.2f s "
                "missing, %.2f s louder; late samples dropped %lld\n",
                double(ours.size()) / kRate, oursLost, secondsDoubled(ours), double(plain.size()) / kRate, plainLost,
                secondsDoubled(plain), static_cast<long long>(lateDropped));
    fs::remove_all(temp);
    std::printf("tone_seconds_lost=%.2f parec_seconds_lost=%.2f\n", oursLost, plainLost);
    return 0;
}
