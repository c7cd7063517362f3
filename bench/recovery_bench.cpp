// Recovery speed: a killed session of three 1920x1080 30 fps parts with system audio (stereo), a
// microphone (mono) and, as the recorder writes them, the live mix of both (stereo AAC 192 kbit/s, marked
// by its handler name), one hour of recording by default (--seconds N), recovered by the assembler into
// the mixed file (video and live mix copied) and into the all-tracks file; the same session with parts
// from before the live mix (no mixed track: the mix is made and encoded at recovery); in the same run
// ffmpeg makes the same mixed file from the same parts (concat, video copied, both audio tracks summed by
// amix and encoded as AAC 192 kbit/s, fast start).
// The parts are synthesised: one stretch of encoded picture and sound is looped by stream copy.
// Last lines: recovery_realtime_factor_without_live_mix=<recorded s / wall s, parts without the mix>,
//             recovery_realtime_factor=<recorded s / wall s of the mixed file>,
//             ratio_vs_ffmpeg=<ffmpeg's wall s / ours>.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/assembly/Assembler.h"
#include "core/session/LiveMix.h"
#include "core/session/Manifest.h"

namespace {

using namespace korvanto;
using namespace korvanto::bench;
using Clock = std::chrono::steady_clock;

// The session as a killed recorder leaves it: state "recording", parts "writing", the last part cut in
// the middle of a fragment.
void leaveKilled(const std::filesystem::path& dir, double partLength) {
    Manifest manifest;
    manifest.state = "recording";
    for (int i = 0; i < 3; ++i)
        manifest.parts.push_back({Manifest::partFileName(i + 1), i * partLength, "writing", std::nullopt});
    manifest.stats.resize(3);
    manifest.save(dir);
    for (const char* made : {"mix.mp4", "final.mp4"}) std::filesystem::remove(dir / made);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (!(seconds >= 30)) {
        std::fprintf(stderr, "--seconds must be at least 30\n");
        return 2;
    }
    char pattern[] = "/var/tmp/recovery-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path root = pattern;
    const std::filesystem::path dir = root / "2026-03-14 09.30.05";
    const std::filesystem::path oldDir = root / "2026-03-14 10.30.05";
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory(oldDir);
    auto cleanUp = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    };

    // 20 s of moving picture and two tones, encoded like a recording (4.35 Mbit/s, no B-frames, keyframe
    // every 10 s) with the live mix of the tones, then looped by stream copy into a part of a third of
    // the length, cut in 1 s fragments; the old-style part is the same without the mixed track.
    const double partSeconds = seconds / 3;
    std::printf("making a %.0f s 1920x1080 30 fps part with system audio, microphone and their mix...\n",
                partSeconds);
    std::fflush(stdout);
    const std::filesystem::path piece = root / "piece.mov";
    const std::string mixMark = "handler_name=" + liveMixHandlerName(0);
    int made = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi",
                    "-i", "sine=f=440:r=48000", "-f", "lavfi", "-i", "sine=f=1000:r=48000", "-filter_complex",
                    "[1:a]aformat=channel_layouts=stereo[s];[s][2:a]amix=inputs=2:normalize=0[m]", "-t", "20",
                    "-map", "0", "-map", "1", "-map", "2", "-map", "[m]", "-ac:a:0", "2", "-c:v", "libx264",
                    "-preset", "ultrafast", "-bf", "0", "-g", "300", "-b:v", "4354560", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-b:a:0", "160k", "-b:a:1", "96k", "-b:a:2", "192k", "-ac:a:2", "2",
                    "-metadata:s:a:2", mixMark, "-f", "mov", piece.string()}).exitCode;
    const std::filesystem::path first = dir / "part-0001.mov";
    const std::filesystem::path oldFirst = oldDir / "part-0001.mov";
    auto loop = [&](const std::vector<std::string>& maps, const std::filesystem::path& to) {
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-stream_loop", "-1", "-i", piece.string(),
                                         "-t", std::to_string(partSeconds)};
        args.insert(args.end(), maps.begin(), maps.end());
        args.insert(args.end(), {"-c", "copy", "-avoid_negative_ts", "disabled", "-f", "mov", "-movflags",
                                 "+empty_moov+default_base_moof", "-frag_duration", "1000000", to.string()});
        return runProgram(args).exitCode;
    };
    if (made == 0) made = loop({"-map", "0", "-metadata:s:a:2", mixMark}, first);
    if (made == 0) made = loop({"-map", "0:0", "-map", "0:1", "-map", "0:2"}, oldFirst);
    if (made != 0) {
        std::fprintf(stderr, "ffmpeg could not make the part\n");
        cleanUp();
        return 1;
    }
    for (const auto& folder : {dir, oldDir}) {
        const std::filesystem::path whole = folder / "part-0001.mov";
        std::filesystem::copy_file(whole, folder / "part-0002.mov");
        std::filesystem::copy_file(whole, folder / "part-0003.mov");
        // Killed in the middle of the last fragment.
        std::filesystem::resize_file(folder / "part-0003.mov", std::filesystem::file_size(whole) - 300000);
    }
    // ffmpeg cannot join a cut file, so its list names the last part whole.
    std::filesystem::copy_file(first, root / "part-0003-whole.mov");
    const double partLength = movieDurationSeconds(first).value_or(partSeconds);
    const double recorded = 3 * partLength;
    const double bytes = 3.0 * static_cast<double>(std::filesystem::file_size(first));
    {
        std::ofstream list(root / "list.txt");
        for (int i = 1; i <= 2; ++i) list << "file '" << (dir / Manifest::partFileName(i)).string() << "'\n";
        list << "file '" << (root / "part-0003-whole.mov").string() << "'\n";
    }
    std::printf("parts: %.1f MB, %.0f s of recording\n", bytes / 1e6, recorded);

    // One warm-up read, so that both sides find the parts in the page cache.
    runProgram({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", (root / "list.txt").string(), "-map", "0",
         "-c", "copy", "-f", "null", "-"}).exitCode;

    // Best of two runs each, alternating.
    double ours = 1e30, theirs = 1e30, ourCpu = 0, theirCpu = 0, tracks = 1e30, mixBytes = 0;
    double oldOurs = 1e30, oldCpu = 0;
    for (int round = 0; round < 2; ++round) {
        leaveKilled(oldDir, partLength);
        double before = processCpuSeconds();
        auto began = Clock::now();
        if (!Assembler::recover(oldDir, true, false)) {
            std::fprintf(stderr, "recovering the mixed file of parts without the live mix failed\n");
            cleanUp();
            return 1;
        }
        if (secondsSince(began) < oldOurs) {
            oldOurs = secondsSince(began);
            oldCpu = processCpuSeconds() - before;
        }

        leaveKilled(dir, partLength);
        double cpu = processCpuSeconds();
        auto start = Clock::now();
        if (!Assembler::recover(dir, true, false)) {
            std::fprintf(stderr, "recovering the mixed file failed\n");
            cleanUp();
            return 1;
        }
        if (secondsSince(start) < ours) {
            ours = secondsSince(start);
            ourCpu = processCpuSeconds() - cpu;
        }
        mixBytes = static_cast<double>(std::filesystem::file_size(dir / "mix.mp4"));

        leaveKilled(dir, partLength);
        start = Clock::now();
        if (!Assembler::recover(dir, false, false)) {
            std::fprintf(stderr, "recovering the all-tracks file failed\n");
            cleanUp();
            return 1;
        }
        tracks = std::min(tracks, secondsSince(start));

        start = Clock::now();
        const Ran mix = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", (root / "list.txt").string(),
                 "-filter_complex", "[0:a:0][0:a:1]amix=inputs=2:normalize=0[a]", "-map", "0:v", "-map", "[a]",
                 "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", "-movflags", "+faststart",
                 (root / "ffmpeg-mix.mp4").string()});
        if (mix.exitCode != 0) {
            std::fprintf(stderr, "ffmpeg mix failed\n");
            cleanUp();
            return 1;
        }
        if (secondsSince(start) < theirs) {
            theirs = secondsSince(start);
            theirCpu = mix.cpuSeconds;
        }
    }
    {
        // How busy the machine was: other work on the cores takes from the stretch encoders' share.
        std::ifstream loadFile("/proc/loadavg");
        double load = 0;
        loadFile >> load;
        std::printf("machine: %u cores, load average %.1f\n", std::thread::hardware_concurrency(), load);
    }
    std::printf("mix.mp4 (ours, recover, live mix copied): %.3f s wall, %.3f s CPU, %.0fx real time, %.1f MB\n",
                ours, ourCpu, recorded / ours, mixBytes / 1e6);
    std::printf("mix.mp4 (ours, recover, parts without the live mix: mixed and encoded): %.3f s wall, %.3f s CPU, "
                "%.0fx real time\n",
                oldOurs, oldCpu, recorded / oldOurs);
    std::printf("mix (ffmpeg concat + amix + aac): %.3f s wall, %.3f s CPU, %.0fx real time\n", theirs, theirCpu,
                recorded / theirs);
    std::printf("final.mp4 (ours, recover): %.3f s wall, %.0fx real time, %.1f MB/s\n", tracks, recorded / tracks,
                bytes / 1e6 / tracks);
    cleanUp();
    std::printf("recovery_realtime_factor_without_live_mix=%.1f\n", recorded / oldOurs);
    std::printf("recovery_realtime_factor=%.1f\n", recorded / ours);
    std::printf("ratio_vs_ffmpeg=%.3f\n", theirs / ours);
    return 0;
}
