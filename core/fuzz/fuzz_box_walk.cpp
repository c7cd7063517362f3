// Feeds arbitrary bytes to the repair's box walk and index reader as a whole file, and to the index
// parser as a `moov` payload, and checks what they promise: no crash, no hang, payloads inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/repair/BoxWalk.h"
#include "core/repair/LayoutModel.h"

using namespace korvanto::ForeignRepair;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("box-walk", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (auto walk = layout(path)) {
        if (walk->fileSize != static_cast<std::int64_t>(size)) std::abort();
        for (const auto& [start, end] : walk->payloads)
            if (start < 0 || end > walk->fileSize || start > end) std::abort();
        (void)walk->repairable();
        (void)walk->mediaBytes();
    }
    (void)layoutModel(path);
    ::close(fd);

    // The same bytes as the inside of a `moov` box.
    const auto size64 = static_cast<std::int64_t>(size);
    for (const auto& box : boxes(data, 0, size64)) {
        if (box.start < 0 || box.end > size64 || box.start > box.end) std::abort();
        if (box.type == "trak") (void)trackModel(data, size64, box.start, box.end, size64 * 4);
    }
    (void)trackModel(data, size64, 0, size64, size64);
    return 0;
}
