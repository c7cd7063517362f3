#include "app/KorvantoApp/library/Share.h"

#include <algorithm>

#include "app/KorvantoApp/library/Library.h"
#include "platform/media/MediaProbe.h"

namespace korvanto::Share {

bool hasTracks(const std::filesystem::path& file) {
    const auto info = media::MediaProbe::probe(file);
    return info && (info->firstVideo() != nullptr || info->hasAudio());
}

std::optional<std::filesystem::path> latest(const std::filesystem::path& folder, const TrackProbe& probe) {
    std::vector<RecordingItem> items;
    for (auto& item : Library::scan(folder, std::nullopt))
        if (item.kind == RecordingItem::Kind::video || item.kind == RecordingItem::Kind::audio)
            items.push_back(std::move(item));
    std::stable_sort(items.begin(), items.end(),
                     [](const RecordingItem& a, const RecordingItem& b) { return a.date > b.date; });
    for (const auto& item : items)
        if (probe(item.url)) return item.url;
    return std::nullopt;
}

Task<std::optional<std::filesystem::path>> latestAsync(std::filesystem::path folder) {
    auto work = [folder = std::move(folder)] { return latest(folder); };
    auto found = runDetached(std::move(work));
    co_return co_await found;
}

}  // namespace korvanto::Share
