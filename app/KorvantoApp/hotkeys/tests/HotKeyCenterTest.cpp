#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <set>
#include <vector>

#include "app/KorvantoApp/settings/HotkeyKeys.h"

namespace korvanto {
namespace {

// The desktop's hot keys as a table of held chords; chords in `takenByOthers` are refused as taken,
// chords in `broken` with X error 2.
struct FakeDesktop {
    std::map<int, KeyChord> held;
    std::set<std::uint32_t> takenByOthers;
    std::set<std::uint32_t> broken;
    GlobalHotkeys::Handler handler;
    int opened = 0;
    std::uint32_t keptModifiers = 0;  // modifier bits whose keys another program grabs
};

class FakeHotkeys final : public GlobalHotkeys {
public:
    explicit FakeHotkeys(FakeDesktop& desktop) : desktop_(desktop) {}
    void setHandler(Handler handler) override { desktop_.handler = std::move(handler); }
    HotkeyResult registerHotkey(int id, const KeyChord& chord) override {
        desktop_.held.erase(id);
        if (desktop_.takenByOthers.contains(chord.keyCode)) return {HotkeyError::taken};
        if (desktop_.broken.contains(chord.keyCode)) return {HotkeyError::xError, 2};
        if (!x11Shortcut(chord)) return {HotkeyError::noKey};
        for (const auto& [other, c] : desktop_.held)
            if (c == chord) return {HotkeyError::taken};
        desktop_.held[id] = chord;
        return {};
    }
    void unregisterHotkey(int id) override { desktop_.held.erase(id); }
    void unregisterAll() override { desktop_.held.clear(); }
    std::uint32_t modifiersHeldElsewhere(const KeyChord& chord) override { return chord.modifiers & desktop_.keptModifiers; }

private:
    FakeDesktop& desktop_;
};

class HotKeyCenterTest : public ::testing::Test {
protected:
    HotKeyCenterTest()
        : center([this] {
                     ++desktop.opened;
                     return std::make_unique<FakeHotkeys>(desktop);
                 },
                 [this](std::function<void()> work) { queued.push_back(std::move(work)); }) {}

    // Presses the chord held under `id` (from the hot keys' side) and runs the queued main-thread work.
    void press(int id) {
        desktop.handler(id);
        runQueued();
    }
    void runQueued() {
        auto work = std::move(queued);
        queued.clear();
        for (auto& w : work) w();
    }
    std::function<void()> record(std::uint32_t id) {
        return [this, id] { ran.push_back(id); };
    }

    FakeDesktop desktop;
    std::vector<std::function<void()>> queued;
    std::vector<std::uint32_t> ran;
    HotKeyCenter center;
};

TEST_F(HotKeyCenterTest, EmptyPreferencesHoldNothingAndOpenNothing) {
    for (auto id : {HotKeyCenter::recordId, HotKeyCenter::pauseId, HotKeyCenter::drawId})
        EXPECT_EQ(center.registerHotkey(id, std::nullopt, record(id)), std::nullopt);
    EXPECT_FALSE(center.started());
    EXPECT_EQ(desktop.opened, 0);
}

TEST_F(HotKeyCenterTest, PressesRunTheirActionsOnTheMainQueueAndReRegisteringFreesTheOldKey) {
    ASSERT_EQ(center.registerHotkey(1, Hotkey::defaultRecord, record(1)), std::nullopt);
    ASSERT_EQ(center.registerHotkey(2, Hotkey::defaultPause, record(2)), std::nullopt);
    desktop.handler(1);
    EXPECT_TRUE(ran.empty());  // nothing runs on the hot keys' thread
    runQueued();
    press(2);
    EXPECT_EQ(ran, (std::vector<std::uint32_t>{1, 2}));

    ASSERT_EQ(center.registerHotkey(1, Hotkey::defaultDraw, record(11)), std::nullopt);
    EXPECT_EQ(desktop.held.at(1), keyChord(Hotkey::defaultDraw));
    // The old chord is free for another id.
    EXPECT_EQ(center.registerHotkey(3, Hotkey::defaultRecord, record(3)), std::nullopt);
    press(1);
    EXPECT_EQ(ran.back(), 11u);

    // No shortcut after a held one frees it; a press of an id removed in the meantime does nothing.
    desktop.handler(2);
    EXPECT_EQ(center.registerHotkey(2, std::nullopt, record(2)), std::nullopt);
    EXPECT_FALSE(desktop.held.contains(2));
    ran.clear();
    runQueued();
    EXPECT_TRUE(ran.empty());

    center.unregisterAll();
    EXPECT_TRUE(desktop.held.empty());
    EXPECT_EQ(desktop.opened, 1);
}

// Each problem is told by its cause, with what the user can do and without an error number, in every
// interface language; the ids stay without shortcuts.
TEST_F(HotKeyCenterTest, ProblemsBecomeNoticesAndLeaveTheIdWithoutAShortcut) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    desktop.takenByOthers.insert(Hotkey::defaultRecord.keyCode);
    desktop.broken.insert(Hotkey::defaultPause.keyCode);
    const Hotkey noKey{9999, Hotkey::control | Hotkey::command};
    const auto taken = center.registerHotkey(1, Hotkey::defaultRecord, record(1));
    const auto refused = center.registerHotkey(2, Hotkey::defaultPause, record(2));
    const auto missing = center.registerHotkey(3, noKey, record(3));
    HotKeyCenter unreachable([] { return std::unique_ptr<GlobalHotkeys>(); }, [](std::function<void()>) {});
    const auto gone = unreachable.registerHotkey(1, Hotkey::defaultRecord, record(1));
    ASSERT_TRUE(taken && refused && missing && gone);
    EXPECT_TRUE(desktop.held.empty());
    press(1);
    EXPECT_TRUE(ran.empty());

    struct Case {
        const char* language;
        std::array<std::string, 4> texts;  // taken, refused, no such key, no display
    };
    const Case cases[] = {
        {"et",
         {"Ctrl+Super+A on juba mõne teise rakenduse kasutuses.",
          "Ctrl+Super+B ei õnnestunud kasutusele võtta: X-server ei lubanud seda kiirklahvi.",
          "Ctrl+Super+#9999 ei saa töötada: sellel klaviatuuril pole sellist klahvi.",
          "Ctrl+Super+A ei õnnestunud kasutusele võtta: ühendus X-serveriga on katkenud. Sulge Lumbrevix ja käivita "
          "see uuesti."}},
        {"en",
         {"Ctrl+Super+A is already in use by another application.",
          "Ctrl+Super+B could not be set up: the X server did not allow this shortcut.",
          "Ctrl+Super+#9999 cannot work: this keyboard has no such key.",
          "Ctrl+Super+A could not be set up: the connection to the X server is lost. Quit Lumbrevix and start it "
          "again."}},
        {"es",
         {"Ctrl+Super+A ya está en uso por otra aplicación.",
          "No se pudo activar Ctrl+Super+B: el servidor X no permitió este atajo.",
          "Ctrl+Super+#9999 no puede funcionar: este teclado no tiene esa tecla.",
          "No se pudo activar Ctrl+Super+A: se perdió la conexión con el servidor X. Cierra Lumbrevix y vuelve a "
          "iniciarlo."}},
    };
    for (const Case& c : cases) {
        Localizer::shared().setLanguage(c.language);
        EXPECT_EQ(taken->text(), c.texts[0]);
        EXPECT_EQ(refused->text(), c.texts[1]);
        EXPECT_EQ(missing->text(), c.texts[2]);
        EXPECT_EQ(gone->text(), c.texts[3]);
    }
    Localizer::shared().setLanguage("et");
}

// A shortcut held here whose modifier key another program keeps: its notice names the shortcut and the
// kept keys in the user's language; a kept key the shortcut does not use, or a shortcut not held, says nothing.
TEST_F(HotKeyCenterTest, AKeptModifierKeyIsToldByItsShortcut) {
    struct Case {
        const char* language;
        std::uint32_t kept;
        std::optional<Hotkey> hotkey;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"et", Hotkey::command, Hotkey::defaultRecord,
         "Ctrl+Super+A ei jõua rakenduseni Lumbrevix: klahvi Super võtab endale mõni teine programm, sageli aknahaldur."},
        {"en", Hotkey::command | Hotkey::control, Hotkey::defaultPause,
         "Ctrl+Super+B never reaches Lumbrevix: another program, often the window manager, takes the Ctrl, Super key "
         "for itself."},
        {"es", Hotkey::command, Hotkey::defaultDraw,
         "Ctrl+Super+J nunca llega a Lumbrevix: otro programa, a menudo el gestor de ventanas, se queda con la tecla Super."},
        {"et", Hotkey::option, Hotkey::defaultRecord, std::nullopt},
        {"et", Hotkey::command, std::nullopt, std::nullopt},
    };
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    ASSERT_EQ(center.registerHotkey(1, Hotkey::defaultRecord, record(1)), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Localizer::shared().setLanguage(c.language);
        desktop.keptModifiers = c.kept;
        const auto notice = center.keptModifierNotice(c.hotkey);
        EXPECT_EQ(notice ? std::optional<std::string>(notice->text()) : std::nullopt, c.text);
    }
    Localizer::shared().setLanguage("et");
    Localizer::shared().load({});
}

TEST(HotKeyCenterWithoutDisplay, EveryShortcutGivesTheFailureNotice) {
    HotKeyCenter center([] { return nullptr; }, [](std::function<void()> work) { work(); });
    const auto notice = center.registerHotkey(1, Hotkey::defaultRecord, [] {});
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->key().find("ei õnnestunud"), std::string::npos);
    EXPECT_FALSE(center.started());
}

}  // namespace
}  // namespace korvanto
