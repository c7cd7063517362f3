#include "app/KorvantoApp/schedule/ScheduleOpen.h"

#include <QString>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace korvanto {
namespace {

std::string elideMiddle(const QString& text, int most) {
    if (text.size() <= most) return text.toStdString();
    const int head = (most - 1) / 2, tail = most - 1 - head;
    return (text.left(head) + QChar(0x2026) + text.right(tail)).toStdString();
}

bool matches(const QString& host, std::initializer_list<const char*> domains) {
    for (const char* domain : domains) {
        const QString d = QString::fromLatin1(domain);
        if (host == d || host.endsWith("." + d)) return true;
    }
    return false;
}

bool exists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

std::optional<std::string> bareHost(const QString& text) {
    const QString host = text.section('/', 0, 0);
    if (!host.contains('.') || host.startsWith('.')) return std::nullopt;
    static const QRegularExpression shape("^[A-Za-z0-9.-]+(:[0-9]+)?$");
    if (!shape.match(host).hasMatch()) return std::nullopt;
    const QUrl url("https://" + text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

SchedulePlan::SchedulePlan(ScheduleTarget t, double l, bool window)
    : target(std::move(t)), lead(std::isfinite(l) && l > 0 ? l : 0), recordWindow(window) {}

namespace ScheduleOpen {

std::string name(const ScheduleTarget& target) {
    const QUrl url(QString::fromStdString(target.url));
    QString text;
    if (url.isLocalFile()) {
        text = url.fileName();
        if (target.kind == ScheduleTarget::Kind::app && text.endsWith(".desktop")) text.chop(8);
    } else if (!url.host().isEmpty()) {
        text = url.host();
    } else {
        text = QString::fromStdString(target.url);
    }
    // Names come from outside: no control characters reach a label.
    text.remove(QRegularExpression("[\\x00-\\x1f\\x7f]"));
    return elideMiddle(text, 60);
}

std::string describe(const ScheduleTarget& target) {
    const QUrl url(QString::fromStdString(target.url));
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty()) return "(no scheme)";
    if (url.isLocalFile() || url.host().isEmpty()) return scheme.toStdString() + ":";
    return (scheme + "://" + url.host().toLower()).toStdString();
}

double windowWait(double lead) {
    if (!(lead >= 0)) return 30;
    return std::min(30 + lead, 120.0);
}

std::string label(const WindowInfo& window) {
    QString text = QString::fromStdString(window.title.empty() ? window.app : window.title);
    text.remove(QRegularExpression("[\\x00-\\x1f\\x7f]"));
    return elideMiddle(text, 80);
}

std::optional<WindowInfo> choose(const std::map<std::uint32_t, std::string>& before, const std::vector<WindowInfo>& now,
                                 const std::map<std::uint32_t, std::chrono::system_clock::time_point>& firstSeen,
                                 const std::set<std::uint32_t>& rejected, const std::optional<std::string>& handler,
                                 std::chrono::system_clock::time_point at, bool deadlinePassed) {
    const WindowInfo* best = nullptr;
    int bestRank = -1;
    for (const WindowInfo& w : now) {
        if (rejected.contains(w.id) || !w.onDisplay.value_or(true) || w.width < 200 || w.height < 150) continue;
        // The handler is known by its program's name, a window by its class: the same word, in another case.
        const bool fromHandler = handler && w.bundleID &&
                                 QString::fromStdString(*w.bundleID).compare(QString::fromStdString(*handler),
                                                                            Qt::CaseInsensitive) == 0;
        const auto old = before.find(w.id);
        int rank = -1;
        if (old == before.end()) {
            const auto seen = firstSeen.find(w.id);
            const bool steady = seen != firstSeen.end() && at - seen->second >= std::chrono::seconds(2);
            if (fromHandler) rank = 3;
            else if (!handler && steady) rank = 2;
            else if (deadlinePassed) rank = 1;
        } else if (fromHandler && deadlinePassed && old->second != w.title) {
            rank = 0;  // a tab of a browser window that was open already
        }
        if (rank < 0) continue;
        if (rank > bestRank || (rank == bestRank && w.width * w.height > best->width * best->height)) {
            best = &w;
            bestRank = rank;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::string> parse(const std::string& raw) {
    if (raw.size() > 4096) return std::nullopt;
    const QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size())).trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression control("[\\x00-\\x1f\\x7f]");
    // Nothing a program could read as an option, and no control characters.
    if (text.contains(control) || text.startsWith('-')) return std::nullopt;
    const bool path = text.startsWith('/') || text.startsWith('~');
    if (text.contains(' ') && !path && !text.toLower().startsWith("file:")) return std::nullopt;
    if (path) {
        QString file = text;
        if (file.startsWith('~')) file = QDir::homePath() + file.mid(1);
        if (!exists(file)) return std::nullopt;
        return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString();
    }
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !scheme.isEmpty()) {
        if (scheme == "http" || scheme == "https") {
            if (url.host().contains('.')) return url.toString(QUrl::FullyEncoded).toStdString();
            return std::nullopt;
        }
        if (scheme == "zoommtg" || scheme == "zoomus" || scheme == "msteams")
            return url.toString(QUrl::FullyEncoded).toStdString();
        if (scheme == "file") {
            if (url.isLocalFile() && exists(url.toLocalFile())) return url.toString(QUrl::FullyEncoded).toStdString();
            return std::nullopt;
        }
        if (text.contains("://") || !text.contains('.')) return std::nullopt;
    }
    return bareHost(text);
}

Kind kind(const ScheduleTarget& target) {
    if (target.kind == ScheduleTarget::Kind::app) return Kind::app;
    const QUrl url(QString::fromStdString(target.url));
    if (url.isLocalFile()) return Kind::file;
    const QString scheme = url.scheme().toLower();
    if (scheme == "zoommtg" || scheme == "zoomus") return Kind::zoom;
    if (scheme == "msteams") return Kind::teams;
    const QString host = url.host().toLower();
    if (matches(host, {"zoom.us", "zoom.com", "zoomgov.com"})) return Kind::zoom;
    if (matches(host, {"teams.microsoft.com", "teams.live.com"})) return Kind::teams;
    if (matches(host, {"meet.google.com"})) return Kind::meet;
    if (matches(host, {"youtube.com", "youtu.be"})) return Kind::youtube;
    return Kind::web;
}

std::optional<std::string> zoomAppURL(const std::string& link) {
    const QUrl url(QString::fromStdString(link));
    const QString scheme = url.scheme().toLower();
    if (kind({ScheduleTarget::Kind::link, link}) != Kind::zoom || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    const QStringList pieces = url.path().split('/', Qt::SkipEmptyParts);
    if (pieces.size() < 2 || (pieces[0] != "j" && pieces[0] != "w" && pieces[0] != "s")) return std::nullopt;
    QString number;
    for (QChar ch : pieces[1])
        if (ch.isDigit()) number += ch;
    if (number.size() <= 8) return std::nullopt;
    QUrlQuery query;
    query.addQueryItem("action", "join");
    query.addQueryItem("confno", number);
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded))
        if (name == "pwd" || name == "tk" || name == "uname") query.addQueryItem(name, value);
    QUrl result;
    result.setScheme("zoommtg");
    result.setHost(url.host());
    result.setPath("/join");
    result.setQuery(query);
    return result.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace ScheduleOpen
}  // namespace korvanto
