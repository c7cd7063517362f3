// lumbrevix-recorder: records one file for the application. No arguments; commands arrive on standard
// input, protocol messages leave on the standard output the process was started with, and everything
// else (including whatever any library prints to standard output) goes to standard error.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/capture/CaptureBackendFactory.h"
#include "core/recorder/RecorderHost.h"
#include "platform/sound/AppSoundTap.h"
#include "platform/sound/SoundServer.h"

namespace {

constexpr const char* usageText =
    "usage: lumbrevix-recorder\n"
    "Records one file for the Lumbrevix application, which starts it without arguments and talks to it\n"
    "over standard input and output with the recorder protocol, version %lld: one JSON object per line.\n"
    "The recorder says \"hello\" first; then it takes \"expect\" (the capture options the start will\n"
    "likely have, to prepare for them while it waits), \"start\" (session folder and capture options),\n"
    "\"pause\", \"resume\", \"go\", \"stop\" and \"abort\", and answers with \"started\" or\n"
    "\"startFailed\", a \"status\" line every 0.1 s and \"stopped\".\n"
    "Exit status: 0 after a stop or an abort, 2 when the recording could not start or on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace korvanto;
    const double launchedAt = RecorderIPC::hostSeconds();
    // Arguments are never part of the protocol: anyone who passes one wants to know what this is.
    if (argc > 1) {
        const bool asked = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        if (!asked) std::fprintf(stderr, "lumbrevix-recorder: unknown argument \"%s\"\n", argv[1]);
        std::fprintf(asked ? stdout : stderr, usageText,
                     static_cast<long long>(RecorderMessage::protocolVersion));
        return 2;
    }
    // Before any thread exists, so that every thread inherits the blocked SIGTERM.
    RecorderHost::prepareProcessSignals();

    // The protocol gets a private copy of the original standard output; descriptor 1 becomes standard
    // error, so stray writes by library code can never land between protocol lines.
    int protocolFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocolFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("lumbrevix-recorder: cannot set up the protocol output");
        return 1;
    }

    // Streams a dead recorder (or application) left on a private sink go back to where they played,
    // whether or not a recording follows: once the start is over (connecting to the sound server would
    // otherwise compete with the first picture, also in a recording without sound; a recording that
    // takes applications' sound cleans up before it does so), or at an exit without a start, which
    // waits a moment for it to end.
    auto cleanUp = std::make_shared<std::promise<void>>();
    std::shared_future<void> cleanedUp = cleanUp->get_future().share();
    auto cleanUpOnce = std::make_shared<std::once_flag>();
    auto beginCleanUp = [cleanUp, cleanUpOnce] {
        std::call_once(*cleanUpOnce, [cleanUp] {
            std::thread([cleanUp] {
                if (auto sound = SoundServer::connect("Lumbrevix recorder"))
                    AppSoundTap::cleanUpLeftovers(*sound, [](const std::string& line) {
                        std::fprintf(stderr, "lumbrevix-recorder: %s\n", line.c_str());
                    });
                cleanUp->set_value();
            }).detach();
        });
    };

    std::shared_ptr<CaptureBackend> backend = makeCaptureBackend();
    if (!backend) std::fprintf(stderr, "lumbrevix-recorder: %s\n", RecorderHost::notAvailableText);

    auto host = RecorderHost::make(backend, STDIN_FILENO, protocolFd, ::getppid(), [beginCleanUp, cleanedUp](int code) {
        beginCleanUp();
        cleanedUp.wait_for(std::chrono::seconds(2));
        std::fflush(stderr);
        ::_exit(code);
    });
    host->setAfterStart(beginCleanUp);
    host->setLaunchedAt(launchedAt);
    host->run(true);
    // Waiting for "start": its likeliest screen stream is opened meanwhile, at the default options until
    // an "expect" tells others (one that came already wins).
    if (backend) backend->prepareAhead(std::nullopt);
    for (;;) ::pause();
}
