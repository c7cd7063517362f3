#pragma once
// The throw-away preferences of a controller built without the user's preferences (the self-check, and
// tests): a JSON defaults store "korvanto.ephemeral.<pid>.json" beside the user's defaults file, so that
// nothing such a controller stores reaches the real preferences.
//
// Making one removes the suites that processes which no longer run left behind, and starts this
// process's suite empty. Suites of processes that still run are kept: two self-checks or two test
// programs at once must not delete each other's live suite.

#include <filesystem>
#include <memory>

#include "app/KorvantoApp/settings/DefaultsStore.h"

namespace korvanto {

inline constexpr std::string_view kEphemeralSuitePrefix = "korvanto.ephemeral.";

// In `folder` (the defaults folder when empty). Any thread; touches only files of the suite prefix.
std::unique_ptr<FileDefaultsStore> ephemeralDefaults(const std::filesystem::path& folder = {});

}  // namespace korvanto
