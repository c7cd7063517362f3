#include "app/KorvantoUI/shell/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvanto {
namespace {

// Peers that have not yet sent their line; more are turned away.
constexpr std::size_t maxPeers = 8;
// The longest request read; a longer line is not the request.
constexpr std::size_t maxRequest = 64;

bool peerIsThisUser(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

// The socket address of `path`; false when the path does not fit.
bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

QString SingleInstance::socketPath(const QString& runtimeFolder) { return QDir(runtimeFolder).filePath("panel.socket"); }

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    while (!peers_.empty()) drop(peers_.front());
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

bool SingleInstance::listen(const QString& path) {
    if (fd_ >= 0) return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::string file = QFile::encodeName(path).toStdString();
    sockaddr_un address;
    if (!addressOf(file, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A socket a dead copy left is replaced (the caller holds the instance lock). The folder is closed to
    // other users already; the socket is too, and each peer is checked.
    ::unlink(file.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = file;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: none left
        }
        if (!peerIsThisUser(fd) || peers_.size() >= maxPeers) {
            ::close(fd);
            continue;
        }
        Peer& peer = peers_.emplace_back();
        peer.fd = fd;
        peer.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(peer.notifier.get(), &QSocketNotifier::activated, this, [this, &peer] { read(peer); });
        read(peer);  // what it sent already
    }
}

void SingleInstance::read(Peer& peer) {
    char buffer[maxRequest];
    for (;;) {
        const ssize_t got = ::read(peer.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest later
        if (got <= 0) break;  // closed or failed before a whole line
        peer.received.append(buffer, static_cast<std::size_t>(got));
        const auto end = peer.received.find('\n');
        if (end == std::string::npos && peer.received.size() < maxRequest) continue;
        if (end != std::string::npos && peer.received.compare(0, end + 1, request) == 0) {
            static constexpr char answer[] = "ok\n";
            [[maybe_unused]] const ssize_t sent = ::send(peer.fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
            drop(peer);
            Q_EMIT showPanelRequested();
            return;
        }
        break;  // anything else is not heard
    }
    drop(peer);
}

void SingleInstance::drop(Peer& peer) {
    // The notifier may be the sender of the running call: it is disabled now and deleted later.
    peer.notifier->setEnabled(false);
    peer.notifier.release()->deleteLater();
    ::close(peer.fd);
    peers_.remove_if([&peer](const Peer& each) { return &each == &peer; });
}

bool SingleInstance::askToShowPanel(const QString& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un address;
    if (!addressOf(QFile::encodeName(path).toStdString(), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool answered = false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                           (errno == EAGAIN && waitFor(fd, POLLOUT, deadline));
    if (connected) {
        const std::string line = request;
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline))))
                continue;
            break;
        }
        std::string reply;
        while (sent == line.size() && reply.find('\n') == std::string::npos && reply.size() < 16) {
            char buffer[16];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                reply.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN, deadline))))
                continue;
            break;
        }
        answered = reply == "ok\n";
    }
    ::close(fd);
    return answered;
}

}  // namespace korvanto
