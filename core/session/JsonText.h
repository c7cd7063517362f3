#pragma once
// JSON writing and strict reading shared by every stored format and protocol line.
//
// nlohmann::json keeps object keys sorted, so every object is written with sorted keys. Readers use the
// typed accessors below instead of nlohmann's silent conversions (30.5 read as an integer, -1 as unsigned).

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvanto {

using Json = nlohmann::json;

struct JsonStyle {
    bool pretty = false;         // indented, one member per line
    bool escapeSlashes = false;  // "/" written as "\/"
};

// Text of a JSON value with sorted keys. Invalid UTF-8 in strings is replaced, never thrown.
// Non-finite numbers must not reach here (nlohmann would write null): callers check them.
std::string jsonText(const Json& value, JsonStyle style = {});

// A number fit to be written: NaN and the infinities become 0.
inline double jsonFinite(double value) { return std::isfinite(value) ? value : 0; }

// Parses text; nullopt on any syntax error (never throws).
std::optional<Json> parseJson(std::string_view text);

// Typed reads of an object member. nullopt when the key is missing or of another type.
// Integers: a JSON integer in range, or a number with no fractional part in range.
std::optional<std::int64_t> jsonInt64(const Json& object, std::string_view key);
std::optional<std::int32_t> jsonInt32(const Json& object, std::string_view key);
std::optional<std::uint32_t> jsonUInt32(const Json& object, std::string_view key);
std::optional<double> jsonDouble(const Json& object, std::string_view key);
std::optional<bool> jsonBool(const Json& object, std::string_view key);
std::optional<std::string> jsonString(const Json& object, std::string_view key);
// The member itself when present and not null.
const Json* jsonMember(const Json& object, std::string_view key);

// The same rules applied to a value.
std::optional<std::int64_t> jsonAsInt64(const Json& value);

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-16T04:01:07Z": ISO 8601 internet date-time in UTC with whole seconds.
std::string iso8601(SystemTime time);
// Reads exactly that form; nullopt otherwise.
std::optional<SystemTime> parseIso8601(std::string_view text);

// printf-style formatting in the C locale, whatever locale the process runs in.
std::string formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvanto
