// The real `lumbrevix` program under icewm, which keeps the Super key for itself (it grabs Super_L and
// Super_R with any modifiers): the default shortcuts Ctrl+Super+A, B and J never reach the program, and it
// says so once on the panel and in the settings' Hotkeys tab, each with the way to another shortcut. Under
// openbox, which leaves Super alone, it says nothing. A record key another program holds, as KWin holds
// Ctrl+Super+A, is told until a shortcut chosen in the Hotkeys tab works. Read back through the
// accessibility bus.

#include <QProcess>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class KeptKeyDesktop : public testing::AccessibleProgramSession {
protected:
    static std::size_t count(const std::vector<std::string>& texts, const std::string& text) {
        std::size_t n = 0;
        for (const auto& t : texts) n += t == text;
        return n;
    }
    // What the program shows once `marker` is among it (the window holding it is complete then).
    static std::vector<std::string> textsWith(QProcess* app, const std::string& marker) {
        std::vector<std::string> texts;
        EXPECT_TRUE(waitFor([&] {
            texts = testing::shownTexts(static_cast<pid_t>(app->processId()));
            return count(texts, marker) > 0;
        }, std::chrono::seconds(60))) << "never shown: " << marker;
        return texts;
    }
    // Whether a label of `text` is on the screen now (the bus also lists hidden elements).
    static bool labelShown(QProcess* app, const std::string& text) {
        return testing::shownCentre(static_cast<pid_t>(app->processId()), text, ATSPI_ROLE_LABEL).has_value();
    }
    // The settings window's tab button named `name`, whatever role the toolkit gives a checkable button.
    static std::optional<QPoint> tabButton(QProcess* app, const std::string& name) {
        std::optional<QPoint> centre;
        waitFor([&] {
            for (const AtspiRole role : {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON, ATSPI_ROLE_CHECK_BOX,
                                         ATSPI_ROLE_RADIO_BUTTON, ATSPI_ROLE_PAGE_TAB})
                if ((centre = testing::shownCentre(static_cast<pid_t>(app->processId()), name, role))) return true;
            return false;
        }, std::chrono::seconds(60));
        return centre;
    }
};

TEST_F(KeptKeyDesktop, ShortcutsWhoseSuperKeyTheWindowManagerKeepsAreToldOnThePanelAndInTheHotkeysTab) {
    const std::string wayOnPanel = "Vali teine kiirklahv: Seaded → Kiirklahvid.";
    const std::string wayInTab =
        "Vali sellele toimingule teine kiirklahv: vajuta selle nupule ja seejärel uuele kombinatsioonile.";
    for (const std::string manager : {"icewm", "openbox"}) {
        SCOPED_TRACE(manager);
        const bool keeps = manager == "icewm";
        startWindowManager(manager);
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) << "no panel";
        const std::vector<std::string> onPanel = textsWith(app, "Salvesta");
        for (const char key : {'A', 'B', 'J'}) {
            const std::string notice = std::string("Ctrl+Super+") + key +
                                       " ei jõua rakenduseni Lumbrevix: klahvi Super võtab endale mõni teine programm, "
                                       "sageli aknahaldur.";
            EXPECT_EQ(count(onPanel, notice), keeps ? 1u : 0u) << key;
        }
        EXPECT_EQ(labelShown(app, wayOnPanel), keeps);

        // Ctrl+, in the panel opens the settings; their Hotkeys tab lists the same notices.
        run({"xdotool", "windowactivate", "--sync", panel()});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
        ASSERT_TRUE(waitFor([] { return !visible("Seaded").empty(); }, std::chrono::seconds(30))) << "no settings window";
        const auto tab = tabButton(app, "Kiirklahvid");
        ASSERT_TRUE(tab) << "no Hotkeys tab";
        run({"xdotool", "mousemove", std::to_string(tab->x()), std::to_string(tab->y()), "click", "1"});
        const std::vector<std::string> inTab = textsWith(app, "Salvesta / Lõpeta");
        EXPECT_EQ(count(inTab, "⚠ Ctrl+Super+A ei jõua rakenduseni Lumbrevix: klahvi Super võtab endale mõni teine "
                               "programm, sageli aknahaldur."),
                  keeps ? 1u : 0u);
        EXPECT_EQ(labelShown(app, wayInTab), keeps);

        ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
        ASSERT_TRUE(app->waitForFinished(60000));
        stopPrograms();
    }
}

// A client that holds a key on the root window with its lock variants (Caps Lock, Num Lock), as KWin's
// global shortcuts hold Meta+Ctrl+A ("Activate Window Demanding Attention"), while it lives.
class KeyHolder {
public:
    KeyHolder(const std::string& keysym, std::uint16_t modifiers) : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::string keys = testing::runCommand({"xmodmap", "-pke"}).output;
        const auto at = keys.find(" = " + keysym + " ");
        if (at == std::string::npos) return;
        const auto code = static_cast<xcb_keycode_t>(std::stoi(keys.substr(keys.rfind("keycode", at) + 7)));
        held_ = true;
        for (const int locks : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}) {
            xcb_generic_error_t* error = xcb_request_check(
                c_, xcb_grab_key_checked(c_, 1, root, static_cast<std::uint16_t>(modifiers | locks), code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            held_ = held_ && !error;
            std::free(error);
        }
    }
    ~KeyHolder() { xcb_disconnect(c_); }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    bool held() const { return held_; }

private:
    xcb_connection_t* c_;
    bool held_ = false;
};

TEST_F(KeptKeyDesktop, ARecordKeyAnotherProgramHoldsIsToldUntilTheShortcutChosenInsteadWorks) {
    const std::string taken = "Ctrl+Super+A on juba mõne teise rakenduse kasutuses.";
    const std::string wayOnPanel = "Vali teine kiirklahv: Seaded → Kiirklahvid.";
    startWindowManager("openbox");
    KeyHolder kwin("a", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4);
    ASSERT_TRUE(kwin.held());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) << "no panel";
    EXPECT_EQ(count(textsWith(app, "Salvesta"), taken), 1u);
    EXPECT_TRUE(labelShown(app, taken));
    EXPECT_TRUE(labelShown(app, wayOnPanel));

    // The settings' Hotkeys tab: the record row's button, then Ctrl+Alt+R.
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
    ASSERT_TRUE(waitFor([] { return !visible("Seaded").empty(); }, std::chrono::seconds(30))) << "no settings window";
    run({"xdotool", "windowactivate", "--sync", visible("Seaded").front()});
    const auto tab = tabButton(app, "Kiirklahvid");
    ASSERT_TRUE(tab) << "no Hotkeys tab";
    run({"xdotool", "mousemove", std::to_string(tab->x()), std::to_string(tab->y()), "click", "1"});
    const auto record = shownCentreOf(app, "Salvesta / Lõpeta", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(record) << "no record row";
    run({"xdotool", "mousemove", std::to_string(record->x()), std::to_string(record->y()), "click", "1"});
    run({"xdotool", "key", "ctrl+alt+r"});
    const auto defaults = home.path() / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json";
    ASSERT_TRUE(waitFor([&] { return testing::readText(defaults).find("⌃⌥R") != std::string::npos; }, std::chrono::seconds(30)))
        << testing::readText(defaults);
    EXPECT_TRUE(waitFor([] { return testing::keyGrabbedElsewhere("r", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1); }, std::chrono::seconds(30)))
        << "the program does not hold Ctrl+Alt+R";

    // The panel no longer says the record key does nothing, nor how to choose another.
    EXPECT_TRUE(waitFor([&] { return !labelShown(app, taken) && !labelShown(app, wayOnPanel); }, std::chrono::seconds(30)));
    EXPECT_EQ(count(testing::shownTexts(static_cast<pid_t>(app->processId())), taken), 0u);

    ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(60000));
}

}  // namespace
}  // namespace korvanto
