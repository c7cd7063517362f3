// The zoom editor's model on real files: loading (every way it ends), finding the original of a zoomed
// copy, block editing with its saves, the texts, and the export with its space check, cancel and reports.
#include "app/KorvantoApp/zoom/ZoomEditorModel.h"

#include <clocale>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/KorvantoApp/zoom/ZoomEdits.h"
#include "app/KorvantoApp/zoom/tests/ZoomFixture.h"
#include "core/zoom/Redaction.h"
#include "platform/exec/Executor.h"
#include "platform/system/ExtendedAttributes.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using EditorPhase = ZoomEditorModel::Phase;
using Export = ZoomEditorModel::Export;
using Density = ZoomPlanner::Density;

const std::string kZoomNoBus = "unix:path=/nonexistent/lumbrevix-no-bus";

struct ZoomLanguage {
    explicit ZoomLanguage(const char* code) { Localizer::shared().setLanguage(code); }
    ~ZoomLanguage() { Localizer::shared().setLanguage("et"); }
};

class ZoomEditorModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("DBUS_SESSION_BUS_ADDRESS", kZoomNoBus);
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", kZoomNoBus);
        save_ = dir_ / "save";
        sessions_ = dir_ / "sessions";
        fs::create_directories(save_);
        testing::writeText(dir_ / ".probe", "");
        xattrs_ = RecordingLink::writeID("0f8fad5b-d9cb-469f-a165-70867728950e", dir_ / ".probe");
    }

    std::unique_ptr<ZoomEditorModel> loaded(const fs::path& file, ZoomEditorModel::FreeBytes free = {},
                                            ZoomEditorModel::Exporter exporter = {}) {
        auto model = std::make_unique<ZoomEditorModel>(file, sessions_, std::move(free), std::move(exporter));
        model->load();
        EXPECT_TRUE(main_->runUntil([&] { return model->phase().kind != EditorPhase::Kind::loading; }));
        return model;
    }

    bool waitExport(ZoomEditorModel& model) {
        return main_->runUntil([&] { return !model.isExporting(); });
    }

    std::shared_ptr<ManualExecutor> main_ = ManualExecutor::make();
    MainExecutor::Scope scope_{main_};
    testing::ScopedEnvironment env_;
    testing::TempDir dir_;
    fs::path save_, sessions_;
    bool xattrs_ = false;
};

TEST_F(ZoomEditorModelTest, LoadsTheSavedOrAFreshPlanAndFollowsTheManifest) {
    const auto rec = testing::makeZoomRecording(save_, sessions_, "Talk.mp4");
    ASSERT_TRUE(rec);
    auto model = loaded(rec->file);
    ASSERT_EQ(model->phase(), EditorPhase::ready());
    EXPECT_EQ(model->sessionDir(), rec->session);
    ASSERT_EQ(model->blocks().size(), 2u);  // the two double clicks
    EXPECT_NEAR(model->blocks()[0].start, 1.2, 1e-9);
    // Times from the log's own markers (no manifest) carry the note.
    ASSERT_EQ(model->notes().size(), 1u);
    EXPECT_EQ(model->notes()[0].key(), "Vanem salvestus: suumide ajastus võib olla veidi nihkes.");
    EXPECT_FALSE(fs::exists(rec->session / ZoomEdits::fileName));  // a fresh plan is not saved
    EXPECT_EQ(model->plan()->fps, 30);

    // A 24 fps note in a manifest with the host clock: followed, and no note.
    const auto noted = testing::makeZoomRecording(dir_ / "other", dir_ / "sessions2", "Noted.mp4", 12, 24, "320x240",
                                                  "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    ASSERT_TRUE(noted);
    auto model24 = std::make_unique<ZoomEditorModel>(noted->file, dir_ / "sessions2");
    model24->load();
    ASSERT_TRUE(main_->runUntil([&] { return model24->phase().kind != EditorPhase::Kind::loading; }));
    ASSERT_EQ(model24->phase(), EditorPhase::ready());
    EXPECT_EQ(model24->plan()->fps, 24);
    EXPECT_TRUE(model24->notes().empty());

    // Saved edits win, an empty list included; a broken file counts as absent and is not rewritten.
    ASSERT_TRUE(ZoomEdits(Density::many, {}).save(rec->session));
    auto reopened = loaded(rec->file);
    EXPECT_EQ(reopened->density(), Density::many);
    EXPECT_TRUE(reopened->blocks().empty());
    testing::writeText(rec->session / ZoomEdits::fileName, R"({"v":2,"density":"few","blocks":[]})");
    auto fresh = loaded(rec->file);
    EXPECT_EQ(fresh->blocks().size(), 2u);
    EXPECT_EQ(testing::readText(rec->session / ZoomEdits::fileName), R"({"v":2,"density":"few","blocks":[]})");
}

TEST_F(ZoomEditorModelTest, EachWayLoadingFailsHasItsOwnText) {
    const auto rec = testing::makeZoomRecording(save_, sessions_, "Talk.mp4");
    ASSERT_TRUE(rec);
    // Not a movie at all.
    const fs::path broken = save_ / "Broken.mp4";
    testing::writeText(broken, "not a movie");
    // A movie no session knows.
    const fs::path stranger = save_ / "Stranger.mp4";
    ASSERT_TRUE(testing::makeZoomVideo(stranger, 3));
    // A log without the host clock's origin in a manifest and without a start marker: no time line.
    const auto odd = testing::makeZoomRecording(dir_ / "odd", dir_ / "oddSessions", "Odd.mp4", 3, std::nullopt,
                                                "320x240", "6fa459ea-ee8a-3ca4-894e-db77e160355e");
    ASSERT_TRUE(odd);
    std::string log = testing::readText(odd->session / ActivityLog::fileName);
    const std::string marker = ActivityLog::line(ActivityLog::Event::rec(0)) + "\n";
    const auto at = log.find(marker);
    ASSERT_NE(at, std::string::npos);
    log.erase(at, marker.size());
    testing::writeText(odd->session / ActivityLog::fileName, log);

    struct Case {
        fs::path file;
        fs::path root;
        std::string text;
    } cases[] = {
        {broken, sessions_, "Seda faili ei õnnestunud avada."},
        {stranger, sessions_, "Selle faili kohta pole tegevuste logi, nii et suumikohti ei saa leida."},
        {odd->file, dir_ / "oddSessions", "Selle faili tegevuste logi ei saa lugeda."},
    };
    for (const auto& c : cases) {
        ZoomEditorModel model(c.file, c.root);
        model.load();
        ASSERT_TRUE(main_->runUntil([&] { return model.phase().kind != EditorPhase::Kind::loading; }));
        ASSERT_EQ(model.phase().kind, EditorPhase::Kind::unavailable) << c.file;
        EXPECT_EQ(model.phase().reason->text(), c.text) << c.file;
    }

    if (!xattrs_) GTEST_SKIP() << "no user extended attributes here";
    // A zoomed copy without a recording ID has no original.
    const fs::path copy = save_ / "Talk (suumiga).mp4";
    fs::copy_file(rec->file, copy);
    ASSERT_EQ(setExtendedAttribute(copy, ZoomExporter::zoomedXattr, "1"), 0);
    (void)removeExtendedAttribute(copy, RecordingLink::xattrName);
    ASSERT_FALSE(RecordingLink::readID(copy));
    ZoomEditorModel model(copy, sessions_);
    model.load();
    ASSERT_EQ(model.phase().kind, EditorPhase::Kind::unavailable);
    EXPECT_EQ(model.phase().reason->text(), "See fail on juba suumitud. Ava originaal ja lisa suumid sellele.");
}

TEST_F(ZoomEditorModelTest, AZoomedCopyFindsItsOriginalByIdMarkAndNameOrder) {
    if (!xattrs_) GTEST_SKIP() << "no user extended attributes here";
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto file = [&](const std::string& name, bool zoomed, bool redacted, std::optional<std::string> withId) {
        const fs::path path = save_ / name;
        testing::writeText(path, name);
        if (withId) {
            EXPECT_TRUE(RecordingLink::writeID(*withId, path));
        }
        if (zoomed) {
            EXPECT_EQ(setExtendedAttribute(path, ZoomExporter::zoomedXattr, "1"), 0);
        }
        if (redacted) {
            EXPECT_TRUE(RedactNames::mark(path));
        }
        return path;
    };
    const fs::path zoomed = file("Talk (suumiga).mp4", true, false, id);
    file(".Talk hidden.mp4", false, false, id);
    file("Talk (suumiga) 2.mp4", true, false, id);
    file("A other.mp4", false, false, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    file("B no id.mp4", false, false, std::nullopt);
    file("Talk.mp4", false, false, id);
    EXPECT_EQ(ZoomEditorModel::original(zoomed), save_ / "Talk.mp4");
    file("Talk 2.mp4", false, false, id);  // a space sorts before a point
    EXPECT_EQ(ZoomEditorModel::original(zoomed), save_ / "Talk 2.mp4");

    // Redacted copies pair only with redacted originals.
    const fs::path zoomedRedacted = file("Talk (udustatud) (suumiga).mp4", true, true, id);
    EXPECT_EQ(ZoomEditorModel::original(zoomedRedacted), std::nullopt);
    file("Talk (udustatud).mp4", false, true, id);
    EXPECT_EQ(ZoomEditorModel::original(zoomedRedacted), save_ / "Talk (udustatud).mp4");
    EXPECT_EQ(ZoomEditorModel::original(zoomed), save_ / "Talk 2.mp4");
    EXPECT_EQ(ZoomEditorModel::original(file("Lone (suumiga).mp4", true, false, std::nullopt)), std::nullopt);
}

ZoomBlock zoomBlock(std::string id, double start, double end, double level = 1.5, Point centre = {0.5, 0.5}) {
    return ZoomBlock::make(std::move(id), start, end, centre, level, true, ZoomBlock::Source::autoPlanned, false);
}

TEST_F(ZoomEditorModelTest, BlockEditsClampSaveAndMarkTheBlockManual) {
    const auto rec = testing::makeZoomRecording(save_, sessions_, "Talk.mp4", 12);
    ASSERT_TRUE(rec);
    auto model = loaded(rec->file);
    ASSERT_EQ(model->phase(), EditorPhase::ready());
    const double length = model->plan()->sourceSeconds;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto base = [] {
        return std::vector<ZoomBlock>{zoomBlock("a", 0.5, 1.8), zoomBlock("b", 2, 4), zoomBlock("c", 9, 10), zoomBlock("d", 5, 6),
                                      zoomBlock("e", 5.4, 7)};
    };
    struct Case {
        std::string name;
        std::string id;
        std::optional<double> start, end;
        double wantStart, wantEnd;
    } cases[] = {
        {"both: start held back by the old end", "b", 10.0, 15.0, 3, 5},
        {"start before the previous end", "b", 0.0, std::nullopt, 1.8, 4},
        {"first block at −5", "a", -5.0, std::nullopt, 0, 1.8},
        {"end beyond the next start", "b", std::nullopt, 30.0, 2, 5},
        {"the last block's end beyond the recording", "c", std::nullopt, 99.0, 9, length},
        {"next starts 0.4 s after: the minimum wins", "d", std::nullopt, 8.0, 5, 6},
        {"nothing finite: only marked manual", "b", nan, std::nullopt, 2, 4},
        {"start pushed past end − 1", "b", 3.7, std::nullopt, 3, 4},
    };
    for (const auto& c : cases) {
        model->blocks.set(base());
        model->setRange(c.id, c.start, c.end);
        const auto& list = model->blocks();
        auto it = std::find_if(list.begin(), list.end(), [&](const ZoomBlock& b) { return b.id == c.id; });
        ASSERT_NE(it, list.end());
        EXPECT_NEAR(it->start, c.wantStart, 1e-9) << c.name;
        EXPECT_NEAR(it->end, c.wantEnd, 1e-9) << c.name;
        EXPECT_EQ(it->source, ZoomBlock::Source::manual) << c.name;
        EXPECT_EQ(ZoomEdits::load(rec->session)->blocks, list) << c.name;  // saved as shown
    }

    struct Level {
        double asked, stored;
        Point centre;
    } levels[] = {{3.0, 2.0, {0.25, 0.25}}, {0.5, 1.0, {0.5, 0.5}}, {nan, 1.0, {0.5, 0.5}}, {1.8, 1.8, {0.5 / 1.8, 0.5 / 1.8}}};
    for (const auto& l : levels) {
        model->blocks.set({zoomBlock("x", 1, 3, 1.5, {0, 0})});
        model->setLevel("x", l.asked);
        EXPECT_EQ(model->blocks()[0].level, l.stored) << l.asked;
        EXPECT_NEAR(model->blocks()[0].centre.x, l.centre.x, 1e-12) << l.asked;
        EXPECT_NEAR(model->blocks()[0].centre.y, l.centre.y, 1e-12) << l.asked;
    }

    model->blocks.set(base());
    model->setEnabled("b", false);
    EXPECT_FALSE(model->blocks()[1].enabled);
    EXPECT_EQ(model->blocks()[1].source, ZoomBlock::Source::autoPlanned);  // switching is no manual change
    EXPECT_EQ(model->enabledCount(), 4);
    const std::string before = testing::readText(rec->session / ZoomEdits::fileName);
    model->setLevel("nobody", 2);
    model->setEnabled("nobody", true);
    EXPECT_EQ(testing::readText(rec->session / ZoomEdits::fileName), before);
    model->deleteBlock("a");
    ASSERT_EQ(model->blocks().size(), 4u);
    EXPECT_EQ(model->blocks()[0].id, "b");  // the order stays
    model->removeAll();
    EXPECT_TRUE(ZoomEdits::load(rec->session)->blocks.empty());
    model->setDensity(Density::many);
    EXPECT_FALSE(model->blocks().empty());  // replanned
    EXPECT_EQ(ZoomEdits::load(rec->session)->density, Density::many);

    // Without a session folder edits stay in memory.
    ZoomEditorModel unsaved(save_ / "none.mp4", sessions_);
    unsaved.blocks.set(base());
    unsaved.setRange("b", std::nullopt, 100.0);
    EXPECT_NEAR(unsaved.blocks()[1].end, 5, 1e-9);  // no plan: only the next block bounds it
    unsaved.setDensity(Density::some);  // no input: only the density changes
    EXPECT_EQ(unsaved.density(), Density::some);
    EXPECT_EQ(unsaved.blocks().size(), 5u);
}

TEST_F(ZoomEditorModelTest, TextsFormatNumbersTheSameWhateverTheProcessLocale) {
    // The desktop's locale may write decimal commas through printf; only the interface language counts.
    const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "et_EE.UTF-8");
    struct Case {
        const char* language;
        double level;
        std::string levelText;
        double seconds;
        std::string precise;
    } cases[] = {
        {"et", 2, "2,0×", 12.96, "0:12,9"}, {"en", 2, "2.0×", 12.96, "0:12.9"}, {"en", 1.25, "1.25×", 75.38, "1:15.3"},
        {"et", 1.5, "1,5×", 75.38, "1:15,3"}, {"en", 1.15, "1.1×", 0, "0:00.0"},  // 115.00000000000001 is not whole
        {"en", 1.8, "1.8×", -4, "0:00.0"},
    };
    for (const auto& c : cases) {
        ZoomLanguage language(c.language);
        EXPECT_EQ(ZoomEditorModel::levelText(c.level), c.levelText) << c.language << " " << c.level;
        EXPECT_EQ(ZoomEditorModel::preciseClock(c.seconds), c.precise) << c.language << " " << c.seconds;
    }
    std::setlocale(LC_ALL, oldLocale.c_str());

    const std::pair<double, std::string> clocks[] = {{-3, "0:00"}, {59.99, "0:59"}, {3599.9, "59:59"}, {3725, "1:02:05"}};
    for (const auto& [s, text] : clocks) EXPECT_EQ(ZoomEditorModel::clock(s), text) << s;
    EXPECT_EQ(ZoomEditorModel::rangeText(zoomBlock("r", 5, 72.5)), "0:05\u20131:12");

    const std::pair<double, std::string> remaining[] = {{0.2, "umbes 1 s"},  {9.5, "umbes 10 s"}, {11, "umbes 15 s"},
                                                        {59, "umbes 60 s"},  {60, "umbes 1 min"}, {61, "umbes 2 min"}};
    for (const auto& [s, text] : remaining) EXPECT_EQ(ZoomEditorModel::remainingText(s), text) << s;
    struct Eta {
        std::optional<double> remaining;
        bool finishing;
        int pass;
        std::string text;
    } etas[] = {{0.3, false, 1, "Lõpetan faili…"},
                {std::nullopt, false, 2, "Teen faili väiksemaks…"},
                {std::nullopt, false, 1, "Arvutan, kui kaua läheb…"},
                {30, true, 2, "Lõpetan faili…"},
                {30, false, 2, "Teen faili väiksemaks, jäänud umbes 30 s"},
                {90, false, 1, "Jäänud umbes 2 min"}};
    for (const auto& e : etas) EXPECT_EQ(ZoomEditorModel::etaText(e.remaining, e.finishing, e.pass), e.text) << e.text;
}

TEST_F(ZoomEditorModelTest, ExportChecksSpaceAndAppliesOnlyLiveReports) {
    const auto rec = testing::makeZoomRecording(save_, sessions_, "Talk.mp4", 4);
    ASSERT_TRUE(rec);
    std::optional<std::int64_t> free;
    int runs = 0;
    std::function<void(const ZoomExporter::Progress&)> lateReport;
    auto model = loaded(
        rec->file, [&](const fs::path&) { return free; },
        [&](ZoomExporter::ExportRequest request) {
            ++runs;
            lateReport = request.progress;
            request.progress(ZoomExporter::Progress{0.5, 1, 3.0, false, 2});
            ZoomExporter::Outcome outcome;
            outcome.kind = ZoomExporter::Outcome::Kind::done;
            outcome.file = *request.destination;
            return outcome;
        });
    ASSERT_EQ(model->phase(), EditorPhase::ready());
    const std::int64_t needed = model->plan()->neededBytes();

    free = needed - 1;
    model->startExport("mov");
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(model->exportState().kind, Export::Kind::failed);
    EXPECT_EQ(model->exportState().reason->key(),
              "Kettal on vaba %@, eksport vajab umbes %@. Vabasta ruumi ja proovi uuesti.");

    for (const auto space : {std::optional<std::int64_t>(needed), std::optional<std::int64_t>()}) {
        free = space;
        model->startExport("mov");
        EXPECT_TRUE(model->isExporting());
        ASSERT_TRUE(waitExport(*model));
        EXPECT_EQ(model->exportState(), Export::done(save_ / "Talk (suumiga).mov"));
        EXPECT_EQ(model->exportPass(), 2);
        lateReport(ZoomExporter::Progress{0.9, 1, 1.0, false, 1});  // after the outcome: dropped
        main_->runPending();
        EXPECT_EQ(model->exportState().kind, Export::Kind::done);
    }
    EXPECT_EQ(runs, 2);
    model->cancelExport();  // nothing runs: nothing happens
    EXPECT_EQ(model->exportState().kind, Export::Kind::done);
}

TEST_F(ZoomEditorModelTest, ExportWritesAMarkedCopyAndACancelLeavesNothing) {
    const auto rec = testing::makeZoomRecording(save_, sessions_, "Talk.mp4", 4);
    ASSERT_TRUE(rec);
    const std::string originalHash = testing::runCommand({"sha256sum", rec->file.string()}).output;
    auto model = loaded(rec->file);
    ASSERT_EQ(model->phase(), EditorPhase::ready());

    // Cancelled at the first report: no copy, no partial file.
    bool asked = false;
    QObject::connect(model.get(), &ObservableModel::changed, [&](int field) {
        if (field == model->exportState.id() && model->isExporting() && model->exportState().fraction > 0 && !asked) {
            asked = true;
            model->cancelExport();
        }
    });
    model->startExport("mp4");
    ASSERT_TRUE(waitExport(*model));
    EXPECT_EQ(model->exportState(), Export::cancelled());
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(save_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(listing(), (std::vector<std::string>{"Talk.mp4"}));

    model->startExport("mp4");
    ASSERT_TRUE(waitExport(*model));
    ASSERT_EQ(model->exportState().kind, Export::Kind::done) << model->exportState().reason->text();
    const fs::path copy = model->exportState().file;
    EXPECT_EQ(copy, save_ / "Talk (suumiga).mp4");
    EXPECT_EQ(listing(), (std::vector<std::string>{"Talk (suumiga).mp4", "Talk.mp4"}));
    const auto probe = testing::probeMedia(copy);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 4.0, 0.1);
    if (xattrs_) {
        const auto marks = testing::runCommand({"getfattr", "-d", copy.string()});
        EXPECT_NE(marks.output.find("user.org.lumbrevix.Lumbrevix.zoomed"), std::string::npos) << marks.output;
        EXPECT_NE(marks.output.find(rec->id), std::string::npos) << marks.output;
    }
    EXPECT_EQ(testing::runCommand({"sha256sum", rec->file.string()}).output, originalHash);

    // A failing export says what failed in the user's language.
    fs::resize_file(rec->file, fs::file_size(rec->file) / 2);
    model->startExport("mp4");
    ASSERT_TRUE(waitExport(*model));
    ASSERT_EQ(model->exportState().kind, Export::Kind::failed);
    EXPECT_EQ(model->exportState().reason->key(), "Eksport ebaõnnestus (%@). Originaal jäi puutumata.");
    EXPECT_EQ(listing(), (std::vector<std::string>{"Talk (suumiga).mp4", "Talk.mp4"}));
}

// The exporter's own English reason stays in the log: the failure sentence says in the user's language
// whether the copy failed its check or could not be made.
TEST(ZoomExportFailure, TheSentenceIsInTheUsersLanguageWithoutTheExportersWords) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    using Outcome = ZoomExporter::Outcome;
    struct Case {
        Outcome::Failure failed;
        std::string language, text;
    } cases[] = {
        {Outcome::Failure::check, "et", "Udustamine ebaõnnestus (valmis koopia ei läbinud kontrolli). Originaal jäi puutumata."},
        {Outcome::Failure::check, "en", "the finished copy did not pass its check"},
        {Outcome::Failure::other, "es", "no se pudo leer, codificar o escribir el vídeo"},
    };
    for (const auto& c : cases) {
        Localizer::shared().setLanguage(c.language);
        Outcome outcome;
        outcome.kind = Outcome::Kind::failed;
        outcome.failure = "region 1 at 0.05 s: blur kept detail 900.0 of 900.0";
        outcome.failed = c.failed;
        const auto state = ZoomEditorModel::outcomeState(outcome, [](const LText& why) {
            return LT("Udustamine ebaõnnestus (%@). Originaal jäi puutumata.", why);
        });
        ASSERT_TRUE(state.reason);
        const std::string text = state.reason->text();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.language << ": " << text;
        EXPECT_EQ(text.find("blur kept"), std::string::npos) << text;
    }
    Localizer::shared().setLanguage("et");
}

}  // namespace
}  // namespace korvanto
