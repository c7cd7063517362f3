// Feeds arbitrary bytes to the manifest decoder. A manifest that decodes must encode again and decode to
// the same value; nothing may crash. The timeline built from it must map instants without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/activity/ActivityTimeline.h"
#include "core/session/Manifest.h"

using namespace korvanto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = Manifest::decode(text);
    if (!manifest) return 0;
    if (auto encoded = manifest->encode()) {
        auto again = Manifest::decode(*encoded);
        if (!again || !(*again == *manifest)) std::abort();
    }
    if (auto timeline = ActivityTimeline::make(&*manifest, nullptr)) {
        (void)timeline->recordingSecondsAtHostSeconds(0);
        (void)timeline->recordingSecondsAtHostSeconds(1e9);
    }
    return 0;
}
