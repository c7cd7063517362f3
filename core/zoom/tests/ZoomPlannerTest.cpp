#include "core/zoom/ZoomPlanner.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/activity/ActivityLogWriter.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Density = ZoomPlanner::Density;
using Click = ZoomPlanner::Click;
using Input = ZoomPlanner::Input;

TEST(ZoomPolicy, HeightsSharpnessAndDensities) {
    struct Height {
        std::int64_t source;
        int exported;
    } heights[] = {{2160, 1080}, {1082, 1080}, {1081, 1080}, {1080, 1080}, {1079, 1078},
                   {720, 720},   {3, 2},       {2, 2},       {0, 2},       {-5, 2}};
    for (auto h : heights) EXPECT_EQ(ZoomPolicy::exportHeight(h.source), h.exported) << h.source;
    EXPECT_EQ(ZoomPolicy::sharpLimit(2160, 1080), 2.0);
    EXPECT_EQ(ZoomPolicy::sharpLimit(720, 1080), 1.0);
    EXPECT_EQ(ZoomPolicy::sharpLimit(1440, 0), 1.0);
    struct Soft {
        double level, limit;
        bool softer;
    } softs[] = {{1.5, 1.0, false}, {1.8, 1.0, true}, {1.8, 1.8, false}, {2.0, 2.0, false}, {2.0, 1.9, true}};
    for (auto s : softs) EXPECT_EQ(ZoomPolicy::isSofter(s.level, s.limit), s.softer) << s.level << " " << s.limit;
    EXPECT_EQ(ZoomPlanner::densityFromName("some"), Density::some);
    EXPECT_EQ(ZoomPlanner::densityFromName("Some"), std::nullopt);
    EXPECT_EQ(ZoomPlanner::densityFromName(""), std::nullopt);
}

Input inputOf(std::vector<Click> clicks, std::vector<double> keys = {}, std::vector<double> scrolls = {},
              std::vector<double> seams = {}, double duration = 60) {
    Input in;
    in.clicks = std::move(clicks);
    in.keys = std::move(keys);
    in.scrolls = std::move(scrolls);
    in.seams = std::move(seams);
    in.duration = duration;
    return in;
}

struct Span {
    std::string id;
    double start, end, level;
    bool pan;
};

void expectBlocks(const std::vector<ZoomBlock>& blocks, const std::vector<Span>& expected, const std::string& name) {
    ASSERT_EQ(blocks.size(), expected.size()) << name;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!expected[i].id.empty()) {
            EXPECT_EQ(blocks[i].id, expected[i].id) << name;
        }
        EXPECT_NEAR(blocks[i].start, expected[i].start, 1e-9) << name << " block " << i;
        EXPECT_NEAR(blocks[i].end, expected[i].end, 1e-9) << name << " block " << i;
        EXPECT_EQ(blocks[i].level, expected[i].level) << name << " block " << i;
        EXPECT_EQ(blocks[i].panFromPrevious, expected[i].pan) << name << " block " << i;
        EXPECT_EQ(blocks[i].source, ZoomBlock::Source::autoPlanned);
        EXPECT_TRUE(blocks[i].enabled);
    }
}

TEST(ZoomPlanner, PlansTheWorkedExamples) {
    std::vector<double> scrollRun;
    for (double t = 10.5; t <= 13.0 + 1e-9; t += 0.25) scrollRun.push_back(t);
    struct Case {
        std::string name;
        Input input;
        Density density;
        std::vector<Span> expected;
    } cases[] = {
        {"lone click, few", inputOf({{10, 0.5, 0.5, 1}}), Density::few, {}},
        {"lone click, some", inputOf({{10, 0.5, 0.5, 1}}), Density::some, {{"a9200", 9.2, 12.6, 1.5, false}}},
        {"lone click, many", inputOf({{10, 0.5, 0.5, 1}}), Density::many, {{"a9200", 9.2, 12.6, 1.5, false}}},
        {"double click is not lone", inputOf({{10, 0.5, 0.5, 2}}), Density::few, {{"a9200", 9.2, 12.6, 1.5, false}}},
        {"typing holds", inputOf({{10, 0.5, 0.5, 1}}, {10.5, 11.0, 11.4}), Density::few, {{"a9200", 9.2, 13.0, 1.5, false}}},
        {"two keys are no typing", inputOf({{10, 0.5, 0.5, 1}}, {10.5, 11.0}), Density::many, {{"a9200", 9.2, 12.6, 1.5, false}}},
        {"late first key", inputOf({{10, 0.5, 0.5, 1}}, {11.6, 12.0, 12.4}), Density::few, {}},
        {"click near the start", inputOf({{0.1, 0.5, 0.5, 1}}), Density::many, {{"a0", 0, 2.7, 1.5, false}}},
        {"click in the tail", inputOf({{59, 0.5, 0.5, 1}}), Density::many, {}},
        {"3.0 s apart: one cluster", inputOf({{10, 0.5, 0.5, 1}, {13.0, 0.5, 0.5, 1}}), Density::few,
         {{"a9200", 9.2, 15.6, 1.5, false}}},
        {"3.01 s apart: two lone clusters", inputOf({{10, 0.5, 0.5, 1}, {13.01, 0.5, 0.5, 1}}), Density::few, {}},
        {"a seam splits a cluster", inputOf({{10, 0.5, 0.5, 1}, {11, 0.5, 0.5, 1}}, {}, {}, {10.5}), Density::few, {}},
        {"clicks too far apart split and pan", inputOf({{10, 0.1, 0.5, 1}, {11, 0.9, 0.5, 1}}), Density::few,
         {{"a9200", 9.2, 10.2, 1.5, false}, {"a10200", 10.2, 13.6, 1.5, true}}},
        {"long scroll cuts the hold", inputOf({{10, 0.5, 0.5, 1}}, {10.5, 11.5, 12.5, 13.0}, scrollRun), Density::few,
         {{"a9200", 9.2, 13.1, 1.5, false}}},
        {"same millisecond ids", inputOf({{0.1, 0.1, 0.5, 1}, {0.15, 0.9, 0.5, 1}}), Density::few,
         {{"a0", 0, 0.5, 1.5, false}, {"a0x", 0, 2.75, 1.5, true}}},
        {"2.6 s gap pans", inputOf({{10, 0.1, 0.1, 2}, {16.0, 0.9, 0.9, 2}}), Density::few,
         {{"", 9.2, 12.6, 1.5, false}, {"", 15.2, 18.6, 1.5, true}}},
        {"4.1 s gap neither merges nor pans", inputOf({{10, 0.5, 0.5, 2}, {17.5, 0.5, 0.5, 2}}), Density::few,
         {{"", 9.2, 12.6, 1.5, false}, {"", 16.7, 20.1, 1.5, false}}},
        {"1.0 s gap merges when it fits", inputOf({{10, 0.5, 0.5, 2}, {14.4, 0.5, 0.5, 2}}), Density::few,
         {{"", 9.2, 17.0, 1.5, false}}},
        {"wide clicks fit only at 1.25", inputOf({{10, 0.2, 0.5, 2}, {10.5, 0.82, 0.5, 1}}), Density::few,
         {{"", 9.2, 13.1, 1.25, false}}},
    };
    for (const auto& c : cases) expectBlocks(ZoomPlanner::plan(c.input, c.density), c.expected, c.name);

    const auto lone = ZoomPlanner::plan(inputOf({{10, 0.95, 0.05, 1}}), Density::many);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_NEAR(lone[0].centre.x, 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(lone[0].centre.y, 1.0 / 3.0, 1e-12);
}

TEST(ZoomPlanner, SomeKeepsOnlyLoneClicksFarFromOtherBlocks) {
    // A double click at 10 s makes a main block 9.2–12.6; lone clicks at 14 s (1.4 s away) and 20 s
    // (6.6 s away) are judged against it.
    auto blocks = ZoomPlanner::plan(inputOf({{10, 0.5, 0.5, 2}, {14, 0.2, 0.2, 1}, {20, 0.5, 0.5, 1}}), Density::some);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].id, "a19200");
}

TEST(ZoomPlanner, NothingToPlanForBadDurationsOrLevels) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (double d : {0.0, -5.0, nan, std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(ZoomPlanner::plan(inputOf({{10, 0.5, 0.5, 2}}, {}, {}, {}, d), Density::many).empty()) << d;
    }
    EXPECT_TRUE(ZoomPlanner::plan(inputOf({{10, 0.5, 0.5, 2}}), Density::many, 1.2).empty());
    EXPECT_TRUE(ZoomPlanner::plan(inputOf({{10, 0.5, 0.5, 2}}), Density::many, 1.5, 1.2).empty());
    EXPECT_TRUE(ZoomPlanner::plan(inputOf({{nan, 0.5, 0.5, 2}}), Density::many).empty());
}

// A log written by the activity-log writer, with two pauses on the host clock: 5–7 s and 12–13.5 s
// after the origin at host 1000 s.
class ZoomPlannerLog : public ::testing::Test {
protected:
    static constexpr double hostT0 = 1000;

    void SetUp() override {
        auto geometry = ActivityLog::Geometry::make("display", 7, Rect{0, 0, 1920, 1080}, 1, Rect{0, 0, 1920, 1080},
                                                    std::nullopt);
        header = ActivityLog::Header::make("id", "org.lumbrevix.Lumbrevix", SystemTime{}, hostT0, 0, geometry, false,
                                           false, {});
        timeline.ledger.start(hostTimeFromSeconds(1000));
        timeline.ledger.pause(hostTimeFromSeconds(1005));
        timeline.ledger.resume(hostTimeFromSeconds(1007));
        timeline.ledger.pause(hostTimeFromSeconds(1012));
        timeline.ledger.resume(hostTimeFromSeconds(1013.5));
    }

    ActivityLog::ReadResult write(const std::vector<ActivityLog::Event>& events) {
        auto file = dir / ActivityLog::fileName;
        auto created = ActivityLogWriter::create(file, header, 1, 10, ActivityLogWriter::defaultCeilingBytes);
        EXPECT_TRUE(created.writer) << created.error;
        for (const auto& e : events) created.writer->append(e);
        created.writer->close(std::nullopt);
        auto read = ActivityLog::read(file);
        EXPECT_TRUE(read);
        return read.value_or(ActivityLog::ReadResult{});
    }

    testing::TempDir dir;
    ActivityLog::Header header;
    ActivityTimeline timeline;
};

TEST_F(ZoomPlannerLog, PlacesPressesOnTheRecordingTimeLine) {
    using E = ActivityLog::Event;
    using ActivityLog::KeyClass;
    auto log = write({
        E::down(3000, 32768, 0, 0, 1, false),       // 3.0 s
        E::down(6000, 100, 100, 0, 1, false),       // inside the first pause
        E::down(7000, 70000, 65535, 0, 0, false),   // the first pause's end: 5.0 s
        E::down(8000, 100, 100, 1, 1, false),       // secondary button
        E::down(8500, 100, 100, 0, 1, true),        // on our own window
        E::key(9000, KeyClass::character, std::nullopt),
        E::key(9100, KeyClass::tab, std::nullopt),
        E::key(9200, KeyClass::shortcut, ActivityLog::Modifiers{ActivityLog::Modifiers::ctrl}),
        E::key(12500, KeyClass::ret, std::nullopt),  // inside the second pause
        E::down(13500, 0, 0, 0, 1, false),           // the second pause's end: 10.0 s
        E::scroll(14000, 0, -3),
    });
    auto result = ZoomPlanner::input(log, timeline, 30);
    ASSERT_TRUE(std::holds_alternative<Input>(result));
    const Input& in = std::get<Input>(result);
    EXPECT_EQ(in.seams, (std::vector<double>{5.0, 10.0}));
    ASSERT_EQ(in.clicks.size(), 3u);
    EXPECT_EQ(in.clicks[0], (Click{3.0, 32768.0 / 65535.0, 0, 1}));
    EXPECT_EQ(in.clicks[1], (Click{5.0, 1.0, 1.0, 1}));
    EXPECT_EQ(in.clicks[1].t, in.seams[0]);
    EXPECT_EQ(in.clicks[2].t, in.seams[1]);
    EXPECT_EQ(in.keys, (std::vector<double>{7.0}));
    EXPECT_EQ(in.scrolls, (std::vector<double>{10.5}));
    EXPECT_EQ(in.skippedClicks, 3);
    EXPECT_EQ(in.resizedClicks, 0);
    EXPECT_EQ(in.duration, 30);
}

TEST_F(ZoomPlannerLog, GeometryChangesMakePressesUnusable) {
    using E = ActivityLog::Event;
    auto other = header.geometry();
    other.display = 8;
    auto log = write({E::geometryChange(1000, other), E::down(1500, 1, 1, 0, 1, false),
                      E::geometryChange(2000, header.geometry()), E::down(2500, 1, 1, 0, 1, false)});
    auto in = std::get<Input>(ZoomPlanner::input(log, timeline, 30));
    EXPECT_EQ(in.clicks.size(), 1u);
    EXPECT_EQ(in.skippedClicks, 1);

    auto windowGeometry = ActivityLog::Geometry::make("window", 7, Rect{0, 0, 1920, 1080}, 1, Rect{10, 10, 800, 600}, 42u);
    header = ActivityLog::Header::make("id", "app", SystemTime{}, hostT0, 0, windowGeometry, false, false, {});
    auto wider = [&](double extra, std::optional<std::uint32_t> window) {
        auto g = windowGeometry;
        g.rect = {10, 10, 800 + extra, 600};
        g.window = window;
        return g;
    };
    std::filesystem::remove(dir / ActivityLog::fileName);
    log = write({E::geometryChange(1000, wider(1, 42u)), E::down(1100, 1, 1, 0, 1, false),
                 E::geometryChange(1200, wider(1.5, 42u)), E::down(1300, 1, 1, 0, 1, false),
                 E::down(1350, 1, 1, 1, 1, false),
                 E::geometryChange(1400, wider(0, 43u)), E::down(1500, 1, 1, 0, 1, false),
                 E::geometryChange(1600, wider(0, 42u)), E::down(1700, 1, 1, 0, 1, false)});
    in = std::get<Input>(ZoomPlanner::input(log, timeline, 30));
    EXPECT_EQ(in.clicks.size(), 2u);
    EXPECT_EQ(in.skippedClicks, 3);
    EXPECT_EQ(in.resizedClicks, 1);
}

TEST_F(ZoomPlannerLog, RefusesUnreadableLogsAndOtherModes) {
    ActivityLog::ReadResult empty;
    auto error = std::get<ZoomPlanner::InputError>(ZoomPlanner::input(empty, timeline, 30));
    EXPECT_EQ(error.kind, ZoomPlanner::InputError::Kind::unreadableLog);
    ActivityLog::ReadResult other;
    other.header = header;
    other.header->mode = "Display";
    error = std::get<ZoomPlanner::InputError>(ZoomPlanner::input(other, timeline, 30));
    EXPECT_EQ(error, (ZoomPlanner::InputError{ZoomPlanner::InputError::Kind::unsupportedMode, "Display"}));
    other.header->mode = "area";
    EXPECT_TRUE(std::holds_alternative<Input>(ZoomPlanner::input(other, timeline, 30)));
}

TEST(ZoomPlannerSeams, SamePauseStartsGiveOneSeamAndAPauseAtTheOriginNone) {
    ActivityTimeline timeline;
    EXPECT_TRUE(ZoomPlanner::seams(timeline).empty());
    timeline.ledger.start(hostTimeFromSeconds(100));
    timeline.ledger.pause(hostTimeFromSeconds(100));
    timeline.ledger.resume(hostTimeFromSeconds(102));
    timeline.ledger.pause(hostTimeFromSeconds(110));
    timeline.ledger.resume(hostTimeFromSeconds(111));
    EXPECT_EQ(ZoomPlanner::seams(timeline), (std::vector<double>{8.0}));
}

}  // namespace
}  // namespace korvanto
