#include "app/KorvantoApp/engines/WindowChecks.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

using namespace WindowChecks;

WindowInfo info(std::uint32_t id, std::string app, std::string title) {
    WindowInfo w;
    w.id = id;
    w.app = std::move(app);
    w.title = std::move(title);
    w.width = 800, w.height = 600;
    return w;
}

// A system whose answers the test sets, counting what was asked.
struct FakeWindowSystem {
    std::map<std::uint32_t, WindowState> states;
    std::optional<std::vector<WindowInfo>> list;
    int stateCalls = 0, listCalls = 0;
    std::vector<std::optional<Size>> sizesAsked;
    Queries queries() {
        return {[this](std::uint32_t id, std::optional<Size> size) -> std::optional<WindowState> {
                    ++stateCalls;
                    sizesAsked.push_back(size);
                    auto f = states.find(id);
                    return f != states.end() ? std::optional(f->second) : std::nullopt;
                },
                [this] {
                    ++listCalls;
                    return list;
                }};
    }
};

class WindowChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        input.mode = RecordMode::window;
        input.windowID = 5;
        input.windows = {info(5, "XTerm", "Notes")};
        input.largestSeen[5] = {900, 700};
        system.list = input.windows;
    }
    std::string text(const Outcome& o) { return o.problem ? o.problem->text.text() : std::string(); }
    Input input;
    FakeWindowSystem system;
};

TEST_F(WindowChecksTest, AVisibleChosenWindowIsAskedOnceAndTheListOnce) {
    system.states[5] = WindowState::visible;
    const auto outcome = chosenWindowProblem(input, system.queries());
    EXPECT_FALSE(outcome.problem);
    EXPECT_EQ(system.stateCalls, 1);
    EXPECT_EQ(system.listCalls, 1);
    EXPECT_EQ(system.sizesAsked[0], (Size{900, 700})) << "the largest size seen";
}

TEST_F(WindowChecksTest, MinimisedClosedAndVanishedWindows) {
    system.states[5] = WindowState::offScreen;
    auto outcome = chosenWindowProblem(input, system.queries());
    EXPECT_EQ(text(outcome), "Aken „XTerm \xE2\x80\x94 Notes“ on minimeeritud või teisel töölaual: salvestus jääks mustaks. "
                             "Too aken ette (klõpsa sellel tegumiribal) ja vajuta uuesti Salvesta.");
    EXPECT_FALSE(outcome.problem->reload);
    EXPECT_FALSE(outcome.clearWindowID);

    // Still listed, but closed meanwhile: named, reload, the choice kept.
    system.states[5] = WindowState::gone;
    outcome = chosenWindowProblem(input, system.queries());
    EXPECT_EQ(text(outcome), "Valitud aken (XTerm \xE2\x80\x94 Notes) on suletud — vali uus aken.");
    EXPECT_TRUE(outcome.problem->reload);
    EXPECT_FALSE(outcome.clearWindowID);

    // No longer listed and gone: the choice is cleared.
    input.windows.clear();
    outcome = chosenWindowProblem(input, system.queries());
    EXPECT_EQ(text(outcome), "Vali enne aken, mida salvestada.");
    EXPECT_TRUE(outcome.problem->reload);
    EXPECT_TRUE(outcome.clearWindowID);

    // Unknown state and missing from a fresh list: gone too; listed afresh: recordable.
    system.states.clear();
    system.list = std::vector<WindowInfo>{};
    EXPECT_TRUE(chosenWindowProblem(input, system.queries()).clearWindowID);
    system.list = std::vector<WindowInfo>{info(5, "XTerm", "Notes")};
    EXPECT_FALSE(chosenWindowProblem(input, system.queries()).problem);
    // The list cannot be read: only a window reported gone is dropped.
    system.list.reset();
    EXPECT_FALSE(chosenWindowProblem(input, system.queries()).problem);
}

TEST_F(WindowChecksTest, TakeWindowsAreCheckedInAnyModeAndAreaModeAsksNothing) {
    input.mode = RecordMode::display;
    input.windowID.reset();
    input.takeSources = {TakeSource{"1", TakeSourceKind::display(), TakeAudio::automatic(), {}},
                         TakeSource{"2", TakeSourceKind::window(9, "Mail", "mail"), TakeAudio::automatic(), {}}};
    system.states[9] = WindowState::offScreen;
    EXPECT_EQ(targets(input), (std::vector<Target>{{9, "Mail"}}));
    const auto outcome = chosenWindowProblem(input, system.queries());
    EXPECT_NE(text(outcome).find("„Mail“"), std::string::npos) << text(outcome);

    Input area;
    area.mode = RecordMode::area;
    FakeWindowSystem quiet;
    EXPECT_FALSE(chosenWindowProblem(area, quiet.queries()).problem);
    EXPECT_EQ(closedChosenWindow(area, quiet.queries()), std::nullopt);
    EXPECT_EQ(quiet.listCalls + quiet.stateCalls, 0);
}

TEST(WindowNames, TitleApplicationOrNumber) {
    Input input;
    input.mode = RecordMode::window;
    input.windows = {info(1, "TextEdit", "Notes"), info(2, "TextEdit", "")};
    input.windowID = 1;
    EXPECT_EQ(targets(input)[0].name, "TextEdit \xE2\x80\x94 Notes");
    input.windowID = 2;
    EXPECT_EQ(targets(input)[0].name, "TextEdit");
    input.windowID = 17;
    EXPECT_EQ(targets(input)[0].name, "#17");
}

TEST(WindowWatch, HiddenSpellsKeepTheirStartAndAddUp) {
    const std::vector<RecordedWindow> windows{{1, "A", {}}, {2, "B", {}}};
    HiddenTime hidden;
    using S = WindowState;
    EXPECT_EQ(watchStep(windows, {S::offScreen, S::visible}, 2, hidden), std::vector<std::string>{"A"});
    EXPECT_EQ(watchStep(windows, {S::offScreen, std::nullopt}, 4, hidden), std::vector<std::string>{"A"});
    EXPECT_EQ(hidden.since.at(1), 2) << "a second hidden watch keeps the first start";
    EXPECT_TRUE(watchStep(windows, {S::visible, S::gone}, 5, hidden).empty());
    EXPECT_EQ(hidden.total.at(1), 3);
    watchStep(windows, {S::thumbnail, S::visible}, 10, hidden);
    watchStep(windows, {S::visible, S::visible}, 11.5, hidden);
    EXPECT_EQ(hidden.total.at(1), 4.5) << "a second spell adds to the same total";
    EXPECT_FALSE(hidden.total.contains(2));
}

}  // namespace
}  // namespace korvanto
