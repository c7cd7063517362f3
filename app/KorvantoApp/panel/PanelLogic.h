#pragma once
// What the panel's footer, recording view, end time row and file name row show, computed from plain
// inputs, so every rule is testable without widgets. The views only copy these results into their
// controls. Pure functions; main thread only where they read the localizer's language (any thread
// otherwise).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/Hotkey.h"
#include "app/KorvantoApp/settings/SettingsTypes.h"

namespace korvanto {

// ---- Footer ----

// The one control the footer shows in its button row.
enum class FooterControl {
    countdownCancel,  // "3…  Tühista" while the controller counts down
    timerCancel,      // "3…  Tühista" while the picture self-timer runs
    series,           // the series footer in place of the main control
    picture,          // "Pildista" (or "Vali ala" in area mode)
    record,           // "●  Salvesta", with "Vali uus ala" beside it in area mode
    area,             // "Vali ala": an area recording without a usable area
};

// Everything the footer reads.
struct FooterInput {
    std::optional<std::int64_t> countdownLeft;  // the controller's phase is countdown with these seconds
    bool photoMode = false;
    RecordMode mode = RecordMode::display;
    std::optional<int> pictureSecondsLeft;
    bool seriesSet = false;      // the application has a picture series object
    bool seriesRunning = false;  // and it runs
    bool seriesOn = false;
    bool areaArmed = false;
    bool areaUsable = false;
    bool canRecord = true;
    bool displaysEmpty = false;
    bool windowChosen = false;
    bool recordButtonEnabled = true;
    std::optional<std::string> recordButtonHint;
    int takeSources = 1;
    std::optional<Hotkey> hotkeyRecord;

    bool operator==(const FooterInput&) const = default;
};

// What the footer shows: the control, its title, state and tooltip, and the caption beside it.
struct FooterLook {
    FooterControl control = FooterControl::record;
    std::string title;       // localized; empty for the series footer
    std::string symbol;      // symbol name before the title, or empty
    bool enabled = true;
    std::string tooltip;     // localized; may be empty
    std::string identifier;  // the main control's accessibility identifier
    std::optional<std::string> caption;  // localized
    bool captionGreen = false;           // "Salvestub kettale iga sekund"
    bool captionIsHint = false;          // the controller's hint ("record.hint")
    bool newArea = false;                // "Vali uus ala" beside the record button

    bool operator==(const FooterLook&) const = default;
};

FooterLook footerLook(const FooterInput& in);

// ---- Recording view ----

// "Väljas" with no microphone, else the effective microphone's name or nothing.
std::string micLineText(bool micOff, const std::optional<std::string>& effectiveMicName);
// The protection line's text: paused, or the controller's disk age.
std::string protectionLine(bool paused, std::optional<double> diskAge);
// Whether the protection line is drawn in the warning colour (else green).
bool protectionWarns(bool paused, std::optional<double> diskAge);

// ---- End time ----

struct EndTime {
    EndTime() = delete;
    using Date = std::chrono::system_clock::time_point;

    // The row's value: the end time with what is left, else the minutes-based stop, else "ise ei lõpeta".
    // Local time of the process's time zone.
    static std::string text(std::optional<Date> stopAt, std::optional<std::int64_t> autoStopMinutes, Date now);
    // The instant of a quick choice: `minutes` after now.
    static Date in(std::int64_t minutes, Date now);
    // The instant of a clock choice: hour:minute today when strictly later than now, else tomorrow.
    static Date at(int hour, int minute, Date now);
    // "15 min pärast", "1 h pärast".
    static std::string quickTitle(std::int64_t minutes);
    // The quick choices in minutes.
    static constexpr std::int64_t quickChoices[4] = {15, 30, 60, 120};
};

// ---- File name ----

// The file name, extension included, that a recording (or in `picture` mode a picture) started at
// `instant` gets: the delivery's own rules, the audio mode's ".m4a" included.
std::string fileNamePreview(const AppSettings& settings, bool picture, std::chrono::system_clock::time_point instant);
// The info popover's paragraph about an empty field (the file prefix trimmed of spaces and tabs).
std::string fileNameDefaultParagraph(const std::string& filePrefix);

}  // namespace korvanto
