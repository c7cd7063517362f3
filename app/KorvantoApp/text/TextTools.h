#pragma once
// UTF-8 text helpers shared by the models: trimming by the Unicode white-space sets, a simple case fold,
// and strict decimal integers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanto::text {

enum class Blanks {
    spacesAndTabs,        // Unicode space separators and the tab, no line breaks
    whitespaceAndLines,   // the above plus line and paragraph breaks (LF, CR, VT, FF, NEL, U+2028/9)
};

// `text` without the given white space at both ends. Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view text, Blanks blanks);

// Lower-cases ASCII and the Latin-1 letters ("Ü" -> "ü", "Í" -> "í"); other characters unchanged.
std::string foldCase(std::string_view text);

// An optional single "+" or "-" followed by one or more ASCII digits, nothing else, within int64.
std::optional<std::int64_t> strictInteger(std::string_view text);

// Replaces every occurrence of `from` by `to`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a UTF-8 character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace korvanto::text
