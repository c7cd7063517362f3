#pragma once
// Helpers the benchmarks share: clocks and CPU time, peak memory, running outside programs (no shell),
// test recordings made and probed with ffmpeg, and painter processes that keep the X screen changing
// while capture is measured.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvanto::bench {

// Wall seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start);

// CPU seconds (user + system) of this process so far.
double processCpuSeconds();

// This process's peak resident memory in MB (VmHWM).
double peakMegabytes();

// The peak resident memory of a running child in MB (its VmHWM); 0 when it cannot be read.
double childPeakMegabytes(pid_t pid);

struct Ran {
    int exitCode = -1;        // -1 when the program could not start or died from a signal
    std::string output;       // standard output
    std::string errors;       // standard error
    double seconds = 0;       // wall time from start to exit
    double cpuSeconds = 0;    // user + system time of the program (and its waited-for children)
    double peakMegabytes = 0; // its peak resident memory
    double systemSeconds = 0; // the part of cpuSeconds spent in the kernel
    long pageFaults = 0;      // minor and major
};

// Runs a program (looked up on PATH) with arguments, no shell, and waits for it.
Ran runProgram(const std::vector<std::string>& argv);

// Starts a program (looked up on PATH) with arguments, no shell, and returns at once: its environment
// is this process's with the "NAME=value" entries of `extraEnv` in place of any of the same name. -1
// when it could not be started.
pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// A child process with a full-screen override-redirect window on DISPLAY, repainted in a new colour
// about 60 times a second until it is killed. -1 when it could not be started.
pid_t startColourPainter();

// A child process that keeps a full-screen window changing until it is killed: pre-rendered test-pattern
// pictures (a moving gradient, noise blocks and edges: real work for an encoder) of width × height put
// through SHM `rate` times a second when `moving`, or one picture once.
pid_t startPatternPainter(int width, int height, bool moving, int rate);

// A program's path on PATH, if it is there and executable.
std::optional<std::string> onPath(const std::string& name);

// Wall-clock seconds minus host-clock (CLOCK_MONOTONIC) seconds, read as close together as possible.
double wallMinusHost();

// The first packet's time in seconds in a frame checksum list written by ffmpeg's framecrc muxer
// ("#tb 0: 1/1000000" then "0, pts, dts, duration, size, checksum"), or nullopt.
std::optional<double> firstPacketSeconds(const std::filesystem::path& list);

// Stops a painter (or any child) and waits for it.
void stopChild(pid_t pid);

// Makes `file` with ffmpeg: `seconds` of a moving 1080p30 test pattern (H.264 at 8 Mb/s, no B-frames)
// with a 440 Hz tone (AAC), saying so on the standard output. False, said on the error output, when
// ffmpeg fails.
bool makeTestRecording(const std::filesystem::path& file, int seconds);

// What ffprobe prints of a file's first video stream with its packets counted: the "key=value" lines of
// `entries` (as -show_entries takes them: "stream=nb_read_packets,duration"), by key.
struct VideoProbe {
    std::map<std::string, std::string> values;
    // The value of `key` as a number; 0 when ffprobe did not print it or printed no number ("N/A").
    double number(const std::string& key) const;
};
VideoProbe probeVideo(const std::filesystem::path& file, const std::string& entries);

}  // namespace korvanto::bench
