#include "platform/media/ProcessMemory.h"

#include <sys/resource.h>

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
    return result;
}

}  // namespace korvanto::media
