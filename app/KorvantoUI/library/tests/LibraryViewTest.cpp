#include "app/KorvantoUI/library/LibraryView.h"

#include <QRegularExpression>
#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <fstream>

#include "app/KorvantoApp/library/LibraryRules.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/library/BackupsView.h"
#include "app/KorvantoUI/library/LibraryRow.h"
#include "app/KorvantoUI/library/LibraryServices.h"
#include "app/KorvantoUI/library/ShareMenu.h"
#include "core/session/Manifest.h"
#include "core/session/tests/SessionFixture.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class LibraryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        Localizer::shared().setLanguage("et");
        scope.emplace(QtExecutor::make());
        fs::create_directories(sessions);
        ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    }
    std::unique_ptr<LibraryStore> makeStore(LibraryStore::Services services = LibraryServices::forDesktop()) {
        return std::make_unique<LibraryStore>(save, sessions, [this] { return Storage(save, sessions); },
                                              std::move(services));
    }
    std::unique_ptr<LibraryView> makeView(LibraryStore& store) {
        auto view = std::make_unique<LibraryView>(store, Palette::darkSet());
        view->resize(820, 560);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
    LibraryRow* rowNamed(LibraryView& view, const std::string& name) {
        for (const auto& item : view.shown())
            if (item.name == name) return view.row(item.id());
        return nullptr;
    }
    static QStringList tabTitles(LibraryView& view) {
        auto* tabs = view.findChild<QWidget*>("library.tabs");
        return tabs ? tabs->property("titles").toStringList() : QStringList();
    }
    fs::path movie(const std::string& name, double seconds = 2) {
        const fs::path file = save / name;
        fs::create_directories(file.parent_path());
        const auto result = testing::runCommand(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=size=320x180:rate=25:duration=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
             "ultrafast", "-pix_fmt", "yuv420p", file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return file;
    }

    testing::TempDir temp;
    fs::path save = temp / "Save";
    fs::path sessions = temp / "Save" / ".sessions";
    std::optional<MainExecutor::Scope> scope;
};

TEST_F(LibraryViewTest, AnEmptyLibraryShowsZeroCountsAndTheEmptyText) {
    fs::create_directories(save);
    auto store = makeStore();
    auto view = makeView(*store);
    EXPECT_EQ(tabTitles(*view), (QStringList{"Kõik 0", "Videod 0", "Kuvatõmmised 0", "Heli 0"}));
    EXPECT_FALSE(view->findChild<QWidget*>("trash.selected")->isVisible());
    EXPECT_TRUE(view->findChild<QLabel*>("library.empty")->isVisible());
    EXPECT_TRUE(view->findChild<QWidget*>("library.reload")->isVisible());
}

// Counts, a take's head, badges, a thumbnail, and a cut movie that is measured and offers its repair.
TEST_F(LibraryViewTest, RowsShowWhatTheStoreKnows) {
    const fs::path good = movie("Good.mp4");
    movie("Demo/Demo \u2014 Ekraan.mp4", 1);
    movie("Demo/Demo \u2014 Kaamera.mp4", 1);
    movie("Demo/Demo \u2014 Teine.mp4", 1);
    fs::copy_file(good, save / "Klipp (taastatud).mp4");
    {  // the first half of a movie whose index sits at its end: it does not open
        const std::string bytes = testing::readText(good);
        std::ofstream(save / "Cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    testing::writeText(save / "Talk.srt", "1\n");
    fs::copy_file(good, save / "Talk.mp4");
    const fs::path session = sessions / "2024-05-01 10.00.00";
    fs::create_directories(session);
    testing::writeText(session / "part-0001.mov", "12345");
    Manifest manifest;
    manifest.save(session);

    auto store = makeStore();
    auto view = makeView(*store);
    ASSERT_TRUE(testing::processUntil([&] {
        auto* cut = rowNamed(*view, "Cut");
        auto* good = rowNamed(*view, "Good");
        return store->pendingJobs() == 0 && cut && good && cut->durationShown() == "ei avane – vajab parandamist" &&
               good->thumb()->hasPicture();
    }));
    EXPECT_EQ(tabTitles(*view), (QStringList{"Kõik 8", "Videod 8", "Kuvatõmmised 0", "Heli 0"}));
    EXPECT_EQ(view->shown().size(), 6u);  // the take folds to its head

    auto* head = rowNamed(*view, "Demo \u2014 Ekraan");
    ASSERT_TRUE(head);
    auto* expander = head->findChild<QToolButton*>("take.expand.Demo");
    ASSERT_TRUE(expander);
    EXPECT_EQ(expander->text(), "3 faili");
    EXPECT_TRUE(expander->isVisibleTo(head));
    expander->click();
    ASSERT_TRUE(testing::processUntil([&] { return view->shown().size() == 8u; }));

    auto* cut = rowNamed(*view, "Cut");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->durationShown(), "ei avane – vajab parandamist");
    EXPECT_TRUE(cut->findChild<QWidget*>("repair.Cut")->isVisibleTo(cut));
    EXPECT_FALSE(cut->findChild<QWidget*>("repair.Cut")->toolTip().isEmpty());
    auto* good_ = rowNamed(*view, "Good");
    ASSERT_TRUE(good_);
    EXPECT_EQ(good_->durationShown(), "00:02");
    EXPECT_TRUE(good_->thumb()->hasPicture());
    EXPECT_FALSE(cut->thumb()->hasPicture());
    EXPECT_EQ(cut->thumb()->symbol(), "film");

    auto* recovered = rowNamed(*view, "Klipp (taastatud)");
    ASSERT_TRUE(recovered);
    bool badge = false;
    for (auto* label : recovered->findChildren<QLabel*>()) badge |= label->text() == "taastatud" && label->isVisibleTo(recovered);
    EXPECT_TRUE(badge);
    auto* talk = rowNamed(*view, "Talk");
    ASSERT_TRUE(talk);
    bool cc = false;
    for (auto* label : talk->findChildren<QLabel*>()) cc |= label->text() == "CC" && label->isVisibleTo(talk);
    EXPECT_TRUE(cc);

    auto* broken = view->row(session.string());
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->durationShown(), "katkenud – vajab parandamist");
    EXPECT_FALSE(broken->findChild<QCheckBox*>("select.Katkenud salvestus 2024-05-01 10.00.00")->isEnabled());
    EXPECT_FALSE(broken->findChild<QWidget*>("more.Katkenud salvestus 2024-05-01 10.00.00")->isVisibleTo(broken));
    EXPECT_EQ(broken->thumb()->symbol(), "bandage");

    // A screenshot of the window shows the dark palette's background.
    const QImage shot = testing::grabbed(view.get());
    EXPECT_TRUE(testing::near(testing::pixel(shot, 5, 5), Palette::darkSet().bg));
}

// A real unfinished recording is repaired from its row and comes back as "… (taastatud)".
// A picture that does not decode and a movie that does not open: each row says so in the interface
// language, as a warning, and the whole note shows beside the row's buttons.
TEST_F(LibraryViewTest, DamagedFilesShowTheirWholeNoteInEveryLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const fs::path good = movie("Good.mp4");
    testing::writeText(save / "Broken.png", "\x89PNG\r\n\x1a\n but nothing after the signature");
    {  // the first half of a movie whose index sits at its end
        const std::string bytes = testing::readText(good);
        std::ofstream(save / "Cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        const char* language;
        std::string picture, movie;
    };
    for (const Case& c : {Case{"et", "vigane pilt – ei avane", "ei avane – vajab parandamist"},
                          Case{"en", "damaged picture – won't open", "won't open – needs repair"},
                          Case{"es", "imagen dañada – no se abre", "no se abre – necesita reparación"}}) {
        SCOPED_TRACE(c.language);
        Localizer::shared().setLanguage(c.language);
        auto store = makeStore();
        auto view = makeView(*store);
        ASSERT_TRUE(testing::processUntil([&] {
            auto* broken = rowNamed(*view, "Broken");
            auto* cut = rowNamed(*view, "Cut");
            return store->pendingJobs() == 0 && broken && cut && broken->durationShown() == qs(c.picture) &&
                   cut->durationShown() == qs(c.movie);
        }));
        // The rows' second lines settle once their buttons are placed: the note then overlaps nothing.
        auto settled = [&](const char* name) {
            auto* row = rowNamed(*view, name);
            auto* note = row->findChild<QLabel*>("row.note");
            const QRect placed(note->mapTo(row, QPoint(0, 0)), note->size());
            for (auto* other : row->findChildren<QWidget*>())
                if (other != note && other->isVisibleTo(row) &&
                    (qobject_cast<QAbstractButton*>(other) || qobject_cast<QLabel*>(other)) &&
                    placed.intersects(QRect(other->mapTo(row, QPoint(0, 0)), other->size())))
                    return false;
            return true;
        };
        EXPECT_TRUE(testing::processUntil([&] { return settled("Broken") && settled("Cut"); }));
        auto* broken = rowNamed(*view, "Broken");
        EXPECT_TRUE(broken->item().pictureDamaged);
        EXPECT_FALSE(broken->thumb()->hasPicture());
        EXPECT_FALSE(LibraryRules::canRedact(broken->item()));  // the editor could not open it
        for (const char* name : {"Broken", "Cut"}) {
            auto* row = rowNamed(*view, name);
            auto* note = row->findChild<QLabel*>("row.note");
            ASSERT_TRUE(note);
            EXPECT_TRUE(note->isVisibleTo(row)) << name;
            EXPECT_GE(note->width(), note->fontMetrics().horizontalAdvance(note->text())) << name;
            const QRect placed(note->mapTo(row, QPoint(0, 0)), note->size());
            EXPECT_LE(placed.right(), row->width()) << name;
            for (auto* other : row->findChildren<QWidget*>()) {
                if (other == note || !other->isVisibleTo(row) || !(qobject_cast<QAbstractButton*>(other) || qobject_cast<QLabel*>(other)))
                    continue;
                const QRect at(other->mapTo(row, QPoint(0, 0)), other->size());
                EXPECT_FALSE(placed.intersects(at)) << name << " under " << other->metaObject()->className();
            }
        }
    }
    Localizer::shared().setLanguage("et");
}

// The whole window in each language, with the kinds of rows a user meets (a movie, a recovered copy with
// its badge, a take folded to its head, one that does not open, an interrupted recording, a picture):
// once the rows have settled, no text in it is cut.
TEST_F(LibraryViewTest, NoTextOfTheWindowIsCutInAnyLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const fs::path good = movie("2026-12-17 23.39.12.mp4");
    movie("Loeng/Loeng \u2014 Ekraan.mp4", 1);
    movie("Loeng/Loeng \u2014 Aken.mp4", 1);
    fs::copy_file(good, save / "Klipp (taastatud).mp4");
    {
        const std::string bytes = testing::readText(good);
        std::ofstream(save / "Cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(Qt::darkCyan);
    ASSERT_TRUE(shot.save(QString::fromStdString((save / "Kuvatõmmis.png").string())));
    const fs::path session = sessions / "2024-05-01 10.00.00";
    fs::create_directories(session);
    testing::writeText(session / "part-0001.mov", "12345");
    Manifest().save(session);
    for (const char* language : {"et", "en", "es"}) {
        SCOPED_TRACE(language);
        Localizer::shared().setLanguage(language);
        auto store = makeStore();
        auto view = makeView(*store);
        ASSERT_TRUE(testing::processUntil([&] {
            auto* cut = rowNamed(*view, "Cut");
            return store->pendingJobs() == 0 && view->shown().size() == 6u && cut &&
                   cut->durationShown() == qs(L("ei avane – vajab parandamist"));
        }));
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        QTest::qWait(50);
        EXPECT_EQ(testing::cutTexts(view.get()), std::vector<std::string>{});
    }
    Localizer::shared().setLanguage("et");
}

TEST_F(LibraryViewTest, AnUnfinishedRecordingIsRepairedFromItsRow) {
    fs::create_directories(save);
    testing::makeSession(sessions, {{{}, 0}}, "recording");
    auto store = makeStore();
    auto view = makeView(*store);
    const std::string label = "Katkenud salvestus 2026-03-14 09.30.05";
    ASSERT_TRUE(testing::processUntil([&] { return rowNamed(*view, label) != nullptr; }));
    auto* repair = rowNamed(*view, label)->findChild<QAbstractButton*>(qs("repair." + label));
    ASSERT_TRUE(repair && repair->isVisible());
    EXPECT_TRUE(repair->toolTip().isEmpty());
    repair->click();
    EXPECT_FALSE(store->repairing().empty());
    ASSERT_TRUE(testing::processUntil([&] { return rowNamed(*view, "2026-03-14 09.30.05 (taastatud)") != nullptr; }, std::chrono::seconds(60)));
    // The length as measured by the recovery (two seconds of parts, cut at whole seconds).
    const QString message = view->findChild<QLabel*>("library.message")->text();
    EXPECT_TRUE(message == "Parandatud: 2026-03-14 09.30.05 (taastatud).mp4 (00:02)" ||
                message == "Parandatud: 2026-03-14 09.30.05 (taastatud).mp4 (00:01)")
        << message.toStdString();
    EXPECT_EQ(rowNamed(*view, label), nullptr);
    auto* recovered = rowNamed(*view, "2026-03-14 09.30.05 (taastatud)");
    ASSERT_TRUE(recovered);
    ASSERT_TRUE(testing::processUntil([&] { return recovered->durationShown().startsWith("00:0"); }));
}

TEST_F(LibraryViewTest, RowsAreBuiltAsTheyScrollIntoView) {
    fs::create_directories(save);
    for (int i = 0; i < 300; ++i) testing::writeText(save / ("Voice " + std::to_string(i) + ".m4a"), "x");
    LibraryStore::Services quiet;
    auto store = makeStore(quiet);
    auto view = makeView(*store);
    ASSERT_TRUE(testing::processUntil([&] { return view->shown().size() == 300u; }));
    EXPECT_GT(view->builtRows(), 0);
    EXPECT_LT(view->builtRows(), 20);
    const std::string last = view->shown().back().id();
    EXPECT_FALSE(view->row(last));
    auto* scroll = view->findChild<QScrollArea*>();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(testing::processUntil([&] { return view->row(last) != nullptr; }));
    EXPECT_LT(view->builtRows(), 40);
}

// The actions button's named actions reach assistive technologies; renaming and trashing go through the
// row and the window's trash button.
TEST_F(LibraryViewTest, NamedActionsRenameAndTrashTheTickedEntries) {
    fs::create_directories(save);
    for (const char* name : {"Talk.m4a", "Song.m4a", "Shot.png"}) testing::writeText(save / name, name);
    LibraryStore::Services quiet;
    auto store = makeStore(quiet);
    auto view = makeView(*store);
    ASSERT_TRUE(testing::processUntil([&] { return view->shown().size() == 3u; }));

    auto* talk = rowNamed(*view, "Talk");
    ASSERT_TRUE(talk);
    auto* more = talk->findChild<MoreButton*>("more.Talk");
    ASSERT_TRUE(more);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(more);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_EQ(accessible->actionInterface()->actionNames(),
              (QStringList{"Ava", "Näita kaustas", "Jaga", "Nimeta ümber", "Viska prügikasti", "Tee subtiitrid",
                           "Lisa suumid", "Udusta", "Põimi subtiitrid videosse"}));
    EXPECT_EQ(accessible->text(QAccessible::Name), "Toimingud: Talk");
    accessible->actionInterface()->doAction("Lisa suumid");  // not for audio: nothing
    EXPECT_FALSE(view->openSheet());
    accessible->actionInterface()->doAction("Nimeta ümber");
    EXPECT_EQ(view->renaming(), (save / "Talk.m4a").string());
    ASSERT_TRUE(testing::processUntil([&] { return talk->findChild<QLineEdit*>("rename.field")->isVisible(); }));
    auto* field = talk->findChild<QLineEdit*>("rename.field");
    EXPECT_EQ(field->text(), "Talk");
    field->setText("  .Meeting  ");  // the leading dot would hide the file
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(view->renaming());
    EXPECT_TRUE(fs::exists(save / "Meeting.m4a"));

    ASSERT_TRUE(testing::processUntil([&] { return rowNamed(*view, "Meeting") && rowNamed(*view, "Song"); }));
    rowNamed(*view, "Meeting")->findChild<QCheckBox*>("select.Meeting")->click();
    rowNamed(*view, "Song")->findChild<QCheckBox*>("select.Song")->click();
    auto* trash = view->findChild<PillButton*>("trash.selected");
    ASSERT_TRUE(trash->isVisible());
    EXPECT_EQ(trash->text(), "Viska valitud prügikasti (2)");
    trash->click();
    EXPECT_TRUE(view->selected().empty());
    ASSERT_TRUE(testing::processUntil([&] { return view->shown().size() == 1u; }));
    EXPECT_EQ(view->findChild<QLabel*>("library.message")->text(),
              "Prügikasti viidi faile: 2 (sealt saab need tagasi tuua).");
    EXPECT_TRUE(fs::exists(temp / "data" / "Trash" / "files" / "Song.m4a"));
}

// A tool that is not built yet answers in a sheet whose button speaks the interface's language, not Qt's.
TEST_F(LibraryViewTest, EveryToolOfTheRowMenuOpensItsEditor) {
    fs::create_directories(save);
    testing::writeText(save / "Clip.mp4", "not really a movie");
    LibraryStore::Services quiet;
    auto store = makeStore(quiet);
    auto view = makeView(*store);
    ASSERT_TRUE(testing::processUntil([&] { return rowNamed(*view, "Clip") != nullptr; }));
    auto* more = rowNamed(*view, "Clip")->findChild<MoreButton*>("more.Clip");
    ASSERT_TRUE(more);
    // The subtitles sheet, not a placeholder.
    QAccessible::queryAccessibleInterface(more)->actionInterface()->doAction("Tee subtiitrid");
    auto* sheet = view->findChild<QDialog*>("sheet.subtitles");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->findChild<QWidget*>("subtitles.title"));
    sheet->reject();
    // The redaction editor opens and says why this file cannot be edited.
    ASSERT_TRUE(testing::processUntil([&] { return view->findChild<QDialog*>("sheet.subtitles") == nullptr; }));
    QAccessible::queryAccessibleInterface(more)->actionInterface()->doAction("Udusta");
    auto* redact = view->findChild<QDialog*>("sheet.redact");
    ASSERT_TRUE(redact);
    ASSERT_TRUE(testing::processUntil([&] {
        auto* why = redact->findChild<QWidget*>("redact.unavailable");
        return why && why->isVisible();
    }, std::chrono::seconds(30)));
    redact->reject();
}

TEST_F(LibraryViewTest, SharingCopiesTheFileAsAUriList) {
    fs::create_directories(save);
    testing::writeText(save / "Talk -x.m4a", "x");
    ShareMenu::copyToClipboard({save / "Talk -x.m4a"});
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls().front().toLocalFile().toStdString(), (save / "Talk -x.m4a").string());
    EXPECT_EQ(ShareMenu::existing({save / "Gone.m4a", save / "Talk -x.m4a"}),
              std::vector<fs::path>{save / "Talk -x.m4a"});
}

// "Näita kaustas" on a desktop without a file manager (no FileManager1 service, no opener): a message says
// so and copies the folder's path on request.
TEST_F(LibraryViewTest, ShowInFolderWithoutAFileManagerSaysSoAndOffersThePath) {
    movie("Talk.mp4", 1);
    auto store = makeStore();
    auto view = makeView(*store);
    ASSERT_TRUE(testing::processUntil([&] { return rowNamed(*view, "Talk") != nullptr; }));
    LibraryRow* row = rowNamed(*view, "Talk");
    PillButton* reveal = nullptr;
    for (auto* pill : row->findChildren<PillButton*>())
        if (pill->text() == "Näita kaustas") reveal = pill;
    ASSERT_TRUE(reveal);
    const fs::path nothing = temp / "no-programs";
    fs::create_directories(nothing);
    testing::ScopedEnvironment env;
    env.set("PATH", nothing.string());
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp / "no-bus").string());
    reveal->click();
    QMessageBox* message = nullptr;
    ASSERT_TRUE(testing::processUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "reveal.failed" && window->isVisible()) message = qobject_cast<QMessageBox*>(window);
        return message != nullptr;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(message->text(), "Kausta ei saanud näidata: failihaldurit ei leitud.");
    EXPECT_EQ(message->informativeText().toStdString(), save.string());
    auto* copy = message->findChild<QPushButton*>("reveal.copyPath");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), "Kopeeri asukoht");
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), save.string());
    EXPECT_TRUE(testing::processUntil([&] { return QApplication::topLevelWidgets().indexOf(message) < 0; }));
}

TEST_F(LibraryViewTest, BackupsAreListedNewestFirstAndRestoredAfterAsking) {
    fs::create_directories(save);
    const auto now = std::chrono::system_clock::now();
    ASSERT_TRUE(LibraryBackup::make("<plist/>", sessions, save, now - std::chrono::hours(2)).info);
    ASSERT_TRUE(LibraryBackup::make("<plist/>", sessions, save, now).info);
    std::vector<fs::path> restored;
    int asked = 0;
    BackupsView::Actions actions;
    actions.saveFolder = [this] { return save; };
    actions.restore = [&](const fs::path& backup) { restored.push_back(backup); };
    actions.confirm = [&](const BackupInfo&) { return ++asked == 2; };  // the first question is declined
    BackupsView view(Palette::darkSet(), actions);
    view.show();
    ASSERT_TRUE(testing::processUntil([&] { return view.backups().size() == 2u; }));
    const fs::path newest = view.backups().front().url;
    EXPECT_EQ(newest.filename().string(), Storage::stamp(now));
    auto* restore = view.findChild<QAbstractButton*>(qs("backup.restore." + newest.filename().string()));
    ASSERT_TRUE(restore);
    restore->click();
    EXPECT_TRUE(restored.empty());
    restore->click();
    EXPECT_EQ(restored, std::vector<fs::path>{newest});
}

// Backups made in the same minute read apart by their seconds, the others by their minute; one manifest
// is named in the singular; without the host's actions the list has no buttons.
TEST_F(LibraryViewTest, BackupDatesReadApartAndCountsInTheirNumber) {
    fs::create_directories(save);
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 17;
    local.tm_hour = 23;
    local.tm_min = 39;
    local.tm_sec = 10;
    local.tm_isdst = -1;
    const auto base = std::chrono::system_clock::from_time_t(std::mktime(&local));
    std::vector<fs::path> made;
    for (const auto at : {base, base + std::chrono::seconds(20), base + std::chrono::minutes(2)}) {
        const auto result = LibraryBackup::make("<plist/>", sessions, save, at);
        ASSERT_TRUE(result.info);
        made.push_back(result.info->url);
    }
    testing::writeText(made[0] / "manifests" / "one.json", "{}");
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    for (const char* language : {"et", "en"}) {
        SCOPED_TRACE(language);
        Localizer::shared().setLanguage(language);
        BackupsView::Actions actions;
        actions.saveFolder = [this] { return save; };
        BackupsView view(Palette::darkSet(), actions);
        view.show();
        ASSERT_TRUE(testing::processUntil([&] { return view.backups().size() == 3u; }));
        std::vector<std::string> dates, details;
        for (auto* row : view.findChildren<QWidget*>(QRegularExpression("^backup\\.\\d"))) {
            dates.push_back(row->findChild<QLabel*>("backup.date")->text().toStdString());
            details.push_back(row->findChildren<QLabel*>().back()->text().toStdString());
        }
        const bool et = std::string(language) == "et";
        EXPECT_EQ(dates, (std::vector<std::string>{et ? "17.12.2026 23:41" : "17 Dec 2026, 23:41",
                                                   et ? "17.12.2026 23:39:30" : "17 Dec 2026, 23:39:30",
                                                   et ? "17.12.2026 23:39:10" : "17 Dec 2026, 23:39:10"}));
        EXPECT_EQ(details.back(), et ? "1 manifest, seaded" : "1 manifest, settings");
        EXPECT_EQ(details.front(), et ? "0 manifesti, seaded" : "0 manifests, settings");
        EXPECT_TRUE(view.findChildren<QAbstractButton*>().isEmpty());
    }
    Localizer::shared().setLanguage("et");
}

}  // namespace
}  // namespace korvanto
