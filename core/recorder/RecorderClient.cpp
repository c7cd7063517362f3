#include "core/recorder/RecorderClient.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvanto {

namespace {

// Moves a descriptor above the standard three (keeping close-on-exec), so that setting up the child's
// 0 and 1 never overwrites another pipe end.
int aboveStandard(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    fds[0] = aboveStandard(fds[0]);
    fds[1] = aboveStandard(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path RecorderClient::helperPath() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return helperName;
    return self.parent_path() / helperName;
}

std::shared_ptr<RecorderClient> RecorderClient::make(std::filesystem::path executable,
                                                     std::vector<std::string> arguments) {
    return std::shared_ptr<RecorderClient>(new RecorderClient(std::move(executable), std::move(arguments)));
}

RecorderClient::RecorderClient(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

RecorderClient::~RecorderClient() {
    // The read end belongs to the reader thread, which closes it at the end of the helper's output.
    if (inputFd_ >= 0) ::close(inputFd_);
}

std::optional<std::error_code> RecorderClient::launch() {
    RecorderIPC::ignoreSigpipe();
    int input[2];
    int output[2];
    if (!makePipe(input)) return std::error_code(errno, std::system_category());
    if (!makePipe(output)) {
        int e = errno;
        ::close(input[0]);
        ::close(input[1]);
        return std::error_code(e, std::system_category());
    }
    auto closeAll = [&] {
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
    };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0 and 1 clears close-on-exec on the copies only: the child gets exactly these two.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);

    // The helper starts with no blocked signals and the default actions, whatever this process set up
    // for itself (the helper arranges its own signal handling).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = executable_.string();
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments_.begin(), arguments_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        closeAll();
        return std::error_code(rc, std::system_category());
    }
    ::close(input[0]);
    ::close(output[1]);
    pid_ = pid;
    inputFd_ = input[1];
    writer_ = std::make_unique<LineWriter>(inputFd_);
    {
        std::lock_guard guard(lock_);
        launched_ = true;
    }

    std::weak_ptr<RecorderClient> weak = weak_from_this();
    LineReader::start(
        output[0], "korvanto.rec.ev",
        [weak](RecorderMessage message) {
            auto client = weak.lock();
            if (!client) return;
            if (message.kind == "hello") {
                std::lock_guard guard(client->lock_);
                if (!client->hello_) client->hello_ = message;
                client->changed_.notify_all();
            }
            if (client->onMessage_) client->onMessage_(message);
        },
        [weak] {
            auto client = weak.lock();
            if (!client) return;
            {
                std::lock_guard guard(client->lock_);
                client->eof_ = true;
            }
            client->reportIfDone(false);
        },
        true);

    // The reaper: learns of the end without reaping first (WNOWAIT), marks the client ended, and only
    // then reaps, so `kill` can never signal a reused process id.
    std::thread([weak, pid] {
        pthread_setname_np(pthread_self(), "korvanto.reaper");
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::string text = info.si_code == CLD_EXITED ? "exit " + std::to_string(info.si_status)
                                                      : "signal " + std::to_string(info.si_status);
        if (auto client = weak.lock()) {
            std::lock_guard guard(client->lock_);
            client->exited_ = true;
            client->terminated_ = text;
            client->changed_.notify_all();
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (auto client = weak.lock()) client->reportIfDone(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        if (auto client = weak.lock()) client->reportIfDone(true);
    }).detach();
    return std::nullopt;
}

void RecorderClient::reportIfDone(bool force) {
    std::string text;
    {
        std::lock_guard guard(lock_);
        if (!terminated_ || reported_ || !(force || eof_)) return;
        reported_ = true;
        text = *terminated_;
    }
    if (onExit_) onExit_(text);
}

bool RecorderClient::send(const RecorderMessage& message) {
    if (!writer_) return false;
    return writer_->send(message);
}

std::optional<RecorderMessage> RecorderClient::waitForHello(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return hello_.has_value() || exited_ || !launched_; });
    return hello_;
}

void RecorderClient::kill() {
    std::lock_guard guard(lock_);
    if (launched_ && !exited_) ::kill(pid_, SIGKILL);
}

bool RecorderClient::isRunning() const {
    std::lock_guard guard(lock_);
    return launched_ && !exited_;
}

}  // namespace korvanto
