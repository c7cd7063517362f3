// The real `lumbrevix` program under icewm, which keeps the Super key for itself (it grabs Super_L and
// Super_R with any modifiers): the default shortcuts Ctrl+Super+A, B and J never reach the program, and it
// says so once on the panel and in the settings' Hotkeys tab, each with the way to another shortcut. Under
// openbox, which leaves Super alone, it says nothing. Read back through the accessibility bus.

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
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

}  // namespace
}  // namespace korvanto
