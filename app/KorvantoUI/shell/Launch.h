#pragma once
// The pieces of the program's entry that run before any window: command-line arguments, the wait of a
// relaunched copy for its predecessor, and the check that an X display answers.
//
// Main thread, before the QApplication exists.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvanto::Launch {

// The version the program reports ("0.1-dev" when the build gave none).
std::string version();

bool hasArgument(const std::vector<std::string>& args, const std::string& name);
// The process id after "--relaunch-after"; nullopt when absent or not a positive number.
std::optional<pid_t> relaunchAfter(const std::vector<std::string>& args);
// Waits while `pid` exists, polling every 0.2 s, at most 150 times (30 s). True when it ended.
bool waitForExit(pid_t pid);
// Empty when an X display answers; otherwise the one line that says why not.
std::string displayProblem();
// Where a desktop portal runs on the session bus and no platform theme is asked for, Qt's file dialogs
// go through the portal's chooser (the portal platform theme); elsewhere Qt's own dialogs stay.
void usePortalDialogsWhereOneRuns();

}  // namespace korvanto::Launch
