// lumbrevix: the application's entry. Command-line modes that need no display are handled before
// anything else starts; the desktop application itself comes after them.

#include <cstdio>
#include <string>
#include <string_view>

#include "app/KorvantoApp/controller/SelfCheck.h"
#include "core/repair/RepairCommand.h"

#ifndef LUMBREVIX_VERSION
#define LUMBREVIX_VERSION "0.1-dev"
#endif

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (auto status = korvanto::ForeignRepair::runCommandLine(argc, argv)) return *status;
    const std::string version = LUMBREVIX_VERSION;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--self-check") return korvanto::SelfCheck::run(version);
    std::fprintf(stderr, "lumbrevix: the desktop application is not part of this build yet\n");
    return 2;
}
