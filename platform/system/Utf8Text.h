#pragma once
// Text from outside the program (window titles, device and application names, desktop entries, bytes
// read from files) made valid UTF-8 before it is shown, stored or compared.

#include <string>
#include <string_view>

namespace korvanto {

enum class ControlCharacters {
    keep,  // control characters pass through unchanged
    drop,  // C0 controls, DEL and C1 controls (U+0080 … U+009F) are left out: for names shown on one line
};

// Every byte that does not belong to a well-formed sequence (overlong forms, surrogates and code points
// above U+10FFFF included) becomes U+FFFD; decoding resumes at the next byte.
std::string validUtf8(std::string_view bytes, ControlCharacters controls = ControlCharacters::keep);

}  // namespace korvanto
