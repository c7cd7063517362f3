// The running program meets preferences it cannot use: a settings file that cannot be read, a save
// folder that is no absolute path, and a shortcut that would take a plain key. The panel says so (read
// back through the accessibility bus, as a screen reader would), the damaged file is kept byte for byte, and recordings land in the default
// folder, never under the program's working directory.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

std::size_t countStartingWith(const std::vector<std::string>& texts, const std::string& start) {
    std::size_t n = 0;
    for (const auto& text : texts) n += text.rfind(start, 0) == 0;
    return n;
}

class SettingsNoticeDesktop : public testing::AccessibleProgramSession {
protected:
    std::filesystem::path defaultsFile() const {
        return home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
    }
    std::filesystem::path videos() const { return home.path() / "Videos" / "Lumbrevix"; }
    // What the program's panel shows once its record button is on the bus (the panel is complete then).
    std::vector<std::string> panelTexts(QProcess* app) {
        std::vector<std::string> texts;
        EXPECT_TRUE(waitFor([&] {
            texts = testing::shownTexts(static_cast<pid_t>(app->processId()));
            return countStartingWith(texts, "Salvesta") > 0;
        }, std::chrono::seconds(60))) << "the panel did not come on the accessibility bus";
        return texts;
    }
    static void endAndWait(QProcess* app) {
        ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
        ASSERT_TRUE(app->waitForFinished(60000));
        EXPECT_EQ(app->exitCode(), 0);
    }
};

// A settings file cut in the middle: the panel says once that the settings were reset and where the
// old file is kept; that file holds the old bytes; the next start says nothing more.
TEST_F(SettingsNoticeDesktop, ADamagedSettingsFileIsReportedOnceAndKept) {
    const std::string damaged = "{\"theme\": \"light\", \"saveFolder\": \"/srv/rec";
    std::filesystem::create_directories(defaultsFile().parent_path());
    testing::writeText(defaultsFile(), damaged);
    const std::string said = "Seadeid ei õnnestunud lugeda";

    QProcess* first = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    std::vector<std::string> texts = panelTexts(first);
    ASSERT_EQ(countStartingWith(texts, said), 1u);
    std::filesystem::path kept;
    for (const auto& entry : std::filesystem::directory_iterator(defaultsFile().parent_path()))
        if (entry.path().filename().string().rfind("defaults.json.bad-", 0) == 0) kept = entry.path();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(testing::readText(kept), damaged);
    for (const auto& text : texts)
        if (text.rfind(said, 0) == 0) {
            EXPECT_NE(text.find(kept.string()), std::string::npos) << text;
        }
    endAndWait(first);

    QProcess* second = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    EXPECT_EQ(countStartingWith(panelTexts(second), said), 0u);
    EXPECT_EQ(testing::readText(kept), damaged);
    endAndWait(second);
}

// A save folder stored as a bare name: the panel says the default folder is used, and a recording made
// from the panel lands there, not under the program's working directory.
TEST_F(SettingsNoticeDesktop, ARelativeSaveFolderRecordsIntoTheDefaultFolder) {
    std::filesystem::create_directories(defaultsFile().parent_path());
    testing::writeText(defaultsFile(), "{\"saveFolder\": \"Minu salvestused\"}\n");
    const auto workingDirectory = home / "cwd";
    std::filesystem::create_directories(workingDirectory);

    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setWorkingDirectory(QString::fromStdString(workingDirectory.string()));
    process->start(QString(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix", {});
    ASSERT_TRUE(process->waitForStarted(5000));
    QProcess* app = process.get();
    helpers.push_back(std::move(process));
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::vector<std::string> texts = panelTexts(app);
    ASSERT_EQ(countStartingWith(texts, "Salvestuste kaust „Minu salvestused“ ei ole täielik tee"), 1u);
    for (const auto& text : texts)
        if (text.rfind("Salvestuste kaust „Minu", 0) == 0) {
            EXPECT_NE(text.find(videos().string()), std::string::npos) << text;
        }

    // Return in the panel records; the end of the session delivers the recording before the exit.
    run({"xdotool", "windowfocus", "--sync", panel()});
    run({"xdotool", "key", "Return"});
    ASSERT_TRUE(waitFor([&] {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(videos() / ".sessions", error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename().string().rfind("part-", 0) == 0 && it->file_size(error) > 0) return true;
        return false;
    }, std::chrono::seconds(30))) << "no recording";
    QThread::msleep(1500);
    endAndWait(app);
    std::size_t delivered = 0;
    for (const auto& entry : std::filesystem::directory_iterator(videos())) delivered += entry.path().extension() == ".mp4";
    EXPECT_EQ(delivered, 1u);
    EXPECT_TRUE(std::filesystem::is_empty(workingDirectory));
    // What was stored stays for the user to see and change.
    EXPECT_NE(testing::readText(defaultsFile()).find("Minu salvestused"), std::string::npos);
}

// A record shortcut stored as a bare number: the program takes Ctrl+Super+A instead, leaves the key 5 to
// whoever types it, and the panel says which stored value it refused and what it uses.
TEST_F(SettingsNoticeDesktop, AStoredBareKeyShortcutGivesTheDefaultAndANotice) {
    std::filesystem::create_directories(defaultsFile().parent_path());
    testing::writeText(defaultsFile(), "{\"hotkeyRecord\": 5}\n");
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::vector<std::string> texts = panelTexts(app);
    ASSERT_EQ(countStartingWith(texts, "Salvestatud kiirklahv „5“ toimingule „Salvesta / Lõpeta“ ei sobi"), 1u);
    ASSERT_TRUE(waitFor([] { return testing::keyGrabbedElsewhere("a", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4); }, std::chrono::seconds(30)))
        << "the program does not hold Ctrl+Super+A";
    EXPECT_FALSE(testing::keyGrabbedElsewhere("5", 0)) << "the bare key 5 is taken from typing";
    EXPECT_NE(testing::readText(defaultsFile()).find("⌃⌘A"), std::string::npos) << testing::readText(defaultsFile());
    endAndWait(app);
}

// Shortcuts written into the file as a person writes them: the running program reads the README's
// "Ctrl+Super+A" and its other spellings and holds the key; a stored shortcut that names none, takes a
// plain key or is another action's gives that action's default, written back, and the panel names it (a
// duplicate with both actions); a key no keyboard key gives is told without an error number.
TEST_F(SettingsNoticeDesktop, StoredShortcutsAsPeopleWriteThemAreHeldOrToldWithTheirDefault) {
    struct Grab {
        const char* keysym;
        std::uint16_t modifiers;
    };
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> told;  // the beginnings of the panel's shortcut notices
        std::vector<Grab> held;
        const char* written;  // the three shortcuts as written back
    };
    constexpr std::uint16_t ctrlSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4;
    const Case cases[] = {
        {"the README's spelling, a duplicate and a modifier alone",
         R"({"hotkeyRecord": "Ctrl+Super+A", "hotkeyPause": "⌃⌘A", "hotkeyDraw": "Super"})",
         {"Salvestatud kiirklahv „⌃⌘A“ toimingule „Paus / Jätka“ ei sobi: see on juba toimingu „Salvesta / Lõpeta“ "
          "kiirklahv. Selle asemel kehtib vaikimisi Ctrl+Super+B",
          "Salvestatud kiirklahv „Super“ toimingule „Joonista / Lõpeta joonistamine“ ei sobi"},
         {{"a", ctrlSuper}, {"b", ctrlSuper}, {"j", ctrlSuper}},
         R"("hotkeyDraw":"⌃⌘J","hotkeyPause":"⌃⌘B","hotkeyRecord":"⌃⌘A")"},
        {"small letters and spaces, shift alone, no such key",
         R"({"hotkeyRecord": " ctrl + super + a ", "hotkeyPause": "Shift+5", "hotkeyDraw": "⌃⌘#9999"})",
         {"Salvestatud kiirklahv „Shift+5“ toimingule „Paus / Jätka“ ei sobi",
          "Ctrl+Super+#9999 ei saa töötada: sellel klaviatuuril pole sellist klahvi."},
         {{"a", ctrlSuper}, {"b", ctrlSuper}},
         R"("hotkeyDraw":"⌃⌘#9999","hotkeyPause":"⌃⌘B","hotkeyRecord":"⌃⌘A")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(defaultsFile().parent_path());
        testing::writeText(defaultsFile(), c.file);
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        for (const Grab& grab : c.held)
            EXPECT_TRUE(waitFor([&] { return testing::keyGrabbedElsewhere(grab.keysym, grab.modifiers); }, std::chrono::seconds(30)))
                << "the program does not hold Ctrl+Super+" << grab.keysym;
        EXPECT_FALSE(testing::keyGrabbedElsewhere("5", XCB_MOD_MASK_SHIFT)) << "Shift+5 is taken from typing";
        const std::vector<std::string> texts = panelTexts(app);
        for (const std::string& start : c.told) EXPECT_EQ(countStartingWith(texts, start), 1u) << start;
        EXPECT_EQ(countStartingWith(texts, "Salvestatud kiirklahv „Ctrl+Super+A“"), 0u);
        EXPECT_EQ(countStartingWith(texts, "Salvestatud kiirklahv „ ctrl"), 0u);
        for (const std::string& text : texts) EXPECT_EQ(text.find("(viga"), std::string::npos) << text;
        std::string written = testing::readText(defaultsFile());
        std::erase_if(written, [](char ch) { return ch == ' ' || ch == '\n'; });
        EXPECT_NE(written.find(c.written), std::string::npos) << written;
        endAndWait(app);
        stopPrograms();
    }
}

}  // namespace
}  // namespace korvanto
