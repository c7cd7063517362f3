// A recording the real `lumbrevix` cannot deliver (its save folder was replaced by a file while it
// recorded): the panel says so with "Taasta kohe" in its text and offers "Hiljem"; "Hiljem", clicked with
// the mouse, replaces the failure text with the notice that the parts are kept. The panel is read and its
// button found through the accessibility bus, as a screen reader would.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/recovery/RecoveryNotices.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

class RepairNoticeDesktop : public testing::AccessibleProgramSession {
protected:
    // The names of the program's elements on the screen now (hidden ones are on the bus too).
    static std::vector<std::string> showing(pid_t pid) {
        std::vector<std::string> texts;
        testing::walkShown(pid, [&](AtspiAccessible* node, const std::string& name) {
            AtspiStateSet* states = atspi_accessible_get_state_set(node);
            if (states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING)) texts.push_back(name);
            if (states) g_object_unref(states);
            return true;
        });
        return texts;
    }
};

TEST_F(RepairNoticeDesktop, HiljemReplacesTheDeliveryFailureWithThePutOffNotice) {
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    const fs::path out = home.path() / "Out";
    fs::create_directories(out);
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        fs::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.saveFolder.set(out);
    }
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    hidePanelWithEscape();

    // A recording whose save folder becomes a file before it ends: its delivery fails.
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([&] { return sessionFolders() >= 1; }, 300)) << "the hot key started no recording";
    QThread::msleep(1500);
    fs::rename(out, home.path() / "Out.moved");
    testing::writeText(out, "not a folder");
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }, 300)) << "the panel did not come back when done";

    const auto pid = static_cast<pid_t>(app->processId());
    std::vector<std::string> texts;
    ASSERT_TRUE(waitFor([&] {
        texts = showing(pid);
        return anyContains(texts, "Taasta kohe");
    }, 300)) << "no delivery failure in the panel";
    const auto later = shownCentreOf(app, "Hiljem", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(later) << "no Hiljem under the failure";
    run({"xdotool", "mousemove", std::to_string(later->x()), std::to_string(later->y()), "click", "1"});

    const std::string putOff = RecoveryNotices::repairLaterText().text();
    EXPECT_TRUE(waitFor([&] {
        texts = showing(pid);
        return anyContains(texts, putOff) && !anyContains(texts, "Taasta kohe");
    })) << "the failure text stayed or no put-off notice";
    EXPECT_GE(sessionFolders(), 1u) << "the recording's parts are kept";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

}  // namespace
}  // namespace korvanto
