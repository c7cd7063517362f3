#pragma once
// The running application's door for a second launch: a local socket in the private runtime folder. A
// second launch sends the one request "show-panel"; the running copy answers "ok" and shows its panel.
// Only a peer of the same user is heard (SO_PEERCRED), and only that one fixed request.
//
// Main thread (Qt's event loop).

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace korvanto {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* request = "show-panel\n";

    // The socket's path in `runtimeFolder` (the instance lock's folder, closed to other users).
    static QString socketPath(const QString& runtimeFolder);

    explicit SingleInstance(QObject* parent = nullptr);
    // Listens at the path, replacing a socket a dead copy left (call only while holding the instance
    // lock). False when it cannot listen.
    bool listen(const QString& path);
    // Asks the copy listening at the path to show its panel; true when it answered within `timeoutMs`.
    static bool askToShowPanel(const QString& path, int timeoutMs = 2000);

Q_SIGNALS:
    void showPanelRequested();

private:
    void accept();
    QLocalServer server_;
};

}  // namespace korvanto
