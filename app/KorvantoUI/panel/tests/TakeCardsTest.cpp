// The take cards and the take's recording rows on a real controller (fake environment and engines): which
// parts of the section show for which take, the cards' menus and sound lines, the controls acting through
// the controller, and the rows of a running take with a lost file.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/FakeEngine.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/TakeCards.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto::takecards_test {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;

// What a user reads of a menu: "✓ " before a checked entry, "(off) " before a disabled one, headers in
// brackets, separators as "—", pictures' entries with "🖼 ".
std::vector<std::string> read(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        if (const auto* i = std::get_if<MenuEntry::Item>(&entry.value))
            out.push_back(std::string(i->enabled ? "" : "(off) ") + (i->checked ? "✓ " : "") + i->title.toStdString());
        else if (const auto* h = std::get_if<MenuEntry::Header>(&entry.value))
            out.push_back("[" + h->title.toStdString() + "]");
        else if (std::holds_alternative<MenuEntry::Separator>(entry.value))
            out.push_back("—");
        else if (const auto* m = std::get_if<MenuEntry::ImageItem>(&entry.value))
            out.push_back("🖼 " + std::string(m->checked ? "✓ " : "") + m->title.toStdString());
    }
    return out;
}

void choose(const std::vector<MenuEntry>& entries, const std::string& title) {
    for (const auto& entry : entries) {
        if (const auto* i = std::get_if<MenuEntry::Item>(&entry.value); i && i->title.toStdString() == title && i->action)
            return i->action();
        if (const auto* m = std::get_if<MenuEntry::ImageItem>(&entry.value); m && m->title.toStdString() == title)
            return m->action();
    }
    ADD_FAILURE() << "no entry " << title;
}

// Hands out scriptable engines: the first of a start is file 1's, the next ones the take's. Its automatic
// microphone pick answers a little late, as a worker thread does on a loaded machine.
class TakeEnvironment final : public testing::QuietEnvironment {
public:
    AutoPick autoPick(bool probe) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return QuietEnvironment::autoPick(probe);
    }
    std::shared_ptr<RecorderEngine> makeEngine() override {
        auto engine = std::make_shared<FakeEngine>();
        engine->holdStop = false;
        engines.push_back(engine);
        return engine;
    }
    std::vector<std::shared_ptr<FakeEngine>> engines;
};

class FakeCameraFile final : public CameraFileRecorder {
public:
    FakeCameraFile(fs::path dir, bool mic) : dir_(std::move(dir)), mic_(mic) {}
    fs::path dir() const override { return dir_; }
    void note(const std::string&) override {}
    void start(const MediaTime&) override {}
    void click(bool, const MediaTime&) override {}
    Task<std::optional<fs::path>> finish(MediaTime) override { co_return std::nullopt; }
    void discard() override {}
    bool withMic() const override { return mic_; }
    void append(const MediaTime&, std::shared_ptr<const VideoFrame>) override {}
    void appendAudio(const MediaTime&, const SampleBuffer&) override {}

private:
    fs::path dir_;
    bool mic_;
};

class FakeBubble final : public CameraFrameSource {
public:
    bool attach(std::shared_ptr<CameraFileRecorder>) override { return true; }
    bool canAttach() const override { return true; }
    void detach() override {}
    void setBubbleInScreenRecording(bool) override {}
};

struct TakeCardsFixture : public ::testing::Test {
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        scope = std::make_unique<MainExecutor::Scope>(QtExecutor::make());
        Localizer::shared().loadBundledCatalog();
        Localizer::shared().setLanguage("et");
        env->displayList.clear();
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        fs::create_directories(dir.path() / "save");
        fresh();
    }
    // A new controller and view over preferences back at the test's start.
    void fresh() {
        host.reset();
        view = nullptr;
        settings.mode.set(RecordMode::display);
        settings.cameraSeparateFile.set(false);
        settings.cameraFileMic.set(false);
        settings.cameraUID.set(std::nullopt);
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions"), &settings, false);
        model->trackLengthsOverride = [](const fs::path&) { return std::vector<TrackLength>{}; };
        model->displays.set({{1, "Ekraan 1", 1920, 1080, 1920, true, "0:0:0"}});
        model->selectedDisplay.set(1u);
        model->micChoice.set(MicChoice::none());
        model->systemAudio.set(true);
        model->micAuthorized.set(true);
    }
    void TearDown() override {
        host.reset();
        QApplication::processEvents();
        Localizer::shared().setLanguage("et");
    }
    TakeCardsView& cards() {
        if (!view) {
            view = new TakeCardsView(p, *model, settings, shell);
            host.reset(view);
            view->setFixedWidth(432);
            view->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        }
        settle();
        return *view;
    }
    static void settle() {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }
    // Turning the microphone on from "none" starts an automatic pick on a worker thread; its device list
    // (none here) must land before a test's own list, not over it, however long the worker takes.
    void chooseAutomaticMic() {
        model->micChoice.set(MicChoice::automatic());
        ASSERT_TRUE(testing::eventually([&] {
            settle();
            return !model->autoPickRunning();
        }, std::chrono::seconds(10)));
    }
    // Shown (its window is visible and every parent up to the view shows it).
    bool shown(const QString& name) {
        auto* w = cards().findChild<QWidget*>(name);
        return w && w->isVisibleTo(view);
    }
    QString text(const QString& name) {
        auto* label = cards().findChild<QLabel*>(name);
        return label ? label->text() : QString("<none>");
    }
    QWidget* card(const QString& name) { return cards().findChild<QWidget*>(name); }
    QString header(const QString& cardName) {
        auto* c = card(cardName);
        auto* label = c ? c->findChild<QLabel*>("header") : nullptr;
        return label ? label->text() : QString("<none>");
    }
    QString sound(const QString& cardName) { return text(cardName + ".sound"); }
    std::string extraID(std::size_t index) { return model->takeSources().at(index).id; }
    QString shortOf(std::size_t index) { return TakeCardsView::shortID(extraID(index)); }
    // Clicks the shown control of that name (a card's remove button is in its tiles and in its controls).
    void click(const QString& name) {
        QAbstractButton* button = nullptr;
        for (auto* b : cards().findChildren<QAbstractButton*>(name))
            if (b->isVisibleTo(view)) button = b;
        ASSERT_TRUE(button) << name.toStdString();
        // A check box answers on its mark and title, not over the whole row it is given.
        const int x = qobject_cast<QCheckBox*>(button) ? 8 : button->width() / 2;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(x, button->height() / 2));
        settle();
    }
    void useCamera(bool mic) {
        settings.cameraSeparateFile.set(true);
        settings.cameraUID.set(std::string("korvanto.testpattern"));
        settings.cameraFileMic.set(mic);
        model->cameraFrames = std::make_shared<FakeBubble>();
        model->cameraFileFactory = [](const fs::path& folder, int, std::optional<std::int64_t>, bool, bool withMic) {
            return std::make_shared<FakeCameraFile>(folder, withMic);
        };
    }

    std::unique_ptr<MainExecutor::Scope> scope;
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    Shell shell;
    std::shared_ptr<TakeEnvironment> env = std::make_shared<TakeEnvironment>();
    std::shared_ptr<RecorderModel> model;
    std::unique_ptr<QWidget> host;
    TakeCardsView* view = nullptr;
    Palette p = Palette::darkSet();
};

TEST_F(TakeCardsFixture, WhichPartsOfTheSectionShowForWhichTake) {
    struct Case {
        const char* what;
        std::function<void(TakeCardsFixture&)> arrange;
        std::vector<QString> shownParts;
        std::vector<QString> hiddenParts;
    };
    const std::vector<Case> cases = {
        {"file 1 alone: the add row only",
         [](TakeCardsFixture&) {},
         {"take.add"},
         {"take.card.1", "take.size", "take.external", "take.micPermissionRow", "take.echo"}},
        {"a new card: two cards, the size line and the add row",
         [](TakeCardsFixture& f) { f.model->addTakeSource(TakeSourceKind::unchosen()); },
         {"take.add", "take.card.1", "take.card.2", "take.size"},
         {"take.card.camera", "take.external"}},
        {"three files: no add row",
         [](TakeCardsFixture& f) {
             f.model->addTakeSource(TakeSourceKind::display(1u));
             f.model->addTakeSource(TakeSourceKind::unchosen());
         },
         {"take.card.1", "take.card.2", "take.card.3"},
         {"take.add"}},
        {"file 1 and the camera file: two cards and the add row",
         [](TakeCardsFixture& f) { f.useCamera(false); },
         {"take.card.1", "take.card.camera", "take.add"},
         {"take.card.2"}},
        {"a mode without takes: nothing but what warns",
         [](TakeCardsFixture& f) { f.settings.mode.set(RecordMode::audio); },
         {},
         {"take.add", "take.card.1"}},
        {"a save folder on an external disk: its note",
         [](TakeCardsFixture& f) {
             f.model->folderIsExternal = [](const fs::path&) { return true; };
             f.model->addTakeSource(TakeSourceKind::display(1u));
         },
         {"take.external"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.arrange(*this);
        cards();
        for (const QString& name : c.shownParts) EXPECT_TRUE(shown(name)) << name.toStdString();
        for (const QString& name : c.hiddenParts) EXPECT_FALSE(shown(name)) << name.toStdString();
    }
}

TEST_F(TakeCardsFixture, CardsReadTheirFileAndTheirControlsActThroughTheController) {
    int areaPicks = 0;
    std::optional<SavedArea> initialArea;
    SavedArea answer{1, {100.6, 80, 640.7, 360.2}};
    shell.selectTakeArea = [&](std::optional<SavedArea> initial, std::function<void(SavedArea)> done) {
        ++areaPicks;
        initialArea = initial;
        done(answer);
    };
    cards();
    EXPECT_EQ(model->takeSources().size(), 1u);
    click("take.add");
    ASSERT_EQ(model->takeSources().size(), 2u);
    QWidget* second = card("take.card.2");
    ASSERT_TRUE(second);
    EXPECT_EQ(header("take.card.1").toStdString(), "1 · Ekraan");
    EXPECT_EQ(sound("take.card.1").toStdString(), "Arvuti heli: kõik rakendused");
    EXPECT_EQ(header("take.card.2").toStdString(), "2 · Vali, mida salvestada");
    EXPECT_EQ(sound("take.card.2").toStdString(), "Vali kõigepealt pilt: ala, aken või kogu ekraan");
    EXPECT_EQ(second->accessibleName().toStdString(), "2 · Vali, mida salvestada");
    EXPECT_TRUE(text("take.size").startsWith("Kokku 2 faili · kuni ")) << text("take.size").toStdString();
    EXPECT_TRUE(text("take.size").endsWith(" / 10 min"));
    const QString id = shortOf(1);
    EXPECT_EQ(id.size(), 8);
    EXPECT_TRUE(shown("take.pick.window." + id));
    EXPECT_FALSE(shown("take.source." + id));

    // A refused area (smaller than 4 × 4 points) leaves the card as it was; a good one makes it an area.
    answer = SavedArea{1, {10, 10, 3, 200}};
    click("take.pick.area." + id);
    EXPECT_EQ(areaPicks, 1);
    EXPECT_FALSE(initialArea);
    EXPECT_TRUE(model->takeSources()[1].kind.as<TakeSourceKind::Unchosen>());
    answer = SavedArea{1, {100.6, 80, 640.7, 360.2}};
    click("take.pick.area." + id);
    ASSERT_TRUE(model->takeSources()[1].kind.as<TakeSourceKind::Area>());
    EXPECT_EQ(card("take.card.2"), second) << "the card changes in place";
    EXPECT_EQ(header("take.card.2").toStdString(), "2 · Ala");
    EXPECT_TRUE(shown("take.source." + id));
    EXPECT_TRUE(shown("take.hint.2"));
    // File 1 records every application already: nothing is left for the area, and a notice says so.
    EXPECT_EQ(sound("take.card.2").toStdString(), "Arvuti heli: väljas");
    EXPECT_TRUE(shown("take.notice"));

    // The card's own area versus the panel's chosen area, whole points.
    const TakeSource areaCard = model->takeSources()[1];
    auto menu = read(cards().sourceMenu(areaCard));
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[0], "[Ala]");
    EXPECT_EQ(menu[1], "Lohista uus ala…");
    EXPECT_EQ(menu[2], "✓ Selle kaardi ala 640 × 360 punkti");
    model->area.set(SavedArea{1, {100.6, 80, 640.7, 360.2}});
    menu = read(cards().sourceMenu(model->takeSources()[1]));
    EXPECT_EQ(menu[2], "✓ Valitud ala 640 × 360 punkti");
    EXPECT_EQ(std::count_if(menu.begin(), menu.end(), [](const std::string& s) { return s.find("Selle kaardi") != s.npos; }), 0);
    choose(cards().sourceMenu(model->takeSources()[1]), "Lohista uus ala…");
    ASSERT_TRUE(initialArea);
    EXPECT_EQ(*initialArea, answer);

    // An empty window list, then a titled window and one without a title, under its application.
    EXPECT_EQ(read(cards().windowEntries(model->takeSources()[1], true)),
              (std::vector<std::string>{"[Aken]", "(off) Ühtegi akent ei leitud"}));
    WindowInfo notes;
    notes.id = 7;
    notes.app = "XTerm";
    notes.title = "Notes & more";
    notes.bundleID = "xterm";
    WindowInfo bare = notes;
    bare.id = 8;
    bare.title.clear();
    model->windows.set({notes, bare});
    menu = read(cards().sourceMenu(model->takeSources()[1]));
    const std::vector<std::string> tail(menu.end() - 7, menu.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"[Aken]", "XTerm — Notes & more", "XTerm", "[Kogu ekraan]", "Ekraan 1", "—",
                                              "Värskenda loendit"}));
    // A window closed before its entry is chosen changes nothing.
    const auto stale = cards().sourceMenu(model->takeSources()[1]);
    model->windows.set({notes});
    choose(stale, "XTerm");
    EXPECT_TRUE(model->takeSources()[1].kind.as<TakeSourceKind::Area>());
    model->windows.set({notes, bare});
    choose(cards().sourceMenu(model->takeSources()[1]), "XTerm");
    settle();
    EXPECT_EQ(header("take.card.2").toStdString(), "2 · XTerm");
    EXPECT_FALSE(shown("take.hint.2")) << "a window has its own application";

    // The microphone: file 1's box only while its microphone is off; a card's box sets its own flag.
    chooseAutomaticMic();
    EXPECT_FALSE(shown("take.mic.1"));
    model->fileOneMic.set(false);
    settle();
    ASSERT_TRUE(shown("take.mic.1"));
    click("take.mic.1");
    EXPECT_TRUE(model->fileOneMic());
    EXPECT_FALSE(shown("take.mic.1"));
    EXPECT_EQ(sound("take.card.1").toStdString(), "Arvuti heli: kõik, v.a xterm") << "no microphone was found";
    model->microphones.set({MicCandidate{"usb-mic", "USB Mic", "usb", true, 10, {}, std::nullopt}});
    settle();
    EXPECT_EQ(sound("take.card.1").toStdString(), "Arvuti heli: kõik, v.a xterm + mikrofon");
    click("take.mic." + id);
    EXPECT_EQ(model->takeSources()[1].mic, std::optional<bool>(true));
    EXPECT_TRUE(sound("take.card.2").endsWith(" + mikrofon")) << sound("take.card.2").toStdString();

    // With one display "Kogu ekraan" takes it at once; remove takes the card out.
    click("take.add");
    ASSERT_EQ(model->takeSources().size(), 3u);
    EXPECT_FALSE(shown("take.add"));
    click("take.pick.display." + shortOf(2));
    EXPECT_EQ(model->takeSources()[2].kind, TakeSourceKind::display(1u));
    EXPECT_EQ(header("take.card.3").toStdString(), "3 · Ekraan");
    click("take.remove." + id);
    EXPECT_TRUE(testing::processUntil([&] { return model->takeSources().size() == 2u; }));
    settle();
    EXPECT_EQ(header("take.card.2").toStdString(), "2 · Ekraan") << "the display card is file 2 now";
    EXPECT_TRUE(shown("take.add"));
}

TEST_F(TakeCardsFixture, TheSoundMenuAndEveryFormOfTheSoundLine) {
    env->apps = {{"paplay", "paplay", 4242}, {"firefox", "Firefox", 4243}};
    model->audioApps.set(env->apps);
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(SavedArea{1, {0, 0, 640, 360}})));
    const std::string id = extraID(1);
    cards();
    auto source = [&] { return model->takeSources()[1]; };
    EXPECT_EQ(read(cards().soundMenu(source())),
              (std::vector<std::string>{"✓ Automaatne (ülejäänud äpid)", "[Milliste äppide heli läheb faili 2?]", "🖼 paplay",
                                        "🖼 Firefox", "—", "Ilma arvuti helita", "—",
                                        "Salvesta heli kuulmata (valitud äpid kõigis failides)"}));
    // Tick then untick: back to automatic.
    choose(cards().soundMenu(source()), "paplay");
    EXPECT_EQ(source().audio, TakeAudio::only({"paplay"}));
    settle();
    EXPECT_EQ(sound("take.card.2").toStdString(), "Arvuti heli: paplay");
    EXPECT_EQ(sound("take.card.1").toStdString(), "Arvuti heli: kõik, v.a paplay");
    EXPECT_EQ(read(cards().soundMenu(source()))[2], "🖼 ✓ paplay");
    choose(cards().soundMenu(source()), "paplay");
    EXPECT_EQ(source().audio, TakeAudio::automatic());
    choose(cards().soundMenu(source()), "Ilma arvuti helita");
    settle();
    auto menu = read(cards().soundMenu(source()));
    EXPECT_EQ(menu[0], "Automaatne (ülejäänud äpid)");
    EXPECT_EQ(menu[5], "✓ Ilma arvuti helita");
    EXPECT_EQ(sound("take.card.2").toStdString(), "Arvuti heli: väljas");
    // A window card's automatic sound is its window's application.
    model->setTakeSource(id, TakeSourceKind::window(9, "Firefox", std::string("firefox")));
    model->setTakeAudio(id, TakeAudio::automatic());
    EXPECT_EQ(read(cards().soundMenu(source()))[0], "✓ Automaatne (akna äpp)");
    settle();
    EXPECT_EQ(sound("take.card.2").toStdString(), "Arvuti heli: Firefox");
    // Unheard: the line says where the sound goes.
    choose(cards().soundMenu(source()), "Salvesta heli kuulmata (valitud äpid kõigis failides)");
    EXPECT_TRUE(settings.recordUnheard());
    model->unheardPermission.set(AudioCapturePermission::granted);
    settle();
    EXPECT_EQ(sound("take.card.2").toStdString(), "Arvuti heli: Firefox (kuulmata: failis, kõlarites vait)");
    // No computer sound at all.
    model->systemAudio.set(false);
    settle();
    EXPECT_EQ(sound("take.card.1").toStdString(), "Arvuti heli: väljas");

    // Names from other programs: invalid UTF-8 shows as a replacement character, "&" stays itself.
    // (Every opening reloads the list from the environment: both say the same.)
    env->apps = {{"broken", std::string("Bad\xff & Co"), 7}};
    settle();
    model->audioApps.set(env->apps);
    menu = read(cards().soundMenu(source()));
    EXPECT_EQ(menu[2], "🖼 Bad\uFFFD & Co");
    // An application gone before its entry is chosen changes nothing.
    const auto stale = cards().soundMenu(source());
    env->apps.clear();
    settle();
    model->audioApps.set({});
    choose(stale, "Bad\uFFFD & Co");
    EXPECT_EQ(source().audio, TakeAudio::automatic());

    // An empty list of playing applications is a disabled note.
    model->audioApps.set({});
    menu = read(cards().soundMenu(source()));
    EXPECT_EQ(menu[2], "(off) Ühtegi rakendust ei leitud");
}

TEST_F(TakeCardsFixture, CameraCardPermissionRowAndEchoWarning) {
    useCamera(true);
    cards();
    ASSERT_TRUE(shown("take.card.camera"));
    EXPECT_EQ(header("take.card.camera").toStdString(), "Kaamera");
    EXPECT_EQ(sound("take.card.camera").toStdString(), "ainult pilt");
    auto* cameraBox = cards().findChild<QCheckBox*>("take.mic.camera");
    ASSERT_TRUE(cameraBox);
    EXPECT_FALSE(cameraBox->isEnabled());
    EXPECT_EQ(cameraBox->toolTip().toStdString(), "Mikrofon on välja lülitatud: vali kõigepealt mikrofon");
    EXPECT_EQ(card("take.card.camera")->findChildren<QAbstractButton*>().size(), 1) << "no remove, no picture or sound";

    chooseAutomaticMic();
    EXPECT_FALSE(cameraBox->isEnabled()) << "no microphone was found";
    model->microphones.set({MicCandidate{"usb-mic", "USB Mic", "usb", true, 10, {}, std::nullopt}});
    settle();
    EXPECT_TRUE(cameraBox->isEnabled());
    EXPECT_EQ(sound("take.card.camera").toStdString(), "pilt + mikrofon");

    // The permission row: no access, a microphone chosen, nothing running, a file with the microphone.
    model->micAuthorized.set(false);
    settle();
    EXPECT_TRUE(shown("take.micPermissionRow"));
    model->micChoice.set(MicChoice::none());
    settle();
    EXPECT_FALSE(shown("take.micPermissionRow")) << "no microphone chosen";
    model->micChoice.set(MicChoice::automatic());
    model->fileOneMic.set(false);
    settings.cameraFileMic.set(false);
    settle();
    EXPECT_FALSE(shown("take.micPermissionRow")) << "no file records the microphone";
    model->fileOneMic.set(true);
    model->pictureSeriesRunning.set(true);
    settle();
    EXPECT_FALSE(shown("take.micPermissionRow")) << "a picture series runs";
    model->pictureSeriesRunning.set(false);
    model->micAuthorized.set(true);

    // Echo: speakers and a microphone. One file: "Mikrofon välja"; in a take the file's number.
    settings.cameraSeparateFile.set(false);
    model->outputKind.set(OutputKind::speakers);
    model->outputDeviceName.set(std::string("Kõlarid & Co"));
    model->systemAudioApps.set({"paplay"});
    settle();
    ASSERT_TRUE(shown("take.echo"));
    auto* echoOff = cards().findChild<QAbstractButton*>("take.echo.micOff.0");
    ASSERT_TRUE(echoOff);
    EXPECT_EQ(echoOff->text().toStdString(), "Mikrofon välja");
    model->addTakeSource(TakeSourceKind::display(1u));
    model->setTakeMic(extraID(1), true);
    settle();
    echoOff = cards().findChild<QAbstractButton*>("take.echo.micOff.1");
    ASSERT_TRUE(echoOff);
    EXPECT_EQ(echoOff->text().toStdString(), "Faili 2 mikrofon välja");
    click("take.echo.micOff.1");
    EXPECT_EQ(model->takeSources()[1].mic, std::optional<bool>(false));
    click("take.echo.micOff.0");
    EXPECT_FALSE(model->fileOneMic());
    EXPECT_FALSE(shown("take.echo"));
}

// The section as drawn with one, two and three files: each card adds its rounded tile and the view grows.
// LUMBREVIX_SCREENSHOTS=<folder> keeps the pictures.
TEST_F(TakeCardsFixture, GrabsOfOneTwoAndThreeCards) {
    const char* keep = std::getenv("LUMBREVIX_SCREENSHOTS");
    int lastHeight = 0;
    for (int files = 1; files <= 3; ++files) {
        if (files == 2) model->addTakeSource(TakeSourceKind::area(SavedArea{1, {10, 10, 640, 360}}));
        if (files == 3) model->addTakeSource(TakeSourceKind::unchosen());
        cards();
        view->adjustSize();
        settle();
        const QImage shot = testing::grabbed(view);
        if (keep) shot.save(QString("%1/take-cards-%2.png").arg(keep).arg(files));
        EXPECT_GT(shot.height(), lastHeight) << files << " files";
        lastHeight = shot.height();
        QColor card = p.tile;
        card.setAlphaF(card.alphaF() * 0.5);
        // A card's tile at half opacity over the window's own background.
        const QWidget* first = view->findChild<QWidget*>("take.card.1");
        if (files == 1) {
            EXPECT_FALSE(first && first->isVisible());
            continue;
        }
        ASSERT_TRUE(first && first->isVisible());
        const QPoint inside = first->mapTo(view, QPoint(4, first->height() / 2));
        const QColor below = testing::pixel(shot, inside.x(), inside.y());
        const QColor above = testing::pixel(shot, inside.x(), first->mapTo(view, QPoint(0, 0)).y() - 3);
        EXPECT_NE(below, above) << "the card's tile stands out from the section";
    }
}

// A take of three files recording: file 1 and two members; the nameless window's file is lost.
TEST_F(TakeCardsFixture, RecordingRowsShowEachFileAndTheOneThatStopped) {
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(SavedArea{1, {0, 0, 640, 360}})));
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::window(5, "", std::nullopt)));
    TakeRecordingRows rows(p, *model);
    rows.setFixedWidth(432);
    rows.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows));
    EXPECT_FALSE(rows.findChild<QWidget*>("take.rec.1") && rows.findChild<QWidget*>("take.rec.1")->isVisible());

    auto starting = spawn(model->record(), whileAlive(model->weak()));
    ASSERT_TRUE(testing::processUntil([&] { return starting.isDone(); }, std::chrono::seconds(30))) << model->startWaitText().value_or("");
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    settle();
    auto rowText = [&](const QString& name) {
        auto* row = rows.findChild<QWidget*>(name);
        if (!row || !row->isVisible()) return std::string("<none>");
        auto labels = row->findChildren<QLabel*>();
        std::string out;
        for (QLabel* l : labels)
            if (!l->text().isEmpty()) out += (out.empty() ? "" : " | ") + l->text().toStdString();
        return out;
    };
    EXPECT_EQ(rowText("take.rec.1"), "1 · Ekraan | salvestab");
    EXPECT_EQ(rowText("take.rec.2"), "2 · Ala | salvestab");
    EXPECT_EQ(rowText("take.rec.3"), "3 · 3 | salvestab");
    EXPECT_EQ(rowText("take.rec.camera"), "<none>");
    const QImage before = testing::grabbed(&rows);
    EXPECT_TRUE(testing::contains(before, p.red, {}, 40)) << "the recording marks";

    env->engines.at(2)->lost = true;
    model->tick();
    settle();
    EXPECT_EQ(rowText("take.rec.3"), "3 · 3 | peatus");
    EXPECT_EQ(rowText("take.rec.2"), "2 · Ala | salvestab");
    auto* state = rows.findChild<QWidget*>("take.rec.3");
    EXPECT_TRUE(testing::contains(testing::grabbed(state), p.warn, {}, 40)) << "the warning mark";
    EXPECT_EQ(state->accessibleName().toStdString(), "3 · 3, peatus");

    auto stopping = spawn(model->stop(), whileAlive(model->weak()));
    ASSERT_TRUE(testing::processUntil([&] { return stopping.isDone(); }, std::chrono::seconds(30)));
    settle();
    EXPECT_FALSE(rows.isVisible()) << "no take runs";
}

}  // namespace
}  // namespace korvanto::takecards_test
