// A stand-in for the recorder helper that speaks the protocol with scripted faults, for the tests of the
// helper-driving engine. Usage: fake_recorder_helper SCENARIO LOGFILE
// Every command line received is appended to LOGFILE as "kind hostValue/hostScale" (or just the kind;
// "expect N fps" for an expectation of N frames a second).
//
// Scenarios:
//   normal            hello 1; "start" → started, then a status every 0.1 s; "stop" → stopped with files
//                     made in the session folder and expected 2.5; ends at the end of its input
//   version2          hello with version 2, then waits for the end of its input
//   nohello           says nothing, waits for the end of its input
//   exitBeforeHello   ends with exit status 3 at once
//   startFailedBare   hello; "start" → startFailed without an error; ends
//   noPermission      hello; "start" → startFailed noScreenPermission; ends
//   exit2InStart      hello; "start" → ends with exit status 2
//   signal9InStart    hello; "start" → kills itself with SIGKILL
//   silentStart       hello; "start" → nothing; "abort" is ignored
//   startedOnAbort    hello; "start" → nothing; "abort" → started
//   silent            hello; "start" → started; never a status
//   dieAfterStop      like normal, but "stop" → ends with exit status 1 and no "stopped"
//   exitAfterStopped  like normal, but ends with exit status 0 right after "stopped"
//   ready             hello; "start" → ready at host instant 7/1; "go" → started
//   lateHello         like normal, but logs "launched" at once and says hello only once the file
//                     LOGFILE.hello exists (a helper still loading its libraries); ends when its
//                     input ends before that
#include <poll.h>
#include <signal.h>
#include <unistd.h>

// GCC 12 at -O2 sees the optional texts of a message built field by field as maybe uninitialized (a false
// positive inside std::optional<std::string>).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/recorder/RecorderProtocol.h"

using korvanto::RecorderMessage;

namespace {

std::mutex outputLock;

void say(const RecorderMessage& message) {
    auto line = message.encodedLine();
    if (!line) return;
    std::lock_guard lock(outputLock);
    ssize_t ignored = ::write(1, line->data(), line->size());
    (void)ignored;
}

double hostSeconds() { return korvanto::RecorderIPC::hostSeconds(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string scenario = argv[1];
    std::ofstream log(argv[2], std::ios::app);
    korvanto::RecorderIPC::ignoreSigpipe();

    if (scenario == "exitBeforeHello") return 3;
    if (scenario == "lateHello") {
        log << "launched" << std::endl;
        const std::string gate = std::string(argv[2]) + ".hello";
        while (::access(gate.c_str(), F_OK) != 0) {
            // Nothing is written to a helper before its hello: input that becomes readable has ended.
            pollfd input{0, POLLIN, 0};
            if (::poll(&input, 1, 5) > 0) return 0;
        }
    }
    if (scenario != "nohello") {
        RecorderMessage hello("hello");
        hello.version = scenario == "version2" ? 2 : RecorderMessage::protocolVersion;
        hello.pid = static_cast<std::int32_t>(::getpid());
        say(hello);
    }

    std::atomic<bool> statusOn{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> ending{false};
    const double startedAt = hostSeconds();
    std::thread status([&] {
        while (!ending.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!statusOn.load()) continue;
            RecorderMessage beat("status");
            beat.state.emplace(paused.load() ? std::string("paused") : std::string("recording"));
            beat.elapsed = hostSeconds() - startedAt;
            beat.elapsedAt = hostSeconds();
            beat.system = 0.25f;
            beat.mic = 0.5f;
            beat.micState = "signal";
            say(beat);
        }
    });
    status.detach();

    std::string dir;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto message = RecorderMessage::decode(line);
        if (!message) continue;
        log << message->kind;
        if (message->hostValue && message->hostScale) log << " " << *message->hostValue << "/" << *message->hostScale;
        if (message->kind == "expect" && message->options) log << " " << message->options->fps << " fps";
        log << std::endl;
        const std::string& kind = message->kind;
        if (kind == "start") {
            dir = message->dir.value_or("");
            if (scenario == "startFailedBare") {
                say(RecorderMessage("startFailed"));
                return 0;
            }
            if (scenario == "noPermission") {
                RecorderMessage failed("startFailed");
                failed.error = korvanto::RemoteError{"noScreenPermission", "no permission"};
                say(failed);
                return 0;
            }
            if (scenario == "exit2InStart") return 2;
            if (scenario == "signal9InStart") ::kill(::getpid(), SIGKILL);
            if (scenario == "silentStart" || scenario == "startedOnAbort") continue;
            if (scenario == "ready") {
                RecorderMessage ready("ready");
                ready.hostValue = 7;
                ready.hostScale = 1;
                say(ready);
                continue;
            }
            say(RecorderMessage("started"));
            if (scenario != "silent") statusOn = true;
        } else if (kind == "go" && scenario == "ready") {
            say(RecorderMessage("started"));
        } else if (kind == "abort" && scenario == "startedOnAbort") {
            say(RecorderMessage("started"));
        } else if (kind == "pause") {
            paused = true;
        } else if (kind == "resume") {
            paused = false;
        } else if (kind == "stop") {
            if (scenario == "dieAfterStop") return 1;
            statusOn = false;
            std::ofstream(dir + "/mix.mp4") << "mixed";
            std::ofstream(dir + "/final.mp4") << "tracks";
            RecorderMessage stopped("stopped");
            stopped.mixed = dir + "/mix.mp4";
            stopped.tracks = dir + "/final.mp4";
            stopped.expected = 2.5;
            say(stopped);
            if (scenario == "exitAfterStopped") return 0;
        }
    }
    ending = true;
    return 0;
}
