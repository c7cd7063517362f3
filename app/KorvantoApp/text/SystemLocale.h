#pragma once
// The user's preferred languages and region as the locale environment gives them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanto {

// Language identifiers in preference order, written "ll-RR" ("es_MX.UTF-8@euro" reads "es-MX"): every
// entry of LANGUAGE (a colon list), then the first of LC_ALL, LC_MESSAGES, LANG that is set and not
// empty. "C" and "POSIX" name no language and are left out.
std::vector<std::string> systemPreferredLanguages();

// The region (territory) of the first of LC_ALL, LC_MESSAGES, LANG that names a language; nullopt when
// none carries one.
std::optional<std::string> systemRegion();

// A POSIX locale name or language identifier as "ll-RR" ("es_419" -> "es-419", "C" -> "").
std::string languageIdentifier(std::string_view localeName);
// The language part, lower case ("es-MX" -> "es"); empty when there is none.
std::string languageCode(std::string_view identifier);
// The region part, upper case: two letters or three digits after the language (a script such as "Latn"
// is skipped); nullopt when there is none.
std::optional<std::string> regionCode(std::string_view identifier);

}  // namespace korvanto
