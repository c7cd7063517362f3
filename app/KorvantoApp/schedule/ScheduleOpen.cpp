#include "app/KorvantoApp/schedule/ScheduleOpen.h"

#include <QString>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/KorvantoApp/text/Localizer.h"
#include "platform/desktop/DesktopEntries.h"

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
    if (target.kind == ScheduleTarget::Kind::app) {
        text = url.isLocalFile() ? url.fileName() : QString::fromStdString(target.url);
        if (text.endsWith(".desktop")) text.chop(8);
        // The desktop entry's name, in the user's language when the entry has it.
        QFile file(url.toLocalFile());
        if (url.isLocalFile() && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(static_cast<qint64>(kMaxDesktopFileBytes) + 1);
            if (auto entry = parseDesktopEntry(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                               text.toStdString(), Localizer::shared().language()))
                text = QString::fromStdString(entry->name);
        }
    } else {
        switch (kind(target)) {
            case Kind::zoom: return L("Zoomi koosolek");
            case Kind::teams: return L("Teamsi koosolek");
            case Kind::meet: return L("Google Meeti koosolek");
            case Kind::file: text = url.fileName(); break;
            case Kind::youtube:
            case Kind::web:
            case Kind::app:
                text = url.host().isEmpty() ? QString::fromStdString(target.url) : url.host();
                text.remove("www.");
                break;
        }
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

std::vector<WindowInfo> namedByDesktopEntry(const std::vector<WindowInfo>& windows, const DesktopEntryIndex& entries) {
    std::vector<WindowInfo> named = windows;
    for (WindowInfo& w : named) {
        if (!w.bundleID || w.bundleID->empty()) continue;
        const std::string program = QString::fromStdString(*w.bundleID).toLower().toStdString();
        if (const DesktopEntry* entry = entries.find({}, *w.bundleID, program)) w.bundleID = entry->id;
    }
    return named;
}

std::vector<std::string> expectedApps(const ScheduleTarget& target, const std::optional<std::string>& handler) {
    std::vector<std::string> apps;
    const Kind k = kind(target);
    if (k == Kind::teams) apps.assign(std::begin(teamsBundles), std::end(teamsBundles));
    if (k == Kind::zoom) apps.assign(std::begin(zoomBundles), std::end(zoomBundles));
    if (handler && std::find(apps.begin(), apps.end(), *handler) == apps.end()) apps.push_back(*handler);
    return apps;
}

SeenMap track(const SeenMap& old, const std::vector<WindowInfo>& now, std::chrono::system_clock::time_point at,
              const std::map<std::uint32_t, std::string>& before) {
    SeenMap out;
    for (const WindowInfo& w : now) {
        const auto found = old.find(w.id);
        Seen seen = found != old.end() ? found->second
                                        : Seen{at, at, static_cast<int>(w.width), static_cast<int>(w.height), std::nullopt};
        if (std::abs(w.width - seen.width) > sizeTolerance || std::abs(w.height - seen.height) > sizeTolerance) {
            seen.since = at;
            seen.width = static_cast<int>(w.width);
            seen.height = static_cast<int>(w.height);
        }
        if (!seen.changed) {
            const auto was = before.find(w.id);
            if (was == before.end() || was->second != w.title) seen.changed = at;
        }
        out[w.id] = seen;
    }
    return out;
}

bool isStable(const std::optional<Seen>& seen, std::chrono::system_clock::time_point at) {
    return seen && at - seen->since >= std::chrono::duration<double>(stableSeconds);
}

std::optional<WindowInfo> pickWindow(const std::map<std::uint32_t, std::string>& before,
                                     const std::vector<WindowInfo>& now, const std::vector<std::string>& apps,
                                     const ScheduleTarget& target,
                                     const std::map<std::uint32_t, std::chrono::system_clock::time_point>& changedAt) {
    static const char* const meetingWords[] = {"meeting", "webinar", "koosolek", "réunion", "reunión", "reunião",
                                               "riunione", "besprechung", "vergadering", "spotkanie", "möte",
                                               "kokous", "konferenc", "конференц", "会议", "會議", "ミーティング",
                                               "회의"};
    const Kind k = kind(target);
    const std::vector<std::string> hints = titleHints(target);
    auto among = [](const std::string& id, const auto& list) {
        // Desktop entry ids, or a window class where no entry fits: the same word, maybe in another case.
        return std::any_of(std::begin(list), std::end(list), [&](const auto& want) {
            return QString::fromStdString(id).compare(QString::fromUtf8(std::string_view(want).data(),
                                                                        qsizetype(std::string_view(want).size())),
                                                      Qt::CaseInsensitive) == 0;
        });
    };
    const WindowInfo* best = nullptr;
    int bestScore = 0;
    std::chrono::system_clock::time_point bestChange;
    std::int64_t bestArea = 0;
    for (const WindowInfo& w : now) {
        if (!w.bundleID || !among(*w.bundleID, apps)) continue;
        if (w.width < minimumWidth || w.height < minimumHeight) continue;
        if (!w.onDisplay.value_or(true)) continue;
        int score = 4;
        if (const auto old = before.find(w.id); old != before.end()) {
            if (old->second != w.title) score = 2;
            else if (k == Kind::app) score = 0;
            else continue;
        }
        const QString title = QString::fromStdString(w.title).toLower();
        if (title.contains("healthcheck") || title.contains("health check")) continue;
        if (isLoadingTitle(w.title)) continue;
        if (QString::fromStdString(w.title).trimmed().isEmpty()) score -= 3;
        if (k == Kind::zoom) {
            const bool meeting = std::any_of(std::begin(meetingWords), std::end(meetingWords),
                                             [&](const char* word) { return title.contains(QString::fromUtf8(word)); });
            if (!meeting) continue;
            score += 3;
            if (among(*w.bundleID, zoomBundles)) score += 3;
        }
        if (k == Kind::teams && among(*w.bundleID, teamsBundles)) score += 3;
        if (std::any_of(hints.begin(), hints.end(),
                        [&](const std::string& hint) { return title.contains(QString::fromStdString(hint)); }))
            score += 3;
        const auto change = changedAt.find(w.id);
        const auto when = change != changedAt.end() ? change->second : std::chrono::system_clock::time_point::max();
        const std::int64_t area = std::int64_t(w.width) * w.height;
        const bool better = !best || score > bestScore ||
                            (score == bestScore && (when < bestChange || (when == bestChange && area > bestArea)));
        if (better) {
            best = &w;
            bestScore = score;
            bestChange = when;
            bestArea = area;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<WindowInfo> choose(const std::map<std::uint32_t, std::string>& before, const std::vector<WindowInfo>& now,
                                 const SeenMap& seen, const std::set<std::uint32_t>& rejected,
                                 const std::vector<std::string>& apps, const ScheduleTarget& target,
                                 std::chrono::system_clock::time_point at, bool deadlinePassed) {
    std::vector<WindowInfo> candidates;
    for (const WindowInfo& w : now)
        if (!rejected.contains(w.id)) candidates.push_back(w);
    std::map<std::uint32_t, std::chrono::system_clock::time_point> changedAt;
    for (const auto& [id, s] : seen)
        if (s.changed) changedAt[id] = *s.changed;
    const auto best = pickWindow(before, candidates, apps, target, changedAt);
    if (!best) return std::nullopt;
    auto entry = [&](std::uint32_t id) -> std::optional<Seen> {
        const auto found = seen.find(id);
        if (found == seen.end()) return std::nullopt;
        return found->second;
    };
    const auto bestSeen = entry(best->id);
    if (isStable(bestSeen, at)) return best;
    const bool waitedLong = bestSeen && at - bestSeen->first >= std::chrono::duration<double>(preferNewerSeconds);
    if (!waitedLong && !deadlinePassed) return std::nullopt;
    std::vector<WindowInfo> stable;
    for (const WindowInfo& w : candidates)
        if (isStable(entry(w.id), at)) stable.push_back(w);
    return pickWindow(before, stable, apps, target, changedAt);
}

bool isLoadingTitle(const std::string& raw) {
    static const char* const loadingWords[] = {
        "loading", "laadin", "laadimine", "laeb", "starting", "launching", "please wait", "palun oota",
        "käivitan", "käivitub", "connecting", "ühendan", "initializing", "initialising", "splash", "cargando",
        "chargement", "wird geladen", "caricamento", "carregando", "ładowanie", "lataa", "загрузка"};
    const QString text = QString::fromStdString(raw).trimmed().toLower();
    if (text.isEmpty()) return false;
    QString core = text;
    const QString edge = QString::fromUtf8(". \u2026\u00b7\u2022");
    while (!core.isEmpty() && edge.contains(core.front())) core.remove(0, 1);
    while (!core.isEmpty() && edge.contains(core.back())) core.chop(1);
    static const QRegularExpression separators(QString::fromUtf8("[ \\-\u2014|]"));
    if (core.split(separators, Qt::SkipEmptyParts).size() > 3) return false;
    for (const char* word : loadingWords)
        if (core.contains(QString::fromUtf8(word))) return true;
    return text.endsWith(QChar(0x2026)) || text.endsWith("...");
}

std::vector<std::string> titleHints(const ScheduleTarget& target) {
    if (target.kind == ScheduleTarget::Kind::app) return {};
    const QUrl url(QString::fromStdString(target.url));
    if (url.isLocalFile()) {
        const QString base = QFileInfo(url.fileName()).completeBaseName().toLower();
        if (base.size() > 2) return {base.toStdString()};
        return {};
    }
    const QString host = url.host().toLower();
    if (host == "youtu.be" || host.endsWith(".youtu.be")) return {"youtube"};
    QStringList labels = host.split('.', Qt::SkipEmptyParts);
    if (labels.size() >= 2) labels.removeLast();
    static const QStringList ignored = {"www", "com", "org", "net", "web", "app", "co"};
    std::vector<std::string> hints;
    for (const QString& label : labels)
        if (label.size() >= 3 && !ignored.contains(label)) hints.push_back(label.toStdString());
    return hints;
}

std::optional<std::string> teamsAppURL(const std::string& link) {
    const QUrl url(QString::fromStdString(link));
    static const QString domain = "teams.microsoft.com";
    if (url.host().toLower() != domain || !url.path().startsWith("/l/")) return std::nullopt;
    const QString full = QString::fromStdString(link);
    const qsizetype at = full.indexOf(domain, 0, Qt::CaseInsensitive);
    if (at < 0) return std::nullopt;
    const QString result = "msteams:" + full.mid(at + domain.size());
    if (!QUrl(result, QUrl::StrictMode).isValid()) return std::nullopt;
    return result.toStdString();
}

std::vector<std::string> helpFolders() {
    std::vector<std::string> folders;
    if (const char* dir = std::getenv("KORVANTO_HELP_DIR"); dir && *dir) folders.emplace_back(dir);
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) folders.push_back((program.parent_path().parent_path() / "share/lumbrevix/help").string());
    return folders;
}

std::optional<std::string> guideURL(const std::string& language) {
    const std::string page = language == "es"   ? "es/grabacion-programada-abre-enlace-de-reunion.html"
                             : language == "et" ? "et/ajastatud-salvestus-avab-koosoleku-lingi.html"
                                                : "en/schedule-recording-open-meeting-link.html";
    for (const std::string& folder : helpFolders()) {
        const QString file = QDir(QString::fromStdString(folder)).absoluteFilePath(QString::fromStdString(page));
        if (QFileInfo(file).isFile())
            return QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath()).toString(QUrl::FullyEncoded).toStdString();
    }
    return std::nullopt;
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
