#include "core/repair/Reference.h"

#include <algorithm>
#include <cctype>

#include "core/repair/ForeignRepair.h"
#include "platform/media/StreamFacts.h"

namespace korvanto::ForeignRepair {

std::optional<Reference> loadReference(const std::filesystem::path& file) {
    auto walk = layout(file);
    if (!walk || !(walk->hasMoov || walk->hasFragments)) return std::nullopt;
    auto facts = movieFacts(file);
    if (!facts || !(facts->durationSeconds > 0) || !facts->video) return std::nullopt;
    Reference ref;
    ref.url = file;
    ref.brand = walk->brand;
    const std::string& tag = facts->video->codecTag;
    if (tag == "avc1") ref.codec = Codec::h264;
    else if (tag == "hvc1" || tag == "hev1") ref.codec = Codec::hevc;
    else return std::nullopt;
    auto sets = paramSetsFromExtradata(facts->video->extradata, ref.codec);
    if (!sets) return std::nullopt;
    auto format = formatDescription(*sets, ref.codec);
    if (!format) return std::nullopt;
    ref.video = std::move(*format);
    ref.video.params = *sets;  // every set the record holds
    ref.width = ref.video.width();
    ref.height = ref.video.height();
    ref.fps = facts->video->fps;
    ref.reorders = facts->video->reorders;
    for (const auto& a : facts->audio) {
        if (a.codec != "aac" || a.channels < 1 || a.channels > 2 || a.extradata.empty()) continue;
        AudioTrackRef track;
        track.format = a.extradata;
        track.channels = a.channels;
        track.sampleRate = a.sampleRate;
        track.framesPerPacket = a.frameSize > 0 ? a.frameSize : 1024;
        if (a.trimSamples > 0 && a.sampleRate > 0) {
            track.trimAtStart = MediaTime{a.trimSamples, a.sampleRate};
            track.firstPTS = MediaTime{-a.trimSamples, a.sampleRate};
        }
        ref.audio.push_back(std::move(track));
    }
    std::error_code error;
    const auto date = std::filesystem::last_write_time(file, error);
    if (!error) ref.date = date;
    return ref;
}

std::vector<PcmFormat> pcmFormats(const std::filesystem::path& file) {
    std::vector<PcmFormat> out;
    auto facts = movieFacts(file);
    if (!facts) return out;
    for (const auto& a : facts->audio)
        if (a.codec.rfind("pcm_", 0) == 0) out.push_back({a.codec, a.channels, a.sampleRate, a.bitsPerSample});
    return out;
}

std::vector<Codec> sniffOrder(const std::vector<Reference>& references) {
    std::vector<Codec> order;
    auto add = [&](Codec c) {
        if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    };
    for (const auto& r : references) add(r.codec);
    add(Codec::h264);
    add(Codec::hevc);
    return order;
}

std::vector<std::filesystem::path> referenceCandidates(const std::filesystem::path& damaged, std::size_t limit) {
    struct Candidate {
        std::filesystem::path path;
        bool sameBrand = false;
        std::filesystem::file_time_type date;
    };
    const auto folder = damaged.parent_path().empty() ? std::filesystem::path(".") : damaged.parent_path();
    const auto own = layout(damaged);
    const std::string brand = own ? own->brand : std::string();
    std::error_code error;
    const auto self = std::filesystem::weakly_canonical(damaged, error);
    std::vector<Candidate> kept;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return {};
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code e2;
        if (std::filesystem::weakly_canonical(path, e2) == self) continue;
        std::string ext = path.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".mp4" && ext != ".mov" && ext != ".m4v") continue;
        if (isRescuedName(name)) continue;
        auto walk = layout(path);
        if (!walk || !(walk->hasMoov || walk->hasFragments)) continue;
        Candidate c{path, walk->brand == brand, std::filesystem::file_time_type::min()};
        const auto date = std::filesystem::last_write_time(path, e2);
        if (!e2) c.date = date;
        kept.push_back(std::move(c));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.sameBrand != b.sameBrand) return a.sameBrand;
        return a.date > b.date;
    });
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(kept[i].path);
    return out;
}

}  // namespace korvanto::ForeignRepair
