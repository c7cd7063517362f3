#include "app/KorvantoApp/zoom/ZoomEdits.h"

#include <cmath>

#include "core/session/JsonText.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

bool zoomEditsFinite(const ZoomBlock& b) {
    return std::isfinite(b.start) && std::isfinite(b.end) && std::isfinite(b.level) && std::isfinite(b.centre.x) &&
           std::isfinite(b.centre.y);
}

}  // namespace

std::optional<std::string> ZoomEdits::encode() const {
    // The core's block writer turns a non-finite number into 0; such a plan must not be saved at all.
    for (const auto& block : blocks) {
        if (!zoomEditsFinite(block)) return std::nullopt;
    }
    Json json = Json::object();
    json["v"] = v;
    json["density"] = std::string(ZoomPlanner::densityName(density));
    json["blocks"] = toJson(blocks);
    return jsonText(json, JsonStyle{.pretty = true});
}

std::optional<ZoomEdits> ZoomEdits::decode(std::string_view text) {
    const auto json = parseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    const Json* version = jsonMember(*json, "v");
    if (!version || !version->is_number()) return std::nullopt;
    const auto v = jsonAsInt64(*version);
    if (!v || *v != 1) return std::nullopt;
    const auto densityName = jsonString(*json, "density");
    if (!densityName) return std::nullopt;
    const auto density = ZoomPlanner::densityFromName(*densityName);
    if (!density) return std::nullopt;
    const Json* list = jsonMember(*json, "blocks");
    if (!list || !list->is_array() || list->size() > maxBlocks) return std::nullopt;
    auto blocks = zoomBlocksFromJson(*list);
    if (!blocks) return std::nullopt;
    for (const auto& block : *blocks) {
        if (!zoomEditsFinite(block)) return std::nullopt;
    }
    return ZoomEdits(*density, std::move(*blocks));
}

bool ZoomEdits::save(const std::filesystem::path& sessionFolder) const {
    try {
        const auto text = encode();
        if (!text) return false;
        return replaceFile(sessionFolder / fileName, *text, WriteMode::atomic) == 0;
    } catch (...) {
        return false;
    }
}

std::optional<ZoomEdits> ZoomEdits::load(const std::filesystem::path& sessionFolder) {
    try {
        const auto text = readFile(sessionFolder / fileName, maxFileBytes);
        if (!text) return std::nullopt;
        return decode(*text);
    } catch (...) {
        return std::nullopt;
    }
}

StoreFound ZoomEdits::undecoded(std::string_view text) {
    const auto json = parseJson(text);
    if (!json || !json->is_object()) return StoreFound::damaged;
    const Json* version = jsonMember(*json, "v");
    if (!version || !version->is_number_integer()) return StoreFound::damaged;
    const auto v = jsonAsInt64(*version);
    return v && *v > 1 ? StoreFound::newer : StoreFound::damaged;
}

ZoomEditsRead ZoomEdits::read(const std::filesystem::path& sessionFolder) {
    const std::filesystem::path file = sessionFolder / fileName;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
    try {
        const auto text = readFile(file, maxFileBytes);
        if (!text) return {StoreFound::damaged, std::nullopt};
        if (auto edits = decode(*text)) return {StoreFound::record, std::move(edits)};
        return {undecoded(*text), std::nullopt};
    } catch (...) {
        return {StoreFound::damaged, std::nullopt};
    }
}

}  // namespace korvanto
