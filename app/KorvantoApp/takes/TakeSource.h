#pragma once
// The files of a take and the rules that route the computer's sound and the microphone to them: which
// file records all applications, which only some, which none, which the microphone, and which problems
// the user must be told about. Also the files' numbers, labels and delivery names.
//
// Value types and pure functions; any thread (the controller reads them on the main thread).

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/KorvantoApp/settings/AutoStop.h"

namespace korvanto {

// What one file of a take records.
struct TakeSourceKind {
    struct Display {
        std::optional<std::uint32_t> id;
        bool operator==(const Display&) const = default;
    };
    struct Area {
        SavedArea area;
        bool operator==(const Area&) const = default;
    };
    struct Window {
        std::uint32_t id = 0;
        std::string app;                      // the owning application's displayed name
        std::optional<std::string> bundleID;  // absent when the window list did not give one
        bool operator==(const Window&) const = default;
    };
    struct Camera {
        bool operator==(const Camera&) const = default;
    };
    struct Unchosen {
        bool operator==(const Unchosen&) const = default;
    };
    std::variant<Display, Area, Window, Camera, Unchosen> value = Unchosen{};

    static TakeSourceKind display(std::optional<std::uint32_t> id = std::nullopt) { return {Display{id}}; }
    static TakeSourceKind area(SavedArea a) { return {Area{a}}; }
    static TakeSourceKind window(std::uint32_t id, std::string app, std::optional<std::string> bundleID) {
        return {Window{id, std::move(app), std::move(bundleID)}};
    }
    static TakeSourceKind camera() { return {Camera{}}; }
    static TakeSourceKind unchosen() { return {Unchosen{}}; }

    bool isCamera() const { return std::holds_alternative<Camera>(value); }
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const TakeSourceKind&) const = default;
};

// The computer-sound choice of one file.
struct TakeAudio {
    enum class Kind { apps, automatic, none };
    Kind kind = Kind::automatic;
    std::vector<std::string> apps;  // kind apps: the chosen ids in the order picked

    static TakeAudio only(std::vector<std::string> ids) { return {Kind::apps, std::move(ids)}; }
    static TakeAudio automatic() { return {Kind::automatic, {}}; }
    static TakeAudio none() { return {Kind::none, {}}; }
    bool operator==(const TakeAudio&) const = default;
};

// One file of the take; `id` stays the same while the user edits the card.
struct TakeSource {
    std::string id;  // a UUID's upper-case text
    TakeSourceKind kind;
    TakeAudio audio;
    std::optional<bool> mic;  // absent: only the file at position 0 records the microphone

    bool isCamera() const { return kind.isCamera(); }
    bool operator==(const TakeSource&) const = default;
};

// The resolved sound of one file. Never both lists.
struct TakeRoute {
    bool systemAudio = false;
    std::optional<std::vector<std::string>> apps;          // only these applications
    std::optional<std::vector<std::string>> excludedApps;  // everything but these
    bool mic = false;
    bool operator==(const TakeRoute&) const = default;
};

// A problem of the routing shown on the take cards.
struct TakeNotice {
    enum class Kind { sameApp, appTakenBy, windowAppUnknown, restAlreadyIn, browserTabs };
    Kind kind = Kind::sameApp;
    std::string app;
    int file = 0;
    int other = 0;  // sameApp: the file with the sound; appTakenBy: the file that took it; restAlreadyIn: the
                    // file with the rest

    // The user text in the interface language.
    std::string text() const;
    bool operator==(const TakeNotice&) const = default;
};

namespace MultiTake {

inline constexpr std::size_t maxSources = 3;
// Web browsers: one tab's sound cannot be told apart from the others'.
const std::set<std::string>& browsers();

// 1, 2, 3 for the sources that are not the camera; none for the camera.
std::vector<std::optional<int>> fileNumbers(const std::vector<TakeSource>& sources);

struct Plan {
    std::vector<TakeRoute> routes;
    std::vector<TakeNotice> notices;
};
// One route per source, in order, and the notices in the order raised. `appName` names an application
// for the notices (the id itself when not given).
Plan routes(const std::vector<TakeSource>& sources, const std::function<std::string(const std::string&)>& appName = {});

// The short label of a file: "Ekraan", "Ala", the window's application ("Zoom" for the meeting
// application), "kaamera", "Vali, mida salvestada" (the words translated).
std::string label(const TakeSourceKind& kind);

// The delivery names: fewer than two sources give [base]; otherwise "base — n label", "base — n" for an
// empty label, "base — kaamera" for the camera; labels trimmed, "/" and ":" turned into "-".
std::vector<std::string> fileNames(const std::string& base, const std::vector<TakeSource>& sources,
                                   const std::function<std::string(const TakeSource&)>& label);

}  // namespace MultiTake
}  // namespace korvanto
