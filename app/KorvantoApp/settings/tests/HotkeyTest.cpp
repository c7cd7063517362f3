#include "app/KorvantoApp/settings/Hotkey.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/KorvantoApp/settings/HotkeyKeys.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {
namespace {

constexpr std::uint32_t kCmd = Hotkey::command, kShift = Hotkey::shift, kOpt = Hotkey::option,
                        kCtrl = Hotkey::control;

class HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Localizer::shared().load({{"Tühik", "Space", "Espacio", std::nullopt, ""},
                                  {"rakenduse sulgemine", "quitting the application", "salir", std::nullopt, ""},
                                  {"%1$@ on juba kasutusel (%2$@).", "%1$@ is already in use (%2$@).",
                                   std::nullopt, std::nullopt, ""}});
    }
    void TearDown() override {
        Localizer::shared().setLanguage("et");
        Localizer::shared().load({});
    }
};

TEST_F(HotkeyTest, ValueDefaultsAndKeyTable) {
    EXPECT_EQ(Hotkey(0, 0xFFFF).modifiers, 0x1B00u);
    EXPECT_EQ(Hotkey::defaultRecord, Hotkey(0, 4352));
    EXPECT_EQ(Hotkey::defaultPause, Hotkey(11, 0x1100));
    EXPECT_EQ(Hotkey::defaultDraw, Hotkey(38, 0x1100));
    EXPECT_EQ(Hotkey::defaultRecord.encoded(), "⌃⌘A");
    EXPECT_EQ(Hotkey::defaultPause.encoded(), "⌃⌘B");
    EXPECT_EQ(Hotkey::defaultDraw.encoded(), "⌃⌘J");

    EXPECT_EQ(Hotkey::keys().size(), 65u);
    std::unordered_set<std::uint32_t> codes;
    for (const auto& [code, name] : Hotkey::keys()) {
        EXPECT_TRUE(codes.insert(code).second) << name;
        EXPECT_EQ(Hotkey::keyCodeNamed(name), code) << name;
        EXPECT_TRUE(x11Shortcut(Hotkey(code, 0))) << name;  // every named key exists on X11 too
    }
    EXPECT_EQ(Hotkey::keyName(42), "\\");
    EXPECT_EQ(Hotkey::keyName(50), "`");
    EXPECT_EQ(Hotkey::keyName(105), std::nullopt);
    EXPECT_EQ(Hotkey::keyName(126), "Up");
    EXPECT_EQ(Hotkey::keyCodeNamed("print"), 127u);
    EXPECT_EQ(Hotkey::keyCodeNamed("TÜHIK"), 49u);
    EXPECT_EQ(Hotkey::keyCodeNamed("esc"), 53u);
    EXPECT_EQ(std::hash<Hotkey>{}(Hotkey(1, kCmd)), std::hash<Hotkey>{}(Hotkey(1, kCmd)));
}

TEST_F(HotkeyTest, TextFormReadsBack) {
    struct Case {
        const char* text;
        std::optional<Hotkey> value;
        const char* display;
    };
    const Case cases[] = {
        {"⌃⌘A", Hotkey(0, kCtrl | kCmd), "⌃⌘A"},
        {"⌘⌘A", Hotkey(0, kCmd), "⌘A"},
        {"⌘⇧A", Hotkey(0, kCmd | kShift), "⇧⌘A"},
        {"⇧⌘A", Hotkey(0, kCmd | kShift), "⇧⌘A"},
        {"⌘#49", Hotkey(49, kCmd), "⌘Tühik"},
        {"⌘#+49", Hotkey(49, kCmd), "⌘Tühik"},
        {"⌘#105", Hotkey(105, kCmd), "⌘#105"},
        {"⌃⌥⇧⌘Tühik", Hotkey(49, kCtrl | kOpt | kShift | kCmd), "⌃⌥⇧⌘Tühik"},
        {"⌘a", Hotkey(0, kCmd), "⌘A"},
        {"⌘TAB", Hotkey(48, kCmd), "⌘Tab"},
        {"⌃⌘tühik", Hotkey(49, kCtrl | kCmd), "⌃⌘Tühik"},
        {"⌘\\", Hotkey(42, kCmd), "⌘\\"},
        {"A", Hotkey(0, 0), "A"},
        {"", std::nullopt, ""},
        {"⌘", std::nullopt, ""},
        {"⌘⌥", std::nullopt, ""},
        {"⌘#", std::nullopt, ""},
        {"⌘#-1", std::nullopt, ""},
        {"⌘#4294967296", std::nullopt, ""},
        {"⌘Space", std::nullopt, ""},
        {"Ctrl+A", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto value = Hotkey::decode(c.text);
        EXPECT_EQ(value, c.value) << c.text;
        if (value) {
            EXPECT_EQ(value->display(), c.display) << c.text;
            EXPECT_EQ(Hotkey::decode(value->encoded()), value) << c.text;
        }
    }
}

TEST_F(HotkeyTest, ShownAsOnThisDesktop) {
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(Hotkey::defaultRecord.label(), "Ctrl+Super+A");
    EXPECT_EQ(Hotkey(49, kCtrl | kOpt | kShift | kCmd).label(), "Ctrl+Alt+Shift+Super+Tühik");
    EXPECT_EQ(Hotkey(105, kOpt).label(), "Alt+#105");
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(Hotkey(49, kCmd).label(), "Super+Space");
    EXPECT_EQ(Hotkey(49, kCmd).encoded(), "⌘Tühik");
}

TEST_F(HotkeyTest, ConflictsInOrder) {
    Localizer::shared().setLanguage("et");
    const std::string modifierText = "Lisa vähemalt üks klahv ⌘, ⌃ või ⌥ – muidu segaks see tavalist trükkimist.";
    const std::string otherText = "See klahvikombinatsioon on juba teise toimingu jaoks kasutusel.";
    EXPECT_EQ(Hotkey::conflict(Hotkey(0, kShift), std::nullopt), modifierText);
    EXPECT_EQ(Hotkey::conflict(Hotkey(0, 0), Hotkey(0, 0)), modifierText);
    EXPECT_EQ(Hotkey::conflict(Hotkey(12, kCtrl), Hotkey(12, kCtrl)), otherText);  // reserved too, other wins
    EXPECT_EQ(Hotkey::conflict(Hotkey(12, kCtrl), std::nullopt), "Ctrl+Q on juba kasutusel (rakenduse sulgemine).");
    EXPECT_EQ(Hotkey::conflict(Hotkey(12, kCtrl | kOpt), std::nullopt), std::nullopt);
    EXPECT_EQ(Hotkey::conflict(Hotkey::defaultRecord, Hotkey::defaultPause), std::nullopt);
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(Hotkey::conflict(Hotkey(12, kCtrl), std::nullopt), "Ctrl+Q is already in use (quitting the application).");
}

// Each function of the table is reserved under the key this desktop binds it to (the Super key is not
// the Mac's Command key: Super+Q quits nothing here, Ctrl+Q quits most programs).
TEST_F(HotkeyTest, ReservedKeysAreTheDesktopsOwn) {
    Localizer::shared().setLanguage("et");
    const std::pair<const char*, const char*> reserved[] = {
        {"⌃Q", "rakenduse sulgemine"},  {"⌃W", "akna sulgemine"},      {"⌥Tab", "rakenduste vahetaja"},
        {"⌥F2", "Spotlight"},           {"⌘Tühik", "sisestusallika vahetus"}, {"⌘H", "peitmine"},
        {"⌥F9", "minimeerimine"},       {"Print", "macOS-i kuvatõmmis"}, {"⇧Print", "macOS-i kuvatõmmis"},
        {"⌃⌥⇧R", "macOS-i korvanto"},   {"⌘L", "ekraani lukustamine"}, {"⌘Up", "täisekraan"},
        {"⌃.", "emotikonid"},           {"⌃C", "kopeerimine"},         {"⌃V", "kleepimine"},
        {"⌃X", "lõikamine"},            {"⌃Z", "tagasivõtmine"},       {"⌃A", "kõik valida"},
        {"⌃S", "salvestamine"},         {"⌃N", "uus aken"},            {"⌃O", "avamine"},
        {"⌃P", "printimine"},           {"⌃F", "otsimine"},            {"⌃,", "seaded"},
        {"⌃⌥Esc", "sundsulgemine"},
    };
    EXPECT_EQ(Hotkey::reserved().size(), std::size(reserved));
    for (const auto& [form, description] : reserved) {
        const auto key = Hotkey::decode(form);
        ASSERT_TRUE(key) << form;
        ASSERT_TRUE(Hotkey::reserved().contains(*key)) << form;
        EXPECT_EQ(Hotkey::reserved().at(*key), description) << form;
        EXPECT_TRUE(x11Shortcut(*key)) << form;  // a key of this keyboard
        // Refused with the function's name, unless it has no Ctrl, Alt or Super at all (the first rule).
        const auto refusal = Hotkey::conflict(*key, std::nullopt);
        ASSERT_TRUE(refusal) << form;
        if (key->modifiers & (kCtrl | kOpt | kCmd)) {
            EXPECT_EQ(*refusal, key->label() + " on juba kasutusel (" + L(description) + ").") << form;
        }
    }
    // The Mac's keys for the same functions are free here.
    for (const char* form : {"⌘Q", "⌘W", "⌘Tab", "⌘C", "⌘,", "⌥⌘Esc", "⌃⌘Q", "⌃⌘F", "⇧⌘3"})
        EXPECT_EQ(Hotkey::conflict(*Hotkey::decode(form), std::nullopt), std::nullopt) << form;
    EXPECT_EQ(Hotkey::conflict(Hotkey(127, kCtrl), std::nullopt), std::nullopt);  // Ctrl+Print

    // With the program's catalog: the names follow the interface language, and none names a Mac's place.
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    for (const char* language : {"et", "en", "es"}) {
        Localizer::shared().setLanguage(language);
        for (const auto& [form, description] : reserved) {
            const std::string shown = L(description);
            for (const char* mac : {"macOS", "Mac", "Spotlight"})
                EXPECT_EQ(shown.find(mac), std::string::npos) << language << ": " << shown;
        }
    }
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(Hotkey::conflict(*Hotkey::decode("⌘L"), std::nullopt), "Super+L is already in use (locking the screen).");
    Localizer::shared().setLanguage("es");
    EXPECT_EQ(Hotkey::conflict(*Hotkey::decode("⌃Q"), std::nullopt), "Ctrl+Q ya está en uso (salir de la aplicación).");
}

// The stored shortcut reaches the X11 keyboard and comes back unchanged, modifiers included.
TEST_F(HotkeyTest, EveryKeyReachesTheX11KeyboardAndComesBack) {
    for (const auto& [code, name] : Hotkey::keys()) {
        for (std::uint32_t modifiers : {0u, kCtrl | kOpt, kCmd | kShift, Hotkey::allModifiers}) {
            const Hotkey key(code, modifiers);
            const auto shortcut = x11Shortcut(key);
            ASSERT_TRUE(shortcut) << name;
            EXPECT_EQ(hotkeyFromX11(shortcut->keysym, shortcut->modifiers), key) << name;
        }
    }
    EXPECT_EQ(x11Shortcut(Hotkey(105, kCmd)), std::nullopt);
}

}  // namespace
}  // namespace korvanto
