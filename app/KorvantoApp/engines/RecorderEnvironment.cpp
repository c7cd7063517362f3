#include "app/KorvantoApp/engines/RecorderEnvironment.h"

namespace korvanto {

Json toJson(const DisplayInfo& display) {
    Json json = {{"id", display.id},          {"name", display.name},         {"width", display.width},
                 {"height", display.height}, {"pixelWidth", display.pixelWidth}, {"isMain", display.isMain}};
    if (display.monitorKey) json["monitorKey"] = *display.monitorKey;
    return json;
}

std::optional<DisplayInfo> displayInfoFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = jsonUInt32(json, "id");
    auto name = jsonString(json, "name");
    auto width = jsonInt64(json, "width");
    auto height = jsonInt64(json, "height");
    auto pixelWidth = jsonInt64(json, "pixelWidth");
    auto isMain = jsonBool(json, "isMain");
    if (!id || !name || !width || !height || !pixelWidth || !isMain) return std::nullopt;
    DisplayInfo display{*id, *name, *width, *height, *pixelWidth, *isMain, std::nullopt};
    if (const Json* key = jsonMember(json, "monitorKey")) {
        if (!key->is_string()) return std::nullopt;
        display.monitorKey = key->get<std::string>();
    }
    return display;
}

}  // namespace korvanto
