#include "app/KorvantoApp/settings/DefaultsStore.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/KorvantoApp/text/TextTools.h"
#include "platform/system/AdvisoryLock.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

constexpr std::uint64_t kMaxFileBytes = 64u << 20;
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
                v <<= 6;
                continue;
            }
            if (padding > 0) return std::nullopt;
            auto pos = kBase64.find(c);
            if (pos == std::string_view::npos) return std::nullopt;
            v = (v << 6) | static_cast<unsigned>(pos);
        }
        out += static_cast<char>((v >> 16) & 255);
        if (padding < 2) out += static_cast<char>((v >> 8) & 255);
        if (padding < 1) out += static_cast<char>(v & 255);
    }
    return out;
}

bool looksLikeTag(const Json& object) {
    return object.is_object() && object.size() == 1 &&
           (object.contains("$data") || object.contains("$date") || object.contains("$dict"));
}

std::int64_t saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// strtoll-like reading after leading blanks: optional sign, then digits; saturating; 0 without digits.
std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
            overflow = true;
            break;
        }
    }
    if (overflow) {
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return value;
}

std::string shortestReal(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

void applyTo(std::map<std::string, DefaultsValue, std::less<>>& values, const DefaultsChange& change) {
    if (change.value) {
        values.insert_or_assign(change.key, *change.value);
    } else if (auto it = values.find(change.key); it != values.end()) {
        values.erase(it);
    }
}

}  // namespace

// ---- DefaultsValue ----

Json DefaultsValue::toJson() const {
    switch (kind()) {
        case Kind::boolean: return *get<bool>();
        case Kind::integer: return *get<std::int64_t>();
        case Kind::real: return *get<double>();
        case Kind::text: return *get<std::string>();
        case Kind::data: return Json{{"$data", base64Encode(get<DefaultsData>()->bytes)}};
        case Kind::date: return Json{{"$date", iso8601(*get<Date>())}};
        case Kind::list: {
            Json array = Json::array();
            for (const auto& item : *get<List>()) array.push_back(item.toJson());
            return array;
        }
        case Kind::dictionary: {
            Json object = Json::object();
            for (const auto& [key, item] : *get<Dictionary>()) object[key] = item.toJson();
            return looksLikeTag(object) ? Json{{"$dict", object}} : object;
        }
    }
    return nullptr;
}

std::optional<DefaultsValue> DefaultsValue::fromJson(const Json& json) {
    if (json.is_boolean()) return DefaultsValue(json.get<bool>());
    if (json.is_number_integer()) {
        if (json.is_number_unsigned() && json.get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                        std::numeric_limits<std::int64_t>::max())) {
            return DefaultsValue(static_cast<double>(json.get<std::uint64_t>()));
        }
        return DefaultsValue(json.get<std::int64_t>());
    }
    if (json.is_number_float()) {
        double value = json.get<double>();
        if (!std::isfinite(value)) return std::nullopt;
        return DefaultsValue(value);
    }
    if (json.is_string()) return DefaultsValue(json.get<std::string>());
    if (json.is_array()) {
        List list;
        for (const auto& item : json) {
            if (auto value = fromJson(item)) list.push_back(std::move(*value));
        }
        return DefaultsValue(std::move(list));
    }
    if (json.is_object()) {
        if (looksLikeTag(json)) {
            if (auto data = json.find("$data"); data != json.end()) {
                if (!data->is_string()) return std::nullopt;
                auto bytes = base64Decode(data->get<std::string>());
                if (!bytes) return std::nullopt;
                return DefaultsValue(DefaultsData{std::move(*bytes)});
            }
            if (auto date = json.find("$date"); date != json.end()) {
                if (!date->is_string()) return std::nullopt;
                auto time = parseIso8601(date->get<std::string>());
                if (!time) return std::nullopt;
                return DefaultsValue(*time);
            }
            const Json& inner = json["$dict"];
            if (!inner.is_object()) return std::nullopt;
            Dictionary dictionary;
            for (const auto& [key, item] : inner.items()) {
                if (auto value = fromJson(item)) dictionary.emplace(key, std::move(*value));
            }
            return DefaultsValue(std::move(dictionary));
        }
        Dictionary dictionary;
        for (const auto& [key, item] : json.items()) {
            if (auto value = fromJson(item)) dictionary.emplace(key, std::move(*value));
        }
        return DefaultsValue(std::move(dictionary));
    }
    return std::nullopt;
}

// ---- Reading rules ----

bool DefaultsStore::boolean(std::string_view key) const {
    auto value = object(key);
    if (!value) return false;
    switch (value->kind()) {
        case DefaultsValue::Kind::boolean: return *value->get<bool>();
        case DefaultsValue::Kind::integer: return *value->get<std::int64_t>() != 0;
        case DefaultsValue::Kind::real: return *value->get<double>() != 0.0;
        case DefaultsValue::Kind::text: {
            std::string folded = text::foldCase(text::trim(*value->get<std::string>(), text::Blanks::whitespaceAndLines));
            if (folded == "yes" || folded == "true") return true;
            return leadingInteger(folded) != 0;
        }
        default: return false;
    }
}

std::int64_t DefaultsStore::integer(std::string_view key) const {
    auto value = object(key);
    if (!value) return 0;
    switch (value->kind()) {
        case DefaultsValue::Kind::boolean: return *value->get<bool>() ? 1 : 0;
        case DefaultsValue::Kind::integer: return *value->get<std::int64_t>();
        case DefaultsValue::Kind::real: return saturate(*value->get<double>());
        case DefaultsValue::Kind::text: return leadingInteger(*value->get<std::string>());
        default: return 0;
    }
}

std::optional<std::string> DefaultsStore::text(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    switch (value->kind()) {
        case DefaultsValue::Kind::text: return *value->get<std::string>();
        case DefaultsValue::Kind::integer: return std::to_string(*value->get<std::int64_t>());
        case DefaultsValue::Kind::boolean: return std::string(*value->get<bool>() ? "1" : "0");
        case DefaultsValue::Kind::real: return shortestReal(*value->get<double>());
        default: return std::nullopt;
    }
}

std::optional<DefaultsValue::Dictionary> DefaultsStore::dictionary(std::string_view key) const {
    auto value = object(key);
    if (!value || value->kind() != DefaultsValue::Kind::dictionary) return std::nullopt;
    return *value->get<DefaultsValue::Dictionary>();
}

std::optional<DefaultsValue::List> DefaultsStore::list(std::string_view key) const {
    auto value = object(key);
    if (!value || value->kind() != DefaultsValue::Kind::list) return std::nullopt;
    return *value->get<DefaultsValue::List>();
}

// ---- MemoryDefaultsStore ----

std::optional<DefaultsValue> MemoryDefaultsStore::object(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> MemoryDefaultsStore::keys() const {
    std::vector<std::string> result;
    for (const auto& item : values_) result.push_back(item.first);
    return result;
}

int MemoryDefaultsStore::apply(const std::vector<DefaultsChange>& changes) {
    for (const auto& change : changes) applyTo(values_, change);
    return 0;
}

// ---- FileDefaultsStore ----

FileDefaultsStore::FileDefaultsStore(std::filesystem::path file) : file_(std::move(file)) { refresh(); }

std::optional<DefaultsValue> FileDefaultsStore::object(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FileDefaultsStore::keys() const {
    std::vector<std::string> result;
    for (const auto& item : values_) result.push_back(item.first);
    return result;
}

FileDefaultsStore::ReadResult FileDefaultsStore::readInto(Values& values) const {
    values.clear();
    std::error_code error;
    if (std::filesystem::symlink_status(file_, error).type() == std::filesystem::file_type::not_found)
        return ReadResult::missing;
    auto bytes = readFile(file_, kMaxFileBytes);
    if (!bytes) return ReadResult::damaged;
    auto json = parseJson(*bytes);
    if (!json || !json->is_object()) return ReadResult::damaged;
    for (const auto& [key, item] : json->items()) {
        if (auto value = DefaultsValue::fromJson(item)) values.emplace(key, std::move(*value));
    }
    return ReadResult::ok;
}

void FileDefaultsStore::refresh() {
    Values fresh;
    readInto(fresh);
    values_ = std::move(fresh);
}

int FileDefaultsStore::apply(const std::vector<DefaultsChange>& changes) {
    // This process sees its own change at once, whatever happens to the file.
    for (const auto& change : changes) applyTo(values_, change);

    std::error_code folderError;
    std::filesystem::create_directories(file_.parent_path(), folderError);
    std::filesystem::path lockFile = file_;
    lockFile += ".lock";
    AdvisoryLock lock(lockFile, AdvisoryLock::Mode::exclusive);
    if (!lock.held()) {
        std::fprintf(stderr, "defaults: cannot lock %s: %s\n", lockFile.c_str(), errnoText(lock.error()).c_str());
        return lock.error();
    }

    // Another process may have written since this one last read: merge only the changed keys into what
    // is on disk now, so that its changes to other keys survive.
    Values current;
    const ReadResult read = readInto(current);
    if (read == ReadResult::damaged) {
        std::filesystem::path aside = file_;
        aside += ".bad-" + text::replaceAll(iso8601(std::chrono::system_clock::now()), ":", "");
        std::error_code renameError;
        std::filesystem::rename(file_, aside, renameError);
        if (renameError) {
            std::fprintf(stderr, "defaults: unreadable %s could not be moved aside: %s\n", file_.c_str(),
                         renameError.message().c_str());
            damagedKept_ = file_;
            return renameError.value() != 0 ? renameError.value() : EIO;  // never written over
        } else {
            std::fprintf(stderr, "defaults: unreadable %s moved aside to %s\n", file_.c_str(), aside.c_str());
            damagedKept_ = aside;
        }
        current.clear();
    }
    const Values stored = current;
    for (const auto& change : changes) applyTo(current, change);
    // A change to what the file already holds (the launch re-storing remembered choices) is not
    // written: the write's flush to the disk is the slow part.
    if (read == ReadResult::ok && current == stored) {
        values_ = std::move(current);
        return 0;
    }

    Json object = Json::object();
    for (const auto& [key, value] : current) object[key] = value.toJson();
    const int error = replaceFile(file_, jsonText(object, {.pretty = true}) + "\n", WriteMode::durable);
    if (error != 0) {
        std::fprintf(stderr, "defaults: cannot write %s: %s\n", file_.c_str(), errnoText(error).c_str());
        return error;
    }
    values_ = std::move(current);
    return 0;
}

}  // namespace korvanto
