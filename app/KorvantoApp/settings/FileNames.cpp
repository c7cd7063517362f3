// File names built from the preferences (part of AppSettings).
#include <sys/stat.h>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/TextTools.h"

namespace korvanto {
namespace {

// A file name holds at most 255 bytes; keep room for " ", the stamp, a free-name number and an extension.
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kNumberAndExtensionRoom = 16;  // " 99999" and ".extens"

// The length in bytes of the control character at `at` (C0 and DEL, C1, and the line and paragraph
// separators), or 0.
std::size_t controlAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
    if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
    return 0;
}

// Trimmed, "/" and ":" replaced by "-", each run of control characters (a typed line break or tab, a NUL
// that would cut the path short) replaced by one space, leading dots dropped (the file would be hidden),
// and shortened at a character boundary so that `reserved` more bytes still fit in a file name.
std::string clean(std::string_view typed, std::size_t reserved) {
    const std::string_view trimmed = text::trim(typed, text::Blanks::whitespaceAndLines);
    std::string text;
    text.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        if (std::size_t length = controlAt(trimmed, i)) {
            if (text.empty() || text.back() != ' ') text += ' ';
            i += length;
            continue;
        }
        const char c = trimmed[i++];
        text += c == '/' || c == ':' ? '-' : c;
    }
    text = std::string(text::trim(text, text::Blanks::whitespaceAndLines));
    std::size_t dots = text.find_first_not_of('.');
    if (dots == std::string::npos) return {};
    if (dots > 0) text = std::string(text::trim(std::string_view(text).substr(dots), text::Blanks::whitespaceAndLines));
    const std::size_t budget = reserved + kNumberAndExtensionRoom < kNameMax ? kNameMax - reserved - kNumberAndExtensionRoom : 0;
    if (text.size() > budget) {
        text = std::string(text::trim(text::utf8Prefix(text, budget), text::Blanks::whitespaceAndLines));
    }
    return text;
}

std::string pictureLikeName(const AppSettings& settings, std::string_view stamp, const char* defaultWord) {
    const std::string title = clean(settings.pictureTitle(), stamp.size() + 1);
    if (!title.empty()) return title + " " + std::string(stamp);
    const std::string base = L(defaultWord) + " " + std::string(stamp);
    const std::string prefix = clean(settings.filePrefix(), base.size() + 1);
    return prefix.empty() ? base : prefix + " " + base;
}

bool taken(const std::filesystem::path& candidate) {
    struct stat info {};
    return ::lstat(candidate.c_str(), &info) == 0;  // a dangling symbolic link is taken too
}

}  // namespace

std::string AppSettings::recordingFileName(std::string_view stamp) const {
    const std::string title = clean(recordingTitle(), stamp.size() + 1);
    if (!title.empty()) return title + " " + std::string(stamp);
    const std::string prefix = clean(filePrefix(), stamp.size() + 1);
    if (!prefix.empty()) return prefix + " " + std::string(stamp);
    return std::string(stamp);
}

std::string AppSettings::pictureFileName(std::string_view stamp) const {
    return pictureLikeName(*this, stamp, LK("Kuvatõmmis"));
}

std::string AppSettings::seriesFolderName(std::string_view stamp) const {
    return pictureLikeName(*this, stamp, LK("Pildisari"));
}

std::filesystem::path AppSettings::freeURL(const std::filesystem::path& folder, std::string_view name,
                                           std::string_view ext) {
    std::filesystem::path candidate = folder / (std::string(name) + "." + std::string(ext));
    for (std::uint64_t n = 2; taken(candidate); ++n) {
        candidate = folder / (std::string(name) + " " + std::to_string(n) + "." + std::string(ext));
    }
    return candidate;
}

}  // namespace korvanto
