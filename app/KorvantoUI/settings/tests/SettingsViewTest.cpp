// The settings window's content in process, against a real controller on a quiet environment and a
// preferences file: the tab bar and requested tabs, each control writing its key to the file at once and
// following changes made elsewhere, login start through the autostart entry, the shortcut recorder, the
// size table and the backups.

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <fstream>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/library/BackupsView.h"
#include "app/KorvantoUI/settings/HotkeyRow.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/system/Files.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// Desktop hot keys that hold chords in a map; `takenByOthers` key codes are refused as taken.
struct FakeDesktop {
    std::map<int, KeyChord> held;
    std::set<std::uint32_t> takenByOthers;
    std::uint32_t keptModifiers = 0;  // modifier bits whose keys another program grabs
};
class FakeHotkeys final : public GlobalHotkeys {
public:
    explicit FakeHotkeys(FakeDesktop& desktop) : desktop_(desktop) {}
    void setHandler(Handler) override {}
    HotkeyResult registerHotkey(int id, const KeyChord& chord) override {
        desktop_.held.erase(id);
        if (desktop_.takenByOthers.contains(chord.keyCode)) return {HotkeyError::taken};
        desktop_.held[id] = chord;
        return {};
    }
    void unregisterHotkey(int id) override { desktop_.held.erase(id); }
    void unregisterAll() override { desktop_.held.clear(); }
    std::uint32_t modifiersHeldElsewhere(const KeyChord& chord) override { return chord.modifiers & desktop_.keptModifiers; }

private:
    FakeDesktop& desktop_;
};

class SettingsViewTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::ScopedEnvironment env;
    std::unique_ptr<MainExecutor::Scope> scope;
    std::unique_ptr<FileDefaultsStore> store;
    std::unique_ptr<AppSettings> settings;
    Shell shell;
    FakeDesktop desktop;
    std::unique_ptr<HotKeyCenter> center;
    std::shared_ptr<RecorderModel> model;
    std::unique_ptr<QWidget> window;
    SettingsView* view = nullptr;

    std::vector<double> needed;
    int applies = 0;
    std::optional<std::filesystem::path> chosenFolder;
    bool answer = true;
    std::vector<QString> questions, alerts;
    std::string program;

    void SetUp() override {
        REQUIRE_DISPLAY();
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        scope = std::make_unique<MainExecutor::Scope>(QtExecutor::make());
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        Localizer::shared().setLanguage("et");
        store = std::make_unique<FileDefaultsStore>(dir.path() / "defaults.json");
        settings = std::make_unique<AppSettings>(*store);
        settings->saveFolder.set(dir.path() / "save");
        std::filesystem::create_directories(dir.path() / "save");
        center = std::make_unique<HotKeyCenter>([this] { return std::make_unique<FakeHotkeys>(desktop); },
                                                [](std::function<void()> work) { work(); });
        model = RecorderModel::make(std::make_shared<testing::QuietEnvironment>(),
                                    Storage(dir.path() / "save", dir.path() / "sessions"), settings.get(), false);
        program = (dir.path() / "my apps" / "it's \"here\"" / "lumbrevix").string();
    }
    void TearDown() override {
        window.reset();
        Localizer::shared().setLanguage("et");
    }
    // Registers the three shortcuts as the application does and publishes the problems.
    void registerAll() {
        ++applies;
        std::vector<LText> notices;
        for (auto [id, value] : {std::pair{HotKeyCenter::recordId, settings->hotkeyRecord()},
                                 std::pair{HotKeyCenter::pauseId, settings->hotkeyPause()},
                                 std::pair{HotKeyCenter::drawId, settings->hotkeyDraw()}})
            if (auto problem = center->registerHotkey(id, value, [] {})) notices.push_back(*problem);
        shell.setHotkeyNotices(std::move(notices));
    }
    SettingsDeps deps() {
        SettingsDeps d{*settings, shell, model};
        d.hotkeys = center.get();
        d.applyHotkeys = [this] { registerAll(); };
        d.onNeededHeight = [this](double extra) { needed.push_back(extra); };
        d.programPath = program;
        d.dialogs.chooseFolder = [this](QWidget*, const QString&, const std::filesystem::path&) { return chosenFolder; };
        d.dialogs.confirm = [this](QWidget*, const QString& message, const QString&, const QString&, const QString&) {
            questions.push_back(message);
            return answer;
        };
        d.dialogs.alert = [this](QWidget*, const QString& message) { alerts.push_back(message); };
        return d;
    }
    void open(SettingsTab initial = SettingsTab::general) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SettingsView(Palette::darkSet(), deps(), initial, window.get());
        layout->addWidget(view);
        window->resize(560, 540);
        window->setMinimumSize(560, 420);  // as the application keeps its settings window
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    template <class T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    QAbstractButton* segment(const QString& seg, const QString& title) const {
        auto* s = find(seg);
        return s ? s->findChild<QAbstractButton*>("seg." + title) : nullptr;
    }
    std::string why(const QString& row) const {
        auto* shortcut = find<HotkeyRow>(row);
        auto* r = shortcut ? shortcut->row() : find<SettingRow>(row);
        return r && r->why() ? r->why()->toStdString() : "";
    }
    Json stored() const {
        const auto text = readFile(store->file());
        return text ? Json::parse(*text) : Json();
    }
};

TEST_F(SettingsViewTest, TabBarRequestsAndTheMissingHeight) {
    shell.setRequestedSettingsTab(SettingsTab::about);  // asked for before the window exists
    open();
    EXPECT_EQ(view->tab(), SettingsTab::about);
    EXPECT_FALSE(shell.requestedSettingsTab());
    EXPECT_TRUE(find("settings.tab.Teave"));
    for (const char* raw : {"Üldine", "Salvestamine", "Kiirklahvid", "Teave"})
        EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("tab.") + QString::fromUtf8(raw))) << raw;
    EXPECT_TRUE(find<SegmentButton>("tab.Teave")->selected());
    // About: the version and commit as built, the sessions folder selectable, the application's id.
    const QString version = find<QLabel>("about.version")->text();
    EXPECT_TRUE(version.startsWith("Versioon 0.") && version.endsWith(")") && !version.contains("?")) << version.toStdString();
    auto* sessions = find<QLabel>("about.sessionsRoot");
    EXPECT_EQ(sessions->text(), qs("Töökaust (taastamiseks): " + (dir.path() / "sessions").string()));
    EXPECT_TRUE(sessions->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(find<QLabel>("about.bundleID")->text(), "org.lumbrevix.Lumbrevix");

    // While it exists; asking for the tab already shown is cleared all the same.
    shell.setRequestedSettingsTab(SettingsTab::hotkeys);
    EXPECT_EQ(view->tab(), SettingsTab::hotkeys);
    EXPECT_FALSE(find("settings.tab.Teave"));  // only the shown tab exists
    EXPECT_FALSE(shell.requestedSettingsTab());
    shell.setRequestedSettingsTab(SettingsTab::hotkeys);
    EXPECT_FALSE(shell.requestedSettingsTab());

    // The selected button is drawn onTile on tileOn, the others text on tile.
    const Palette& p = Palette::darkSet();
    auto* on = find<QWidget>("tab.Kiirklahvid");
    auto* off = find<QWidget>("tab.Üldine");
    EXPECT_TRUE(testing::contains(testing::grabbed(on), p.tileOn));
    EXPECT_FALSE(testing::contains(testing::grabbed(off), p.tileOn));
    EXPECT_TRUE(testing::contains(testing::grabbed(off), p.tile));

    // A light theme repaints the bar and the shown tab in the light colours.
    settings->theme.set(Theme::light);
    ASSERT_TRUE(testing::processUntil([&] { return !view->palette().dark; }));
    EXPECT_TRUE(testing::contains(testing::grabbed(find<QWidget>("tab.Kiirklahvid")), Palette::lightSet().tileOn));
    EXPECT_TRUE(find("settings.tab.Kiirklahvid"));
    settings->theme.set(Theme::dark);
    ASSERT_TRUE(testing::processUntil([&] { return view->palette().dark; }));

    // The General tab is taller than the window: a positive need; the About tab a negative one.
    needed.clear();
    find<QAbstractButton>("tab.Üldine")->click();
    ASSERT_TRUE(testing::processUntil([&] { return !needed.empty() && needed.back() > 1; })) << needed.size();
    find<QAbstractButton>("tab.Teave")->click();
    ASSERT_TRUE(testing::processUntil([&] { return needed.back() < 0; }));
}

TEST_F(SettingsViewTest, GeneralControlsWriteTheirKeysAndFollowChanges) {
    open();
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* key;
        Json value;
    };
    const Case cases[] = {
        {"theme", [&] { segment("settings.theme", "Hele")->click(); }, "theme", "light"},
        {"format", [&] { segment("settings.format", "mov")->click(); }, "format", "mov"},
        {"frame rate", [&] { segment("settings.fps", "60")->click(); }, "fps", 60},
        {"resolution", [&] { segment("settings.resolution", "720p")->click(); }, "resolution", "p720"},
        {"quality", [&] { segment("settings.quality", "Kõrge")->click(); }, "quality", "high"},
        {"language", [&] { segment("settings.language", "English")->click(); }, "language", "en"},
        {"hevc", [&] { find<QAbstractButton>("settings.hevc")->click(); }, "hevc", true},
        {"taskbar", [&] { find<QAbstractButton>("settings.showDockIcon")->click(); }, "showDockIcon", false},
        {"file prefix",
         [&] {
             auto* field = find<QLineEdit>("settings.filePrefix");
             field->setFocus();
             QTest::keyClicks(field, "..Kone/1");  // stored as typed; names are cleaned when used
         },
         "filePrefix", "..Kone/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(stored()[c.key], c.value);
    }
    EXPECT_EQ(find<QLineEdit>("settings.filePrefix")->placeholderText(), "ilma");

    // Changes made elsewhere show at once.
    settings->fps.set(24);
    settings->hevc.set(false);
    settings->theme.set(Theme::system);
    settings->filePrefix.set("");
    EXPECT_EQ(find<Segmented>("settings.fps")->selection().toLongLong(), 24);
    EXPECT_FALSE(find<Switch>("settings.hevc")->on());
    EXPECT_EQ(find<Segmented>("settings.theme")->selection().toLongLong(), static_cast<qlonglong>(Theme::system));
    EXPECT_EQ(find<QLineEdit>("settings.filePrefix")->text(), "");

    // Back to the dark colours (a change of colours builds the tab anew: find its controls afterwards).
    settings->theme.set(Theme::dark);
    QApplication::processEvents();
    ASSERT_TRUE(view->palette().dark);

    // The long-recording preset keeps the resolution; fps 30 offers it again.
    settings->resolution.set(Resolution::full);
    auto* preset = find<QPushButton>("settings.longPreset");
    ASSERT_TRUE(preset->isEnabled());
    EXPECT_EQ(preset->text(), "Vali need seaded");
    preset->click();
    EXPECT_TRUE(testing::processUntil([&] { return preset->text() == "Valitud"; }));
    EXPECT_FALSE(preset->isEnabled());
    EXPECT_EQ(stored()["quality"], "tiny");
    EXPECT_EQ(stored()["fps"], 15);
    EXPECT_EQ(stored()["hevc"], true);
    EXPECT_EQ(stored()["resolution"], "full");
    segment("settings.fps", "30")->click();
    EXPECT_TRUE(testing::processUntil([&] { return preset->isEnabled(); }));
    EXPECT_EQ(preset->text(), "Vali need seaded");

    // The chooser's answer: the path as given (a line break and a quote included) and its free space.
    const auto odd = dir.path() / "uus \"kaust\"\nteine rida";
    std::filesystem::create_directories(odd);
    chosenFolder = odd;
    find<QAbstractButton>("settings.saveFolder")->click();
    EXPECT_EQ(stored()["saveFolder"], odd.string());
    // The path shows at once, its free space when measured.
    EXPECT_TRUE(why("row.saveFolder").starts_with(odd.string())) << why("row.saveFolder");
    EXPECT_TRUE(testing::processUntil([&] { return why("row.saveFolder").starts_with(odd.string() + " · vaba "); }))
        << why("row.saveFolder");
    // Other answers are stored as given too; free space comes from the nearest existing folder.
    for (const std::filesystem::path& folder :
         {std::filesystem::path("/"), dir.path() / "gone" / "deeper", dir.path() / "nimi \xff\xfe"}) {
        SCOPED_TRACE(folder.string());
        chosenFolder = folder;
        find<QAbstractButton>("settings.saveFolder")->click();
        EXPECT_EQ(settings->saveFolder(), folder);
        const std::string shown = qs(folder.string()).toStdString();  // as the label holds it
        EXPECT_TRUE(testing::processUntil([&] { return why("row.saveFolder").starts_with(shown + " · vaba "); }))
            << why("row.saveFolder");
    }
    chosenFolder = odd;
    find<QAbstractButton>("settings.saveFolder")->click();
    chosenFolder.reset();  // cancelled: nothing changes
    find<QAbstractButton>("settings.saveFolder")->click();
    EXPECT_EQ(stored()["saveFolder"], odd.string());
}

TEST_F(SettingsViewTest, LoginStartWritesTheAutostartEntryOrShowsTheRefusal) {
    open();
    auto* login = find<Switch>("settings.launchAtLogin");
    login->click();
    EXPECT_TRUE(login->on());
    EXPECT_EQ(stored()["launchAtLogin"], true);
    const auto folder = dir.path() / "config" / "autostart";
    const auto index = DesktopEntryIndex::load({folder}, "");
    ASSERT_TRUE(index.byId("org.lumbrevix.Lumbrevix"));
    EXPECT_EQ(index.byId("org.lumbrevix.Lumbrevix")->program, program);
    EXPECT_EQ(why("row.launchAtLogin"), "");

    // The autostart folder unusable: the switch stays on, the refusal shows, a tab switch clears it.
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file in the folder's place";
    login->click();
    EXPECT_TRUE(login->on());
    EXPECT_EQ(stored()["launchAtLogin"], true);
    // The cause in the user's language, not the system's English text.
    EXPECT_EQ(why("row.launchAtLogin"), "Töölaud ei lubanud: tee ühes osas on kausta asemel fail");
    find<QAbstractButton>("tab.Teave")->click();
    find<QAbstractButton>("tab.Üldine")->click();
    EXPECT_EQ(why("row.launchAtLogin"), "");
    EXPECT_TRUE(find<Switch>("settings.launchAtLogin")->on());
}

TEST_F(SettingsViewTest, RecordingTabCountdownAndLogDeletion) {
    open(SettingsTab::recording);
    auto* countdown = find<Segmented>("settings.countdown");
    ASSERT_TRUE(countdown);
    EXPECT_EQ(countdown->findChildren<SegmentButton*>().size(), 3);
    for (auto [title, value] : {std::pair{"5 s", 5}, std::pair{"3 s", 3}, std::pair{"Väljas", 0}}) {
        segment("settings.countdown", QString::fromUtf8(title))->click();
        EXPECT_EQ(stored()["countdown"], value) << title;
    }
    EXPECT_TRUE(find("settings.cameraSeparateFile"));
    EXPECT_TRUE(find("settings.activityLog"));

    for (const char* name : {"a", "b", "c"}) {
        std::filesystem::create_directories(dir.path() / "sessions" / name);
        std::ofstream(dir.path() / "sessions" / name / "activity.jsonl") << "{}\n";
    }
    auto* del = find<QAbstractButton>("settings.deleteActivityLogs");
    answer = false;
    del->click();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "sessions" / "a" / "activity.jsonl"));
    EXPECT_EQ(why("row.deleteActivityLogs"), "");
    answer = true;
    del->click();
    EXPECT_EQ(why("row.deleteActivityLogs"), "Kustutasin 3 salvestuse tegevuste logi.");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sessions" / "a" / "activity.jsonl"));
    del->click();
    EXPECT_EQ(why("row.deleteActivityLogs"), "Tegevuste logisid ei olnud.");
}

QKeyEvent keyPress(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t keysym, std::uint32_t state) {
    return QKeyEvent(QEvent::KeyPress, qtKey, modifiers, 0, keysym, state);
}

TEST_F(SettingsViewTest, ShortcutRecorderReleasesTheKeysAndStoresTheCombination) {
    registerAll();
    applies = 0;
    open(SettingsTab::hotkeys);
    auto* record = find<HotkeyRow>("hotkey.hotkeyRecord");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->button()->property("value").toString(), qs(Hotkey::defaultRecord.label()));
    record->button()->click();
    EXPECT_TRUE(record->listening());
    EXPECT_TRUE(desktop.held.empty());  // every global shortcut released
    EXPECT_EQ(record->button()->text(), "Vajuta klahve…");

    // Our windows' shortcuts do not fire while listening; modifiers alone are passed over.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, 0, 0x71, 4);
    override.ignore();
    QApplication::sendEvent(view, &override);
    EXPECT_TRUE(override.isAccepted());
    auto control = keyPress(Qt::Key_Control, Qt::NoModifier, 0xffe3, 0);
    QApplication::sendEvent(view, &control);
    EXPECT_TRUE(record->listening());
    EXPECT_EQ(why("hotkey.hotkeyRecord"), "");

    // The pause shortcut is refused; Ctrl+Alt+R is taken.
    auto pause = keyPress(Qt::Key_B, Qt::ControlModifier | Qt::MetaModifier, 0x62, 4 | 64);
    QApplication::sendEvent(view, &pause);
    EXPECT_TRUE(record->listening());
    EXPECT_EQ(why("hotkey.hotkeyRecord"), "See klahvikombinatsioon on juba teise toimingu jaoks kasutusel.");
    // Ctrl+Q quits programs on this desktop: refused with that reason, nothing stored.
    const Json before = stored();
    auto ctrlQ = keyPress(Qt::Key_Q, Qt::ControlModifier, 0x71, 4);
    QApplication::sendEvent(view, &ctrlQ);
    EXPECT_TRUE(record->listening());
    EXPECT_EQ(why("hotkey.hotkeyRecord"), "Ctrl+Q on juba kasutusel (rakenduse sulgemine).");
    EXPECT_EQ(stored(), before);
    auto ctrlAltR = keyPress(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, 0x72, 4 | 8);
    QApplication::sendEvent(view, &ctrlAltR);
    EXPECT_FALSE(record->listening());
    EXPECT_EQ(stored()["hotkeyRecord"], "⌃⌥R");
    EXPECT_EQ(applies, 1);
    EXPECT_EQ(desktop.held.size(), 3u);
    EXPECT_TRUE(testing::processUntil([&] { return record->button()->property("value").toString() == "Ctrl+Alt+R"; }));

    // Backspace removes the shortcut: "puudub".
    find<HotkeyRow>("hotkey.hotkeyDraw")->button()->click();
    auto backspace = keyPress(Qt::Key_Backspace, Qt::NoModifier, 0xff08, 0);
    QApplication::sendEvent(view, &backspace);
    EXPECT_EQ(stored()["hotkeyDraw"], "");
    EXPECT_TRUE(testing::processUntil(
        [&] { return find<HotkeyRow>("hotkey.hotkeyDraw")->button()->property("value").toString() == "puudub"; }));
    EXPECT_EQ(desktop.held.size(), 2u);

    // A row that goes away while listening stops, so the shortcuts come back.
    find<HotkeyRow>("hotkey.hotkeyPause")->button()->click();
    EXPECT_EQ(desktop.held.size(), 0u);
    find<QAbstractButton>("tab.Teave")->click();
    EXPECT_EQ(desktop.held.size(), 2u);

    // Restoring the defaults stops a listening row first.
    find<QAbstractButton>("tab.Kiirklahvid")->click();
    auto* again = find<HotkeyRow>("hotkey.hotkeyRecord");
    again->button()->click();
    find<QAbstractButton>("hotkey.defaults")->click();
    EXPECT_FALSE(again->listening());
    EXPECT_EQ(stored()["hotkeyRecord"], "⌃⌘A");
    EXPECT_EQ(stored()["hotkeyDraw"], "⌃⌘J");
    EXPECT_EQ(desktop.held.size(), 3u);

    // A shortcut another program holds shows under the rows.
    desktop.takenByOthers.insert(Hotkey::defaultPause.keyCode);
    registerAll();
    auto* errors = find("hotkey.errors");
    ASSERT_EQ(errors->findChildren<QLabel*>().size(), 1);
    EXPECT_NE(errors->findChildren<QLabel*>().front()->text().indexOf("on juba mõne teise rakenduse kasutuses."), -1);
}

TEST_F(SettingsViewTest, SizeTableCellsChooseBothAndFollowTheMode) {
    open();
    auto cells = find("settings.sizeTable")->findChildren<QAbstractButton*>(QRegularExpression("^size\\."));
    ASSERT_EQ(cells.size(), 16);
    auto selectedCount = [&] {
        return std::count_if(cells.begin(), cells.end(), [](QAbstractButton* c) { return c->property("selected").toBool(); });
    };
    EXPECT_EQ(selectedCount(), 1);
    find<QAbstractButton>("size.p720.tiny")->click();
    EXPECT_EQ(stored()["resolution"], "p720");
    EXPECT_EQ(stored()["quality"], "tiny");
    EXPECT_TRUE(testing::processUntil([&] { return find<QWidget>("size.p720.tiny")->property("selected").toBool(); }));
    EXPECT_EQ(selectedCount(), 1);

    // Gigabytes with a decimal comma in Estonian.
    const QString big = find<QWidget>("size.full.high")->property("value").toString();
    ASSERT_TRUE(big.endsWith(" GB")) << big.toStdString();
    EXPECT_TRUE(big.contains(',')) << big.toStdString();

    settings->mode.set(RecordMode::audio);
    EXPECT_TRUE(testing::processUntil([&] {
        return std::all_of(cells.begin(), cells.end(), [](QAbstractButton* c) { return c->property("value") == "15 MB"; });
    }));
}

// Every row's control is whole inside the scroll area in each language and tab: a window kept at its
// least width (as the application keeps it) widens for longer words instead of cutting controls off.
TEST_F(SettingsViewTest, EveryControlFitsInEachLanguage) {
    for (const char* language : {"et", "en", "es"}) {
        for (SettingsTab tab : allSettingsTabs) {
            SCOPED_TRACE(std::string(language) + " " + std::string(rawValue(tab)));
            Localizer::shared().setLanguage(language);
            open(tab);
            auto* viewport = find<QScrollArea>("settings.scroll")->viewport();
            ASSERT_TRUE(testing::processUntil([&] {
                for (auto* row : window->findChildren<SettingRow*>()) {
                    if (!row->isVisibleTo(window.get()) || !row->control()) continue;
                    const QRect r(row->control()->mapTo(viewport, QPoint(0, 0)), row->control()->size());
                    if (r.right() >= viewport->width() || row->control()->width() < row->control()->sizeHint().width())
                        return false;
                }
                return true;
            }));
        }
    }
}

TEST_F(SettingsViewTest, SizeTableUsesAPointInEnglish) {
    Localizer::shared().setLanguage("en");
    open();
    const QString big = find<QWidget>("size.full.high")->property("value").toString();
    EXPECT_TRUE(big.endsWith(" GB") && big.contains('.') && !big.contains(',')) << big.toStdString();
}

TEST_F(SettingsViewTest, BackupsAreMadeListedAndRestored) {
    open();
    auto* now = find<QAbstractButton>("backup.now");
    auto* restore = find<QAbstractButton>("backup.restore");
    EXPECT_TRUE(why("row.backup").starts_with("Varukoopiat veel ei ole.")) << why("row.backup");
    settings->fps.set(60);
    now->click();
    EXPECT_FALSE(now->isEnabled());
    EXPECT_FALSE(restore->isEnabled());
    ASSERT_TRUE(testing::processUntil([&] { return now->isEnabled(); }));
    EXPECT_TRUE(restore->isEnabled());
    const auto backups = LibraryBackup::list(dir.path() / "save" / ".lumbrevix-backup");
    ASSERT_EQ(backups.size(), 1u);
    const std::string name = backups.front().url.filename().string();
    EXPECT_EQ(name.size(), std::string("yyyy-MM-dd HH.mm.ss").size()) << name;
    EXPECT_TRUE(why("row.backup").starts_with("Viimane: ")) << why("row.backup");
    EXPECT_NE(why("row.backup").find("\nVarukoopia tehtud: seaded ja "), std::string::npos);

    // The backup folder itself is no backup.
    chosenFolder = dir.path() / "save" / ".lumbrevix-backup";
    restore->click();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front(), "See kaust ei ole Lumbrevix varukoopia.");

    // A changed setting comes back from the row's restore once the question is answered, at once in the
    // tab.
    settings->fps.set(24);
    chosenFolder = backups.front().url;
    answer = false;
    restore->click();
    EXPECT_EQ(settings->fps(), 24);
    answer = true;
    restore->click();
    EXPECT_EQ(settings->fps(), 60);
    EXPECT_EQ(find<Segmented>("settings.fps")->selection().toLongLong(), 60);
    EXPECT_EQ(questions.back(), "Taastan varukoopiast " + qs(name.substr(0, 10)) + " " +
                                    qs(name.substr(11, 2)) + ":" + qs(name.substr(14, 2)) + "?");

    // The backups are listed under the row, and the row's two buttons are its only controls.
    auto* list = find<BackupsView>("settings.backups");
    ASSERT_TRUE(testing::processUntil([&] { return list->backups().size() == 1u; }));
    EXPECT_TRUE(list->findChildren<QAbstractButton*>().isEmpty());
    int buttons = 0;
    for (auto* button : find<QWidget>("settings.backup")->findChildren<QAbstractButton*>())
        buttons += button->isVisibleTo(window.get());
    EXPECT_EQ(buttons, 2);
}

}  // namespace
}  // namespace korvanto

namespace korvanto {
namespace {

// On the display's real grabs: a combination another X client holds is stored, and its refusal shows
// under the rows.
TEST_F(SettingsViewTest, ACombinationAnotherClientHoldsIsListed) {
    HotKeyCenter other(openGlobalHotkeys, [](std::function<void()> work) { work(); });
    const Hotkey ctrlAltG{5, Hotkey::control | Hotkey::option};
    ASSERT_EQ(other.registerHotkey(1, ctrlAltG, [] {}), std::nullopt);
    center = std::make_unique<HotKeyCenter>(openGlobalHotkeys, [](std::function<void()> work) { work(); });
    registerAll();
    ASSERT_TRUE(shell.hotkeyErrors().empty());
    open(SettingsTab::hotkeys);
    auto* record = find<HotkeyRow>("hotkey.hotkeyRecord");
    record->button()->click();
    auto press = QKeyEvent(QEvent::KeyPress, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier, 0, 0x67, 4 | 8);
    QApplication::sendEvent(view, &press);
    EXPECT_FALSE(record->listening());
    EXPECT_EQ(stored()["hotkeyRecord"], "⌃⌥G");
    auto lines = find("hotkey.errors")->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front()->text(), "⚠ Ctrl+Alt+G on juba mõne teise rakenduse kasutuses.");
    center.reset();
}

}  // namespace
}  // namespace korvanto
