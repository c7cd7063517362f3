#pragma once
// XML property lists: the standard text form of a tree of dictionaries, lists, texts, numbers, truth
// values, dates and data, as other tools of the desktop write and read it.
//
// The reader takes files from outside (a backup folder the user points at): it accepts only the
// property-list elements, refuses a document type with an internal subset (no entity declarations, so
// no entity expansion), knows only the five predefined entities and character references, caps the
// input size and the nesting depth, and never throws. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "app/KorvantoApp/settings/DefaultsStore.h"

namespace korvanto::plist {

// Largest document the reader accepts, and the deepest nesting of lists and dictionaries.
inline constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;
inline constexpr int kMaxDepth = 64;

enum class WriteError { none, invalidText, nonFiniteNumber };

// The value as an XML property list (UTF-8, tab-indented, ending in a newline). Fails for texts and
// dictionary keys that are not valid UTF-8 or hold characters XML cannot carry, and for NaN or infinite
// numbers.
std::optional<std::string> write(const DefaultsValue& value, WriteError* error = nullptr);

// The value of an XML property list; nullopt (with a short English reason) when the text is not one.
std::optional<DefaultsValue> read(std::string_view text, std::string* error = nullptr);

}  // namespace korvanto::plist
