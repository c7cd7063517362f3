#include "app/KorvantoApp/subtitles/SubtitleCenter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace korvanto {

namespace fs = std::filesystem;

namespace {

bool reachable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}


}  // namespace

SubtitleCenter& SubtitleCenter::shared() {
    static auto* center = new SubtitleCenter;
    return *center;
}

void SubtitleCenter::cancel(const std::string& path) {
    if (jobs_.erase(path) > 0) Q_EMIT jobsChanged();
}

void SubtitleCenter::cancelEmbed(const std::string& path) {
    if (embedJobs_.erase(path) > 0) Q_EMIT jobsChanged();
}

void SubtitleCenter::embed(const fs::path&) {}

namespace Subtitles {

std::vector<fs::path> existingSidecars(const fs::path& video) {
    std::vector<fs::path> found;
    for (const char* ext : {".srt", ".vtt", ".txt"}) {
        fs::path sidecar = video;
        sidecar.replace_extension(ext);
        if (sidecar != video && reachable(sidecar)) found.push_back(sidecar);
    }
    return found;
}

}  // namespace Subtitles

namespace SubtitleEmbed {

bool canEmbed(const fs::path& video) {
    std::string ext = video.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".mp4" && ext != ".mov" && ext != ".m4v") return false;
    const std::string stem = video.stem().string();
    if (stem.ends_with(" (subtiitritega)") || stem.ends_with(" (subtitled)")) return false;
    if (reachable(video.parent_path() / (stem + ".srt"))) return true;
    for (const std::string zoomed : {" (suumiga)", " (zoomed)"}) {
        if (!stem.ends_with(zoomed)) continue;
        const std::string original = stem.substr(0, stem.size() - zoomed.size());
        if (reachable(video.parent_path() / (original + ".srt"))) return true;
    }
    return false;
}

}  // namespace SubtitleEmbed

}  // namespace korvanto
