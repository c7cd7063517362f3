// The shortcut recorder's decisions, as a table of key presses on the record row: what is stored, whether
// the row goes on listening, the text under its title, the beeps, and how often the shortcuts were
// released and registered again.

#include <gtest/gtest.h>

#include "app/KorvantoApp/hotkeys/HotkeyRecorder.h"

namespace korvanto {
namespace {

constexpr std::uint32_t keyA = 0, keyQ = 12, keyR = 15;

struct Press {
    std::optional<Hotkey> key;  // none: a key without a key code
};

struct Case {
    const char* name;
    std::vector<Press> presses;
    std::optional<Hotkey> stored;  // the row's value afterwards (it starts as the default record key)
    int stores;
    bool listening;
    std::string problem;  // "" for none
    int beeps;
    int applies;
};

TEST(HotkeyRecorder, KeyPressesWhileListening) {
    Localizer::shared().setLanguage("et");
    const Hotkey pause = Hotkey::defaultPause, draw = Hotkey::defaultDraw, record = Hotkey::defaultRecord;
    const Hotkey ctrlAltR{keyR, Hotkey::control | Hotkey::option};
    const std::string modifierText = "Lisa vähemalt üks klahv ⌘, ⌃ või ⌥ – muidu segaks see tavalist trükkimist.";
    const std::string duplicateText = "See klahvikombinatsioon on juba teise toimingu jaoks kasutusel.";
    const Case cases[] = {
        {"a free combination is stored and stops", {{ctrlAltR}}, ctrlAltR, 1, false, "", 0, 1},
        {"its own shortcut is accepted", {{record}}, record, 1, false, "", 0, 1},
        {"Escape keeps the shortcut", {{Hotkey(53, 0)}}, record, 0, false, "", 0, 1},
        {"Escape with modifiers is still Escape", {{Hotkey(53, Hotkey::control)}}, record, 0, false, "", 0, 1},
        {"Backspace removes it", {{Hotkey(51, 0)}}, std::nullopt, 1, false, "", 0, 1},
        {"Delete removes it", {{Hotkey(117, Hotkey::shift)}}, std::nullopt, 1, false, "", 0, 1},
        {"a plain key asks for a modifier", {{Hotkey(keyA, 0)}}, record, 0, true, modifierText, 1, 0},
        {"Shift alone does not count", {{Hotkey(keyA, Hotkey::shift)}}, record, 0, true, modifierText, 1, 0},
        {"the pause shortcut is taken", {{pause}}, record, 0, true, duplicateText, 1, 0},
        {"the draw shortcut is taken", {{draw}}, record, 0, true, duplicateText, 1, 0},
        {"Ctrl+Q quits applications", {{Hotkey(keyQ, Hotkey::control)}}, record, 0, true,
         "Ctrl+Q on juba kasutusel (rakenduse sulgemine).", 1, 0},
        {"Super+Q is free", {{Hotkey(keyQ, Hotkey::command)}}, Hotkey(keyQ, Hotkey::command), 1, false, "", 0, 1},
        {"a key without a key code beeps", {{std::nullopt}}, record, 0, true, "", 1, 0},
        {"a refused key then Escape keeps the text", {{Hotkey(keyA, 0)}, {Hotkey(53, 0)}}, record, 0, false,
         modifierText, 1, 1},
        {"a refused key then a free one is stored", {{pause}, {ctrlAltR}}, ctrlAltR, 1, false, duplicateText, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Hotkey> value = record;
        int stores = 0, beeps = 0, applies = 0, releases = 0;
        HotkeyRecorder recorder({[&] { ++releases; }, [&] { ++applies; },
                                 [&](std::optional<Hotkey> v) {
                                     value = v;
                                     ++stores;
                                 },
                                 [&] { ++beeps; }});
        recorder.start();
        EXPECT_TRUE(recorder.listening());
        EXPECT_EQ(releases, 1);
        for (const Press& press : c.presses) recorder.press(press.key, {pause, draw});
        EXPECT_EQ(value, c.stored);
        EXPECT_EQ(stores, c.stores);
        EXPECT_EQ(recorder.listening(), c.listening);
        const std::string problem = recorder.problem() ? recorder.problem()->text() : "";
        if (c.problem.empty()) EXPECT_EQ(problem, "");
        else EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(beeps, c.beeps);
        EXPECT_EQ(applies, c.applies);
    }
}

TEST(HotkeyRecorder, IdleRowsIgnoreKeysAndStartingClearsTheText) {
    Localizer::shared().setLanguage("et");
    int stores = 0, applies = 0;
    HotkeyRecorder recorder({{}, [&] { ++applies; }, [&](std::optional<Hotkey>) { ++stores; }, {}});
    recorder.press(Hotkey(0, Hotkey::control), {});
    recorder.stop();
    EXPECT_EQ(stores, 0);
    EXPECT_EQ(applies, 0);  // nothing was released, so nothing is registered again

    recorder.start();
    recorder.press(Hotkey(0, 0), {std::nullopt, std::nullopt});  // with no other shortcuts only the rules apply
    ASSERT_TRUE(recorder.problem());
    // The text follows the interface language when shown.
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(recorder.problem()->text().find("Lisa"), std::string::npos) << recorder.problem()->text();
    Localizer::shared().setLanguage("et");
    recorder.stop();
    EXPECT_TRUE(recorder.problem());  // kept after a stop
    recorder.start();
    EXPECT_FALSE(recorder.problem());
    recorder.press(Hotkey(0, Hotkey::control | Hotkey::option), {});  // Ctrl+A alone selects all
    EXPECT_EQ(stores, 1);
}

}  // namespace
}  // namespace korvanto
