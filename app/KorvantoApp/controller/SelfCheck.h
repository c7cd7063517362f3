#pragma once
// `lumbrevix --self-check`: what a recording would depend on (permissions, displays, microphones, the
// recordings folder and its unfinished sessions, the sandbox, the home folders, the recorder helper),
// printed as one JSON line. Records nothing, opens no window, and needs neither a display nor a sound
// server (without them the lists are empty); what it stores goes into throw-away preferences.
//
// Runs on the main thread before any application object exists.

#include <cstdio>
#include <string>

#include "core/session/JsonText.h"

namespace korvanto {

class RecorderEnvironment;

namespace SelfCheck {

// The report as a JSON object: every key of the report, none whose value is absent.
Json report(RecorderEnvironment& env, const std::string& version);

// Prints the report of the live system to `out` as one line (sorted keys, "/" unescaped, invalid UTF-8
// replaced) and returns the exit status: 0, or 1 after {"ok":false} when it could not be written.
int run(const std::string& version, std::FILE* out = stdout);

}  // namespace SelfCheck
}  // namespace korvanto
