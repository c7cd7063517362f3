// lumbrevix-devtool: small inspection commands for developers, built with the tests.
//   lumbrevix-devtool COMMAND [ARGUMENTS…]

#include <cstdio>
#include <string>
#include <vector>

#include "tools/devtool/Commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    const char* usage;
};

const Command commands[] = {
    {"library-scan", korvanto::devtool::libraryScan, "library-scan DIR [SESSIONS_ROOT] [--tables]"},
    {"area-select", korvanto::devtool::areaSelect,
     "area-select [--limits W/H] [--confirm-on-release] [--record] [--initial D;X;Y;W;H] [--reopen-after MS]"},
    {"countdown", korvanto::devtool::countdown, "countdown"},
    {"compositor", korvanto::devtool::compositor, "compositor"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2)
        for (const auto& command : commands)
            if (argv[1] == std::string(command.name)) return command.run(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr, "usage:\n");
    for (const auto& command : commands) std::fprintf(stderr, "  lumbrevix-devtool %s\n", command.usage);
    return 2;
}
