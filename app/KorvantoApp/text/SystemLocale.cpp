#include "app/KorvantoApp/text/SystemLocale.h"

#include <cctype>
#include <cstdlib>

namespace korvanto {
namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::vector<std::string_view> identifierParts(std::string_view identifier) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= identifier.size(); ++i) {
        if (i == identifier.size() || identifier[i] == '-' || identifier[i] == '_') {
            parts.push_back(identifier.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool allOf(std::string_view text, int (*test)(int)) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!test(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string languageIdentifier(std::string_view localeName) {
    // Drop the codeset and the modifier: "es_MX.UTF-8@euro" -> "es_MX".
    std::size_t cut = localeName.find_first_of(".@");
    std::string_view base = localeName.substr(0, cut);
    if (base.empty() || base == "C" || base == "POSIX") return {};
    std::string result(base);
    for (char& c : result) {
        if (c == '_') c = '-';
    }
    return result;
}

std::string languageCode(std::string_view identifier) {
    auto parts = identifierParts(identifier);
    if (parts.empty() || !allOf(parts[0], [](int c) { return std::isalpha(c); })) return {};
    std::string code(parts[0]);
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return code;
}

std::optional<std::string> regionCode(std::string_view identifier) {
    auto parts = identifierParts(identifier);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        bool letters = part.size() == 2 && allOf(part, [](int c) { return std::isalpha(c); });
        bool digits = part.size() == 3 && allOf(part, [](int c) { return std::isdigit(c); });
        if (letters || digits) {
            std::string region(part);
            for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return region;
        }
        if (!(part.size() == 4 && allOf(part, [](int c) { return std::isalpha(c); }))) break;
    }
    return std::nullopt;
}

std::vector<std::string> systemPreferredLanguages() {
    std::vector<std::string> result;
    const std::string list = environmentValue("LANGUAGE");
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string identifier = languageIdentifier(std::string_view(list).substr(start, end - start));
        if (!identifier.empty()) result.push_back(identifier);
        start = end + 1;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = environmentValue(name);
        if (value.empty()) continue;
        std::string identifier = languageIdentifier(value);
        if (!identifier.empty()) result.push_back(identifier);
        break;
    }
    return result;
}

std::optional<std::string> systemRegion() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string identifier = languageIdentifier(environmentValue(name));
        if (identifier.empty()) continue;
        return regionCode(identifier);
    }
    return std::nullopt;
}

}  // namespace korvanto
