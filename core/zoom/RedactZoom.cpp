#include "core/zoom/RedactZoom.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/system/ExtendedAttributes.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

Rect unite(Rect a, Rect b) {
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

ZoomRecord ZoomRecord::make(std::vector<ZoomBlock> blocks, std::int64_t sourceWidth, std::int64_t sourceHeight,
                            std::optional<std::string> sourcePath, std::vector<RedactRegion> regions) {
    return ZoomRecord{1, std::move(blocks), sourceWidth, sourceHeight, std::move(sourcePath), std::move(regions)};
}

Json toJson(const ZoomRecord& record) {
    Json json = Json::object();
    json["v"] = record.v;
    json["blocks"] = toJson(record.blocks);
    json["sourceWidth"] = record.sourceWidth;
    json["sourceHeight"] = record.sourceHeight;
    if (record.sourcePath) json["sourcePath"] = *record.sourcePath;
    json["regions"] = toJson(record.regions);
    return json;
}

std::optional<ZoomRecord> zoomRecordFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto v = jsonInt64(json, "v");
    const auto width = jsonInt64(json, "sourceWidth");
    const auto height = jsonInt64(json, "sourceHeight");
    const Json* blocks = jsonMember(json, "blocks");
    const Json* regions = jsonMember(json, "regions");
    if (!v || *v != 1 || !width || !height || !blocks || !regions) return std::nullopt;
    ZoomRecord record;
    record.sourceWidth = std::clamp<std::int64_t>(*width, 0, 1 << 16);
    record.sourceHeight = std::clamp<std::int64_t>(*height, 0, 1 << 16);
    if (const Json* path = jsonMember(json, "sourcePath")) {
        if (!path->is_string()) return std::nullopt;
        record.sourcePath = path->get<std::string>();
    }
    auto readBlocks = zoomBlocksFromJson(*blocks);
    auto readRegions = redactRegionsFromJson(*regions);
    if (!readBlocks || !readRegions) return std::nullopt;
    record.blocks = std::move(*readBlocks);
    record.regions = std::move(*readRegions);
    for (auto& region : record.regions) region.rect = RedactRegion::clamp(region.rect);
    return record;
}

std::filesystem::path ZoomRecord::sidecar(const std::filesystem::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".zoomrecord.json");
}

std::optional<ZoomRecord> ZoomRecord::read(const std::filesystem::path& file) {
    // An attribute larger than the file system keeps in one block cannot exist; 64 KiB bounds the read.
    if (auto bytes = extendedAttribute(file, xattr, 64 << 10)) {
        if (auto json = parseJson(*bytes)) return zoomRecordFromJson(*json);
        return std::nullopt;
    }
    auto bytes = readFile(sidecar(file), maxSidecarBytes);
    if (!bytes) return std::nullopt;
    auto json = parseJson(*bytes);
    if (!json) return std::nullopt;
    return zoomRecordFromJson(*json);
}

bool ZoomRecord::write(const std::filesystem::path& file) const {
    const std::string text = jsonText(toJson(*this));
    const auto side = sidecar(file);
    if (setExtendedAttribute(file, xattr, text) == 0) {
        std::error_code ec;
        std::filesystem::remove(side, ec);
        return true;
    }
    // An older record in the attribute would hide the sidecar from `read`.
    removeExtendedAttribute(file, xattr);
    return replaceFile(side, text, WriteMode::durable) == 0;
}

std::optional<Rect> RedactZoomMap::toOutput(Rect rect, double t, const ZoomCamera& camera, Size sourceSize) {
    const Rect c = camera.rect(t, sourceSize);
    if (!(c.width > 0) || !(c.height > 0)) return std::nullopt;
    const double W = sourceSize.width, H = sourceSize.height;
    const Rect p{rect.x * W, rect.y * H, rect.width * W, rect.height * H};
    const double x0 = std::max(p.x, c.x), y0 = std::max(p.y, c.y);
    const double x1 = std::min(p.x + p.width, c.x + c.width), y1 = std::min(p.y + p.height, c.y + c.height);
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Rect{(x0 - c.x) / c.width, (y0 - c.y) / c.height, (x1 - x0) / c.width, (y1 - y0) / c.height};
}

Rect RedactZoomMap::toSource(Rect r, double t, const ZoomCamera& camera, Size sourceSize) {
    const double W = sourceSize.width, H = sourceSize.height;
    if (!(W > 0) || !(H > 0)) return r;
    const Rect c = camera.rect(t, sourceSize);
    return {(c.x + r.x * c.width) / W, (c.y + r.y * c.height) / H, r.width * c.width / W, r.height * c.height / H};
}

std::vector<RedactRegion> RedactZoomMap::regionsToSource(const std::vector<RedactRegion>& regions,
                                                         const ZoomCamera& camera, Size sourceSize, std::int64_t fps,
                                                         double duration) {
    std::vector<RedactRegion> result;
    if (regions.empty()) return result;
    const double rate = fps >= 2 ? static_cast<double>(fps) : 1.0;
    const double step = 1 / rate;
    const double W = sourceSize.width, H = sourceSize.height;
    const double dx = 1 / std::max(W, 1.0), dy = 1 / std::max(H, 1.0);
    const bool mapped = W > 0 && H > 0;
    const double d = duration >= 0 ? duration : 0;
    for (const auto& region : regions) {
        auto at = [&](double t) { return mapped ? toSource(region.rect, t, camera, sourceSize) : region.rect; };
        const double t0 = std::max(region.start, 0.0);
        const double tEnd = std::min(region.end, d);
        Rect u = at(t0);
        double time = t0;
        // Bounded by the span's frame count, so a damaged time cannot loop for ever.
        for (std::int64_t guard = 0; tEnd > time && guard < 10'000'000; ++guard) {
            time += step;
            u = unite(u, at(std::min(time, tEnd)));
        }
        u = {u.x - dx, u.y - dy, u.width + 2 * dx, u.height + 2 * dy};
        RedactRegion moved = region;
        moved.rect = RedactRegion::clamp(u);
        result.push_back(std::move(moved));
    }
    return result;
}

}  // namespace korvanto
