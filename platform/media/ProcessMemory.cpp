#include "platform/media/ProcessMemory.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace korvanto::media {

ProcessMemory::Footprint ProcessMemory::footprint() {
    Footprint result;
    bool havePeak = false;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned long long kib = 0;
            if (std::sscanf(line, "VmRSS: %llu kB", &kib) == 1) result.current = kib * 1024;
            if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) {
                result.lifetimePeak = kib * 1024;
                havePeak = true;
            }
        }
        std::fclose(status);
    }
    if (!havePeak) {
        struct rusage usage {};
        if (::getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > 0) {
            result.lifetimePeak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
        }
    }
    // The kernel updates its high-water mark lazily from per-thread counters, so two reads may go
    // backwards by a few pages; the peak handed out never does.
    static std::atomic<std::uint64_t> highest{0};
    std::uint64_t seen = highest.load(std::memory_order_relaxed);
    while (result.lifetimePeak > seen && !highest.compare_exchange_weak(seen, result.lifetimePeak)) {
    }
    if (seen > result.lifetimePeak) result.lifetimePeak = seen;
    if (result.current > result.lifetimePeak) result.lifetimePeak = result.current;
    return result;
}

}  // namespace korvanto::media
