// A take of two files made and recorded through the panel on the live display and sound server: the add
// row, the card's area tile, its microphone box (the test server's only source, the null sink's monitor),
// the footer's record and stop buttons, the recording rows. ffprobe judges both delivered files.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/takes/TakeFile.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/PanelViews.h"
#include "app/KorvantoUI/panel/TakeCards.h"
#include "app/KorvantoUI/shell/RecorderPanelModel.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto::takedesktop_test {
namespace {

namespace fs = std::filesystem;

struct Stream {
    std::string type;
    int width = 0, height = 0;
};
std::vector<Stream> streamsOf(const nlohmann::json& probe) {
    std::vector<Stream> out;
    for (const auto& s : probe["streams"])
        out.push_back({s["codec_type"].get<std::string>(), s.value("width", 0), s.value("height", 0)});
    return out;
}
double durationOf(const nlohmann::json& probe) { return std::stod(probe["format"]["duration"].get<std::string>()); }

TEST(TakePanelDesktop, ADisplayAndAreaTakeMadeInThePanelRecordsTwoFilesOfOneLength) {
    if (!testing::uiApp() || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "run under scripts/with-test-services.sh";
    MainExecutor::Scope scope(QtExecutor::make());
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    settings.countdown.set(0);
    settings.mode.set(RecordMode::display);
    settings.saveFolder.set(dir.path() / "save");
    fs::create_directories(dir.path() / "save");
    auto model = RecorderModel::make(std::make_shared<LiveEnvironment>(), Storage(dir.path() / "save", dir.path() / "sessions"),
                                     &settings, true);
    model->trackLengthsOverride = nullptr;
    model->refreshDisplays();
    model->refreshDevices();
    ASSERT_FALSE(model->displays().empty());
    const auto monitor = std::find_if(model->microphones().begin(), model->microphones().end(),
                                      [](const MicCandidate& m) { return m.uid == "lumbrevix_test_out.monitor"; });
    ASSERT_NE(monitor, model->microphones().end()) << "the test sink's monitor is a source";
    model->micChoice.set(MicChoice::device(monitor->uid));
    model->micAuthorized.set(true);
    model->systemAudio.set(true);
    model->fileOneMic.set(false);

    Shell shell;
    const SavedArea chosen{model->displays().front().id, {200, 150, 640, 360}};
    shell.selectTakeArea = [&](std::optional<SavedArea>, std::function<void(SavedArea)> done) { done(chosen); };
    RecorderPanelModel panelModel(model);
    PanelView panel(Palette::darkSet(), panelModel, settings, shell, FileReveal{});
    panel.setFixedWidth(460);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto settle = [] {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    };
    auto click = [&](const QString& name) {
        QAbstractButton* button = nullptr;
        for (auto* b : panel.findChildren<QAbstractButton*>(name))
            if (b->isVisibleTo(&panel)) button = b;
        ASSERT_TRUE(button) << name.toStdString();
        const int x = qobject_cast<QCheckBox*>(button) ? 8 : button->width() / 2;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(x, button->height() / 2));
        settle();
    };
    settle();

    click("take.add");
    ASSERT_EQ(model->takeSources().size(), 2u);
    const QString id = TakeCardsView::shortID(model->takeSources()[1].id);
    click("take.pick.area." + id);
    click("take.mic." + id);
    ASSERT_EQ(model->takeSources()[1].kind, TakeSourceKind::area(chosen));
    ASSERT_EQ(model->takeSources()[1].mic, std::optional<bool>(true));
    auto* record = panel.findChild<QAbstractButton*>("record");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text().toStdString(), "●  Salvesta 2 faili");

    click("record");
    ASSERT_TRUE(testing::processUntil([&] { return model->phase().kind == Phase::Kind::recording; }, std::chrono::seconds(30)))
        << model->errorMessage().value_or("") << " " << model->startWaitText().value_or("");
    EXPECT_TRUE(model->takeWarnings().empty()) << model->takeWarnings().front();
    ASSERT_TRUE(testing::processUntil([&] { return model->elapsed() >= 3.0; }, std::chrono::seconds(30)));
    settle();
    for (const char* row : {"take.rec.1", "take.rec.2"}) {
        auto* widget = panel.findChild<QWidget*>(row);
        ASSERT_TRUE(widget && widget->isVisible()) << row;
        EXPECT_TRUE(widget->accessibleName().endsWith(", salvestab")) << widget->accessibleName().toStdString();
    }
    EXPECT_EQ(panel.findChild<QWidget*>("take.rec.2")->accessibleName().toStdString(), "2 · Ala, salvestab");

    click("stop");
    ASSERT_TRUE(testing::processUntil([&] { return model->phase().kind == Phase::Kind::done; }, std::chrono::seconds(60)))
        << model->errorMessage().value_or("");
    const Delivered delivered = *model->phase().delivered;
    ASSERT_TRUE(delivered.takeFolder);
    ASSERT_EQ(delivered.takeFiles.size(), 1u);
    EXPECT_EQ(delivered.url.parent_path(), *delivered.takeFolder);
    EXPECT_NE(delivered.url.filename().string().find(" \u2014 1 Ekraan.mp4"), std::string::npos) << delivered.url;
    EXPECT_NE(delivered.takeFiles[0].filename().string().find(" \u2014 2 Ala.mp4"), std::string::npos)
        << delivered.takeFiles[0];
    // The done view names both files, each with the sound it recorded: file 1 the computer's sound without
    // the microphone, file 2 the microphone and not the computer's sound.
    settle();
    auto shownText = [&](const char* name) {
        for (auto* label : panel.findChildren<QLabel*>(name))
            if (label->isVisibleTo(&panel)) return label->text().toStdString();
        return std::string("<none>");
    };
    EXPECT_EQ(shownText("done.sound"), "Arvuti heli: kõik rakendused");
    EXPECT_EQ(shownText("done.takeSound"), "Arvuti heli: väljas + mikrofon");
    EXPECT_EQ(delivered.takeSounds, (std::vector<std::string>{shownText("done.sound"), shownText("done.takeSound")}));

    const auto screen = testing::probeMedia(delivered.url);
    const auto area = testing::probeMedia(delivered.takeFiles[0]);
    ASSERT_TRUE(screen && area);
    const auto screenStreams = streamsOf(*screen), areaStreams = streamsOf(*area);
    ASSERT_GE(screenStreams.size(), 2u);
    ASSERT_GE(areaStreams.size(), 2u);
    EXPECT_EQ(screenStreams[0].type, "video");
    EXPECT_EQ(screenStreams[0].width, 1920);
    EXPECT_EQ(screenStreams[1].type, "audio") << "the computer's sound";
    EXPECT_EQ(areaStreams[0].type, "video");
    EXPECT_EQ(areaStreams[0].width, 640);
    EXPECT_EQ(areaStreams[0].height, 360);
    EXPECT_EQ(areaStreams[1].type, "audio") << "the microphone of file 2";
    const double a = durationOf(*screen), b = durationOf(*area);
    std::printf("take durations: display %.3f s, area %.3f s\n", a, b);
    EXPECT_GT(a, 2.5);
    EXPECT_NEAR(a, b, 0.15);
    // One take id in both sessions.
    std::set<std::string> ids;
    for (const auto& session : fs::directory_iterator(model->storage().sessionsRoot))
        if (const auto record = TakeFile::load(session.path())) ids.insert(record->takeID);
    EXPECT_EQ(ids.size(), 1u);
}

}  // namespace
}  // namespace korvanto::takedesktop_test
