#pragma once
// The rules and texts of the per-application sound choice and of the chosen-window checks that the
// recording controller shows: names of applications and windows, the sound row's value, the rows of
// the application menu, and the warnings. Texts are the Estonian source texts in the interface language
// (`L`/`Lf`); a text naming a place of another desktop names this desktop's (the taskbar, the computer).
//
// Pure functions; the main thread (they read the shared localizer).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "app/KorvantoApp/engines/AppSoundCheck.h"
#include "app/KorvantoApp/engines/AudioApp.h"
#include "core/capture/CaptureOptions.h"

namespace korvanto::AppChoiceText {

using AppNameLookup = std::function<std::string(const std::string&)>;

// A name made from an application id: the last dot-separated piece that is not a generic word
// ("client", "app", "application", "mac", "macos", "osx", "desktop", "helper", "beta"), never the first
// piece, else the last piece; its first letter upper-cased. An id of fewer than two pieces unchanged.
std::string nameFromBundleID(const std::string& bundleID);

// A window's name: "App — Title", the title alone, the application alone, or "#id".
std::string windowName(const std::vector<WindowInfo>& windows, std::uint32_t id, const std::string& app);

// The chosen ids that no listed application has exactly (empty before the list was read).
std::vector<std::string> selectedAppsNotRunning(bool appsLoaded, const std::vector<std::string>& chosen,
                                                const std::vector<AudioApp>& apps);

// The sound row's value: "Väljas", "Kõik rakendused", "Ainult X", "Ainult X + 1 muu", "Ainult X + n muud".
std::string systemAudioValue(bool systemAudio, const std::vector<std::string>& chosen, const AppNameLookup& appName);

// What one file of a take records of the computer's sound: "Arvuti heli: väljas", "…: kõik rakendused",
// "…: X, Y" (with "kuulmata…" when unheard), "…: kõik, v.a X"; " + mikrofon" after it with `mic`.
struct FileSound {
    bool systemAudio = false;
    std::optional<std::vector<std::string>> apps;          // only these applications
    std::optional<std::vector<std::string>> excludedApps;  // everything but these
    bool unheard = false;
    bool mic = false;
};
std::string fileSoundText(const FileSound& sound, const AppNameLookup& appName);
// The same for a file recorded with these options (a microphone when it names one).
std::string fileSoundText(const CaptureOptions& options, const AppNameLookup& appName);

struct AppMenuRow {
    std::string bundleID;
    std::string name;
    bool running = false;
    bool checked = false;
    bool operator==(const AppMenuRow&) const = default;
};
// The listed applications, then the chosen ones that do not run (by their remembered names).
std::vector<AppMenuRow> appMenuRows(const std::vector<AudioApp>& apps, const std::vector<std::string>& chosen,
                                    bool systemAudio, const AppNameLookup& appName);

// The warning of an issue; `appNames` joins the names of the chosen list in the interface language.
std::string appSoundIssueText(const AppSoundIssue& issue, const std::function<std::string(const std::vector<std::string>&)>& appNames,
                              const AppNameLookup& appName);
// The warning while other applications play than the chosen ones.
std::string otherAppPlayingText(const std::string& chosenNames, int count, const std::string& playingNames);

// Text from another program made fit for a menu entry: one plain line (invalid UTF-8 replaced, control
// characters dropped) with "&" doubled, so a menu does not take it for a mnemonic.
std::string menuEntryText(std::string_view outside);

// The chosen-window check's notices.
std::string chooseWindowFirstText();
std::string windowOffScreenText(const std::string& name);
std::string windowClosedText(const std::string& name);

}  // namespace korvanto::AppChoiceText
