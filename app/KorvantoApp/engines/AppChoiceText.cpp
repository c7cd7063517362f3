#include "app/KorvantoApp/engines/AppChoiceText.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "app/KorvantoApp/engines/RecordableApps.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto::AppChoiceText {

std::string nameFromBundleID(const std::string& bundleID) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= bundleID.size()) {
        const std::size_t dot = bundleID.find('.', start);
        const std::string piece = bundleID.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (pieces.size() < 2) return bundleID;
    static const std::set<std::string> generic{"client", "app", "application", "mac", "macos",
                                               "osx",    "desktop", "helper", "beta"};
    std::string chosen = pieces.back();
    for (std::size_t i = pieces.size() - 1; i >= 1; --i) {
        std::string lower = pieces[i];
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!generic.contains(lower)) {
            chosen = pieces[i];
            break;
        }
    }
    if (!chosen.empty()) chosen[0] = char(std::toupper(static_cast<unsigned char>(chosen[0])));
    return chosen;
}

std::string windowName(const std::vector<WindowInfo>& windows, std::uint32_t id, const std::string& app) {
    const auto entry = std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.id == id; });
    const std::string title = entry != windows.end() ? entry->title : std::string();
    const std::string application = entry != windows.end() ? entry->app : app;
    if (!title.empty()) return application.empty() ? title : application + " \xE2\x80\x94 " + title;
    return !application.empty() ? application : "#" + std::to_string(id);
}

std::vector<std::string> selectedAppsNotRunning(bool appsLoaded, const std::vector<std::string>& chosen,
                                                const std::vector<AudioApp>& apps) {
    if (!appsLoaded) return {};
    std::vector<std::string> out;
    for (const std::string& id : chosen)
        if (std::none_of(apps.begin(), apps.end(), [&](const AudioApp& a) { return a.bundleID == id; })) out.push_back(id);
    return out;
}

std::string systemAudioValue(bool systemAudio, const std::vector<std::string>& chosen, const AppNameLookup& appName) {
    if (!systemAudio) return L("Väljas");
    if (chosen.empty()) return L("Kõik rakendused");
    const std::string first = appName(chosen.front());
    if (chosen.size() == 1) return Lf("Ainult %@", first);
    if (chosen.size() == 2) return Lf("Ainult %@", Lf("%@ + 1 muu", first));
    return Lf("Ainult %@", Lf("%@ + %@ muud", first, std::int64_t(chosen.size() - 1)));
}

std::string fileSoundText(const FileSound& sound, const AppNameLookup& appName) {
    auto names = [&](const std::vector<std::string>& ids) {
        std::string joined;
        for (const std::string& id : ids) joined += (joined.empty() ? "" : ", ") + appName(id);
        return joined;
    };
    std::string text;
    if (!sound.systemAudio)
        text = L("Maci heli: väljas");
    else if (sound.apps)
        text = sound.unheard ? Lf("Maci heli: %@ (kuulmata: failis, kõlarites vait)", names(*sound.apps))
                             : Lf("Maci heli: %@", names(*sound.apps));
    else if (!sound.excludedApps || sound.excludedApps->empty())
        text = L("Maci heli: kõik rakendused");
    else
        text = Lf("Maci heli: kõik, v.a %@", names(*sound.excludedApps));
    if (sound.mic) text += " + " + L("mikrofon");
    return text;
}

std::string fileSoundText(const CaptureOptions& options, const AppNameLookup& appName) {
    const bool onlyApps = options.systemAudioApps && !options.systemAudioApps->empty();
    return fileSoundText({options.systemAudio, onlyApps ? options.systemAudioApps : std::nullopt,
                          options.systemAudioExcludedApps, options.systemAudioUnheard.value_or(false),
                          options.microphoneUID.has_value()},
                         appName);
}

std::vector<AppMenuRow> appMenuRows(const std::vector<AudioApp>& apps, const std::vector<std::string>& chosen,
                                    bool systemAudio, const AppNameLookup& appName) {
    std::vector<AppMenuRow> rows;
    for (const AudioApp& a : apps)
        rows.push_back({a.bundleID, a.name, true,
                        systemAudio && std::find(chosen.begin(), chosen.end(), a.bundleID) != chosen.end()});
    for (const std::string& id : chosen)
        if (std::none_of(apps.begin(), apps.end(), [&](const AudioApp& a) { return a.bundleID == id; }))
            rows.push_back({id, appName(id), false, systemAudio});
    return rows;
}

std::string appSoundIssueText(const AppSoundIssue& issue,
                              const std::function<std::string(const std::vector<std::string>&)>& appNames,
                              const AppNameLookup& appName) {
    const std::string names = appNames(issue.chosen);
    const bool one = issue.chosen.size() == 1;
    if (issue.kind == AppSoundIssue::Kind::otherAppRecorded) {
        const std::string other = appName(issue.recorded);
        return one ? Lf("Maci heli salvestatakse ainult rakendusest %1$@, aga kaadris on %2$@ – selle rakenduse heli "
                        "faili ei jää.",
                        names, other)
                   : Lf("Maci heli salvestatakse ainult rakendustest %1$@, aga kaadris on %2$@ – selle rakenduse heli "
                        "faili ei jää.",
                        names, other);
    }
    return one ? Lf("Maci heli salvestatakse ainult rakendusest %@, aga see pole avatud – Maci heli asemel jääb faili "
                    "vaikne helirada.",
                    names)
               : Lf("Maci heli salvestatakse ainult rakendustest %@, aga ükski neist pole avatud – Maci heli asemel "
                    "jääb faili vaikne helirada.",
                    names);
}

std::string otherAppPlayingText(const std::string& chosenNames, int count, const std::string& playingNames) {
    return count == 1 ? Lf("Maci heli salvestatakse ainult rakendusest %1$@, kuid praegu kostab heli hoopis mujalt "
                           "(%2$@) – seda faili ei jää.",
                           chosenNames, playingNames)
                      : Lf("Maci heli salvestatakse ainult rakendustest %1$@, kuid praegu kostab heli hoopis mujalt "
                           "(%2$@) – seda faili ei jää.",
                           chosenNames, playingNames);
}

std::string menuEntryText(std::string_view outside) {
    std::string out;
    for (char c : RecordableApps::plainName(outside)) {
        out.push_back(c);
        if (c == '&') out.push_back('&');
    }
    return out;
}

std::string chooseWindowFirstText() { return L("Vali enne aken, mida salvestada."); }

std::string windowOffScreenText(const std::string& name) {
    return Lf("Aken „%@“ on minimeeritud või teisel töölaual: salvestus jääks mustaks. Too aken ette (klõpsa sellel "
              "tegumiribal) ja vajuta uuesti Salvesta.",
              name);
}

std::string windowClosedText(const std::string& name) { return Lf("Valitud aken (%@) on suletud — vali uus aken.", name); }

}  // namespace korvanto::AppChoiceText
