// The subtitles sheet as the recordings window opens it from a row's "…" → "Tee subtiitrid", its states
// with the subtitle center's real engine and with fakes, and the embedding from the same menu.
#include "app/KorvantoUI/subtitles/SubtitleSheet.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <algorithm>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/subtitles/SubtitleCenter.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/library/LibraryRow.h"
#include "app/KorvantoUI/library/LibraryView.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"
#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SpeechFixture.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class HeldInstaller final : public ModelInstaller {
public:
    bool canInstall(const std::string&) override { return true; }
    std::optional<std::string> install(const std::string&, const std::function<void(double)>& progress) override {
        progress(0.999);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a download in flight
        return std::nullopt;
    }
    std::atomic<bool> release{false};
};

class SubtitleSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        ASSERT_FALSE(systemBus.address().empty());
        env.set("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());
        Localizer::shared().setLanguage("et");
        scope.emplace(QtExecutor::make());
        fs::create_directories(save / ".sessions");
        const auto fixture = testing::speakSentences(temp.path(), {"please call me tomorrow morning at nine"}, 1.0);
        ASSERT_TRUE(testing::speechMovie(fixture.wav, save / "Talk.mp4"));
        store = std::make_unique<LibraryStore>(save, save / ".sessions", [this] { return Storage(save, save / ".sessions"); },
                                               LibraryStore::Services{});
        view = std::make_unique<LibraryView>(*store, Palette::darkSet());
        view->setPreferences(&preferences);
        view->resize(820, 560);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(testing::processUntil([&] { return row() != nullptr; }));
    }
    void TearDown() override {
        SubtitleCenter::shared().setEngine([] { return std::shared_ptr<speech::SpeechEngine>(speech::makePocketSphinxEngine()); },
                                           [] { return SystemSpeech::available(); });
        SubtitleCenter::shared().setLanguageSource(nullptr);
        SubtitleCenter::shared().setInstaller(nullptr);
        SubtitleCenter::shared().setModelRoot("/");
        Localizer::shared().setLanguage("et");
        SubtitleCenter::shared().setPreferences(nullptr);
    }
    LibraryRow* row() {
        for (const auto& item : view->shown())
            if (item.name == "Talk") return view->row(item.id());
        return nullptr;
    }
    void menu(const char* action) {
        auto* more = row()->findChild<MoreButton*>("more.Talk");
        ASSERT_TRUE(more);
        QAccessible::queryAccessibleInterface(more)->actionInterface()->doAction(qs(L(action)));  // as translated
    }
    SubtitleSheet* openSheet() {
        menu("Tee subtiitrid");
        auto* sheet = view->findChild<SubtitleSheet*>("sheet.subtitles");
        EXPECT_TRUE(sheet && sheet->windowModality() == Qt::WindowModal && sheet->width() == 480);
        return sheet;
    }
    template <class W = QWidget>
    static W* shown(QWidget* sheet, const char* name) {
        auto* w = sheet->findChild<W*>(name);
        return w && w->isVisibleTo(sheet) ? w : nullptr;
    }
    // The English model "removed": the program looks for models under a folder of the test's, and the
    // system bus is a private one (with the fake PackageKit when the test starts it).
    bool listedAs(SpeechLanguage::Status status) {
        SubtitleCenter& center = SubtitleCenter::shared();
        center.setModelRoot(modelRoot);
        center.refreshLanguages();
        return testing::processUntil([&] {
            return center.languages().size() == 1 && center.languages()[0].status == status;
        });
    }
    // The sheet's visible, enabled buttons (the check box aside).
    static std::vector<std::string> pressable(QWidget* sheet) {
        std::vector<std::string> names;
        for (auto* b : sheet->findChildren<QAbstractButton*>())
            if (!qobject_cast<QCheckBox*>(b) && b->isVisibleTo(sheet) && b->isEnabled()) names.push_back(b->objectName().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }
    testing::TempDir temp;
    fs::path save = temp / "Save";
    fs::path modelRoot = temp / "root";
    testing::PrivateBus systemBus;
    testing::ScopedEnvironment env;
    std::optional<MainExecutor::Scope> scope;
    MemoryDefaultsStore preferences;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibraryView> view;
};

TEST_F(SubtitleSheetTest, TheRowMenuMakesSubtitlesAndEmbedsThem) {
    SubtitleSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(testing::processUntil([&] { return shown(sheet, "subtitles.language") != nullptr; }));
    EXPECT_EQ(sheet->chosen(), "en-US");
    EXPECT_EQ(shown<QComboBox>(sheet, "subtitles.language")->currentText(), "inglise (Ameerika Ühendriigid)");
    EXPECT_TRUE(shown(sheet, "subtitles.notice"));  // Estonian is not one this computer transcribes
    EXPECT_NE(shown<QLabel>(sheet, "subtitles.notice")->text().indexOf("inglise"), -1);
    // Its mark is the kit's drawn information button, not a character the font may lack.
    EXPECT_TRUE(shown(sheet, "subtitles.notice.info"));
    EXPECT_EQ(shown<QLabel>(sheet, "subtitles.notice")->text().indexOf(QChar(0x24D8)), -1);
    EXPECT_FALSE(shown(sheet, "subtitles.download.text"));
    EXPECT_FALSE(shown(sheet, "subtitles.overwrite"));
    auto* start = sheet->findChild<QPushButton*>("subtitles.start");
    ASSERT_TRUE(start->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(shown(sheet, "subtitles.progress"));
    EXPECT_EQ(sheet->findChild<QPushButton*>("subtitles.close")->text(), "Sulge (töö jätkub)");
    EXPECT_FALSE(start->isEnabled());
    ASSERT_TRUE(testing::processUntil([&] { return SubtitleCenter::shared().jobs().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(sheet->findChild<QPushButton*>("subtitles.close")->text(), "Sulge");
    auto* message = view->findChild<QLabel*>("library.message");
    EXPECT_TRUE(testing::processUntil([&] { return message->text().startsWith("Subtiitrid valmis (.srt, .vtt). Failid on kaustas: "); }))
        << message->text().toStdString();
    EXPECT_GE(testing::wordRecall("please call me tomorrow morning at nine", testing::readText(save / "Talk.srt")), 0.7)
        << testing::readText(save / "Talk.srt");
    EXPECT_TRUE(shown(sheet, "subtitles.overwrite"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(testing::processUntil([&] { return !view->openSheet(); }));
    ASSERT_TRUE(testing::processUntil([&] {
        auto* r = row();
        if (!r) return false;
        for (auto* label : r->findChildren<QLabel*>())
            if (label->text() == "CC" && label->isVisibleTo(r)) return true;
        return false;
    }));

    // "Põimi subtiitrid videosse" from the same menu: the row's progress, then the copy in the list.
    menu("Põimi subtiitrid videosse");
    EXPECT_TRUE(SubtitleCenter::shared().embedJobs().contains((save / "Talk.mp4").string()));
    ASSERT_TRUE(testing::processUntil([&] { return SubtitleCenter::shared().embedJobs().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(testing::processUntil([&] { return message->text().startsWith("Subtiitritega video on valmis: „Talk (subtiitritega).mp4“."); }))
        << message->text().toStdString();
    const auto probe = testing::probeMedia(save / "Talk (subtiitritega).mp4");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"].back()["codec_name"], "mov_text");
    EXPECT_EQ((*probe)["streams"].back()["tags"]["language"], "eng");
    ASSERT_TRUE(testing::processUntil([&] {
        for (const auto& item : view->shown())
            if (item.name == "Talk (subtiitritega)") return true;
        return false;
    }));
}

// "Põimi subtiitrid videosse" of a video whose .srt holds a bad block beside a good one: the copy has the
// good one, and the report says it is not whole and which block was left out (its number and line), in
// the interface language, never the plain "done".
TEST_F(SubtitleSheetTest, EmbeddingASubtitleFileWithABadBlockNamesTheBlockLeftOut) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    testing::writeText(save / "Talk.srt",
                       "1\n00:00:01,000 -> 00:00:02,000\nBye\n\n2\n00:00:00,500 --> 00:00:02,500\nplease call me\n");
    auto* message = view->findChild<QLabel*>("library.message");
    struct Case {
        const char* language;
        const char* copy;
        std::string said;
    };
    const Case cases[] = {
        {"et", "Talk (subtiitritega).mp4",
         "Subtiitritega video „Talk (subtiitritega).mp4“ on tehtud, aga osa subtiitreid jäi välja, sest .srt-failis on "
         "vigu: lõik 1 (rida 1): pole ajarida (00:00:01,000 --> 00:00:02,000). Paranda need lõigud ja põimi uuesti."},
        {"en", "Talk (subtitled).mp4",
         "The subtitled video “Talk (subtitled).mp4” is made, but some subtitles were left out because the .srt file has "
         "errors: block 1 (line 1): no timing line (00:00:01,000 --> 00:00:02,000). Mend those blocks and embed again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Localizer::shared().setLanguage(c.language);
        ASSERT_TRUE(testing::processUntil([&] { return row() != nullptr; }));
        menu("Põimi subtiitrid videosse");
        EXPECT_TRUE(SubtitleCenter::shared().embedJobs().contains((save / "Talk.mp4").string()));
        ASSERT_TRUE(testing::processUntil([&] { return SubtitleCenter::shared().embedJobs().empty(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(testing::processUntil([&] { return message->text().toStdString() == c.said; }))
            << message->text().toStdString();
        // The good block is in the copy's subtitle track.
        const auto probe = testing::probeMedia(save / c.copy);
        ASSERT_TRUE(probe);
        EXPECT_EQ((*probe)["streams"].back()["codec_name"], "mov_text");
        EXPECT_NE(testing::readText(save / fs::path(c.copy).replace_extension(".srt")).find("please call me"),
                  std::string::npos);
    }
}

TEST_F(SubtitleSheetTest, StatesWithoutAnEngineAndWhileAModelInstalls) {
    SubtitleCenter& center = SubtitleCenter::shared();
    center.setEngine([] { return std::shared_ptr<speech::SpeechEngine>(); }, [] { return false; });
    SubtitleSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(shown(sheet, "subtitles.unavailable"));
    EXPECT_FALSE(shown(sheet, "subtitles.language"));
    EXPECT_FALSE(sheet->findChild<QPushButton*>("subtitles.start")->isEnabled());
    sheet->findChild<QPushButton*>("subtitles.close")->setFocus();
    QTest::keyClick(sheet, Qt::Key_Return);  // Return belongs to the disabled start button: nothing happens
    EXPECT_TRUE(view->openSheet());
    sheet->reject();
    ASSERT_TRUE(testing::processUntil([&] { return !view->openSheet(); }));

    // A language whose model is missing: the install block names the package; the fake installer holds.
    center.setEngine([] { return std::shared_ptr<speech::SpeechEngine>(speech::makePocketSphinxEngine()); }, [] { return true; });
    std::atomic<bool> installed{false};
    center.setLanguageSource([&] {
        return std::vector<SpeechLanguage>{{"en-US", installed ? SpeechLanguage::Status::installed : SpeechLanguage::Status::downloadable,
                                            SpeechLanguage::Engine::transcriber}};
    });
    auto installer = std::make_shared<HeldInstaller>();
    center.setInstaller(installer);
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("en");
    center.refreshLanguages();
    ASSERT_TRUE(testing::processUntil([&] { return center.languages().size() == 1 &&
                                                   center.languages()[0].status == SpeechLanguage::Status::downloadable; }));
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(shown(sheet, "subtitles.notice"));  // English is listed
    EXPECT_EQ(shown<QComboBox>(sheet, "subtitles.language")->currentText(), "English (United States) (model not installed)");
    auto* install = shown<PillButton>(sheet, "subtitles.download");
    ASSERT_TRUE(install);
    EXPECT_EQ(install->text(), "Install the speech model (about 24 MB)");
    EXPECT_EQ(install->toolTip(), "Package pocketsphinx-en-us");
    EXPECT_FALSE(sheet->findChild<QPushButton*>("subtitles.start")->isEnabled());
    install->click();
    ASSERT_TRUE(testing::processUntil([&] { return shown(sheet, "subtitles.download.progress") &&
                                                   center.downloads().count("en-US") && center.downloads().at("en-US") > 0.9; }));
    EXPECT_EQ(sheet->findChild<QWidget*>("subtitles.download.progress")->findChildren<QLabel*>().front()->text(), "99%");  // English: "%@%%", the fraction dropped
    const QImage picture = sheet->grab().toImage();
    EXPECT_EQ(picture.width(), 480);
    installed = true;
    installer->release = true;
    ASSERT_TRUE(testing::processUntil([&] { return !shown(sheet, "subtitles.download.text"); }));
    EXPECT_TRUE(sheet->findChild<QPushButton*>("subtitles.start")->isEnabled());
    sheet->reject();
    Localizer::shared().setLanguage("et");
}

// "Paigalda kõnemudel" with the English model missing: PackageKit installs its package with progress
// (the fake holds at 40 %), the model is found, and "Tee subtiitrid" transcribes with it.
TEST_F(SubtitleSheetTest, InstallsTheMissingModelThroughPackageKitThenTranscribes) {
    testing::FakePackageKit packageKit(systemBus.address(), "pocketsphinx-en-us");
    ASSERT_TRUE(packageKit.ok());
    packageKit.state().hold = true;
    packageKit.state().onInstall = [this] {
        const fs::path models = modelRoot / "usr/share/pocketsphinx/model";
        fs::create_directories(models);
        fs::create_directory_symlink("/usr/share/pocketsphinx/model/en-us", models / "en-us");
    };
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("en");
    ASSERT_TRUE(listedAs(SpeechLanguage::Status::downloadable));

    SubtitleSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(testing::processUntil([&] { return shown(sheet, "subtitles.download") != nullptr; }));
    auto* install = shown<PillButton>(sheet, "subtitles.download");
    EXPECT_EQ(install->text(), "Install the speech model (about 24 MB)");
    EXPECT_EQ(install->toolTip(), "Package pocketsphinx-en-us");
    EXPECT_EQ(pressable(sheet), (std::vector<std::string>{"subtitles.close", "subtitles.download"}));
    install->click();
    auto* progress = sheet->findChild<QWidget*>("subtitles.download.progress");
    ASSERT_TRUE(testing::processUntil([&] { return shown(sheet, "subtitles.download.progress") &&
                                                   progress->findChildren<QLabel*>().front()->text() == "40%"; }))
        << progress->findChildren<QLabel*>().front()->text().toStdString();
    EXPECT_EQ(progress->findChild<QProgressBar*>()->value(), 400);
    EXPECT_FALSE(shown(sheet, "subtitles.download"));
    packageKit.state().release = true;
    ASSERT_TRUE(testing::processUntil([&] { return !shown(sheet, "subtitles.download.text"); }, std::chrono::seconds(50)));
    EXPECT_FALSE(shown(sheet, "subtitles.download.error"));
    const auto calls = packageKit.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "InstallPackages 2 " + packageKit.state().packageId), calls.end());

    auto* start = sheet->findChild<QPushButton*>("subtitles.start");
    ASSERT_TRUE(start->isEnabled());
    start->click();
    ASSERT_TRUE(testing::processUntil([&] { return SubtitleCenter::shared().jobs().empty(); }, std::chrono::seconds(50)));
    EXPECT_GE(testing::wordRecall("please call me tomorrow morning at nine", testing::readText(save / "Talk.srt")), 0.7)
        << testing::readText(save / "Talk.srt");
    sheet->reject();
}

// PackageKit leaving mid-install, and then not there: the sheet says in the user's language what to
// install and how, and offers no install button.
TEST_F(SubtitleSheetTest, WithoutPackageKitSaysHowToInstallTheModel) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("es");
    const QString byHand = "El modelo de voz de este idioma no se puede instalar desde aquí. Instala el paquete pocketsphinx-en-us "
                           "con el gestor de paquetes del sistema: sudo apt install pocketsphinx-en-us";
    {
        testing::FakePackageKit packageKit(systemBus.address(), "pocketsphinx-en-us");
        ASSERT_TRUE(packageKit.ok());
        packageKit.state().ending = testing::FakePackageKit::Ending::vanish;
        ASSERT_TRUE(listedAs(SpeechLanguage::Status::downloadable));
        SubtitleSheet* sheet = openSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(testing::processUntil([&] { return shown(sheet, "subtitles.download") != nullptr; }));
        shown<PillButton>(sheet, "subtitles.download")->click();
        ASSERT_TRUE(testing::processUntil([&] { return shown(sheet, "subtitles.download.error") &&
                                                       SubtitleCenter::shared().languages()[0].status == SpeechLanguage::Status::unsupported; }, std::chrono::seconds(50)));
        EXPECT_EQ(shown<QLabel>(sheet, "subtitles.download.error")->text(),
                  "No se pudo instalar el modelo de idioma: el gestor de paquetes se detuvo antes de terminar la instalación; instala el "
                  "paquete pocketsphinx-en-us con el gestor de paquetes del sistema (sudo apt install pocketsphinx-en-us)");
        EXPECT_EQ(shown<QLabel>(sheet, "subtitles.download.text")->text(), byHand);
        EXPECT_EQ(pressable(sheet), (std::vector<std::string>{"subtitles.close", "subtitles.notice.info"}));  // the mark opens its note
        sheet->reject();
        ASSERT_TRUE(testing::processUntil([&] { return !view->openSheet(); }));
    }

    // A bus without PackageKit from the start: the same sentence, no button, nothing to start.
    ASSERT_TRUE(listedAs(SpeechLanguage::Status::unsupported));
    SubtitleSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(testing::processUntil([&] { return shown(sheet, "subtitles.download.text") != nullptr; }));
    EXPECT_EQ(shown<QLabel>(sheet, "subtitles.download.text")->text(), byHand);
    EXPECT_FALSE(shown(sheet, "subtitles.download"));
    EXPECT_FALSE(sheet->findChild<QPushButton*>("subtitles.start")->isEnabled());
    EXPECT_EQ(pressable(sheet), (std::vector<std::string>{"subtitles.close", "subtitles.notice.info"}));
    sheet->reject();
}

// The sheet in each language with the model there and missing (its entry then says so, the longest
// entry): no text is cut, and the language box shows each of its entries whole. The list comes from a
// source that holds no reference into the test (the center lists on a thread of its own, and the sheet
// asks again when a model is missing), and each sheet is looked at after that listing has come back.
TEST_F(SubtitleSheetTest, NoTextIsCutInAnyLanguage) {
    SubtitleCenter& center = SubtitleCenter::shared();
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    for (const char* language : {"et", "en", "es"}) {
        for (const auto status : {SpeechLanguage::Status::installed, SpeechLanguage::Status::downloadable}) {
            SCOPED_TRACE(std::string(language) + (status == SpeechLanguage::Status::installed ? " installed" : " missing"));
            Localizer::shared().setLanguage(language);
            center.setLanguageSource([status] {
                return std::vector<SpeechLanguage>{{"en-US", status, SpeechLanguage::Engine::transcriber}};
            });
            center.refreshLanguages();
            ASSERT_TRUE(testing::processUntil([&] { return center.languages().size() == 1 && center.languages()[0].status == status; }));
            ASSERT_TRUE(testing::processUntil([&] { return row() != nullptr; }));
            QSignalSpy listed(&center, &SubtitleCenter::languagesChanged);
            SubtitleSheet* sheet = openSheet();
            ASSERT_TRUE(sheet);
            if (status != SpeechLanguage::Status::installed) {
                ASSERT_TRUE(testing::processUntil([&] { return listed.count() >= 1; }, std::chrono::seconds(30)));
            }
            auto* box = shown<QComboBox>(sheet, "subtitles.language");
            ASSERT_TRUE(box);
            ASSERT_GE(box->count(), 1);
            for (int i = 0; i < box->count(); ++i) {
                box->setCurrentIndex(i);
                QApplication::processEvents();
                EXPECT_EQ(testing::cutTexts(sheet), std::vector<std::string>{});
            }
            sheet->reject();
            ASSERT_TRUE(testing::processUntil([&] { return !view->openSheet(); }));
        }
    }
}

}  // namespace
}  // namespace korvanto
