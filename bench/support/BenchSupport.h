#pragma once
// Helpers the benchmarks share: clocks and CPU time, peak memory, running outside programs (no shell)
// and painter processes that keep the X screen changing while capture is measured.

#include <sys/types.h>

#include <chrono>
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

// Stops a painter (or any child) and waits for it.
void stopChild(pid_t pid);

}  // namespace korvanto::bench
