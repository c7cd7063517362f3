#include "app/KorvantoUI/shell/SignalWatcher.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace korvanto {
namespace {

sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void SignalWatcher::blockQuitSignals() {
    const sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    const sigset_t set = quitSignals();
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info{};
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGINT) Q_EMIT interrupted();
            if (info.ssi_signo == SIGTERM) Q_EMIT terminated();
        }
    });
}

SignalWatcher::~SignalWatcher() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvanto
