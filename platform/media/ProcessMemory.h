#pragma once
// The calling process's memory as the system counts it, for reports and benchmarks.
//
// Linux has no single "physical footprint": `current` is the resident set (VmRSS) and `lifetimePeak`
// the high-water mark of the resident set (VmHWM) from /proc/self/status; when the status file cannot
// be read the peak comes from getrusage's ru_maxrss. The peak never goes down between calls. Any thread.

#include <cstdint>

namespace korvanto::media {

struct ProcessMemory {
    struct Footprint {
        std::uint64_t current = 0;       // bytes
        std::uint64_t lifetimePeak = 0;  // bytes
        bool operator==(const Footprint&) const = default;
    };
    // (0, 0) when nothing can be read.
    static Footprint footprint();
};

}  // namespace korvanto::media
