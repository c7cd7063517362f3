// lumbrevix: the application's entry. Command-line modes that need no display are handled before
// anything else starts; the desktop application itself comes after them.

#include <cstdio>
#include <string_view>

#include "core/repair/RepairCommand.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (auto status = korvanto::ForeignRepair::runCommandLine(argc, argv)) return *status;
    std::fprintf(stderr, "lumbrevix: the desktop application is not part of this build yet\n");
    return 2;
}
