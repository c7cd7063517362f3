// A recording the real `lumbrevix` cannot deliver (its save folder was replaced by a file while it
// recorded): the panel says so with "Taasta kohe" in its text and offers "Hiljem"; "Hiljem", clicked with
// the mouse, replaces the failure text with the notice that the parts are kept; "Taasta kohe", once the
// folder is back, delivers the recording there. A recording whose recorder helper is killed before
// anything reached its part says so instead (no "Taasta kohe"), and the tray's recovery names the folder it
// removes; one killed after its first second is delivered. The panel is read and its buttons found through
// the accessibility bus, as a screen reader would.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/recovery/RecoveryNotices.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "core/assembly/Assembler.h"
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
    fs::path out() const { return home.path() / "Out"; }
    // The program under openbox records by hot key into `out()`, which becomes a file before the stop: the
    // panel then shows the delivery failure with "Taasta kohe" (the folder itself waits in "Out.moved").
    // Answers the program, or none when a step failed.
    QProcess* recordUndeliverable() {
        Localizer::shared().loadBundledCatalog();
        Localizer::shared().setLanguage("et");
        fs::create_directories(out());
        {
            const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
            fs::create_directories(defaults.parent_path());
            FileDefaultsStore store(defaults);
            AppSettings settings(store);
            settings.saveFolder.set(out());
        }
        start("openbox", {"--sm-disable"});
        EXPECT_TRUE(testing::windowManagerRuns());
        QProcess* app = launch();
        if (!waitFor([] { return !panel().empty(); })) return nullptr;
        hidePanelWithEscape();
        run({"xdotool", "key", "ctrl+super+a"});
        if (!waitFor([&] { return sessionFolders() >= 1; }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "the hot key started no recording";
            return nullptr;
        }
        QThread::msleep(1500);
        fs::rename(out(), home.path() / "Out.moved");
        testing::writeText(out(), "not a folder");
        run({"xdotool", "key", "ctrl+super+a"});
        if (!waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "the panel did not come back when done";
            return nullptr;
        }
        const auto pid = static_cast<pid_t>(app->processId());
        if (!waitFor([&] { return anyContains(showing(pid), "Taasta kohe"); }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "no delivery failure in the panel";
            return nullptr;
        }
        return app;
    }
    // For a recorder helper killed as a crash would, while its recording starts:
    // the program under openbox with the tray, recording by hot key with the panel put away. Answers the
    // program and sets `dir_` and `helper_` (the helper that records, as its manifest names it).
    QProcess* recordByHotKey() {
        Localizer::shared().loadBundledCatalog();
        Localizer::shared().setLanguage("et");
        start("openbox", {"--sm-disable"});
        EXPECT_TRUE(testing::windowManagerRuns());
        startTrayHost();
        QProcess* app = launch();
        if (!waitFor([] { return !panel().empty(); })) return nullptr;
        hidePanelWithEscape();
        run({"xdotool", "key", "ctrl+super+a"});
        const auto recording = recordingHelper();
        if (!recording) {
            ADD_FAILURE() << "the hot key started no recording";
            return nullptr;
        }
        dir_ = recording->dir;
        helper_ = recording->pid;
        return app;
    }
    bool hasOrigin() const { return testing::readText(dir_ / "manifest.json").find("\"hostOrigin\"") != std::string::npos; }
    fs::path dir_;
    pid_t helper_ = 0;
};

TEST_F(RepairNoticeDesktop, HiljemReplacesTheDeliveryFailureWithThePutOffNotice) {
    QProcess* app = recordUndeliverable();
    ASSERT_TRUE(app);
    const auto pid = static_cast<pid_t>(app->processId());
    const auto later = shownCentreOf(app, "Hiljem", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(later) << "no Hiljem under the failure";
    run({"xdotool", "mousemove", std::to_string(later->x()), std::to_string(later->y()), "click", "1"});

    const std::string putOff = RecoveryNotices::repairLaterText().text();
    std::vector<std::string> texts;
    EXPECT_TRUE(waitFor([&] {
        texts = showing(pid);
        return anyContains(texts, putOff) && !anyContains(texts, "Taasta kohe");
    })) << "the failure text stayed or no put-off notice";
    EXPECT_GE(sessionFolders(), 1u) << "the recording's parts are kept";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// Once the save folder is back, "Taasta kohe" under the failure delivers the recording there.
TEST_F(RepairNoticeDesktop, TaastaKoheDeliversTheRecordingOnceTheFolderIsBack) {
    QProcess* app = recordUndeliverable();
    ASSERT_TRUE(app);
    const auto pid = static_cast<pid_t>(app->processId());
    fs::remove(out());
    fs::rename(home.path() / "Out.moved", out());
    const auto now = shownCentreOf(app, "Taasta kohe", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(now) << "no Taasta kohe under the failure";
    run({"xdotool", "mousemove", std::to_string(now->x()), std::to_string(now->y()), "click", "1"});

    auto delivered = [&] {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(out(), error))
            if (entry.path().extension() == ".mp4") files.push_back(entry.path());
        return files;
    };
    ASSERT_TRUE(waitFor([&] { return delivered().size() == 1; }, std::chrono::seconds(60))) << "nothing delivered into the save folder";
    const auto probe = testing::probeMedia(delivered().front());
    ASSERT_TRUE(probe);
    EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.0);
    EXPECT_TRUE(waitFor([&] { return !anyContains(showing(pid), "Taasta kohe"); })) << "the failure text stayed";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// Killed before anything reached its part (held still first, so the kill comes before the first
// fragment however busy the machine is): the panel says that nothing was recorded, without "Taasta
// kohe" and without calling the recording safe; the tray's recovery then says it found nothing and
// names the folder it removed.
TEST_F(RepairNoticeDesktop, AHelperKilledBeforeItsFirstFragmentLeavesNothingAndThePanelAndTheRecoverySaySo) {
    ASSERT_TRUE(testing::uiApp());  // the status menu's entries are counted from its own list
    QProcess* app = recordByHotKey();
    ASSERT_TRUE(app);
    ASSERT_EQ(::kill(helper_, SIGSTOP), 0);
    ASSERT_TRUE(Assembler::holdsNoRecording(dir_)) << "a fragment was on the disk before the kill";
    ASSERT_EQ(::kill(helper_, SIGKILL), 0);
    const auto pid = static_cast<pid_t>(app->processId());
    const std::string nothing = L(
        "Salvestusprotsess lõppes enne, kui midagi jõudis kettale salvestuda: sellest salvestusest pole midagi alles ja "
        "faili ei tekkinud.");
    std::vector<std::string> texts;
    EXPECT_TRUE(waitFor([&] { return anyContains(texts = showing(pid), nothing); }, std::chrono::seconds(60)))
        << "the panel does not say that nothing was recorded";
    EXPECT_FALSE(anyContains(texts, "Taasta kohe"));
    EXPECT_FALSE(anyContains(texts, "ohutu"));
    EXPECT_TRUE(fs::exists(dir_)) << "the folder is left for the recovery";

    StatusMenuState idle;
    idle.panelVisible = true;
    idle.repairable = true;
    choose(idle, qL("Taasta katkenud salvestus…"));
    const std::string removed = RecoveryNotices::nothingRecordedText(dir_).text();
    EXPECT_TRUE(waitFor([&] { return anyContains(showing(pid), removed); }, std::chrono::seconds(60))) << "the recovery said nothing";
    EXPECT_NE(removed.find(dir_.string()), std::string::npos) << removed;
    EXPECT_FALSE(fs::exists(dir_));

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// Killed a second and a half into its recording of a still screen (a picture a second, and each picture
// written only once the next one comes): what it recorded before is delivered, from its start.
TEST_F(RepairNoticeDesktop, AHelperKilledAfterItsFirstSecondDeliversWhatCameBefore) {
    QProcess* app = recordByHotKey();
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitFor([&] { return hasOrigin(); }, std::chrono::seconds(30))) << "the recording did not start";
    QThread::msleep(1500);
    ASSERT_EQ(::kill(helper_, SIGKILL), 0);
    auto delivered = [&] {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(home.path() / "Videos" / "Lumbrevix", error))
            if (entry.path().extension() == ".mp4") files.push_back(entry.path());
        return files;
    };
    ASSERT_TRUE(waitFor([&] { return delivered().size() == 1; }, std::chrono::seconds(60))) << "nothing delivered";
    const auto frames = testing::runCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                             "-show_entries", "stream=nb_read_frames,start_time", "-of", "csv=p=0",
                                             delivered().front().string()});
    ASSERT_EQ(frames.exitCode, 0) << frames.errors;
    const auto comma = frames.output.find(',');
    ASSERT_NE(comma, std::string::npos) << frames.output;
    EXPECT_NEAR(std::stod(frames.output.substr(0, comma)), 0.0, 0.05) << "the picture does not start the file";
    EXPECT_GE(std::stoi(frames.output.substr(comma + 1)), 1) << "no picture decodes";
    const auto pid = static_cast<pid_t>(app->processId());
    EXPECT_FALSE(anyContains(showing(pid), "Taasta kohe"));

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

}  // namespace
}  // namespace korvanto
