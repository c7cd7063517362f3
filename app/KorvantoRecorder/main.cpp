// lumbrevix-recorder: records one file for the application. No arguments; commands arrive on standard
// input, protocol messages leave on the standard output the process was started with, and everything
// else (including whatever any library prints to standard output) goes to standard error.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/capture/CaptureBackendFactory.h"
#include "core/recorder/RecorderHost.h"

int main() {
    using namespace korvanto;
    // Before any thread exists, so that every thread inherits the blocked SIGTERM.
    RecorderHost::prepareProcessSignals();

    // The protocol gets a private copy of the original standard output; descriptor 1 becomes standard
    // error, so stray writes by library code can never land between protocol lines.
    int protocolFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocolFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("lumbrevix-recorder: cannot set up the protocol output");
        return 1;
    }

    std::shared_ptr<CaptureBackend> backend = makeCaptureBackend();
    if (!backend) std::fprintf(stderr, "lumbrevix-recorder: %s\n", RecorderHost::notAvailableText);

    auto host = RecorderHost::make(std::move(backend), STDIN_FILENO, protocolFd, ::getppid(), [](int code) {
        std::fflush(stderr);
        ::_exit(code);
    });
    host->run(true);
    for (;;) ::pause();
}
