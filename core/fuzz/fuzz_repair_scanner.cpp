// Feeds arbitrary payloads to the repair's payload scanner, for both codecs, NAL length sizes 1, 2 and 4,
// with and without a small layout model (a PCM kind and a prefixed metadata kind) and with and without an
// AAC track to size, and checks its invariants: frames, packets and chunks in order, inside the payload,
// and the chunks partition the frames.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/repair/AACSizer.h"
#include "core/repair/Bytes.h"
#include "core/repair/Scanner.h"

using namespace korvanto;
using namespace korvanto::ForeignRepair;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const int fd = memfd_create("scan", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    auto bytes = Bytes::open("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    if (!bytes) return 0;
    const Codec codec = (control & 1) ? Codec::hevc : Codec::h264;
    const std::int64_t lenSize = (control & 6) == 0 ? 1 : (control & 6) == 2 ? 2 : 4;
    std::optional<LayoutModel> model;
    if (control & 8) {
        LayoutModel m;
        TrackModel video, sound, meta;
        video.handler = "vide";
        sound.handler = "soun";
        sound.pcmBytesPerFrame = 4;
        meta.handler = "meta";
        m.tracks = {video, sound, meta};
        m.blocks = {BlockKind{"twos", {}, {1024, 4096}, 1}, BlockKind{"gpmd", {'D', 'E', 'V', 'C'}, {64, 128}, std::nullopt}};
        m.contiguous = control & 16;
        model = m;
    }
    // One stereo AAC sizer for the whole run: opening a decoder costs far more than a small scan, and the
    // sizer keeps nothing between packets, so every input is still judged alone.
    static std::unique_ptr<AACSizer> stereo = [] {
        AudioTrackRef ref;
        ref.format = {0x11, 0x90};  // AAC-LC, 48 kHz, two channels
        ref.channels = 2;
        ref.sampleRate = 48000;
        return AACSizer::create(ref);
    }();
    std::vector<std::unique_ptr<AACSizer>> audio;
    // AAC trials cost a decoder call each: only short inputs (up to 512 bytes, a few packets) size audio, so the
    // run stays fast.
    const bool sizesAudio = (control & 32) && size <= 512 && stereo;
    if (sizesAudio) audio.push_back(std::move(stereo));
    Scanner scanner(std::move(audio), bytes, codec, lenSize, {}, model);
    struct GiveBack {
        Scanner& scanner;
        bool used;
        ~GiveBack() {
            if (used && !scanner.sizers.empty()) stereo = std::move(scanner.sizers.front());
        }
    } giveBack{scanner, sizesAudio};
    const std::int64_t end = static_cast<std::int64_t>(size);
    scanner.scan({{1, end}}, control & 64, (control & 128) ? std::optional<std::int64_t>(5) : std::nullopt);
    std::int64_t last = 1, counted = 0;
    for (const auto& f : scanner.frames) {
        if (f.offset < last || f.length <= 0 || f.offset + f.length > end) std::abort();
        last = f.offset + f.length;
    }
    for (const auto& c : scanner.chunks) {
        if (c.first != counted || c.count < 1) std::abort();
        counted += c.count;
    }
    if (counted != static_cast<std::int64_t>(scanner.frames.size())) std::abort();
    for (const auto& list : scanner.packets) {
        std::int64_t at = 1;
        for (const auto& p : list) {
            if (p.offset < at || p.length < 2 || p.offset + p.length > end) std::abort();
            at = p.offset + p.length;
        }
    }
    for (const auto& [kind, list] : scanner.pcm)
        for (const auto& p : list)
            if (p.offset < 1 || p.length < 1 || p.offset + p.length > end) std::abort();
    return 0;
}
