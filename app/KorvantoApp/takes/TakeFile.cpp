#include "app/KorvantoApp/takes/TakeFile.h"

#include "platform/system/Files.h"

namespace korvanto {

std::string TakeFile::encode() const {
    Json object = Json::object();
    object["takeID"] = takeID;
    object["folder"] = folder;
    object["name"] = name;
    if (number) object["number"] = *number;
    return jsonText(object, JsonStyle{false, true});
}

std::optional<TakeFile> TakeFile::decode(std::string_view text) {
    auto json = parseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto takeID = jsonString(*json, "takeID");
    auto folder = jsonString(*json, "folder");
    auto name = jsonString(*json, "name");
    if (!takeID || !folder || !name) return std::nullopt;
    TakeFile file{*takeID, *folder, *name, std::nullopt};
    if (const Json* number = jsonMember(*json, "number")) {
        auto value = jsonAsInt64(*number);
        if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
        file.number = int(*value);
    }
    return file;
}

bool TakeFile::write(const std::filesystem::path& folder) const {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    return replaceFile(folder / fileName, encode(), WriteMode::atomic) == 0;
}

std::optional<TakeFile> TakeFile::load(const std::filesystem::path& folder) {
    auto bytes = readFile(folder / fileName, 1 << 20);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

}  // namespace korvanto
