#include "app/KorvantoApp/engines/WindowChecks.h"

#include <algorithm>

#include "app/KorvantoApp/engines/AppChoiceText.h"

namespace korvanto::WindowChecks {
namespace {

std::optional<Size> knownSize(const Input& input, std::uint32_t id) {
    auto found = input.largestSeen.find(id);
    return found != input.largestSeen.end() ? std::optional<Size>(found->second) : std::nullopt;
}

bool listed(const std::vector<WindowInfo>& windows, std::uint32_t id) {
    return std::any_of(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.id == id; });
}

LText chooseFirst() { return LT("Vali enne aken, mida salvestada."); }
LText closed(const std::string& name) { return LT("Valitud aken (%@) on suletud — vali uus aken.", name); }
LText offScreen(const std::string& name) {
    return LT("Aken „%@“ on minimeeritud või teisel töölaual: salvestus jääks mustaks. Too aken ette (klõpsa sellel "
              "tegumiribal) ja vajuta uuesti Salvesta.",
              name);
}

}  // namespace

std::vector<Target> targets(const Input& input) {
    std::vector<Target> out;
    if (input.mode == RecordMode::window && input.windowID)
        out.push_back({*input.windowID, AppChoiceText::windowName(input.windows, *input.windowID, "")});
    if (input.takeSources.size() >= 2) {
        for (std::size_t i = 1; i < input.takeSources.size(); ++i) {
            if (const auto* w = input.takeSources[i].kind.as<TakeSourceKind::Window>())
                out.push_back({w->id, AppChoiceText::windowName(input.windows, w->id, w->app)});
        }
    }
    return out;
}

Outcome chosenWindowProblem(const Input& input, const Queries& queries) {
    Outcome outcome;
    if (input.mode == RecordMode::window && input.windowID && !listed(input.windows, *input.windowID)) {
        const auto state = queries.state(*input.windowID, knownSize(input, *input.windowID));
        const auto fresh = queries.windows();
        const bool gone = state == WindowState::gone || (fresh && !state && !listed(*fresh, *input.windowID));
        if (gone) {
            outcome.clearWindowID = true;
            outcome.problem = Problem{chooseFirst(), true};
            return outcome;
        }
    }
    for (const Target& target : targets(input)) {
        const auto state = queries.state(target.id, knownSize(input, target.id));
        if (!state) continue;
        switch (*state) {
            case WindowState::offScreen: outcome.problem = Problem{offScreen(target.name), false}; return outcome;
            // X11 has no thumbnail strip; a window manager that shrinks windows counts them as off screen.
            case WindowState::thumbnail: outcome.problem = Problem{offScreen(target.name), false}; return outcome;
            case WindowState::gone: outcome.problem = Problem{closed(target.name), true}; return outcome;
            case WindowState::visible: break;
        }
    }
    if (auto name = closedChosenWindow(input, queries)) outcome.problem = Problem{closed(*name), true};
    return outcome;
}

std::optional<std::string> closedChosenWindow(const Input& input, const Queries& queries) {
    const auto list = targets(input);
    if (list.empty()) return std::nullopt;
    const auto fresh = queries.windows();
    if (!fresh) return std::nullopt;
    for (const Target& t : list)
        if (!listed(*fresh, t.id)) return t.name;
    return std::nullopt;
}

std::vector<std::string> watchStep(const std::vector<RecordedWindow>& windows,
                                   const std::vector<std::optional<WindowState>>& states, double elapsed,
                                   HiddenTime& hidden) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto state = i < states.size() ? states[i] : std::nullopt;
        const bool isHidden = state == WindowState::offScreen || state == WindowState::thumbnail;
        const std::uint32_t id = windows[i].id;
        if (isHidden) {
            names.push_back(windows[i].name);
            hidden.since.try_emplace(id, elapsed);
        } else if (auto open = hidden.since.find(id); open != hidden.since.end()) {
            hidden.total[id] += std::max(0.0, elapsed - open->second);
            hidden.since.erase(open);
        }
    }
    return names;
}

}  // namespace korvanto::WindowChecks
