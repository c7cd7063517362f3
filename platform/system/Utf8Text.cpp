#include "platform/system/Utf8Text.h"

#include <cstdint>

namespace korvanto {

std::string validUtf8(std::string_view bytes, ControlCharacters controls) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const bool drop = controls == ControlCharacters::drop;
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (!drop || (c >= 0x20 && c != 0x7F)) out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07, min = 0x10000;
        }
        bool good = length > 0 && i + length <= n;
        for (std::size_t k = 1; good && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                good = false;
            } else {
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
        }
        good = good && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (good) {
            if (!drop || cp >= 0xA0) out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            ++i;
        }
    }
    return out;
}

}  // namespace korvanto
