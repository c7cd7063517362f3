// Qt's own controls and dialogs in the application's colours and language, judged by grabbed pixels in
// the dark and the light theme, in Estonian and English: every push button, field and list paints its
// background in the palette's tile colour (never Qt's light default in a dark window), every text stands
// out from its background by at least 4.5:1, and every character shown has a glyph in its font. The file
// dialog speaks the interface language even where Qt has no translation of its own (Estonian).

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/redaction/tests/RedactFixture.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/library/LibraryRow.h"
#include "app/KorvantoUI/library/LibraryServices.h"
#include "app/KorvantoUI/library/LibraryView.h"
#include "app/KorvantoUI/redaction/RedactEditorView.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// The faults found in the windows looked at.
struct Judge {
    std::vector<std::string> faults;

    void look(QWidget* window, const Palette& p, const std::string& where) {
        const QImage image = testing::grabbed(window);
        const qreal ratio = image.devicePixelRatio();
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window) || w->width() < 6 || w->height() < 6) continue;
            const QRect r(w->mapTo(window, QPoint(0, 0)) * ratio, w->size() * ratio);
            const std::string name = where + " " + w->metaObject()->className() + " '" +
                                     w->objectName().toStdString() + "'";
            const QString kind = w->metaObject()->className();
            // A flat push button paints no ground of its own: it shows what it stands on.
            const auto* push = qobject_cast<QPushButton*>(w);
            const bool standard =
                (kind == "QPushButton" && !(push && push->isFlat())) || kind == "QLineEdit" || kind == "QComboBox";
            if (standard) {
                // Buttons in the tile colour (a disabled one on the window's), fields in the tile colour in
                // the dark set and white in the light one.
                const bool field = kind == "QLineEdit";
                const QColor expected = field ? (p.dark ? p.tile : p.onTile) : (w->isEnabled() ? p.tile : p.bg);
                const QColor back = testing::median(image, r.adjusted(3, 3, -3, -3));
                if (!testing::near(back, expected, 6))
                    faults.push_back(name + ": background " + back.name().toStdString() + ", not the palette's " +
                                     expected.name().toStdString());
            }
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w); label && label->pixmap().isNull()) text = label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
            if (auto* field = qobject_cast<QLineEdit*>(w)) text = field->text().isEmpty() ? field->placeholderText() : field->text();
            text.remove('&');
            if (text.trimmed().isEmpty() || text.contains('<')) continue;
            const QFontMetrics metrics(w->font());
            for (const uint c : text.toUcs4())
                if (!QChar::isSpace(c) && !metrics.inFontUcs4(c))
                    faults.push_back(name + ": no glyph for U+" + QString::number(c, 16).toStdString());
            // The text's colour is the pixel that stands out most from the background; a check box is judged
            // by its words, not by its box's frame.
            QRect judged = r;
            if (auto* box = qobject_cast<QCheckBox*>(w)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                const QRect words = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
                judged = QRect((w->mapTo(window, words.topLeft())) * ratio, words.size() * ratio);
            }
            const double best = testing::textContrast(image, judged);
            if (best < 4.5)
                faults.push_back(name + " \"" + text.left(40).toStdString() + "\": contrast " + std::to_string(best));
        }
    }
};

class LookTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::unique_ptr<MainExecutor::Scope> scope;
    MemoryDefaultsStore store;
    std::unique_ptr<AppSettings> settings;
    Shell shell;
    std::shared_ptr<RecorderModel> model;
    Judge judge;

    void SetUp() override {
        REQUIRE_DISPLAY();
        scope = std::make_unique<MainExecutor::Scope>(QtExecutor::make());
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        Dialogs::followInterfaceLanguage();
        QApplication::setStyle(Dialogs::makeStyle());
        settings = std::make_unique<AppSettings>(store);
        settings->saveFolder.set(dir.path() / "save");
        std::filesystem::create_directories(dir.path() / "save" / "a folder");
        model = RecorderModel::make(std::make_shared<testing::QuietEnvironment>(),
                                    Storage(dir.path() / "save", dir.path() / "sessions"), settings.get(), false);
    }
    void TearDown() override {
        Localizer::shared().setLanguage("et");
        QApplication::setPalette(QPalette());
    }
    // Runs `open` (which shows a modal dialog and waits for it), looks at the dialog once it is on screen
    // with `look`, and closes it.
    static void whileModal(const std::function<void()>& open, const std::function<void(QWidget*)>& look) {
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* shown = QApplication::activeModalWidget();
            if (!shown || !shown->isVisible() || !shown->windowHandle() || !shown->windowHandle()->isExposed()) return;
            poll.stop();
            look(shown);
            if (auto* dialog = qobject_cast<QDialog*>(shown)) dialog->done(QDialog::Rejected);
        });
        poll.start();
        open();
    }
};

TEST_F(LookTest, QtControlsAndDialogsWearThePaletteAndTheLanguage) {
    for (const Palette* p : {&Palette::darkSet(), &Palette::lightSet()}) {
        for (const char* language : {"et", "en"}) {
            const std::string where = std::string(p->dark ? "dark " : "light ") + language;
            Localizer::shared().setLanguage(language);
            QTest::qWait(0);  // the language's Qt texts a turn later
            Dialogs::applyToApplication(*p);
            for (SettingsTab tab : allSettingsTabs) {
                QWidget window;
                auto* layout = new QVBoxLayout(&window);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(new SettingsView(*p, SettingsDeps{*settings, shell, model}, tab, &window));
                QPalette colours = window.palette();
                colours.setColor(QPalette::Window, p->bg);
                window.setPalette(colours);
                window.setAutoFillBackground(true);
                window.resize(700, 2400);  // every row in sight
                window.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
                QTest::qWait(50);
                judge.look(&window, *p, where + " " + std::string(rawValue(tab)));
            }
            const SettingsDialogs dialogs = SettingsDialogs::desktop();
            whileModal([&] { dialogs.confirm(nullptr, "Taastan varukoopiast 2026-12-17 23:39?", "Seaded asenduvad.",
                                             qL("Taasta"), qL("Tühista")); },
                       [&](QWidget* box) { judge.look(box, *p, where + " question"); });
            whileModal([&] { dialogs.alert(nullptr, qLf("See kaust ei ole %@ varukoopia.", "Lumbrevix")); },
                       [&](QWidget* box) { judge.look(box, *p, where + " alert"); });
            QStringList shown;
            whileModal([&] { Dialogs::chooseFile(nullptr, qL("Vali fail…"), QString::fromStdString((dir.path() / "save").string())); },
                       [&](QWidget* dialog) {
                           QTest::qWait(300);  // the folder is listed
                           judge.look(dialog, *p, where + " file dialog");
                           for (auto* label : dialog->findChildren<QLabel*>())
                               if (label->isVisible()) shown << label->text();
                           for (auto* button : dialog->findChildren<QPushButton*>())
                               if (button->isVisible()) shown << button->text();
                           for (auto* header : dialog->findChildren<QHeaderView*>())
                               for (int i = 0; i < header->count(); ++i)
                                   if (!header->isSectionHidden(i))
                                       shown << header->model()->headerData(i, Qt::Horizontal).toString();
                       });
            if (std::string(language) == "et") {
                for (const char* english : {"Look in:", "File name:", "Files of type:", "Open", "Cancel", "Name", "Size",
                                            "Type", "Date Modified"})
                    for (const QString& text : shown) EXPECT_NE(QString(text).remove('&'), QString(english)) << where;
            } else {
                EXPECT_TRUE(shown.contains("Name")) << shown.join('|').toStdString();
            }
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& t) { return t.contains(qL("Kaust:")); }))
                << where << ": " << shown.join('|').toStdString();
        }
    }
    for (const auto& fault : judge.faults) ADD_FAILURE() << fault;
}

// The sheets a recording's "…" menu opens, as the program shows them in each theme: the redaction
// editor's "Ilma helita" and the subtitles sheet's "Tee ka tekstifail (.txt)" among them, each text at
// least 4.5:1 against the sheet's ground.
TEST_F(LookTest, TheEditorSheetsTextsReadInBothThemes) {
    const auto save = dir.path() / "save";
    ASSERT_TRUE(testing::makeRedactVideo(save / "Talk.mp4", 1, "320x240", 30));
    Localizer::shared().setLanguage("et");
    for (const Palette* p : {&Palette::darkSet(), &Palette::lightSet()}) {
        const std::string where = p->dark ? "dark" : "light";
        Dialogs::applyToApplication(*p);
        LibraryStore store(save, dir.path() / "sessions", [&] { return Storage(save, dir.path() / "sessions"); },
                           LibraryServices::forDesktop());
        LibraryView library(store, *p);
        library.resize(820, 560);
        library.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&library));
        ASSERT_TRUE(testing::processUntil([&] { return library.shown().size() == 1u; }));
        for (const auto& [action, sheetName, text] :
             {std::tuple{"Udusta", "sheet.redact", "redact.dropAudio"},
              std::tuple{"Tee subtiitrid", "sheet.subtitles", "subtitles.txt"}}) {
            auto* more = library.row(library.shown()[0].id())->findChild<QWidget*>("more.Talk");
            ASSERT_TRUE(more);
            QAccessible::queryAccessibleInterface(more)->actionInterface()->doAction(qL(action));
            QWidget* sheet = nullptr;
            ASSERT_TRUE(testing::processUntil([&] {
                sheet = library.findChild<QWidget*>(sheetName);
                auto* box = sheet ? sheet->findChild<QCheckBox*>(text) : nullptr;
                return box && box->isVisibleTo(sheet) && sheet->windowHandle() && sheet->windowHandle()->isExposed();
            }, std::chrono::seconds(30))) << action;
            // The redaction editor with a region, so that its export button is on.
            if (auto* editor = qobject_cast<RedactEditorView*>(sheet)) {
                ASSERT_TRUE(testing::processUntil([&] { return editor->model().phase().kind == RedactEditorModel::Phase::Kind::ready; }, std::chrono::seconds(30)));
                editor->model().addCentred();
            }
            QTest::qWait(100);
            judge.look(sheet, *p, where + " " + sheetName);
            sheet->close();
            QApplication::processEvents();
        }
    }
    for (const auto& fault : judge.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace korvanto
