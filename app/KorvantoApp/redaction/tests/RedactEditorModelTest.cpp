// The redaction editor's model on real files: loading videos, pictures and zoomed copies, the region
// operations in the order the window calls them, the saves behind them, and the redacted export of
// videos and pictures judged by ffprobe and by the pixels ffmpeg reads back.
#include "app/KorvantoApp/redaction/RedactEditorModel.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/KorvantoApp/redaction/RedactEdits.h"
#include "app/KorvantoApp/redaction/RedactPreview.h"
#include "app/KorvantoApp/redaction/tests/RedactFixture.h"
#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "app/KorvantoApp/zoom/ZoomEdits.h"
#include "app/KorvantoApp/zoom/tests/ZoomFixture.h"
#include "core/activity/RecordingLink.h"
#include "core/session/JsonText.h"
#include "core/zoom/RedactZoom.h"
#include "platform/exec/Executor.h"
#include "platform/media/FrameReader.h"
#include "platform/media/Picture.h"
#include "platform/system/ExtendedAttributes.h"
#include "platform/system/Files.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TerminalRecording.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using Phase = RedactEditorModel::Phase;
using Export = RedactEditorModel::Export;

const std::string kRedactNoBus = "unix:path=/nonexistent/lumbrevix-no-bus";
const std::string kRedactId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class RedactEditorModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new testing::TempDir();
        ok_ = testing::makeRedactVideo(*shared_ / "clip.mp4", 10, "160x120", 30) &&
              testing::makeRedactVideo(*shared_ / "short.mp4", 2, "320x240", 30) &&
              testing::makeRedactPicture(*shared_ / "pic.png");
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(ok_);
        env_.set("DBUS_SESSION_BUS_ADDRESS", kRedactNoBus);
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", kRedactNoBus);
        save_ = dir_ / "save";
        store_ = dir_ / "store";
        fs::create_directories(save_);
    }

    fs::path copy(const std::string& from, const std::string& to) {
        fs::copy_file(*shared_ / from, save_ / to, fs::copy_options::overwrite_existing);
        return save_ / to;
    }

    std::unique_ptr<RedactEditorModel> loaded(const fs::path& file, RedactEditorModel::FreeBytes free = {},
                                              RedactEditorModel::Exporter exporter = {},
                                              std::optional<fs::path> sessions = std::nullopt) {
        auto model = std::make_unique<RedactEditorModel>(file, sessions, store_, std::move(free), std::move(exporter));
        model->load();
        EXPECT_TRUE(main_->runUntil([&] { return model->phase().kind != Phase::Kind::loading; }));
        return model;
    }

    bool waitExport(RedactEditorModel& model) {
        return main_->runUntil([&] { return !model.isExporting(); }, std::chrono::milliseconds(60000));
    }

    static inline testing::TempDir* shared_ = nullptr;
    static inline bool ok_ = false;
    std::shared_ptr<ManualExecutor> main_ = ManualExecutor::make();
    MainExecutor::Scope scope_{main_};
    testing::ScopedEnvironment env_;
    testing::TempDir dir_;
    fs::path save_, store_;
};

// ---- Loading ----

TEST_F(RedactEditorModelTest, LoadsVideosAndPicturesAndRefusesWhatItCannotRead) {
    auto video = loaded(copy("clip.mp4", "Talk.mp4"));
    ASSERT_EQ(video->phase(), Phase::ready());
    EXPECT_FALSE(video->isPicture());
    EXPECT_NEAR(video->duration(), 10, 0.05);
    EXPECT_DOUBLE_EQ(video->frameStep(), 1.0 / 30);
    EXPECT_EQ(video->pixelSize(), (Size{160, 120}));
    EXPECT_TRUE(video->hasAudio());
    EXPECT_TRUE(video->regions().empty());
    EXPECT_FALSE(video->selected());
    EXPECT_TRUE(video->notes().empty());
    ASSERT_TRUE(video->plan());
    EXPECT_EQ(video->plan()->outWidth, 160);  // the source's own size, not the zoom export's limit
    EXPECT_EQ(video->plan()->outHeight, 120);
    EXPECT_FALSE(fs::exists(RedactEdits::file(video->item(), store_)));  // nothing saved by loading

    // A rate below 2 frames a second steps a whole second.
    EXPECT_DOUBLE_EQ(RedactEditorModel::frameStepFor(1), 1.0);
    EXPECT_DOUBLE_EQ(RedactEditorModel::frameStepFor(0), 1.0);
    EXPECT_DOUBLE_EQ(RedactEditorModel::frameStepFor(2), 0.5);

    const struct {
        const char* name;
        bool picture;
        bool ready;
    } files[] = {{"shot.png", true, true}, {"shot.PNG", true, true}, {"shot.heic", true, false},
                 {"broken.png", true, false}, {"notes.xyz", false, false}, {"text.mp4", false, false}};
    fs::copy_file(*shared_ / "pic.png", save_ / "shot.png");
    fs::copy_file(*shared_ / "pic.png", save_ / "shot.PNG");
    testing::writeText(save_ / "shot.heic", "not a picture at all");
    const auto png = readFile(*shared_ / "pic.png");
    testing::writeText(save_ / "broken.png", png->substr(0, png->size() / 2));  // truncated
    testing::writeText(save_ / "notes.xyz", "hello");
    testing::writeText(save_ / "text.mp4", "hello");
    for (const auto& f : files) {
        auto model = loaded(save_ / f.name);
        EXPECT_EQ(model->isPicture(), f.picture) << f.name;
        EXPECT_EQ(model->phase().kind == Phase::Kind::ready, f.ready) << f.name;
        if (!f.ready) {
            EXPECT_EQ(model->phase(), Phase::unavailable(LT("Seda faili ei õnnestunud avada."))) << f.name;
        }
        if (f.ready) {
            EXPECT_EQ(model->pixelSize(), (Size{320, 240})) << f.name;
            EXPECT_EQ(model->duration(), 0);
            EXPECT_FALSE(model->plan());
            EXPECT_DOUBLE_EQ(model->frameStep(), 1.0 / 30);
        }
    }
}

TEST_F(RedactEditorModelTest, FollowsTheRecordedFrameRateAndRestoresSavedEdits) {
    const fs::path sessions = dir_ / "sessions";
    const auto rec = testing::makeZoomRecording(save_, sessions, "Rec.mp4", 4, 24);
    ASSERT_TRUE(rec);
    {
        auto model = loaded(rec->file, {}, {}, sessions);
        ASSERT_EQ(model->phase(), Phase::ready());
        EXPECT_EQ(model->plan()->fps, 24);
        EXPECT_DOUBLE_EQ(model->frameStep(), 1.0 / 24);
    }
    // Three saved regions (one running past the end), the sound dropped, an older record without "space".
    const fs::path storeFile = RedactEdits::file(rec->file, store_);
    fs::create_directories(store_);
    testing::writeText(storeFile, R"({"v":1,"dropAudio":true,"regions":[)"
                                  R"({"id":"A","rect":[[0.1,0.1],[0.2,0.2]],"start":0,"end":1,"style":"blur"},)"
                                  R"({"id":"B","rect":[[0.1,0.1],[0.2,0.2]],"start":3.99,"end":50,"style":"box"},)"
                                  R"({"id":"C","rect":[[0.5,0.5],[0.2,0.2]],"start":1,"end":2,"style":"pixelate"}]})");
    auto model = loaded(rec->file, {}, {}, sessions);
    ASSERT_EQ(model->regions().size(), 3u);
    EXPECT_EQ(model->selected(), std::optional<std::string>("C"));
    EXPECT_TRUE(model->dropAudio());
    const double d = model->duration(), s = model->frameStep();
    EXPECT_DOUBLE_EQ(model->regions()[1].start, d - s);  // kept one frame before the end
    EXPECT_DOUBLE_EQ(model->regions()[1].end, d);
    EXPECT_TRUE(model->notes().empty());  // not a zoomed copy: the old record is used as it is
    // The stored true was written back once while loading, now with "space".
    EXPECT_NE(readFile(storeFile)->find("\"space\":\"source\""), std::string::npos);
}

// Both editors' stores, damaged or from a newer version, opened the way the library opens the editors: the
// editor says what it found and where the file is, a damaged file is kept aside byte for byte (never over an
// earlier one) and the editor saves afresh, a newer version's file is never written over.
TEST_F(RedactEditorModelTest, DamagedOrNewerSavedEditsAreKeptAndNamed) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const fs::path sessions = dir_ / "sessions";
    const auto rec = testing::makeZoomRecording(save_, sessions, "Rec.mp4", 12);
    ASSERT_TRUE(rec);
    fs::create_directories(store_);
    const fs::path zoomStore = rec->session / ZoomEdits::fileName;
    const fs::path redactStore = RedactEdits::file(rec->file, store_);
    struct Case {
        const char* name;
        bool zoom;
        std::string bytes;
        std::string keptAs;  // "" for a newer version's file, which stays where it is
        const char* language;
        const char* notePrefix;  // of the note in that language
    };
    const std::vector<Case> cases = {
        {"zoom garbage", true, std::string("\x00\xff garbage {", 12), ".unreadable", "et", "Salvestatud suume ei saanud lugeda."},
        {"zoom garbage again", true, "{\"v\":1,\"density\":", ".unreadable-2", "en", "The saved zooms could not be read."},
        {"zoom newer", true, R"({"v":7,"density":"few","blocks":[],"later":{"x":1}})", "", "es",
         "Los zooms se guardaron con una versión más reciente de Lumbrevix"},
        {"redaction garbage", false, "<html>", ".unreadable", "en", "The saved areas to redact could not be read."},
        {"redaction regions not a list", false, R"({"v":1,"regions":"not a list","dropAudio":false})", ".unreadable-2",
         "et", "Salvestatud udustusalasid ei saanud lugeda."},
        {"redaction newer", false, R"({"v":2,"regions":[],"dropAudio":true,"space":"frame"})", "", "en",
         "The areas to redact were saved by a newer version of Lumbrevix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Localizer::shared().setLanguage(c.language);
        const fs::path store = c.zoom ? zoomStore : redactStore;
        testing::writeText(store, c.bytes);
        std::vector<LText> notes;
        std::unique_ptr<ZoomEditorModel> zoom;
        std::unique_ptr<RedactEditorModel> redact;
        if (c.zoom) {
            zoom = std::make_unique<ZoomEditorModel>(rec->file, sessions);
            zoom->load();
            ASSERT_TRUE(main_->runUntil([&] { return zoom->phase().kind != Phase::Kind::loading; }));
            ASSERT_EQ(zoom->phase(), Phase::ready());
            EXPECT_EQ(zoom->blocks().size(), 2u);  // the automatic plan
            notes = zoom->notes();
        } else {
            redact = loaded(rec->file, {}, {}, sessions);
            ASSERT_EQ(redact->phase(), Phase::ready());
            EXPECT_TRUE(redact->regions().empty());
            notes = redact->notes();
        }
        const fs::path kept = c.keptAs.empty() ? store : fs::path(store.string() + c.keptAs);
        const auto note = std::find_if(notes.begin(), notes.end(), [&](const LText& n) {
            return n.text().starts_with(c.notePrefix) && n.text().find(kept.string()) != std::string::npos;
        });
        ASSERT_NE(note, notes.end()) << (notes.empty() ? std::string("no note") : notes.back().text());
        EXPECT_EQ(testing::readText(kept), c.bytes);

        // An edit: saved afresh beside the kept file, or not saved over a newer version's.
        if (zoom) zoom->removeAll();
        if (redact) redact->addCentred();
        EXPECT_EQ(testing::readText(kept), c.bytes);
        if (c.keptAs.empty()) continue;
        if (c.zoom) {
            ASSERT_TRUE(ZoomEdits::load(rec->session));
            EXPECT_TRUE(ZoomEdits::load(rec->session)->blocks.empty());
        } else {
            ASSERT_TRUE(RedactEdits::load(rec->file, store_));
            EXPECT_EQ(RedactEdits::load(rec->file, store_)->regions.size(), 1u);
            EXPECT_FALSE(redact->saveFailed());
        }
    }
    Localizer::shared().setLanguage("et");
    // The earlier kept files are untouched by the later ones.
    EXPECT_EQ(testing::readText(zoomStore.string() + ".unreadable"), std::string("\x00\xff garbage {", 12));
    EXPECT_EQ(testing::readText(redactStore.string() + ".unreadable"), "<html>");
}

TEST_F(RedactEditorModelTest, AZoomedCopyIsEditedOnItsOriginal) {
    const fs::path original = copy("short.mp4", "Talk.mp4");
    const fs::path zoomed = copy("short.mp4", "Talk (suumiga).mp4");
    if (!RecordingLink::writeID(kRedactId, original)) GTEST_SKIP() << "no extended attributes here";
    ASSERT_TRUE(RecordingLink::writeID(kRedactId, zoomed));
    ASSERT_EQ(setExtendedAttribute(zoomed, ZoomExporter::zoomedXattr, "1"), 0);
    const std::string zoomedNote = "Suumitud video: märgi alad originaalpildile. Eksportimisel tehakse samad suumid "
                                   "uuesti ja peidetud koht liigub suumiga kaasa.";
    const ZoomBlock block = ZoomBlock::make("Z1", 0.5, 1.5, Point{0.5, 0.5}, 2.0, true, ZoomBlock::Source::manual, false);

    // No record, no sessions root: no zoom plan.
    auto none = loaded(zoomed);
    EXPECT_EQ(none->phase(), Phase::unavailable(LT("Selle suumitud video suumiplaani ei leitud. Udusta originaal ja lisa "
                                                   "suumid siis uuesti: nii liigub peidetud koht suumiga kaasa.")));
    EXPECT_EQ(none->source(), zoomed);

    // No record, but the session's zoom edits: the fallback note comes second.
    const fs::path sessions = dir_ / "sessions";
    const fs::path session = sessions / "s1";
    fs::create_directories(session);
    ASSERT_TRUE(RecordingLink::registerDelivered(original, session, kRedactId, 2));
    ASSERT_TRUE(ZoomEdits(ZoomPlanner::Density::few, {block}).save(session));
    auto fallback = loaded(zoomed, {}, {}, sessions);
    ASSERT_EQ(fallback->phase(), Phase::ready());
    EXPECT_EQ(fallback->source(), original);
    ASSERT_EQ(fallback->notes().size(), 2u);
    EXPECT_EQ(fallback->notes()[0].key(), zoomedNote);
    EXPECT_EQ(fallback->notes()[1].key().rfind("Selle koopia täpset suumiplaani ei leitud", 0), 0u);

    // A record naming a moved-away original: the folder's original, the record's blocks, its regions
    // taken over with their note.
    const auto burnt = RedactRegion::make("OLD", Rect{0.1, 0.1, 0.3, 0.3}, 0, 2, RedactStyle::box);
    ASSERT_TRUE(ZoomRecord::make({block}, 320, 240, (dir_ / "gone.mp4").string(), {burnt}).write(zoomed));
    auto taken = loaded(zoomed);
    ASSERT_EQ(taken->phase(), Phase::ready());
    EXPECT_EQ(taken->source(), original);
    ASSERT_TRUE(taken->zoomBlocks());
    EXPECT_EQ(taken->zoomBlocks()->size(), 1u);
    ASSERT_EQ(taken->regions().size(), 1u);
    EXPECT_EQ(taken->regions()[0].id, "OLD");
    ASSERT_EQ(taken->notes().size(), 2u);
    EXPECT_EQ(taken->notes()[0].key(), zoomedNote);
    EXPECT_EQ(taken->notes()[1].key().rfind("Selles koopias juba peidetud alad", 0), 0u);
    EXPECT_EQ(taken->plan()->outWidth, 320);

    // Saved regions without "space" are moved to the original once, with their note, and saved.
    fs::create_directories(store_);
    testing::writeText(RedactEdits::file(zoomed, store_),
                       R"({"v":1,"dropAudio":false,"regions":[{"id":"M","rect":[[0.4,0.4],[0.2,0.2]],"start":0.6,"end":1.4,"style":"blur"}]})");
    auto moved = loaded(zoomed);
    ASSERT_EQ(moved->regions().size(), 1u);
    EXPECT_EQ(moved->regions()[0].id, "M");
    EXPECT_NE(moved->regions()[0].rect, (Rect{0.4, 0.4, 0.2, 0.2}));  // mapped through the zoom
    ASSERT_EQ(moved->notes().size(), 2u);
    EXPECT_EQ(moved->notes()[1].key().rfind("Varem suumitud pildile", 0), 0u);
    auto again = loaded(zoomed);
    EXPECT_EQ(again->regions(), moved->regions());
    EXPECT_EQ(again->notes().size(), 1u);

    // A record naming a file with another recording ID is refused; none in the folder either.
    fs::remove(original);
    auto lost = loaded(zoomed);
    EXPECT_EQ(lost->phase().kind, Phase::Kind::unavailable);
    EXPECT_EQ(lost->phase().reason->key().rfind("See video on suumitud ja selle originaali ei leitud", 0), 0u);
}

TEST_F(RedactEditorModelTest, AnOddOriginalOfAZoomedCopyGivesAnEvenPlan) {
    const fs::path original = save_ / "Odd.mkv";
    ASSERT_TRUE(testing::makeRedactVideo(original, 1, "1919x1081", 30, false, {"-vf", "scale=1919:1081", "-c:v", "ffv1", "-pix_fmt", "yuv444p"}));
    const fs::path zoomed = copy("short.mp4", "Odd (suumiga).mkv");
    if (!RecordingLink::writeID(kRedactId, original)) GTEST_SKIP() << "no extended attributes here";
    ASSERT_TRUE(RecordingLink::writeID(kRedactId, zoomed));
    ASSERT_EQ(setExtendedAttribute(zoomed, ZoomExporter::zoomedXattr, "1"), 0);
    ASSERT_TRUE(ZoomRecord::make({}, 1919, 1081, original.string(), {}).write(zoomed));
    auto model = loaded(zoomed);
    ASSERT_EQ(model->phase(), Phase::ready());
    EXPECT_EQ(model->plan()->outWidth, 1918);
    EXPECT_EQ(model->plan()->outHeight, 1080);
    EXPECT_EQ(model->pixelSize(), (Size{1919, 1081}));
}

// ---- Editing ----

TEST_F(RedactEditorModelTest, EditingFollowsTheFrameGridAndUndoes) {
    auto m = loaded(copy("clip.mp4", "Edit.mp4"));
    ASSERT_EQ(m->phase(), Phase::ready());
    const double d = m->duration();
    const fs::path storeFile = RedactEdits::file(m->item(), store_);

    // Too small: nothing, no undo step.
    EXPECT_FALSE(m->add(Rect{0.1, 0.1, 0.009, 0.5}, std::nullopt, 0, std::nullopt));
    EXPECT_FALSE(m->canUndo());
    EXPECT_TRUE(m->regions().empty());

    m->addCentred();
    ASSERT_EQ(m->regions().size(), 1u);
    const RedactRegion centred = m->regions()[0];
    EXPECT_EQ(centred.rect, (Rect{0.375, 0.45, 0.25, 0.1}));
    EXPECT_EQ(centred.start, 0);
    EXPECT_DOUBLE_EQ(centred.end, d);
    EXPECT_EQ(centred.style, RedactStyle::blur);
    EXPECT_EQ(m->selected(), centred.id);
    EXPECT_EQ(centred.id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(centred.id).toUpper().toStdString(), centred.id);
    EXPECT_EQ(m->historySize(), 1u);
    EXPECT_TRUE(fs::exists(storeFile));

    // A drawn band (negative size) is standardised and clamped into the frame.
    ASSERT_TRUE(m->add(Rect{1.1, 0.5, -0.3, -0.2}, RedactStyle::box, 2, 4));
    const RedactRegion drawn = m->regions()[1];
    EXPECT_NEAR(drawn.rect.x, 0.7, 1e-12);
    EXPECT_NEAR(drawn.rect.y, 0.3, 1e-12);
    EXPECT_EQ(m->selected(), drawn.id);

    // Frame stepping.
    m->stepFrames(100000);
    EXPECT_DOUBLE_EQ(m->playhead(), (1.0 / 30) * 299);
    m->stepFrames(-100000);
    EXPECT_EQ(m->playhead(), 0);
    EXPECT_EQ(m->frameIndex(31 * (1.0 / 30)), 31);

    // Style: the same one changes nothing and still answers true.
    const auto before = m->historySize();
    EXPECT_TRUE(m->setStyle(drawn.id, RedactStyle::box));
    EXPECT_EQ(m->historySize(), before);
    EXPECT_TRUE(m->setStyle(drawn.id, RedactStyle::pixelate));
    EXPECT_EQ(m->historySize(), before + 1);

    // Start after the end: one frame before the end; end before the start: one frame after it.
    m->playhead.set(6);
    m->setStart(drawn.id);
    EXPECT_DOUBLE_EQ(m->regions()[1].start, 4 - 1.0 / 30);
    m->playhead.set(1);
    m->select(drawn.id);
    m->wholeVideo();
    m->playhead.set(5);
    m->setStart();
    m->playhead.set(1);
    m->setEnd();
    EXPECT_DOUBLE_EQ(m->regions()[1].end, m->regions()[1].start + 1.0 / 30);

    // Move by one pixel; against the edge nothing changes and no step is taken.
    const double x0 = m->regions()[1].rect.x;
    m->move(std::nullopt, -1, 0, true);
    EXPECT_NEAR(m->regions()[1].rect.x, x0 - 1.0 / 160, 1e-12);
    m->setRect(drawn.id, Rect{0.9, 0.1, 0.1, 0.1}, false);
    const auto steps = m->historySize();
    m->move(std::nullopt, 5, 0, true);
    EXPECT_EQ(m->historySize(), steps);
    // Resize at the edge: grows and moves left.
    m->resize(std::nullopt, 0.2 * 160, 0, true);
    EXPECT_NEAR(m->regions()[1].rect.width, 0.3, 1e-12);
    EXPECT_NEAR(m->regions()[1].rect.x, 0.7, 1e-12);

    // Delete the last one while it is selected: the new last is selected; undo brings it back.
    m->remove();
    ASSERT_EQ(m->regions().size(), 1u);
    EXPECT_EQ(m->selected(), centred.id);
    m->undo();
    ASSERT_EQ(m->regions().size(), 2u);
    EXPECT_EQ(m->selected(), centred.id);  // still names a region of the restored list
    m->remove(centred.id);
    EXPECT_EQ(m->selected(), drawn.id);
    m->remove();
    EXPECT_FALSE(m->selected());
    // Undo of an add: the region goes, the last remaining one is selected.
    m->undo();
    m->addCentred();
    const auto added = m->selected();
    m->undo();
    EXPECT_EQ(m->regions().size(), 1u);
    EXPECT_EQ(m->selected(), m->regions().back().id);
    EXPECT_NE(m->selected(), added);

    // The saved file follows every change.
    const auto saved = RedactEdits::load(m->item(), store_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->regions, m->regions());

    // The history holds 200 snapshots.
    for (int i = 0; i < 205; ++i) m->checkpoint();
    EXPECT_EQ(m->historySize(), 200u);
    for (int i = 0; i < 200; ++i) m->undo();
    EXPECT_FALSE(m->canUndo());
}

TEST_F(RedactEditorModelTest, PicturesHaveNoTimeAndFailedSavesAreReported) {
    auto m = loaded(copy("pic.png", "Shot.png"));
    ASSERT_EQ(m->phase(), Phase::ready());
    ASSERT_TRUE(m->add(Rect{0.1, 0.1, 0.2, 0.2}, std::nullopt, 5, std::nullopt));
    EXPECT_EQ(m->regions()[0].start, 5);
    EXPECT_EQ(m->regions()[0].end, std::numeric_limits<double>::max());
    m->stepFrames(3);
    EXPECT_EQ(m->playhead(), 0);
    EXPECT_EQ(m->shownTime(), 0);
    EXPECT_EQ(m->frameIndex(7), 0);
    EXPECT_EQ(m->rangeText(m->regions()[0]), "");

    // A folder that cannot be written: the edit stays, the flag says so, the next good save clears it.
    if (::geteuid() != 0) {
        fs::permissions(store_, fs::perms::owner_read | fs::perms::owner_exec);
        m->addCentred();
        EXPECT_TRUE(m->saveFailed());
        EXPECT_EQ(m->regions().size(), 2u);
        fs::permissions(store_, fs::perms::owner_all);
        m->undo();
        EXPECT_FALSE(m->saveFailed());
    }
    // A store path that is a file can never be written, also for root.
    auto blocked = std::make_unique<RedactEditorModel>(m->item(), std::nullopt, dir_ / "plain-file");
    testing::writeText(dir_ / "plain-file", "x");
    blocked->load();
    ASSERT_TRUE(main_->runUntil([&] { return blocked->phase().kind != Phase::Kind::loading; }));
    blocked->addCentred();
    EXPECT_TRUE(blocked->saveFailed());
    EXPECT_EQ(blocked->regions().size(), 1u);
}

TEST_F(RedactEditorModelTest, TextsOfTimesRangesAndRegions) {
    const struct {
        double t;
        const char* et;
        const char* en;
    } clocks[] = {{-3, "0:00,00", "0:00.00"},        {0, "0:00,00", "0:00.00"},       {1.239, "0:01,23", "0:01.23"},
                  {1.9996, "0:02,00", "0:02.00"},    {0.29, "0:00,29", "0:00.29"},    {3599.999, "59:59,99", "59:59.99"},
                  {3600, "1:00:00,00", "1:00:00.00"}, {65.376, "1:05,37", "1:05.37"}, {3725.5, "1:02:05,50", "1:02:05.50"}};
    for (const auto& c : clocks) EXPECT_EQ(RedactEditorModel::clock(c.t), c.et) << c.t;
    Localizer::shared().setLanguage("en");
    for (const auto& c : clocks) EXPECT_EQ(RedactEditorModel::clock(c.t), c.en) << c.t;
    Localizer::shared().setLanguage("et");

    ASSERT_TRUE(testing::makeRedactVideo(save_ / "hd.mp4", 10, "1920x1080", 1, false));
    auto m = loaded(save_ / "hd.mp4");
    ASSERT_EQ(m->phase(), Phase::ready());
    const auto r = RedactRegion::make("X", Rect{0.1, 0.2, 0.3, 0.05}, 1.5, 4.25, RedactStyle::box);
    EXPECT_EQ(m->rangeText(r), "0:01,50\u20130:04,25 (0:02,75)");
    EXPECT_EQ(m->accessibilityText(r, 0),
              "Ala 1: vasakult 10 %, ülalt 20 %, 576 × 54 pikslit, Must kast, 0:01,50\u20130:04,25 (0:02,75)");
    EXPECT_EQ(m->rangeText(RedactRegion::make("Y", Rect{0, 0, 0.1, 0.1}, 5, 40, RedactStyle::blur)),
              "0:05,00\u20130:10,00 (0:05,00)");
    EXPECT_EQ(m->rangeText(RedactRegion::make("Z", Rect{0, 0, 0.1, 0.1}, 5, 4, RedactStyle::blur)),
              "0:05,00\u20130:04,00 (0:00,00)");
    EXPECT_EQ(RedactEditorModel::styleName(RedactStyle::pixelate), "Pikselda");
}

// ---- Export ----

TEST_F(RedactEditorModelTest, AVideoCopyHidesTheRegionsAndKeepsTheRest) {
    const fs::path item = copy("short.mp4", "Demo.MOV");
    auto m = loaded(item);
    ASSERT_EQ(m->phase(), Phase::ready());
    EXPECT_FALSE(m->canExport());  // no regions
    m->startExport();
    EXPECT_EQ(m->exportState(), Export::idle());
    // A box over the left, a blur over the time code's text at the top left.
    ASSERT_TRUE(m->add(Rect{0.1, 0.3, 0.25, 0.5}, RedactStyle::box, 0, std::nullopt));
    ASSERT_TRUE(m->add(Rect{0.0, 0.0, 0.3, 0.15}, RedactStyle::blur, 0, std::nullopt));
    m->dropAudio.set(true);
    EXPECT_EQ(m->plannedDestination().filename(), "Demo (udustatud).mov");
    m->startExport();
    EXPECT_TRUE(m->isExporting());
    EXPECT_FALSE(m->canExport());
    ASSERT_TRUE(waitExport(*m));
    ASSERT_EQ(m->exportState().kind, Export::Kind::done) << (m->exportState().reason ? m->exportState().reason->text() : "");
    const fs::path out = m->exportState().file;
    EXPECT_EQ(out, save_ / "Demo (udustatud).mov");
    EXPECT_NE(testing::redactProbe(out, "format=format_name").find("mov"), std::string::npos);
    EXPECT_EQ(testing::redactProbe(out, "stream=codec_type", "a"), "");  // no sound
    EXPECT_EQ(testing::redactProbe(out, "stream=width,height", "v:0"), "320,240\n");
    EXPECT_TRUE(RedactNames::isRedacted(out));

    const std::string a = testing::redactPixels(item, 1.0), b = testing::redactPixels(out, 1.0);
    ASSERT_EQ(a.size(), 320u * 240u);
    ASSERT_EQ(b.size(), a.size());
    const auto box = testing::redactStats(b, 320, 1, 36, 78, 72, 112);
    EXPECT_LT(box.mean, 3);  // black: ffmpeg's grey is full range
    const auto blurBefore = testing::redactStats(a, 320, 1, 8, 6, 80, 24);
    const auto blurAfter = testing::redactStats(b, 320, 1, 8, 6, 80, 24);
    EXPECT_LT(blurAfter.variance, 0.2 * blurBefore.variance);
    const double outside = testing::redactPsnr(a, b, 320, 1, [](int x, int y) {
        const bool inBox = x >= 28 && x < 116 && y >= 68 && y < 196;
        const bool inBlur = x < 110 && y < 48;
        return !inBox && !inBlur;
    });
    EXPECT_GE(outside, 35);

    // Editing afterwards offers a new export; exporting again from done gives " 2".
    m->exportAgain();
    ASSERT_TRUE(waitExport(*m));
    ASSERT_EQ(m->exportState().kind, Export::Kind::done);
    EXPECT_EQ(m->exportState().file, save_ / "Demo (udustatud) 2.mov");
    EXPECT_TRUE(fs::exists(out));
    m->dropAudio.set(false);
    EXPECT_EQ(m->exportState(), Export::idle());
    m->regions.set(m->regions());  // an equal list keeps the state
    EXPECT_EQ(m->exportState(), Export::idle());
}

// A mostly still recording (a terminal: one detailed picture, a counter line changing, only changed
// pictures coded) with three black boxes: outside them the copy is as sharp as ffmpeg's libx264 re-encode
// at the plan's rate, frame rate and keyframe interval, from the first second on (the rate buffer and a
// short look ahead once starved the first picture: small text smeared for seconds), and it spends about
// as many bits. The copy has the plan's frame rate, not the source's count of changed pictures.
TEST_F(RedactEditorModelTest, ACopyOfAStillTerminalIsAsSharpAsFfmpegFromTheFirstSecond) {
    const fs::path item = save_ / "Terminal.mp4";
    ASSERT_TRUE(testing::makeTerminalRecording(item, 10));
    auto m = loaded(item);
    ASSERT_EQ(m->phase(), Phase::ready());
    ASSERT_TRUE(m->plan());
    const auto plan = *m->plan();
    EXPECT_EQ(plan.fps, 30);
    const std::vector<testing::PixelRect> boxes = {{60, 100, 300, 40}, {900, 500, 400, 60}, {1500, 900, 300, 80}};
    for (const auto& b : boxes)
        ASSERT_TRUE(m->add(Rect{b.x / 1920.0, b.y / 1080.0, b.width / 1920.0, b.height / 1080.0}, RedactStyle::box, 0,
                           std::nullopt));
    m->startExport();
    // 300 full-HD pictures: a bound for a busy machine, not a speed check.
    ASSERT_TRUE(main_->runUntil([&] { return !m->isExporting(); }, std::chrono::minutes(10)));
    ASSERT_EQ(m->exportState().kind, Export::Kind::done) << (m->exportState().reason ? m->exportState().reason->text() : "");
    const fs::path ours = m->exportState().file;
    const fs::path theirs = dir_ / "ffmpeg.mp4";
    const auto made = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-i", item.string(), "-r",
                                           std::to_string(plan.fps), "-c:v", "libx264", "-b:v",
                                           std::to_string(plan.videoBitrate), "-g", std::to_string(plan.fps * 10),
                                           theirs.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    auto rateAndFrames = [](const fs::path& file) {
        long long rate = 0, frames = 0;
        std::sscanf(testing::redactProbe(file, "stream=bit_rate,nb_frames", "v:0").c_str(), "%lld,%lld", &rate, &frames);
        return std::pair<double, long long>(static_cast<double>(rate), frames);
    };
    const auto [sourceRate, sourceFrames] = rateAndFrames(item);
    const auto [ourRate, ourFrames] = rateAndFrames(ours);
    const auto [theirRate, theirFrames] = rateAndFrames(theirs);
    EXPECT_LT(sourceFrames, 150);  // the changed pictures only
    EXPECT_NEAR(static_cast<double>(ourFrames), static_cast<double>(theirFrames), 1);  // 30 per second
    EXPECT_GE(ourRate, 0.85 * theirRate) << "ffmpeg " << theirRate << ", plan " << plan.videoBitrate;
    EXPECT_LE(ourRate, 1.1 * static_cast<double>(plan.videoBitrate));
    for (double t : {0.5, 1.0, 5.0, 9.0}) {
        const auto a = testing::lumaPsnrOutside(item, ours, t, 1920, 1080, boxes);
        const auto b = testing::lumaPsnrOutside(item, theirs, t, 1920, 1080, boxes);
        ASSERT_TRUE(a && b) << t;
        EXPECT_GE(*a, *b - 1.0) << "at " << t << " s";
    }
}

// The encoder's threads shape the copy (x264's frame threads and its rate control follow them): the
// copy made on one core is the same video stream as the one made with every core this process may use.
TEST_F(RedactEditorModelTest, ACopyIsTheSameOnOneCoreAndOnEveryCore) {
    const fs::path item = save_ / "Terminal.mp4";
    ASSERT_TRUE(testing::makeTerminalRecording(item, 4));
    const auto allowed = testing::allowedCores();
    ASSERT_TRUE(allowed);
    std::vector<std::string> streams;
    for (const cpu_set_t* cores : {&allowed->first, &allowed->every}) {
        SCOPED_TRACE(CPU_COUNT(cores));
        auto m = loaded(item);
        ASSERT_EQ(m->phase(), Phase::ready());
        ASSERT_TRUE(m->add(Rect{60 / 1920.0, 100 / 1080.0, 300 / 1920.0, 40 / 1080.0}, RedactStyle::box, 0, std::nullopt));
        // The export's threads, and the encoder's that they start, take this thread's cores.
        ASSERT_EQ(sched_setaffinity(0, sizeof *cores, cores), 0);
        m->startExport();
        const bool ended = main_->runUntil([&] { return !m->isExporting(); }, std::chrono::minutes(10));
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed->every, &allowed->every), 0);
        ASSERT_TRUE(ended);
        ASSERT_EQ(m->exportState().kind, Export::Kind::done) << (m->exportState().reason ? m->exportState().reason->text() : "");
        const fs::path made = dir_ / ("copy " + std::to_string(streams.size()) + ".mp4");
        fs::rename(m->exportState().file, made);
        const auto digest = testing::videoStreamMd5(made);
        ASSERT_TRUE(digest) << made;
        streams.push_back(*digest);
    }
    EXPECT_EQ(streams[0], streams[1]);
}

TEST_F(RedactEditorModelTest, FreeSpaceCancelAndLateReports) {
    const fs::path item = copy("short.mp4", "Space.mp4");
    std::function<void(const ZoomExporter::Progress&)> lateReport;
    int exports = 0;
    auto fake = [&](ZoomExporter::ExportRequest request) {
        ++exports;
        lateReport = request.progress;
        ZoomExporter::Outcome outcome;
        outcome.kind = ZoomExporter::Outcome::Kind::done;
        outcome.file = *request.destination;
        return outcome;
    };
    std::optional<std::int64_t> free;
    auto m = loaded(item, [&](const fs::path&) { return free; }, fake);
    m->addCentred();
    const std::int64_t needed = m->plan()->neededBytes();
    free = needed - 1;
    m->startExport();
    ASSERT_EQ(m->exportState().kind, Export::Kind::failed);
    EXPECT_EQ(m->exportState().reason->key(), "Kettal on vaba %@, eksport vajab umbes %@. Vabasta ruumi ja proovi uuesti.");
    EXPECT_EQ(exports, 0);
    free = needed;
    m->startExport();
    ASSERT_TRUE(waitExport(*m));
    EXPECT_EQ(m->exportState().kind, Export::Kind::done);
    free.reset();  // cannot tell: goes ahead
    m->exportAgain();
    ASSERT_TRUE(waitExport(*m));
    EXPECT_EQ(exports, 2);
    // A report arriving after the outcome does not bring back `running`.
    ASSERT_TRUE(lateReport);
    lateReport(ZoomExporter::Progress{0.5, 1, 2.0, false, 1});
    main_->runUntil([&] { return main_->pendingCount() == 0; });
    EXPECT_EQ(m->exportState().kind, Export::Kind::done);

    // A real export cancelled at once leaves nothing behind.
    auto real = loaded(item);
    real->addCentred();
    real->cancelExport();  // nothing running: no change
    EXPECT_EQ(real->exportState(), Export::idle());
    real->startExport();
    real->cancelExport();
    ASSERT_TRUE(waitExport(*real));
    EXPECT_EQ(real->exportState(), Export::cancelled());
    for (const auto& entry : fs::directory_iterator(save_))
        EXPECT_EQ(entry.path().filename().string().find("udustatud"), std::string::npos) << entry.path();
}

TEST_F(RedactEditorModelTest, AZoomedCopyExportsFromItsOriginalWithTheZoomsRedone) {
    const fs::path original = copy("short.mp4", "Talk.mp4");
    const fs::path zoomed = copy("short.mp4", "Talk (suumiga).mp4");
    if (!RecordingLink::writeID(kRedactId, original)) GTEST_SKIP() << "no extended attributes here";
    ASSERT_TRUE(RecordingLink::writeID(kRedactId, zoomed));
    ASSERT_EQ(setExtendedAttribute(zoomed, ZoomExporter::zoomedXattr, "1"), 0);
    const ZoomBlock block = ZoomBlock::make("Z1", 0.0, 2.0, Point{0.25, 0.25}, 2.0, true, ZoomBlock::Source::manual, false);
    ASSERT_TRUE(ZoomRecord::make({block}, 320, 240, original.string(), {}).write(zoomed));
    auto m = loaded(zoomed);
    ASSERT_EQ(m->phase(), Phase::ready());
    // A box over the top-left quarter's centre of the original: zoomed ×2 there, it fills the copy's middle.
    ASSERT_TRUE(m->add(Rect{0.2, 0.2, 0.1, 0.1}, RedactStyle::box, 0, std::nullopt));
    m->startExport();
    ASSERT_TRUE(waitExport(*m));
    ASSERT_EQ(m->exportState().kind, Export::Kind::done) << (m->exportState().reason ? m->exportState().reason->text() : "");
    EXPECT_EQ(m->exportState().file, save_ / "Talk (suumiga) (udustatud).mp4");  // named after the copy
    const std::string b = testing::redactPixels(m->exportState().file, 1.0);
    ASSERT_EQ(b.size(), 320u * 240u);
    // At ×2 around (0.25, 0.25) the box (0.2…0.3) lands at 0.4…0.6 of the copy.
    EXPECT_LT(testing::redactStats(b, 320, 1, 140, 104, 40, 32).mean, 4);  // black (grey read full range)
    EXPECT_GT(testing::redactStats(b, 320, 1, 20, 20, 60, 40).variance, 50);
}

TEST_F(RedactEditorModelTest, PictureCopiesKeepTheirTypeAndEveryPixelOutside) {
    const fs::path png = copy("pic.png", "Shot.png");
    if (!RecordingLink::writeID(kRedactId, png)) GTEST_SKIP() << "no extended attributes here";
    auto m = loaded(png);
    ASSERT_TRUE(m->add(Rect{0.25, 0.25, 0.5, 0.5}, RedactStyle::box, 100, 200));  // times do not matter
    EXPECT_EQ(m->plannedDestination().filename(), "Shot (udustatud).png");
    m->startExport();
    ASSERT_EQ(m->exportState().kind, Export::Kind::done) << (m->exportState().reason ? m->exportState().reason->text() : "");
    const fs::path out = m->exportState().file;
    EXPECT_EQ(out, save_ / "Shot (udustatud).png");
    EXPECT_EQ(media::Picture::typeOf(out), media::PictureType::png);
    const auto a = media::Picture::decode(png), b = media::Picture::decode(out);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->pixels.size(), b->pixels.size());
    std::size_t differentOutside = 0, blackInside = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * 320 + x) * 4;
            const bool inside = x >= 80 && x < 240 && y >= 60 && y < 180;
            if (!inside && !std::equal(&a->pixels[at], &a->pixels[at] + 4, &b->pixels[at])) ++differentOutside;
            if (inside && b->pixels[at] == 0 && b->pixels[at + 1] == 0 && b->pixels[at + 2] == 0) ++blackInside;
        }
    }
    EXPECT_EQ(differentOutside, 0u);
    EXPECT_EQ(blackInside, 160u * 120u);
    EXPECT_TRUE(RedactNames::isRedacted(out));
    EXPECT_EQ(RecordingLink::readID(out), kRedactId);
    const auto attrs = testing::runCommand({"getfattr", "-d", out.string()});
    EXPECT_NE(attrs.output.find("redacted"), std::string::npos);

    // A redacted picture redacted again takes the next free name, not a doubled suffix.
    auto again = loaded(out);
    again->addCentred();
    again->startExport();
    ASSERT_EQ(again->exportState().kind, Export::Kind::done);
    EXPECT_EQ(again->exportState().file, save_ / "Shot (udustatud) 2.png");

    // JPEG stays JPEG at quality 90 (libjpeg's luminance table scaled for 90 starts 3, 2, 2).
    ASSERT_TRUE(testing::makeRedactPicture(save_ / "Photo.jpg"));
    auto jpeg = loaded(save_ / "Photo.jpg");
    jpeg->addCentred();
    jpeg->startExport();
    ASSERT_EQ(jpeg->exportState().kind, Export::Kind::done);
    const auto bytes = readFile(jpeg->exportState().file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(media::Picture::typeOf(jpeg->exportState().file), media::PictureType::jpeg);
    const auto dqt = bytes->find("\xff\xdb");
    ASSERT_NE(dqt, std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[dqt + 5]), 3);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[dqt + 6]), 2);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[dqt + 7]), 2);

    // HEIC stays HEIC.
    const auto decoded = media::Picture::decode(*shared_ / "pic.png");
    const auto heic = media::Picture::encode(*decoded, media::PictureType::heic);
    ASSERT_FALSE(heic.empty());
    testing::writeText(save_ / "Phone.heic", std::string(reinterpret_cast<const char*>(heic.data()), heic.size()));
    auto phone = loaded(save_ / "Phone.heic");
    ASSERT_EQ(phone->phase(), Phase::ready());
    EXPECT_EQ(phone->pixelSize(), (Size{320, 240}));
    phone->addCentred();
    phone->startExport();
    ASSERT_EQ(phone->exportState().kind, Export::Kind::done);
    EXPECT_EQ(phone->exportState().file, save_ / "Phone (udustatud).heic");
    EXPECT_EQ(media::Picture::typeOf(phone->exportState().file), media::PictureType::heic);

    // Failures: an unreadable picture, a folder that cannot take the copy. The original stays.
    auto damaged = loaded(copy("pic.png", "Gone.png"));
    damaged->addCentred();
    testing::writeText(save_ / "Gone.png", "now broken");
    damaged->startExport();
    ASSERT_EQ(damaged->exportState().kind, Export::Kind::failed);
    EXPECT_EQ(damaged->exportState().reason->text(),
              "Udustamine ebaõnnestus (Pilti ei õnnestunud avada.). Originaal jäi puutumata.");
    if (::geteuid() != 0) {
        fs::create_directories(dir_ / "locked");
        const fs::path inLocked = dir_ / "locked" / "Shot.png";
        fs::copy_file(png, inLocked);
        auto locked = loaded(inLocked);
        locked->addCentred();
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        locked->startExport();
        fs::permissions(dir_ / "locked", fs::perms::owner_all);
        ASSERT_EQ(locked->exportState().kind, Export::Kind::failed);
        EXPECT_EQ(locked->exportState().reason->text(),
                  "Udustamine ebaõnnestus (Faili ei saanud luua.). Originaal jäi puutumata.");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "locked"), fs::directory_iterator()), 1);
    }
}

TEST_F(RedactEditorModelTest, ARotatedRecordingHidesThePlaceMarkedOnItsUprightPicture) {
    ASSERT_TRUE(testing::makeRedactVideo(save_ / "plain.mp4", 2, "320x240", 30, false));
    const auto remux = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-i", (save_ / "plain.mp4").string(), "-c",
                                            "copy", "-metadata:s:v:0", "rotate=90", (save_ / "Phone.mp4").string()});
    ASSERT_EQ(remux.exitCode, 0) << remux.errors;
    auto m = loaded(save_ / "Phone.mp4");
    ASSERT_EQ(m->phase(), Phase::ready());
    ASSERT_EQ(m->quarterTurns() % 2, 1);
    EXPECT_EQ(m->pixelSize(), (Size{240, 320}));  // upright
    const Rect upright{0.0, 0.0, 0.5, 0.25};
    ASSERT_TRUE(m->add(upright, RedactStyle::box, 0, std::nullopt));
    m->startExport();
    ASSERT_TRUE(waitExport(*m));
    ASSERT_EQ(m->exportState().kind, Export::Kind::done) << (m->exportState().reason ? m->exportState().reason->text() : "");
    // The copy turns its pictures as the source does.
    auto copied = media::FrameReader::open(m->exportState().file, {}, false);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->quarterTurns(), m->quarterTurns());
    // The copy's frames as stored: the box lies where the upright place is stored, not at the same numbers.
    const auto got = testing::runCommand({"ffmpeg", "-v", "error", "-noautorotate", "-ss", "1", "-i",
                                          m->exportState().file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                          "gray", "-"});
    ASSERT_EQ(got.output.size(), 320u * 240u);
    const Rect stored = RedactPreview::toStored(upright, m->quarterTurns());
    const int x = static_cast<int>(stored.x * 320), y = static_cast<int>(stored.y * 240);
    const int w = static_cast<int>(stored.width * 320), h = static_cast<int>(stored.height * 240);
    EXPECT_LT(testing::redactStats(got.output, 320, 1, x + 4, y + 4, w - 8, h - 8).mean, 3);
    EXPECT_GT(testing::redactStats(got.output, 320, 1, 4, 4, 112, 52).variance +
                  testing::redactStats(got.output, 320, 1, 4, 4, 112, 52).mean,
              30);  // the unturned numbers would have hidden the top left as stored
}

}  // namespace
}  // namespace korvanto
