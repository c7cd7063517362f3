#pragma once
// The running application's door for a second launch: a local socket in the private runtime folder. A
// second launch sends the one request "show-panel"; the running copy answers "ok" and shows its panel.
// Only a peer of the same user is heard (SO_PEERCRED), and only that one fixed request. Plain Unix
// sockets read on the event loop: the program links no network library for this.
//
// Main thread (Qt's event loop).

#include <QObject>
#include <QString>
#include <list>
#include <memory>
#include <string>

class QSocketNotifier;

namespace korvanto {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* request = "show-panel\n";

    // The socket's path in `runtimeFolder` (the instance lock's folder, closed to other users).
    static QString socketPath(const QString& runtimeFolder);

    explicit SingleInstance(QObject* parent = nullptr);
    // Stops listening and removes the socket.
    ~SingleInstance() override;
    // Listens at the path, replacing a socket a dead copy left (call only while holding the instance
    // lock). The socket is open to this user only. False when it cannot listen.
    bool listen(const QString& path);
    // Asks the copy listening at the path to show its panel; true when it answered within `timeoutMs`.
    // Blocks; any thread.
    static bool askToShowPanel(const QString& path, int timeoutMs = 2000);

Q_SIGNALS:
    void showPanelRequested();

private:
    // One asking peer: what it sent so far, read until the end of its line.
    struct Peer {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        std::string received;
    };

    void accept();
    void read(Peer& peer);
    void drop(Peer& peer);

    int fd_ = -1;
    std::string path_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::list<Peer> peers_;
};

}  // namespace korvanto
