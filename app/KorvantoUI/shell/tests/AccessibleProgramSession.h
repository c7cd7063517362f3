#pragma once
// A `ProgramSession` whose programs show their widgets on a private accessibility bus, for tests that
// read the running program through it (`AccessibleTree.h`), as a screen reader would.

#include <QPoint>
#include <QProcess>
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/DesktopSession.h"

namespace korvanto::testing {

class AccessibleProgramSession : public ProgramSession {
protected:
    // One private bus for the suite: the accessibility library keeps its first connection for the life
    // of the process.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        session = new DesktopSession(false);
        if (!session->error().empty()) return;
        atspi_init();
        atspi_set_timeout(2000, 10000);
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        ProgramSession::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(session);
        ASSERT_EQ(session->error(), "");
        for (const std::string& entry : session->qtEnvironment()) {
            const auto equals = entry.find('=');
            env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
        }
    }

    // The middle on the screen of the element of `role` named `name`, once the program shows it.
    static std::optional<QPoint> shownCentreOf(QProcess* app, const std::string& name, AtspiRole role) {
        std::optional<QPoint> centre;
        waitFor([&] {
            centre = shownCentre(static_cast<pid_t>(app->processId()), name, role);
            return centre.has_value();
        }, std::chrono::seconds(60));
        return centre;
    }

    inline static DesktopSession* session = nullptr;
};

}  // namespace korvanto::testing
