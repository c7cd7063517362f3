// A second launch of the real `lumbrevix` while one runs, on desktops with and without a tray: its alert
// (read through the accessibility bus, as a screen reader would) names the tray icon only where a tray
// shows one, is one of the program's windows that recordings and pictures leave out, and goes with its
// process when the session ends (SIGTERM).

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class SecondLaunchDesktop : public testing::AccessibleProgramSession {};

TEST_F(SecondLaunchDesktop, TheAlertSaysWhatIsThereIsNeverRecordedAndEndsWithItsProcess) {
    const struct {
        bool tray;
        const char* says;
    } cases[] = {
        {false, "Lumbrevix paneel on nüüd ees."},
        {true, "Lumbrevix paneel on nüüd ees; selle ikoon on töölaua olekualal."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
        startWindowManager("openbox");
        if (c.tray) startTrayHost();
        launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) << "no panel";
        const std::string panelId = panel();

        QProcess* second = launch();
        std::string alert;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& id : visible("Lumbrevix"))
                if (id != panelId) alert = id;
            return !alert.empty();
        }, std::chrono::seconds(30))) << "no alert";
        std::vector<std::string> texts;
        const bool said = waitFor([&] {
            texts = testing::shownTexts(static_cast<pid_t>(second->processId()));
            return std::find(texts.begin(), texts.end(), std::string(c.says)) != texts.end();
        }, std::chrono::seconds(30));
        std::string all;
        for (const auto& text : texts) all += text + " | ";
        EXPECT_TRUE(said) << all;
        EXPECT_NE(run({"xprop", "-id", alert, "_LUMBREVIX_CAPTURE"}).find("= 0"), std::string::npos)
            << "the alert is not kept out of recordings";

        ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
        EXPECT_TRUE(second->waitForFinished(15000)) << "the alert outlived SIGTERM";
        if (second->state() == QProcess::NotRunning) {
            EXPECT_EQ(second->exitCode(), 0);
        }
        EXPECT_TRUE(waitFor([&] { return visible("Lumbrevix").size() == 1; })) << "the alert stayed on the screen";
        stopPrograms();
    }
}

}  // namespace
}  // namespace korvanto
