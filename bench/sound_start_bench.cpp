// sound_start_bench: short tones started at random instants during a recording that leaves the
// program's own sound out, as the recorder helper's recordings do. Each tone's onset in the recorded
// system sound is compared with its onset in a plain recording of the output's monitor made beside it
// (what parec records), on the host clock.
//
//   sound_start_bench [--seconds S] [--tones N] [--way mix|unheard|move|poll] [--seed K]
//
// --way mix (the default) is the capture engine's own road: every other application's stream recorded
// where it plays, attached on the server's notice, mixed. "unheard" is the engine's road for chosen
// applications taken off the speakers: the tone player's streams moved onto the private sink on the
// server's notice, each recorded where it starts until then (the monitor hears only what played before
// the move; a tone moved before any of it played is counted as not on the monitor). "move" moves every
// other stream onto a private
// sink (looped back to the speakers) on the server's notice and records that sink; "poll" does the same
// once a second, as recordings did before. Run it under scripts/with-test-services.sh (a private sound
// server). Last lines: tone_onset_loss_ms_p99=<99th percentile of our onset minus the monitor's, a tone
// missing entirely counting 1000> and rerouted_streams=<streams seen on more than one sink>.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/capture/CaptureAudio.h"
#include "platform/media/MediaTime.h"
#include "platform/sound/AppSoundTap.h"
#include "platform/sound/SoundServer.h"

using namespace korvanto;

namespace {

constexpr double kToneSeconds = 0.1;
constexpr double kMissingMs = 1000;

struct Timeline {
    std::mutex mutex;
    std::vector<SampleBuffer> buffers;
    void add(const SampleBuffer& b) {
        std::lock_guard lock(mutex);
        buffers.push_back(b);
    }
    // The first instant in [from, to) where channel 0 reaches the threshold.
    std::optional<double> onset(double from, double to, float threshold = 0.05f) {
        std::lock_guard lock(mutex);
        for (const auto& b : buffers) {
            const AudioData* a = b.audioData();
            if (!a || a->buffers.empty() || !a->format.isFloat) continue;
            const double t0 = b.presentationTime().seconds();
            if (t0 + double(a->frameCount) / 48000 < from || t0 >= to) continue;
            const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
            for (std::int64_t i = 0; i < a->frameCount; ++i) {
                const double t = t0 + double(i) / 48000;
                if (t >= from && t < to && std::fabs(f[i * a->format.channels]) >= threshold) return t;
            }
        }
        return std::nullopt;
    }
};

// A 48 kHz stereo 16-bit WAV: a 1 kHz tone at half scale, then silence.
void writeTone(const std::filesystem::path& file, double tone, double quiet) {
    const int frames = int((tone + quiet) * 48000);
    std::vector<std::int16_t> samples(std::size_t(frames) * 2, 0);
    for (int i = 0; i < int(tone * 48000); ++i) {
        const auto v = std::int16_t(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        samples[std::size_t(i) * 2] = samples[std::size_t(i) * 2 + 1] = v;
    }
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = p / 100 * double(values.size() - 1);
    const std::size_t low = std::size_t(std::floor(rank)), high = std::size_t(std::ceil(rank));
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    int tones = 15;
    std::string way = "mix";
    unsigned seed = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--tones" && i + 1 < argc) tones = std::atoi(argv[++i]);
        else if (a == "--way" && i + 1 < argc) way = argv[++i];
        else if (a == "--seed" && i + 1 < argc) seed = unsigned(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: sound_start_bench [--seconds S] [--tones N] [--way mix|unheard|move|poll] [--seed K]\n");
            return 2;
        }
    }
    if (way != "mix" && way != "unheard" && way != "move" && way != "poll") {
        std::fprintf(stderr, "sound_start_bench: --way is mix, unheard, move or poll\n");
        return 2;
    }
    // Tones at least 0.4 s apart, none in the first or last second.
    if (seconds < 3 || tones < 1 || double(tones) * 0.4 > seconds - 2) {
        std::fprintf(stderr, "sound_start_bench: %d tones do not fit in %.1f s\n", tones, seconds);
        return 2;
    }
    auto server = SoundServer::connect("sound_start_bench");
    if (!server) {
        std::fprintf(stderr, "sound_start_bench: no sound server (run it under scripts/with-test-services.sh)\n");
        return 1;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sound_start_bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path wav = dir / "tone.wav";
    writeTone(wav, kToneSeconds, 0.2);

    // Every stream's sinks while it lives: a stream seen on two sinks was moved.
    std::map<std::uint32_t, std::set<std::uint32_t>> sinksOf;
    std::mutex sinksMutex;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching.load()) {
            for (const auto& app : server->playingApps().value_or(std::vector<SoundApp>{})) {
                std::lock_guard lock(sinksMutex);
                sinksOf[app.index].insert(app.sink);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    Timeline plain, ours;
    RecordRequest request;
    request.source = "@DEFAULT_MONITOR@";
    request.fragment = std::chrono::milliseconds(10);
    request.onBuffer = [&plain](const SampleBuffer& b) { plain.add(b); };
    auto monitor = server->record(request);
    if (!monitor) {
        std::fprintf(stderr, "sound_start_bench: the output's monitor cannot be recorded\n");
        return 1;
    }

    std::unique_ptr<CaptureAudioSources> sources;
    std::unique_ptr<AppSoundTap> tap;
    std::unique_ptr<SoundWatch> events;
    std::thread poller;
    std::atomic<bool> polling{true};
    std::string summary;
    if (way == "mix" || way == "unheard") {
        CaptureAudioSources::Callbacks callbacks;
        callbacks.post = [](std::function<void()> work) { work(); };
        callbacks.systemBuffer = [&ours](const SampleBuffer& b, bool) { ours.add(b); };
        callbacks.micBuffer = [](const SampleBuffer&) {};
        callbacks.note = [](const std::string&) {};
        sources = std::make_unique<CaptureAudioSources>(callbacks);
        CaptureOptions options;
        if (way == "mix") {
            options.excludeAudioOfPID = getpid();  // the program's own sound left out
        } else {
            options.systemAudioApps = std::vector<std::string>{"bench.tone"};
            options.systemAudioUnheard = true;
        }
        if (!sources->start(options).systemSource) {
            std::fprintf(stderr, "sound_start_bench: the system sound did not start\n");
            return 1;
        }
    } else {
        AppSoundTapOptions options;
        options.excluding = true;
        options.excludePids = {std::int32_t(getpid())};
        options.deliver = [&ours](const SampleBuffer& b) { ours.add(b); };
        tap = std::make_unique<AppSoundTap>(*server, options);
        if (tap->start() != SoundError::none) {
            std::fprintf(stderr, "sound_start_bench: the private sink did not start\n");
            return 1;
        }
        AppSoundTap* taking = tap.get();
        if (way == "move") {
            events = server->watch([taking](const SoundEvent& e) {
                if (e.facility == SoundFacility::app && e.change == SoundChange::added) taking->takeNewStreams();
            });
        } else {
            poller = std::thread([&polling, taking] {
                while (polling.load()) {
                    for (int i = 0; i < 100 && polling.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    taking->takeNewStreams();
                }
            });
        }
    }

    // Tones at random instants, at least 0.4 s apart.
    std::mt19937 random(seed);
    std::vector<double> offsets;
    std::uniform_real_distribution<double> spread(1.0, seconds - 1.0 - 0.4 * double(tones - 1));
    for (int i = 0; i < tones; ++i) offsets.push_back(spread(random));
    std::sort(offsets.begin(), offsets.end());
    for (int i = 0; i < tones; ++i) offsets[std::size_t(i)] += 0.4 * i;
    const double origin = hostNowSeconds();
    std::vector<double> started;
    std::vector<pid_t> players;
    for (double offset : offsets) {
        const double wait = origin + offset - hostNowSeconds();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        started.push_back(hostNowSeconds());
        players.push_back(bench::startProgram({"paplay", "--client-name=bench-tone", wav.string()},
                                              {"PULSE_PROP=application.name=Tone application.id=bench.tone"}));
    }
    for (pid_t p : players) {
        int status = 0;
        if (p > 0) waitpid(p, &status, 0);
    }
    const double end = origin + seconds;
    if (end > hostNowSeconds()) std::this_thread::sleep_for(std::chrono::duration<double>(end - hostNowSeconds()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    if (sources) {
        summary = sources->tapSummary();
        sources->stop();
    }
    events.reset();
    polling = false;
    if (poller.joinable()) poller.join();
    if (tap) tap->stop();
    monitor->stop();
    watching = false;
    watcher.join();

    std::vector<double> losses;
    int missing = 0, unheard = 0;
    for (double s : started) {
        const auto reference = plain.onset(s - 0.05, s + 1.0);
        if (!reference) {
            ++unheard;
            continue;
        }
        const auto ourOnset = ours.onset(*reference - 0.1, *reference + 1.0);
        if (!ourOnset) {
            ++missing;
            losses.push_back(kMissingMs);
            continue;
        }
        losses.push_back((*ourOnset - *reference) * 1000);
    }
    int rerouted = 0;
    for (const auto& [stream, sinks] : sinksOf) rerouted += sinks.size() > 1;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    std::printf("way=%s seconds=%.0f tones=%d seed=%u\n", way.c_str(), seconds, tones, seed);
    if (!summary.empty()) std::printf("%s\n", summary.c_str());
    std::printf("tones_not_on_the_monitor=%d tones_missing=%d\n", unheard, missing);
    std::printf("tone_onset_loss_ms_p50=%.1f max=%.1f\n", percentile(losses, 50),
                losses.empty() ? 0.0 : *std::max_element(losses.begin(), losses.end()));
    std::printf("tone_onset_loss_ms_p99=%.1f\n", percentile(losses, 99));
    std::printf("rerouted_streams=%d\n", rerouted);
    return 0;
}
