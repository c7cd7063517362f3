#include "app/KorvantoApp/redaction/RedactEdits.h"

#include <cmath>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "app/KorvantoApp/text/Product.h"
#include "core/session/JsonText.h"
#include "platform/system/Files.h"

namespace korvanto {

namespace fs = std::filesystem;

namespace {

struct RedactDigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::optional<std::string> redactSha256Hex(const std::string& bytes, std::size_t digestBytes) {
    std::unique_ptr<EVP_MD_CTX, RedactDigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length < digestBytes) return std::nullopt;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digestBytes; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool redactFinite(const RedactRegion& r) {
    return std::isfinite(r.rect.x) && std::isfinite(r.rect.y) && std::isfinite(r.rect.width) &&
           std::isfinite(r.rect.height) && std::isfinite(r.start) && std::isfinite(r.end);
}

}  // namespace

fs::path RedactEdits::folder() { return Product::appSupportFolder() / folderName; }

std::string RedactEdits::key(const fs::path& edited) {
    std::error_code ec;
    fs::path absolute = edited.is_absolute() ? edited : fs::absolute(edited, ec);
    if (ec) absolute = edited;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

fs::path RedactEdits::file(const fs::path& edited, const fs::path& folder) {
    const auto digits = redactSha256Hex(key(edited), 12);
    // Without a hash library nothing can be keyed: a name no save will match.
    return folder / ((digits ? *digits : std::string("unavailable")) + ".json");
}

std::string RedactEdits::encode() const {
    Json json = Json::object();
    json["v"] = v;
    json["regions"] = toJson(regions);
    json["dropAudio"] = dropAudio;
    if (space) json["space"] = *space;
    return jsonText(json);
}

std::optional<RedactEdits> RedactEdits::decode(std::string_view text) {
    const auto json = parseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    const Json* v = jsonMember(*json, "v");
    const Json* regions = jsonMember(*json, "regions");
    const Json* drop = jsonMember(*json, "dropAudio");
    if (!v || !v->is_number_integer() || !regions || !drop || !drop->is_boolean()) return std::nullopt;
    RedactEdits edits;
    edits.v = v->get<std::int64_t>();
    if (edits.v != 1) return std::nullopt;
    auto list = redactRegionsFromJson(*regions);
    if (!list) return std::nullopt;
    for (auto& region : *list) {
        if (!redactFinite(region)) return std::nullopt;
        region.rect = RedactRegion::clamp(region.rect);
    }
    edits.regions = std::move(*list);
    edits.dropAudio = drop->get<bool>();
    const Json* space = jsonMember(*json, "space");
    if (space)
        edits.space = space->is_string() ? space->get<std::string>() : std::string("source");
    else
        edits.space.reset();
    return edits;
}

std::optional<RedactEdits> RedactEdits::load(const fs::path& edited, const fs::path& folder) {
    try {
        const auto text = readFile(file(edited, folder), maxFileBytes);
        if (!text) return std::nullopt;
        return decode(*text);
    } catch (...) {
        return std::nullopt;
    }
}

RedactEditsRead RedactEdits::read(const fs::path& edited, const fs::path& folder) {
    const fs::path store = file(edited, folder);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(store, ec))) return {};
    try {
        const auto text = readFile(store, maxFileBytes);
        if (!text) return {StoreFound::damaged, std::nullopt};
        if (auto edits = decode(*text)) return {StoreFound::record, std::move(edits)};
        return {ZoomEdits::undecoded(*text), std::nullopt};
    } catch (...) {
        return {StoreFound::damaged, std::nullopt};
    }
}

bool RedactEdits::save(const fs::path& edited, const fs::path& folder) const {
    try {
        for (const auto& region : regions) {
            if (!redactFinite(region)) return false;
        }
        std::error_code ec;
        fs::create_directories(folder, ec);
        return replaceFile(file(edited, folder), encode(), WriteMode::atomic) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace korvanto
