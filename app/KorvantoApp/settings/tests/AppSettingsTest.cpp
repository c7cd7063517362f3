#include "app/KorvantoApp/settings/AppSettings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using Stored = std::optional<DefaultsValue>;

// A user home of its own, so the default save folder and the system language are known.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        environment.set("XDG_CONFIG_HOME", std::nullopt);
        environment.set("LANGUAGE", std::nullopt);
        environment.set("LC_ALL", std::nullopt);
        environment.set("LC_MESSAGES", std::nullopt);
        environment.set("LANG", "es_MX.UTF-8");
    }

    std::string defaultFolder() const { return (home.path() / "Videos" / "Lumbrevix").string(); }

    TempDir home;
    testing::ScopedEnvironment environment;
};

TEST_F(AppSettingsTest, EmptyStoreGivesEveryDefaultAndStoresOnlyTheShortcuts) {
    MemoryDefaultsStore store;
    AppSettings settings(store);
    const std::map<std::string, Stored> expected = {
        {"theme", DefaultsValue("dark")}, {"panelPinned", DefaultsValue(true)},
        {"saveFolder", DefaultsValue(defaultFolder())}, {"filePrefix", DefaultsValue("")},
        {"recordingTitle", DefaultsValue("")}, {"pictureTitle", DefaultsValue("")},
        {"format", DefaultsValue("mp4")}, {"fps", DefaultsValue(30)}, {"resolution", DefaultsValue("p1080")},
        {"hevc", DefaultsValue(false)}, {"quality", DefaultsValue("normal")}, {"autoStopMinutes", std::nullopt},
        {"language", DefaultsValue("es")}, {"launchAtLogin", DefaultsValue(false)},
        {"showDockIcon", DefaultsValue(true)}, {"mode", DefaultsValue("display")},
        {"photoMode", DefaultsValue(false)}, {"pictureFormat", DefaultsValue("png")},
        {"pictureDelay", DefaultsValue(0)}, {"pictureCustomDelay", DefaultsValue(15)},
        {"pictureMarkup", DefaultsValue(false)}, {"shutterSound", DefaultsValue(true)},
        {"seriesOn", DefaultsValue(false)}, {"seriesInterval", DefaultsValue(10)},
        {"seriesStop", DefaultsValue("never")}, {"seriesCount", DefaultsValue(100)},
        {"seriesMinutes", DefaultsValue(60)}, {"seriesKeepAwake", DefaultsValue(true)},
        {"showControlBar", DefaultsValue(true)}, {"showCursor", DefaultsValue(true)},
        {"countdown", DefaultsValue(0)}, {"rememberArea", DefaultsValue(true)}, {"lastArea", std::nullopt},
        {"rememberAudioSource", DefaultsValue(true)}, {"lastMic", DefaultsValue("auto")},
        {"lastSystemAudio", DefaultsValue(true)}, {"lastSystemAudioApps", std::nullopt},
        {"durationInMenuBar", DefaultsValue(false)}, {"cameraOffAtStop", DefaultsValue(true)},
        {"keepSeparateTracks", DefaultsValue(false)}, {"cameraSeparateFile", DefaultsValue(false)},
        {"cameraFileMic", DefaultsValue(false)}, {"recordUnheard", DefaultsValue(false)},
        {"activityLog", DefaultsValue(true)}, {"activityLogConsent", DefaultsValue(false)},
        {"showClicks", DefaultsValue(false)}, {"showKeys", DefaultsValue(false)},
        {"drawingBar", DefaultsValue(false)}, {"drawColor", DefaultsValue(0)}, {"cameraUID", std::nullopt},
        {"cameraModeUID", std::nullopt}, {"bubbleShape", DefaultsValue("circle")},
        {"bubbleSize", DefaultsValue("medium")}, {"bubbleMirror", DefaultsValue(true)},
        {"hotkeyRecord", DefaultsValue("⌃⌘A")}, {"hotkeyPause", DefaultsValue("⌃⌘B")},
        {"hotkeyDraw", DefaultsValue("⌃⌘J")}};
    ASSERT_EQ(expected.size(), 57u);
    for (auto key : AppSettings::publishedKeys()) {
        const PublishedBase* property = settings.property(key);
        ASSERT_NE(property, nullptr) << key;
        EXPECT_EQ(property->storedForm(), expected.at(std::string(key))) << key;
    }
    EXPECT_EQ(settings.hotkeyRecord(), Hotkey(0, 4352));
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"hotkeyDraw", "hotkeyPause", "hotkeyRecord"}));
    EXPECT_EQ(settings.exportValues().size(), 3u);
}

// Every property given a value other than its default, through its setter.
void assignEverything(AppSettings& s) {
    s.theme.set(Theme::system);
    s.panelPinned.set(false);
    s.saveFolder.set("/srv/recordings");
    s.filePrefix.set("Demo");
    s.recordingTitle.set("Talk");
    s.pictureTitle.set("Shot");
    s.format.set(VideoFormat::mov);
    s.fps.set(60);
    s.resolution.set(Resolution::full);
    s.hevc.set(true);
    s.quality.set(Quality::high);
    s.autoStopMinutes.set(90);
    s.language.set("et");
    s.launchAtLogin.set(true);
    s.showDockIcon.set(false);
    s.mode.set(RecordMode::window);
    s.photoMode.set(true);
    s.pictureFormat.set(PictureFormat::jpg);
    s.pictureDelay.set(5);
    s.pictureCustomDelay.set(42);
    s.pictureMarkup.set(true);
    s.shutterSound.set(false);
    s.seriesOn.set(true);
    s.seriesInterval.set(120);
    s.seriesStop.set(SeriesStop::minutes);
    s.seriesCount.set(7);
    s.seriesMinutes.set(30);
    s.seriesKeepAwake.set(false);
    s.showControlBar.set(false);
    s.showCursor.set(false);
    s.countdown.set(5);
    s.rememberArea.set(false);
    s.lastArea.set(SavedArea{2, {120.7, -40, 800, 450}});
    s.rememberAudioSource.set(false);
    s.lastMic.set("none");
    s.lastSystemAudio.set(false);
    s.lastSystemAudioApps.set({"org.a", "org.b"});
    s.durationInMenuBar.set(true);
    s.cameraOffAtStop.set(false);
    s.keepSeparateTracks.set(true);
    s.cameraSeparateFile.set(true);
    s.cameraFileMic.set(true);
    s.recordUnheard.set(true);
    s.activityLog.set(false);
    s.activityLogConsent.set(true);
    s.showClicks.set(true);
    s.showKeys.set(true);
    s.drawingBar.set(true);
    s.drawColor.set(7);
    s.cameraUID.set("cam-1");
    s.cameraModeUID.set("cam-2");
    s.bubbleShape.set(BubbleShape::square);
    s.bubbleSize.set(BubbleSize::large);
    s.bubbleMirror.set(false);
    s.hotkeyRecord.set(Hotkey(49, Hotkey::control | Hotkey::option | Hotkey::shift | Hotkey::command));
    s.hotkeyPause.set(std::nullopt);
    s.hotkeyDraw.set(Hotkey(105, Hotkey::command));
}

const std::map<std::string, Stored>& everythingStored() {
    static const std::map<std::string, Stored> values = {
        {"theme", DefaultsValue("system")}, {"panelPinned", DefaultsValue(false)},
        {"saveFolder", DefaultsValue("/srv/recordings")}, {"filePrefix", DefaultsValue("Demo")},
        {"recordingTitle", DefaultsValue("Talk")}, {"pictureTitle", DefaultsValue("Shot")},
        {"format", DefaultsValue("mov")}, {"fps", DefaultsValue(60)}, {"resolution", DefaultsValue("full")},
        {"hevc", DefaultsValue(true)}, {"quality", DefaultsValue("high")}, {"autoStopMinutes", DefaultsValue(90)},
        {"language", DefaultsValue("et")}, {"launchAtLogin", DefaultsValue(true)},
        {"showDockIcon", DefaultsValue(false)}, {"mode", DefaultsValue("window")},
        {"photoMode", DefaultsValue(true)}, {"pictureFormat", DefaultsValue("jpg")},
        {"pictureDelay", DefaultsValue(5)}, {"pictureCustomDelay", DefaultsValue(42)},
        {"pictureMarkup", DefaultsValue(true)}, {"shutterSound", DefaultsValue(false)},
        {"seriesOn", DefaultsValue(true)}, {"seriesInterval", DefaultsValue(120)},
        {"seriesStop", DefaultsValue("minutes")}, {"seriesCount", DefaultsValue(7)},
        {"seriesMinutes", DefaultsValue(30)}, {"seriesKeepAwake", DefaultsValue(false)},
        {"showControlBar", DefaultsValue(false)}, {"showCursor", DefaultsValue(false)},
        {"countdown", DefaultsValue(5)}, {"rememberArea", DefaultsValue(false)},
        {"lastArea", DefaultsValue("2;120;-40;800;450")}, {"rememberAudioSource", DefaultsValue(false)},
        {"lastMic", DefaultsValue("none")}, {"lastSystemAudio", DefaultsValue(false)},
        {"lastSystemAudioApps", DefaultsValue("org.a,org.b")}, {"durationInMenuBar", DefaultsValue(true)},
        {"cameraOffAtStop", DefaultsValue(false)}, {"keepSeparateTracks", DefaultsValue(true)},
        {"cameraSeparateFile", DefaultsValue(true)}, {"cameraFileMic", DefaultsValue(true)},
        {"recordUnheard", DefaultsValue(true)}, {"activityLog", DefaultsValue(false)},
        {"activityLogConsent", DefaultsValue(true)}, {"showClicks", DefaultsValue(true)},
        {"showKeys", DefaultsValue(true)}, {"drawingBar", DefaultsValue(true)}, {"drawColor", DefaultsValue(7)},
        {"cameraUID", DefaultsValue("cam-1")}, {"cameraModeUID", DefaultsValue("cam-2")},
        {"bubbleShape", DefaultsValue("square")}, {"bubbleSize", DefaultsValue("large")},
        {"bubbleMirror", DefaultsValue(false)}, {"hotkeyRecord", DefaultsValue("⌃⌥⇧⌘Tühik")},
        {"hotkeyPause", DefaultsValue("")}, {"hotkeyDraw", DefaultsValue("⌘#105")}};
    return values;
}

TEST_F(AppSettingsTest, EveryValueSurvivesARestartOfTheProcess) {
    const auto file = home.path() / "config" / "defaults.json";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileDefaultsStore store(file);
        AppSettings settings(store);
        assignEverything(settings);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    FileDefaultsStore store(file);
    AppSettings settings(store);
    ASSERT_EQ(everythingStored().size(), 57u);
    for (const auto& [key, stored] : everythingStored()) {
        EXPECT_EQ(settings.property(key)->storedForm(), stored) << key;
        EXPECT_EQ(store.object(key), stored) << key;
    }
    EXPECT_EQ(settings.lastArea(), (SavedArea{2, {120, -40, 800, 450}}));
    EXPECT_EQ(settings.hotkeyPause(), std::nullopt);
}

TEST_F(AppSettingsTest, StoredValuesAreCheckedWhenRead) {
    struct Case {
        const char* key;
        DefaultsValue stored;
        Stored read;
    };
    const Case cases[] = {
        {"fps", DefaultsValue(30), DefaultsValue(30)},
        {"fps", DefaultsValue(25), DefaultsValue(30)},
        {"fps", DefaultsValue(24), DefaultsValue(24)},
        {"fps", DefaultsValue(60), DefaultsValue(60)},
        {"fps", DefaultsValue(-15), DefaultsValue(30)},
        {"fps", DefaultsValue(120), DefaultsValue(30)},
        {"fps", DefaultsValue("24"), DefaultsValue(24)},  // the store's integer reading of a text
        {"fps", DefaultsValue(15.9), DefaultsValue(15)},
        {"autoStopMinutes", DefaultsValue(0), std::nullopt},
        {"autoStopMinutes", DefaultsValue(1441), std::nullopt},
        {"autoStopMinutes", DefaultsValue(1), DefaultsValue(1)},
        {"autoStopMinutes", DefaultsValue(1440), DefaultsValue(1440)},
        {"pictureDelay", DefaultsValue(0), DefaultsValue(0)},
        {"pictureDelay", DefaultsValue(61), DefaultsValue(0)},
        {"pictureDelay", DefaultsValue(60), DefaultsValue(60)},
        {"pictureCustomDelay", DefaultsValue(0), DefaultsValue(1)},
        {"pictureCustomDelay", DefaultsValue(99), DefaultsValue(60)},
        {"seriesInterval", DefaultsValue(0), DefaultsValue(1)},
        {"seriesInterval", DefaultsValue(7200), DefaultsValue(3600)},
        {"seriesCount", DefaultsValue(0), DefaultsValue(1)},
        {"seriesCount", DefaultsValue(200000), DefaultsValue(99999)},
        {"seriesMinutes", DefaultsValue(20000), DefaultsValue(10080)},
        {"countdown", DefaultsValue(4), DefaultsValue(0)},
        {"countdown", DefaultsValue(3), DefaultsValue(3)},
        {"drawColor", DefaultsValue(8), DefaultsValue(0)},
        {"drawColor", DefaultsValue(-1), DefaultsValue(0)},
        {"drawColor", DefaultsValue(7), DefaultsValue(7)},
        {"theme", DefaultsValue("Light"), DefaultsValue("dark")},
        {"theme", DefaultsValue("light"), DefaultsValue("light")},
        {"theme", DefaultsValue(1), DefaultsValue("dark")},
        {"format", DefaultsValue("MOV"), DefaultsValue("mp4")},
        {"resolution", DefaultsValue("4k"), DefaultsValue("p1080")},
        {"mode", DefaultsValue("screen"), DefaultsValue("display")},
        {"quality", DefaultsValue("Tiny"), DefaultsValue("normal")},
        {"pictureFormat", DefaultsValue("JPG"), DefaultsValue("png")},
        {"seriesStop", DefaultsValue("count"), DefaultsValue("count")},
        {"bubbleShape", DefaultsValue("triangle"), DefaultsValue("circle")},
        {"bubbleSize", DefaultsValue("huge"), DefaultsValue("medium")},
        {"hevc", DefaultsValue("YES"), DefaultsValue(true)},
        {"panelPinned", DefaultsValue(0), DefaultsValue(false)},
        {"panelPinned", DefaultsValue(DefaultsValue::List{}), DefaultsValue(false)},  // present but no truth
        {"language", DefaultsValue("fr"), DefaultsValue("fr")},
        {"lastMic", DefaultsValue("usb-mic"), DefaultsValue("usb-mic")},
        {"saveFolder", DefaultsValue("/does/not/exist"), DefaultsValue("/does/not/exist")},
        {"lastArea", DefaultsValue("1;2;3;0;5"), std::nullopt},
        {"lastArea", DefaultsValue(";1;2;3;4;5;"), DefaultsValue("1;2;3;4;5")},
        {"lastSystemAudioApps", DefaultsValue(",,org.a,,org.b,"), DefaultsValue("org.a,org.b")},
        {"lastSystemAudioApps", DefaultsValue(",,"), std::nullopt},
        {"hotkeyRecord", DefaultsValue(""), DefaultsValue("")},
        {"hotkeyRecord", DefaultsValue("⌘#-1"), DefaultsValue("⌃⌘A")},  // names no key: the default
        {"hotkeyPause", DefaultsValue("⇧⌘a"), DefaultsValue("⇧⌘A")},
    };
    for (const auto& c : cases) {
        MemoryDefaultsStore store;
        store.set(c.key, c.stored);
        AppSettings settings(store);
        EXPECT_EQ(settings.property(c.key)->storedForm(), c.read) << c.key;
    }
}

// A save folder is an absolute path after "~" expansion; any other stored text (a number, a bare name)
// would put recordings under the working directory: the default folder is used and the problem reported.
TEST_F(AppSettingsTest, ASaveFolderThatIsNoAbsolutePathGivesTheDefaultAndIsReported) {
    struct Case {
        const char* name;
        Stored stored;
        std::string folder;
        std::optional<std::string> reported;
    };
    const std::string home = this->home.path().string();
    const Case cases[] = {
        {"absolute", DefaultsValue("/srv/rec"), "/srv/rec", std::nullopt},
        {"home", DefaultsValue("~"), home, std::nullopt},
        {"under home", DefaultsValue("~/Minu salvestused"), home + "/Minu salvestused", std::nullopt},
        {"absent", std::nullopt, defaultFolder(), std::nullopt},
        {"empty", DefaultsValue(""), defaultFolder(), std::nullopt},
        {"a number", DefaultsValue(42), defaultFolder(), "42"},
        {"a bare name", DefaultsValue("Minu salvestused"), defaultFolder(), "Minu salvestused"},
        {"relative", DefaultsValue("./rec"), defaultFolder(), "./rec"},
        {"another user's home", DefaultsValue("~other/rec"), defaultFolder(), "~other/rec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDefaultsStore store;
        if (c.stored) store.set("saveFolder", *c.stored);
        AppSettings settings(store);
        EXPECT_EQ(settings.saveFolder().string(), c.folder);
        EXPECT_EQ(settings.readProblems().unusableSaveFolder, c.reported);
        EXPECT_FALSE(settings.readProblems().damagedFileKept);
        EXPECT_EQ(AppSettings::readProblemTexts(settings.readProblems()).size(), c.reported ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(store.object("saveFolder"), c.stored);  // what was stored stays
        }
    }
}

// A settings file that cannot be read: every choice at its default, and where the old file was kept.
TEST_F(AppSettingsTest, ADamagedFileIsReportedWithWhereItWasKept) {
    const auto file = home / ".config" / "defaults.json";
    std::filesystem::create_directories(file.parent_path());
    testing::writeText(file, "{\"theme\": \"light\", \"saveFolder\": \"/srv/re");
    FileDefaultsStore store(file);
    AppSettings settings(store);
    EXPECT_EQ(settings.theme(), Theme::dark);
    ASSERT_TRUE(settings.readProblems().damagedFileKept);
    EXPECT_EQ(testing::readText(*settings.readProblems().damagedFileKept),
              "{\"theme\": \"light\", \"saveFolder\": \"/srv/re");
    const auto texts = AppSettings::readProblemTexts(settings.readProblems());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(settings.readProblems().damagedFileKept->string()), std::string::npos);

    FileDefaultsStore again(file);
    EXPECT_FALSE(AppSettings(again).readProblems().damagedFileKept);  // said once: the next start reads it
}

TEST_F(AppSettingsTest, ShortcutsAreWrittenBackWhenRead) {
    MemoryDefaultsStore store;
    store.set("hotkeyRecord", DefaultsValue(""));
    store.set("hotkeyPause", DefaultsValue("nonsense"));
    AppSettings settings(store);
    EXPECT_EQ(settings.hotkeyRecord(), std::nullopt);
    EXPECT_EQ(settings.hotkeyPause(), Hotkey::defaultPause);  // a text that names no shortcut
    EXPECT_EQ(settings.hotkeyDraw(), Hotkey::defaultDraw);
    EXPECT_EQ(store.object("hotkeyRecord"), DefaultsValue(""));
    EXPECT_EQ(store.object("hotkeyPause"), DefaultsValue("⌃⌘B"));
    EXPECT_EQ(store.object("hotkeyDraw"), DefaultsValue("⌃⌘J"));
}

// A stored shortcut passes the check a recorded one passes. Read from the settings file as the program
// reads it: a bare key (also a number, which reads as that key) or a key the desktop uses gives the
// action's default shortcut, written back, and one notice that names what was stored and what is used.
TEST_F(AppSettingsTest, AStoredShortcutIsCheckedAsARecordedOneIs) {
    using Cause = AppSettings::RefusedShortcut::Cause;
    struct Case {
        const char* name;
        const char* json;  // the value under "hotkeyRecord" in the file
        std::optional<Hotkey> value;
        std::optional<Cause> refused;
        const char* shownAs;  // what the notice quotes
    };
    const Case cases[] = {
        {"a number", "5", Hotkey::defaultRecord, Cause::noModifier, "5"},
        {"a plain key", "\"5\"", Hotkey::defaultRecord, Cause::noModifier, "5"},
        {"shift alone", "\"⇧A\"", Hotkey::defaultRecord, Cause::noModifier, "⇧A"},
        {"a truth value", "true", Hotkey::defaultRecord, Cause::noModifier, "true"},
        {"the desktop's copy key", "\"⌃C\"", Hotkey::defaultRecord, Cause::reserved, "⌃C"},
        {"the desktop's window switcher", "\"⌥Tab\"", Hotkey::defaultRecord, Cause::reserved, "⌥Tab"},
        {"a list", "[\"⌃⌘R\"]", Hotkey::defaultRecord, Cause::notAShortcut, "[\"⌃⌘R\"]"},
        {"a map", "{\"key\": 0}", Hotkey::defaultRecord, Cause::notAShortcut, "{\"key\":0}"},
        {"a usable one", "\"⌥⌘R\"", Hotkey::decode("⌥⌘R"), std::nullopt, ""},
        {"none chosen", "\"\"", std::nullopt, std::nullopt, ""},
    };
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const auto file = home / ".config" / "defaults.json";
    std::filesystem::create_directories(file.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeText(file, std::string("{\"hotkeyRecord\": ") + c.json + ", \"hotkeyPause\": \"⌃⌘P\"}");
        std::vector<std::string> texts;
        {
            FileDefaultsStore store(file);
            AppSettings settings(store);
            EXPECT_EQ(settings.hotkeyRecord(), c.value);
            EXPECT_EQ(settings.hotkeyPause(), Hotkey::decode("⌃⌘P"));
            EXPECT_EQ(store.object("hotkeyRecord"), DefaultsValue(c.value ? c.value->encoded() : ""));
            const auto& refused = settings.readProblems().refusedShortcuts;
            ASSERT_EQ(refused.size(), c.refused ? 1u : 0u);
            if (!c.refused) continue;
            EXPECT_EQ(refused[0].key, "hotkeyRecord");
            EXPECT_EQ(refused[0].cause, *c.refused);
            EXPECT_EQ(refused[0].stored, c.shownAs);
            for (const char* language : {"et", "en"}) {
                Localizer::shared().setLanguage(language);
                texts.push_back(AppSettings::readProblemTexts(settings.readProblems()).at(0));
            }
            Localizer::shared().setLanguage("et");
        }
        EXPECT_EQ(texts[0].rfind(std::string("Salvestatud kiirklahv „") + c.shownAs + "“ toimingule „Salvesta / Lõpeta“", 0), 0u)
            << texts[0];
        EXPECT_NE(texts[0].find("Ctrl+Super+A"), std::string::npos) << texts[0];
        EXPECT_EQ(texts[1].rfind(std::string("The stored shortcut “") + c.shownAs + "” for “Record / Stop”", 0), 0u)
            << texts[1];
        EXPECT_NE(texts[1].find("Ctrl+Super+A"), std::string::npos) << texts[1];
        if (*c.refused == Cause::reserved) {
            EXPECT_NE(texts[0].find("on juba kasutusel ("), std::string::npos) << texts[0];
        }
        // Said once: the next start reads the default that was written back.
        FileDefaultsStore again(file);
        EXPECT_TRUE(AppSettings(again).readProblems().refusedShortcuts.empty());
    }
}

// Stored shortcuts as people write them into the file: the README's "Ctrl+Super+A", any letter case,
// spaces around, the modifiers in any order, read as the program's own form and written back in it without
// a word. One that still names no usable shortcut gives the action's default and a notice; one that is
// another action's shortcut too is refused the way the Hotkeys tab refuses it, the record shortcut and an
// action's own default keeping theirs; a refused one whose default is taken has none. The empty text (the
// Hotkeys tab's Backspace) stays no shortcut, without a word.
TEST_F(AppSettingsTest, StoredShortcutsAreReadAsWrittenAndCheckedTogether) {
    using Cause = AppSettings::RefusedShortcut::Cause;
    struct Refusal {
        const char* key;
        Cause cause;
        const char* stored;
        const char* other;  // the action keeping the shortcut, for a duplicate
    };
    struct Case {
        const char* name;
        const char* json;                       // the file's three shortcut members (or fewer)
        std::array<const char*, 3> written;     // record, pause, draw as written back
        std::vector<Refusal> refused;
    };
    const Case cases[] = {
        {"the README's spelling", R"("hotkeyRecord": "Ctrl+Super+A")", {"⌃⌘A", "⌃⌘B", "⌃⌘J"}, {}},
        {"small letters", R"("hotkeyRecord": "ctrl+super+a")", {"⌃⌘A", "⌃⌘B", "⌃⌘J"}, {}},
        {"spaces around", R"("hotkeyRecord": " ⌃⌘A ")", {"⌃⌘A", "⌃⌘B", "⌃⌘J"}, {}},
        {"spaces inside, any order", R"("hotkeyRecord": "Super + Alt + r")", {"⌥⌘R", "⌃⌘B", "⌃⌘J"}, {}},
        {"other names", R"("hotkeyPause": "control+meta+space", "hotkeyDraw": "Win+Shift+Enter")",
         {"⌃⌘A", "⌃⌘Tühik", "⇧⌘Return"}, {}},
        {"symbols and names", R"("hotkeyRecord": "Ctrl+⌘F5")", {"⌃⌘F5", "⌃⌘B", "⌃⌘J"}, {}},
        {"removed on purpose", R"("hotkeyRecord": "", "hotkeyPause": "", "hotkeyDraw": "⌃⌘A")", {"", "", "⌃⌘A"}, {}},
        {"shift alone", R"("hotkeyRecord": "Shift+5")", {"⌃⌘A", "⌃⌘B", "⌃⌘J"},
         {{"hotkeyRecord", Cause::noModifier, "Shift+5", ""}}},
        {"a modifier alone", R"("hotkeyRecord": "Super", "hotkeyPause": "⌘", "hotkeyDraw": "Ctrl+Super+")",
         {"⌃⌘A", "⌃⌘B", "⌃⌘J"},
         {{"hotkeyRecord", Cause::unreadable, "Super", ""},
          {"hotkeyPause", Cause::unreadable, "⌘", ""},
          {"hotkeyDraw", Cause::unreadable, "Ctrl+Super+", ""}}},
        {"an unknown word", R"("hotkeyPause": "Ctrl+Hyper+B", "hotkeyDraw": "Shift+5")", {"⌃⌘A", "⌃⌘B", "⌃⌘J"},
         {{"hotkeyPause", Cause::unreadable, "Ctrl+Hyper+B", ""}, {"hotkeyDraw", Cause::noModifier, "Shift+5", ""}}},
        {"pause on the record key", R"("hotkeyRecord": "⌃⌘A", "hotkeyPause": "⌃⌘A")", {"⌃⌘A", "⌃⌘B", "⌃⌘J"},
         {{"hotkeyPause", Cause::duplicate, "⌃⌘A", "hotkeyRecord"}}},
        {"draw on the record key, written", R"("hotkeyDraw": "ctrl+super+a")", {"⌃⌘A", "⌃⌘B", "⌃⌘J"},
         {{"hotkeyDraw", Cause::duplicate, "ctrl+super+a", "hotkeyRecord"}}},
        {"pause on the drawing default", R"("hotkeyPause": "Ctrl+Super+J", "hotkeyDraw": "⌃⌘J")",
         {"⌃⌘A", "⌃⌘B", "⌃⌘J"}, {{"hotkeyPause", Cause::duplicate, "Ctrl+Super+J", "hotkeyDraw"}}},
        {"two chosen alike", R"("hotkeyPause": "⌃⌥R", "hotkeyDraw": "Ctrl+Alt+R")", {"⌃⌘A", "⌃⌥R", "⌃⌘J"},
         {{"hotkeyDraw", Cause::duplicate, "Ctrl+Alt+R", "hotkeyPause"}}},
        {"a default that is taken", R"("hotkeyRecord": "⌃⌘B", "hotkeyPause": "⌃⌘B")", {"⌃⌘B", "", "⌃⌘J"},
         {{"hotkeyPause", Cause::duplicate, "⌃⌘B", "hotkeyRecord"}}},
        {"a refused one whose default is taken", R"("hotkeyRecord": "⌃⌘J", "hotkeyDraw": "Super")", {"⌃⌘J", "⌃⌘B", ""},
         {{"hotkeyDraw", Cause::unreadable, "Super", ""}}},
    };
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const auto file = home / ".config" / "defaults.json";
    std::filesystem::create_directories(file.parent_path());
    const char* keys[] = {"hotkeyRecord", "hotkeyPause", "hotkeyDraw"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeText(file, std::string("{") + c.json + "}");
        {
            FileDefaultsStore store(file);
            AppSettings settings(store);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(store.object(keys[i]), DefaultsValue(c.written[i])) << keys[i];
                EXPECT_EQ(settings.property(keys[i])->storedForm(), DefaultsValue(c.written[i])) << keys[i];
            }
            const auto& refused = settings.readProblems().refusedShortcuts;
            ASSERT_EQ(refused.size(), c.refused.size());
            for (std::size_t i = 0; i < refused.size(); ++i) {
                EXPECT_EQ(refused[i].key, c.refused[i].key);
                EXPECT_EQ(refused[i].cause, c.refused[i].cause) << refused[i].key;
                EXPECT_EQ(refused[i].stored, c.refused[i].stored) << refused[i].key;
                EXPECT_EQ(refused[i].other, c.refused[i].other) << refused[i].key;
                const auto written = store.text(refused[i].key);
                EXPECT_EQ(refused[i].replacement ? refused[i].replacement->encoded() : "", written) << refused[i].key;
            }
            // Each notice quotes what was stored and names its action; a duplicate's names the other action
            // too; one whose action is left without a shortcut says so and never names a default.
            const std::map<std::string, std::array<const char*, 3>> actions = {
                {"hotkeyRecord", {"„Salvesta / Lõpeta“", "“Record / Stop”", "«Grabar / Detener»"}},
                {"hotkeyPause", {"„Paus / Jätka“", "“Pause / Resume”", "«Pausa / Continuar»"}},
                {"hotkeyDraw", {"„Joonista / Lõpeta joonistamine“", "“Draw / Stop drawing”", "«Dibujar / Dejar de dibujar»"}}};
            const char* languages[] = {"et", "en", "es"};
            for (int l = 0; l < 3; ++l) {
                Localizer::shared().setLanguage(languages[l]);
                const auto texts = AppSettings::readProblemTexts(settings.readProblems());
                ASSERT_EQ(texts.size(), refused.size());
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    SCOPED_TRACE(texts[i]);
                    EXPECT_NE(texts[i].find(refused[i].stored), std::string::npos);
                    EXPECT_NE(texts[i].find(actions.at(refused[i].key)[l]), std::string::npos);
                    if (!refused[i].other.empty()) {
                        EXPECT_NE(texts[i].find(actions.at(refused[i].other)[l]), std::string::npos);
                    }
                    if (refused[i].replacement) {
                        EXPECT_NE(texts[i].find(refused[i].replacement->label()), std::string::npos);
                    }
                }
            }
            Localizer::shared().setLanguage("et");
        }
        // Said once: the next start reads what was written back, without a word.
        FileDefaultsStore again(file);
        EXPECT_TRUE(AppSettings(again).readProblems().refusedShortcuts.empty());
    }
}

TEST_F(AppSettingsTest, CameraOfTheCameraModeTakesOverTheOlderKeyOnce) {
    struct Case {
        const char* mode;
        std::optional<DefaultsValue> cameraModeUID;
        bool moves;
    };
    const Case cases[] = {
        {"camera", std::nullopt, true},
        {"display", std::nullopt, false},
        {"camera", DefaultsValue(""), false},  // any object under the key blocks it, an empty text too
    };
    for (const auto& c : cases) {
        MemoryDefaultsStore store;
        store.set("mode", DefaultsValue(c.mode));
        store.set("cameraUID", DefaultsValue("cam-7"));
        if (c.cameraModeUID) store.set("cameraModeUID", *c.cameraModeUID);
        AppSettings settings(store);
        if (c.moves) {
            EXPECT_EQ(settings.cameraUID(), std::nullopt);
            EXPECT_EQ(settings.cameraModeUID(), "cam-7");
            EXPECT_FALSE(store.object("cameraUID"));
            EXPECT_EQ(store.object("cameraModeUID"), DefaultsValue("cam-7"));
        } else {
            EXPECT_EQ(settings.cameraUID(), "cam-7") << c.mode;
            EXPECT_EQ(store.object("cameraUID"), DefaultsValue("cam-7")) << c.mode;
        }
    }
}

TEST_F(AppSettingsTest, ObserversHearBeforeTheChangeAndEveryAssignmentWrites) {
    MemoryDefaultsStore store;
    AppSettings settings(store);
    std::vector<std::string> events;
    settings.addObserver([&] { events.push_back("object sees " + std::to_string(settings.fps())); });
    auto id = settings.fps.subscribe([&](const std::int64_t& next) {
        events.push_back("fps " + std::to_string(settings.fps()) + "->" + std::to_string(next));
    });
    settings.fps.set(24);
    settings.fps.set(24);  // equal value: still told and written
    settings.fps.unsubscribe(id);
    settings.fps.set(15);
    EXPECT_EQ(events, (std::vector<std::string>{"object sees 30", "fps 30->24", "object sees 24", "fps 24->24",
                                                "object sees 24"}));
    EXPECT_EQ(store.object("fps"), DefaultsValue(15));

    settings.lastSystemAudioApps.modify([](auto& apps) { apps.push_back("org.x"); });
    EXPECT_EQ(store.object("lastSystemAudioApps"), DefaultsValue("org.x"));
    settings.lastSystemAudioApps.set({});
    EXPECT_FALSE(store.object("lastSystemAudioApps"));
    settings.autoStopMinutes.set(5);
    settings.autoStopMinutes.set(std::nullopt);
    EXPECT_FALSE(store.object("autoStopMinutes"));
}

// A batch of assignments changes the properties at once and reaches the store as one write at its end,
// in order (the last assignment of a key wins); a batch inside it adds to it.
TEST_F(AppSettingsTest, ABatchWritesItsAssignmentsOnce) {
    struct CountingStore : MemoryDefaultsStore {
        int writes = 0;
        int apply(const std::vector<DefaultsChange>& changes) override {
            ++writes;
            return MemoryDefaultsStore::apply(changes);
        }
    } store;
    AppSettings settings(store);
    store.writes = 0;
    {
        AppSettings::WriteBatch batch(settings);
        settings.fps.set(24);
        settings.theme.set(Theme::light);
        {
            AppSettings::WriteBatch inner(settings);
            settings.fps.set(15);
        }
        EXPECT_EQ(settings.fps(), 15);
        EXPECT_FALSE(store.object("fps"));
        EXPECT_EQ(store.writes, 0);
        settings.fps.set(60);
    }
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(store.object("fps"), DefaultsValue(60));
    EXPECT_EQ(store.object("theme"), DefaultsValue("light"));
    settings.fps.set(25);
    EXPECT_EQ(store.writes, 2);
}

TEST_F(AppSettingsTest, ReloadAppliesTheRulesAndWritesTheBackedUpKeys) {
    MemoryDefaultsStore store;
    AppSettings settings(store);
    settings.recordingTitle.set("kept in memory");
    store.set("fps", DefaultsValue(25));
    store.set("theme", DefaultsValue("light"));
    store.set("recordingTitle", DefaultsValue("not re-read"));
    int told = 0;
    settings.addObserver([&] { ++told; });
    settings.reloadFromDefaults();
    EXPECT_EQ(told, 51);
    EXPECT_EQ(settings.fps(), 30);
    EXPECT_EQ(settings.theme(), Theme::light);
    EXPECT_EQ(settings.recordingTitle(), "kept in memory");
    EXPECT_EQ(store.object("fps"), DefaultsValue(30));
    EXPECT_EQ(store.object("showKeys"), DefaultsValue(false));
    EXPECT_EQ(store.object("activityLogConsent"), DefaultsValue(false));
    EXPECT_FALSE(store.object("launchAtLogin"));
    EXPECT_EQ(store.object("language"), DefaultsValue("es"));  // a reload stores even the system language
    EXPECT_FALSE(store.object("cameraUID"));
}

TEST_F(AppSettingsTest, ImportAppliesTheBackupExactly) {
    {
        MemoryDefaultsStore store;
        AppSettings settings(store);
        settings.saveFolder.set("/srv/kept");
        settings.fps.set(24);
        settings.launchAtLogin.set(true);
        EXPECT_EQ(settings.importValues({}), 0);
        EXPECT_EQ(store.object("saveFolder"), DefaultsValue("/srv/kept"));
        EXPECT_EQ(settings.fps(), 30);
        EXPECT_EQ(store.object("fps"), DefaultsValue(30));
        EXPECT_EQ(store.object("hotkeyRecord"), DefaultsValue("⌃⌘A"));
        EXPECT_EQ(store.object("launchAtLogin"), DefaultsValue(true));  // outside the backup
    }
    {
        MemoryDefaultsStore store;
        AppSettings settings(store);
        settings.theme.set(Theme::light);
        const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1));
        EXPECT_EQ(settings.importValues({{"fps", DefaultsValue(25)},
                                         {"theme", DefaultsValue(date)},
                                         {"recordingTitle", DefaultsValue("ignored")}}),
                  1);
        EXPECT_EQ(settings.fps(), 30);
        EXPECT_EQ(store.object("fps"), DefaultsValue(30));
        EXPECT_EQ(settings.theme(), Theme::dark);
        EXPECT_FALSE(store.object("recordingTitle"));
    }
}

TEST_F(AppSettingsTest, BackupCarriesTheBackedUpKeysOnly) {
    MemoryDefaultsStore source;
    AppSettings original(source);
    assignEverything(original);
    const std::string backupText = jsonText(backupValuesToJson(original.exportValues()));

    MemoryDefaultsStore fresh;
    AppSettings restored(fresh);
    auto parsed = parseJson(backupText);
    ASSERT_TRUE(parsed);
    const int written = restored.importValues(backupValuesFromJson(*parsed));
    EXPECT_EQ(written, 50);  // the pause shortcut's empty text counts like any text

    MemoryDefaultsStore blank;
    AppSettings defaultsOnly(blank);

    const auto& backup = AppSettings::backupKeys();
    for (auto key : AppSettings::publishedKeys()) {
        const bool backedUp = std::find(backup.begin(), backup.end(), key) != backup.end();
        const Stored expected =
            (backedUp ? original.property(key) : defaultsOnly.property(key))->storedForm();
        EXPECT_EQ(restored.property(key)->storedForm(), expected) << key;
    }
}

TEST_F(AppSettingsTest, DerivedValues) {
    MemoryDefaultsStore store;
    AppSettings settings(store);
    settings.cameraUID.set("bubble");
    settings.cameraModeUID.set("full");
    EXPECT_EQ(settings.activeCameraUID(), "bubble");
    settings.mode.set(RecordMode::camera);
    EXPECT_EQ(settings.activeCameraUID(), "full");
    settings.setActiveCameraUID("other");
    EXPECT_EQ(settings.cameraModeUID(), "other");
    settings.mode.set(RecordMode::audio);
    int told = 0;
    settings.addObserver([&] { ++told; });
    settings.setActiveCameraUID("ignored");
    EXPECT_EQ(told, 0);
    EXPECT_EQ(settings.activeCameraUID(), std::nullopt);

    EXPECT_FALSE(settings.wantsCameraFile());
    settings.cameraSeparateFile.set(true);
    settings.mode.set(RecordMode::area);
    EXPECT_TRUE(settings.wantsCameraFile());

    settings.resolution.set(Resolution::full);
    EXPECT_FALSE(settings.isLongRecordingPreset());
    settings.applyLongRecordingPreset();
    EXPECT_TRUE(settings.isLongRecordingPreset());
    EXPECT_EQ(settings.resolution(), Resolution::full);

    struct Case {
        std::vector<std::string> preferred;
        const char* language;
    };
    const Case languages[] = {{{"et-EE", "en"}, "et"}, {{"en-US", "et"}, "en"}, {{"es-419"}, "es"},
                              {{}, "en"},               {{"fr-FR", "es"}, "en"}};
    for (const auto& c : languages) EXPECT_EQ(AppSettings::systemLanguage(c.preferred), c.language);
}

TEST_F(AppSettingsTest, DirectlyStoredValues) {
    MemoryDefaultsStore store;
    AppSettings settings(store);
    EXPECT_TRUE(settings.lastSystemAudioAppNames().empty());
    settings.setLastSystemAudioAppNames({{"org.a", "A"}});
    EXPECT_EQ(settings.lastSystemAudioAppNames(), (std::map<std::string, std::string>{{"org.a", "A"}}));
    store.set("lastSystemAudioAppNames", DefaultsValue(DefaultsValue::Dictionary{{"org.a", DefaultsValue(1)}}));
    EXPECT_TRUE(settings.lastSystemAudioAppNames().empty());
    settings.setLastSystemAudioAppNames({});
    EXPECT_FALSE(store.object("lastSystemAudioAppNames"));

    EXPECT_EQ(settings.panelPlacement(), PanelPlacementStore{});
    PanelPlacementStore placement;
    placement.byArrangement["1920x1080@0,0"] = {"screen-1", 12.5, -3};
    placement.last = PanelSpot{"screen-1", 1, 2};
    settings.setPanelPlacement(placement);
    EXPECT_EQ(settings.panelPlacement(), placement);
    store.set("panelPlacement", DefaultsValue("{broken"));
    EXPECT_EQ(settings.panelPlacement(), PanelPlacementStore{});
}

}  // namespace
}  // namespace korvanto
