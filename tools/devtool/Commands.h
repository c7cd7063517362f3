#pragma once
// The commands of lumbrevix-devtool, one source file each. A command gets its own arguments (without
// the program and command names) and returns the exit status.

#include <string>
#include <vector>

namespace korvanto::devtool {

int libraryScan(const std::vector<std::string>& args);
int areaSelect(const std::vector<std::string>& args);
int countdown(const std::vector<std::string>& args);
int compositor(const std::vector<std::string>& args);

}  // namespace korvanto::devtool
