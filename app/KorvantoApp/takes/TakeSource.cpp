#include "app/KorvantoApp/takes/TakeSource.h"

#include <algorithm>
#include <map>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/TextTools.h"

namespace korvanto {
namespace {

// A file name holds at most 255 bytes; a take's name keeps room for a free-name number and an extension.
constexpr std::size_t kTakeNameMax = 255 - 16;  // " 99999" and ".extens"

// The longest start of `text` of at most `bytes` bytes that ends on a character, without trailing blanks.
std::string cutTo(const std::string& text, std::size_t bytes) {
    std::string out(text::utf8Prefix(text, bytes));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The displayed name of the meeting application, lower-cased, that windows are compared with.
constexpr const char* kZoomName = "zoom.us";
constexpr const char* kZoomID = "us.zoom.xos";
constexpr const char* kZoomLinuxID = "zoom";  // the Linux meeting client's program name

std::string trimmedLabel(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    std::string out = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    std::replace(out.begin(), out.end(), '/', '-');
    std::replace(out.begin(), out.end(), ':', '-');
    std::replace(out.begin(), out.end(), '\0', '-');
    return out;
}

}  // namespace

std::string TakeNotice::text() const {
    switch (kind) {
        case Kind::sameApp:
            return Lf("Mõlemad on %1$@ — heli läheb faili %2$@ (süsteem ei saa sama äpi kahe akna heli eraldada). Fail %3$@ "
                      "jääb ilma arvuti helita.",
                      app, other, file);
        case Kind::appTakenBy:
            return Lf("Rakenduse %1$@ heli on juba failis %2$@, seega failis %3$@ seda ei ole.", app, other, file);
        case Kind::windowAppUnknown:
            return Lf("Faili %@ akna äppi ei tuvastatud: arvuti heli sinna ei lähe. Vali heli kaardilt.", file);
        case Kind::restAlreadyIn:
            return Lf("Ülejäänud äppide heli läheb faili %1$@, failis %2$@ arvuti heli ei ole. Vali heli kaardilt.", other,
                      file);
        case Kind::browserTabs:
            return Lf("Faili %1$@ läheb kogu rakenduse %2$@ heli: ühe vahelehe heli ei saa eraldi salvestada. Ava teine "
                      "koolitus teises brauseris või äpis.",
                      file, app);
    }
    return {};
}

namespace MultiTake {

const std::set<std::string>& browsers() {
    static const std::set<std::string> set{
        "com.apple.Safari",         "com.google.Chrome",         "org.mozilla.firefox",   "com.microsoft.edgemac",
        "com.brave.Browser",        "company.thebrowser.Browser", "com.operasoftware.Opera", "com.vivaldi.Vivaldi",
        "com.google.Chrome.canary", "org.chromium.Chromium",
        // The same browsers as the sound server names them on this desktop.
        "firefox", "firefox-esr", "chromium", "google-chrome", "brave-browser", "microsoft-edge", "opera", "vivaldi",
        "vivaldi-stable", "google-chrome-stable", "microsoft-edge-stable", "brave"};
    return set;
}

std::vector<std::optional<int>> fileNumbers(const std::vector<TakeSource>& sources) {
    std::vector<std::optional<int>> out;
    int counter = 0;
    for (const auto& s : sources) out.push_back(s.isCamera() ? std::nullopt : std::optional<int>(++counter));
    return out;
}

Plan routes(const std::vector<TakeSource>& sources, const std::function<std::string(const std::string&)>& appName) {
    Plan plan;
    if (sources.empty()) return plan;
    const auto numbers = fileNumbers(sources);
    auto number = [&](std::size_t i) { return numbers[i].value_or(int(i) + 1); };
    auto nameOf = [&](const std::string& id) { return appName ? appName(id) : id; };
    std::map<std::string, std::size_t> owner;

    for (std::size_t i = 0; i < sources.size(); ++i) {
        TakeRoute r;
        r.mic = sources[i].mic.value_or(i == 0);
        plan.routes.push_back(r);
    }
    // Explicit lists first: they win over automatic windows wherever those stand.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const TakeSource& s = sources[i];
        if (s.audio.kind != TakeAudio::Kind::apps || s.isCamera()) continue;
        std::vector<std::string> mine;
        for (const std::string& id : s.audio.apps) {
            if (id.empty()) continue;
            if (auto found = owner.find(id); found != owner.end()) {
                if (found->second != i)
                    plan.notices.push_back({TakeNotice::Kind::appTakenBy, nameOf(id), number(i), number(found->second)});
                continue;
            }
            owner[id] = i;
            mine.push_back(id);
        }
        if (!mine.empty()) {
            plan.routes[i].systemAudio = true;
            plan.routes[i].apps = mine;
        }
    }
    auto isAutomaticWindow = [&](std::size_t k) {
        return sources[k].kind.as<TakeSourceKind::Window>() && sources[k].audio.kind == TakeAudio::Kind::automatic;
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto* window = sources[i].kind.as<TakeSourceKind::Window>();
        if (!window || sources[i].audio.kind != TakeAudio::Kind::automatic) continue;
        if (!window->bundleID || window->bundleID->empty()) {
            plan.notices.push_back({TakeNotice::Kind::windowAppUnknown, {}, number(i), 0});
            continue;
        }
        const std::string& id = *window->bundleID;
        auto found = owner.find(id);
        if (found == owner.end()) {
            owner[id] = i;
            plan.routes[i].systemAudio = true;
            plan.routes[i].apps = std::vector<std::string>{id};
            continue;
        }
        const std::size_t k = found->second;
        const std::string name = !window->app.empty() ? window->app : nameOf(id);
        if (isAutomaticWindow(k)) {
            plan.notices.push_back({TakeNotice::Kind::sameApp, name, number(i), number(k)});
            if (browsers().contains(id)) plan.notices.push_back({TakeNotice::Kind::browserTabs, name, number(k), 0});
        } else {
            plan.notices.push_back({TakeNotice::Kind::appTakenBy, name, number(i), number(k)});
        }
    }
    std::optional<std::size_t> restFile;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const TakeSourceKind& kind = sources[i].kind;
        if (sources[i].audio.kind != TakeAudio::Kind::automatic ||
            !(kind.as<TakeSourceKind::Display>() || kind.as<TakeSourceKind::Area>()))
            continue;
        if (restFile) {
            plan.notices.push_back({TakeNotice::Kind::restAlreadyIn, {}, number(i), number(*restFile)});
            continue;
        }
        restFile = i;
        plan.routes[i].systemAudio = true;
        std::vector<std::string> others;
        for (const auto& [id, k] : owner)
            if (k != i) others.push_back(id);
        std::sort(others.begin(), others.end());
        if (!others.empty()) plan.routes[i].excludedApps = others;
    }
    return plan;
}

std::string label(const TakeSourceKind& kind) {
    if (kind.as<TakeSourceKind::Display>()) return L("Ekraan");
    if (kind.as<TakeSourceKind::Area>()) return L("Ala");
    if (const auto* w = kind.as<TakeSourceKind::Window>()) {
        std::string lower = w->app;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if ((w->bundleID && (*w->bundleID == kZoomID || *w->bundleID == kZoomLinuxID)) || lower == kZoomName)
            return "Zoom";
        return w->app;
    }
    if (kind.isCamera()) return L("kaamera");
    return L("Vali, mida salvestada");
}

std::vector<std::string> fileNames(const std::string& base, const std::vector<TakeSource>& sources,
                                   const std::function<std::string(const TakeSource&)>& labelOf) {
    if (sources.size() < 2) return {base};
    const auto numbers = fileNumbers(sources);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string separator = " \xE2\x80\x94 ";
        const std::string tail = numbers[i] ? std::to_string(*numbers[i]) : L("kaamera");
        // The base is shortened only when even the number would not fit; the label takes what is left.
        std::string name = base;
        if (name.size() + separator.size() + tail.size() > kTakeNameMax)
            name = cutTo(name, kTakeNameMax - separator.size() - tail.size());
        name += separator + tail;
        const std::string cleaned = numbers[i] ? trimmedLabel(labelOf ? labelOf(sources[i]) : std::string()) : "";
        if (!cleaned.empty() && name.size() + 1 < kTakeNameMax) {
            const std::string label = cutTo(cleaned, kTakeNameMax - name.size() - 1);
            if (!label.empty()) name += " " + label;
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace MultiTake
}  // namespace korvanto
