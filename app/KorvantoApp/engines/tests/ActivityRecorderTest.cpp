// The activity recorder driven through its probes, without a desktop: what each input writes into the
// log, what it leaves out, the lookups it asks for, the notes it files.

#include "app/KorvantoApp/engines/ActivityRecorder.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "core/session/Manifest.h"
#include "platform/input/InputMonitor.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ActivityLog {
// Failures show events as their log lines.
void PrintTo(const Event& event, std::ostream* out) { *out << line(event); }
}  // namespace korvanto::ActivityLog

namespace korvanto {
namespace {

using ActivityLog::Event;
using EventKind = ActivityLog::Event::Kind;

constexpr std::uint32_t kXK_a = 0x61, kXK_Return = 0xff0d, kXK_Left = 0xff51, kXK_Tab = 0xff09;
constexpr std::uint32_t kControlMask = 4;

// The live system as the recorder sees it, set by each test.
struct FakeSystem {
    std::mutex lock;
    double now = 1000;
    std::optional<Point> cursor;
    bool secure = false;
    bool trusted = true;
    Rect display{0, 0, 1000, 500};
    std::optional<Rect> window;
    std::optional<ActivityRecorder::FrontApp> front = ActivityRecorder::FrontApp{"org.example.Notes", 42};
    std::optional<Rect> frontFrame = Rect{100, 50, 400, 200};
    std::optional<ActivityRecorder::Element> element = ActivityRecorder::Element{"AXButton", {10, 10, 100, 50}};
    int lookups = 0;
    // While set, lookups wait until it is cleared.
    bool holdLookups = false;
    std::condition_variable released;

    ActivityRecorder::Inputs inputs() {
        ActivityRecorder::Inputs in;
        in.now = [this] { std::lock_guard g(lock); return now; };
        in.cursor = [this] { std::lock_guard g(lock); return cursor; };
        in.secureInput = [this] { std::lock_guard g(lock); return secure; };
        in.axTrusted = [this] { std::lock_guard g(lock); return trusted; };
        in.keysTrusted = [this] { std::lock_guard g(lock); return trusted; };
        in.displayBounds = [this](std::uint32_t) { std::lock_guard g(lock); return display; };
        in.displayScale = [](std::uint32_t) { return 1.0; };
        in.windowFrame = [this](std::uint32_t) { std::lock_guard g(lock); return window; };
        in.frontApp = [this] { std::lock_guard g(lock); return front; };
        in.frontWindowFrame = [this](std::int32_t) { std::lock_guard g(lock); return frontFrame; };
        in.axElementAt = [this](Point) { return lookUp(); };
        in.axFocused = [this] { return lookUp(); };
        in.live = false;
        in.mainDisplay = [] { return std::uint32_t{7}; };
        return in;
    }

    std::optional<ActivityRecorder::Element> lookUp() {
        std::unique_lock g(lock);
        ++lookups;
        released.wait(g, [this] { return !holdLookups; });
        return element;
    }

    void release() {
        {
            std::lock_guard g(lock);
            holdLookups = false;
        }
        released.notify_all();
    }
};

class ActivityRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Manifest manifest;
        ASSERT_TRUE(manifest.save(dir.path()));
    }

    CaptureOptions displayOptions() {
        CaptureOptions options;
        options.displayID = 1;
        return options;
    }

    bool open(const CaptureOptions& options, bool ax = true) {
        return recorder.open(dir.path(), "6F9619FF-8B86-D011-B42D-00C04FC964FF", options, "1.0", false, ax);
    }
    bool open() { return open(displayOptions()); }

    // Closes the recorder and reads back the events between the header and `end`.
    std::vector<Event> closeAndRead() {
        recorder.close();
        auto read = ActivityLog::read(dir / ActivityLog::fileName);
        EXPECT_TRUE(read.has_value());
        if (!read) return {};
        EXPECT_TRUE(read->ended());
        EXPECT_EQ(read->garbageLines, 0);
        return read->events;
    }

    static std::vector<Event> without(std::vector<Event> events, std::initializer_list<EventKind> kinds) {
        std::erase_if(events, [&](const Event& e) {
            return std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end();
        });
        return events;
    }
    // Only the kinds the input under test writes: the front application line of `open` and `end` left out.
    static std::vector<Event> inputEvents(std::vector<Event> events) {
        return without(std::move(events), {EventKind::app, EventKind::end});
    }

    testing::TempDir dir;
    FakeSystem fake;
    ActivityRecorder recorder{fake.inputs()};
};

TEST(ActivityRecorderRules, LoggingFollowsThePreferenceAndTheModeWithoutConsent) {
    for (auto mode : {RecordMode::display, RecordMode::area, RecordMode::window}) {
        for (bool enabled : {false, true}) {
            EXPECT_EQ(ActivityRecorder::mayLog(enabled, false, mode, false), enabled);
            EXPECT_FALSE(ActivityRecorder::needsConsentQuestion(enabled, false, mode, false));
        }
        EXPECT_FALSE(ActivityRecorder::mayLog(true, false, mode, true));
        EXPECT_TRUE(ActivityRecorder::needsConsentQuestion(true, false, mode, true));
        EXPECT_TRUE(ActivityRecorder::mayLog(true, true, mode, true));
    }
    for (auto mode : {RecordMode::camera, RecordMode::audio}) {
        EXPECT_FALSE(ActivityRecorder::mayLog(true, true, mode, false));
        EXPECT_FALSE(ActivityRecorder::needsConsentQuestion(true, false, mode, true));
    }
}

TEST_F(ActivityRecorderTest, HeaderMarkersAndFrontApplication) {
    auto options = displayOptions();
    options.displayID.reset();  // the main display
    ASSERT_TRUE(open(options));
    fake.now = 1000.5;
    recorder.markStarted();
    fake.now = 1001;
    recorder.markPause(true);
    fake.now = 1002;
    recorder.markPause(false);
    recorder.close();

    auto read = ActivityLog::read(dir / ActivityLog::fileName);
    ASSERT_TRUE(read && read->header);
    EXPECT_EQ(read->header->display, 7u);
    EXPECT_EQ(read->header->mode, "display");
    EXPECT_EQ(read->header->rect, (std::vector<double>{0, 0, 1000, 500}));
    EXPECT_EQ(read->header->hostT0, 1000);
    EXPECT_TRUE(read->header->signals.keys);
    EXPECT_TRUE(read->header->signals.ax);
    std::vector<Event> expected = {
        Event::app(0, "org.example.Notes", std::vector<std::int64_t>{6554, 6554, 26214, 26214}),
        Event::rec(500), Event::pause(1000, true), Event::pause(2000, false), Event::end(2000)};
    EXPECT_EQ(read->events, expected);
    // Markers with no log open do nothing.
    recorder.markPause(true);
    recorder.markStarted();
    EXPECT_FALSE(recorder.isOpen());
}

TEST_F(ActivityRecorderTest, ClicksWriteButtonsAndAskForElementsOnlyForOtherAppsLeftClicks) {
    struct Case {
        const char* name;
        int button;
        int clickCount;
        Point at;
        bool own;
        std::vector<Event> written;
        int lookups;
    };
    const Case cases[] = {
        {"left click", 0, 1, {500, 250}, false,
         {Event::down(0, 32768, 32768, 0, 1, false), Event::up(0, 32768, 32768, 0, false)}, 1},
        {"outside the rectangle", 0, 1, {1200, 250}, false, {}, 0},
        {"right click", 1, 1, {500, 250}, false,
         {Event::down(0, 32768, 32768, 1, 1, false), Event::up(0, 32768, 32768, 1, false)}, 0},
        {"own window", 0, 1, {500, 250}, true,
         {Event::down(0, 32768, 32768, 0, 1, true), Event::up(0, 32768, 32768, 0, true)}, 0},
        {"click count 0", 2, 0, {0, 0}, false, {Event::down(0, 0, 0, 2, 1, false), Event::up(0, 0, 0, 2, false)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        fake.lookups = 0;
        ActivityRecorder r{fake.inputs()};
        ASSERT_TRUE(r.open(folder.path(), "id", displayOptions(), "1.0", false, true));
        r.mouse(true, c.button, c.clickCount, c.at, 1000, c.own);
        r.mouse(false, c.button, c.clickCount, c.at, 1000, c.own);
        r.drainQueues();
        r.close();
        auto read = ActivityLog::read(folder / ActivityLog::fileName);
        ASSERT_TRUE(read);
        // The element line comes from the lookup queue, so its place among the others may vary.
        EXPECT_EQ(without(read->events, {EventKind::app, EventKind::end, EventKind::element}), c.written);
        auto elements = without(read->events, {EventKind::app, EventKind::end, EventKind::down, EventKind::up});
        if (c.lookups == 1) {
            EXPECT_EQ(elements, (std::vector<Event>{Event::element(0, "AXButton", {655, 1311, 6554, 6554})}));
        } else {
            EXPECT_TRUE(elements.empty());
        }
        EXPECT_EQ(fake.lookups, c.lookups);
        EXPECT_EQ(r.axQueried(), c.lookups);
    }
}

TEST_F(ActivityRecorderTest, KeysAreClassesNeverCharactersAndTypingAfterAPauseAsksForTheFocus) {
    ASSERT_TRUE(open());
    recorder.key(kXK_a, 0, false, 1000.0);              // first typing key: focus lookup
    recorder.drainQueues();
    recorder.key(kXK_a, 0, true, 1000.1);               // auto-repeat: nothing
    recorder.key(kXK_a, kControlMask, false, 1000.2);   // shortcut, not typing
    recorder.key(kXK_Left, 0, false, 1000.3);
    recorder.key(kXK_Tab, 0, false, 1000.4);
    recorder.key(kXK_Return, 0, false, 1001.0);         // 1.0 s after the last typing key: no lookup
    recorder.drainQueues();
    recorder.key(kXK_a, 0, false, 1002.6);              // 1.6 s: lookup
    recorder.drainQueues();
    EXPECT_EQ(fake.lookups, 2);
    auto events = inputEvents(closeAndRead());
    ActivityLog::Modifiers ctrl{ActivityLog::Modifiers::ctrl};
    std::vector<Event> expected = {
        Event::key(0, ActivityLog::KeyClass::character, std::nullopt),
        Event::focus(0, "AXButton", {655, 1311, 6554, 6554}),
        Event::key(200, ActivityLog::KeyClass::shortcut, ctrl),
        Event::key(300, ActivityLog::KeyClass::arrow, ActivityLog::Modifiers{}),
        Event::key(400, ActivityLog::KeyClass::tab, std::nullopt),
        Event::key(1000, ActivityLog::KeyClass::ret, std::nullopt),
        Event::key(2600, ActivityLog::KeyClass::character, std::nullopt),
        Event::focus(2600, "AXButton", {655, 1311, 6554, 6554}),
    };
    EXPECT_EQ(events, expected);
}

TEST_F(ActivityRecorderTest, ScrollsCoalesceIntoBurstsOfATenthOfASecond) {
    struct Case {
        const char* name;
        std::vector<InputEvent> scrolls;
        std::vector<Event> written;
    };
    auto precise = [](double time, double dx, double dy) {
        InputEvent e;
        e.kind = InputEvent::Kind::scroll;
        e.time = time;
        e.x = 500;
        e.y = 250;
        e.dx = dx;
        e.dy = dy;
        e.precise = true;
        return e;
    };
    auto line = [&](double time, double dy) {
        auto e = precise(time, 0, dy);
        e.precise = false;
        return e;
    };
    auto outside = precise(1000, 0, 5);
    outside.x = 2000;
    const Case cases[] = {
        {"two precise scrolls 50 ms apart", {precise(1000, 0, 3), precise(1000.05, 0, 4)}, {Event::scroll(0, 0, 7)}},
        {"one wheel line", {line(1000, 1)}, {Event::scroll(0, 0, 10)}},
        {"deltas summing to (0.4, -0.4)", {precise(1000, 0.3, -0.2), precise(1000.02, 0.1, -0.2)}, {}},
        {"outside the rectangle", {outside}, {}},
        {"a scroll after the burst ended starts the next",
         {precise(1000, 0, 2), precise(1000.15, 0, -3)}, {Event::scroll(0, 0, 2), Event::scroll(150, 0, -3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        ActivityRecorder r{fake.inputs()};
        fake.now = 1000;
        ASSERT_TRUE(r.open(folder.path(), "id", displayOptions(), "1.0", false, true));
        for (const auto& e : c.scrolls) r.handle(e);
        // A tick 0.09 s after the first scroll flushes nothing; one 0.1 s after it writes the burst.
        fake.now = c.scrolls.back().time + 0.09;
        r.flushScroll(false, std::nullopt);
        fake.now = c.scrolls.back().time + 0.1;
        r.flushScroll(false, std::nullopt);
        fake.now = 1010;
        r.close();
        auto read = ActivityLog::read(folder / ActivityLog::fileName);
        ASSERT_TRUE(read);
        EXPECT_EQ(inputEvents(read->events), c.written);
    }
}

TEST_F(ActivityRecorderTest, CursorMovesOfAPointOrMoreInsideAndOneMoveOutWhenLeaving) {
    ASSERT_TRUE(open());
    struct Step {
        std::optional<Point> cursor;
        bool moved;
    };
    const Step steps[] = {
        {Point{500, 250}, true},    // first sample
        {Point{500.5, 250.5}, false},  // half a point: nothing
        {Point{501, 250}, true},
        {Point{1500, 250}, false},  // leaves: moveOut
        {Point{1600, 250}, false},  // still outside: nothing
        {std::nullopt, false},      // no cursor
        {Point{0, 0}, true},        // back inside
    };
    for (const auto& step : steps) {
        fake.cursor = step.cursor;
        fake.now += 0.1;
        EXPECT_EQ(recorder.pollCursor(), step.moved);
    }
    auto events = inputEvents(closeAndRead());
    std::vector<Event> expected = {Event::move(100, 32768, 32768), Event::move(300, 32833, 32768),
                                   Event::moveOut(400), Event::move(700, 0, 0)};
    EXPECT_EQ(events, expected);
}

TEST_F(ActivityRecorderTest, PollSlowsAfterSixtyIdleTicksAndSpeedsUpAtTheNextMove) {
    ASSERT_TRUE(open());
    fake.cursor = Point{10, 10};
    recorder.tick();  // the first sample is a move
    for (int i = 0; i < 59; ++i) recorder.tick();
    EXPECT_TRUE(recorder.fastPolling());
    recorder.tick();
    EXPECT_FALSE(recorder.fastPolling());
    fake.cursor = Point{2000, 10};  // outside: not a move
    recorder.tick();
    EXPECT_FALSE(recorder.fastPolling());
    fake.cursor = Point{20, 10};
    recorder.tick();
    EXPECT_TRUE(recorder.fastPolling());
}

TEST_F(ActivityRecorderTest, LookupsRunOneAtATimeAndDropWhatComesMeanwhile) {
    ASSERT_TRUE(open());
    fake.holdLookups = true;
    recorder.mouse(true, 0, 1, {500, 250}, 1000, false);
    recorder.mouse(true, 0, 1, {500, 250}, 1000.01, false);
    EXPECT_EQ(recorder.axDropped(), 1);
    EXPECT_EQ(recorder.axQueried(), 1);
    // Closing while the lookup runs waits for it: its line comes before `end`.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fake.release();
    });
    auto events = closeAndRead();
    releaser.join();
    auto elements = std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == EventKind::element; });
    EXPECT_EQ(elements, 1);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, EventKind::element);
}

TEST_F(ActivityRecorderTest, ElementRolesAndFramesFromOtherProgramsAreReducedOrLeftOut) {
    struct Case {
        const char* name;
        std::optional<ActivityRecorder::Element> element;
        std::vector<Event> written;
    };
    const Case cases[] = {
        {"a role of 50 letters", ActivityRecorder::Element{"AX" + std::string(48, 'x'), {0, 0, 10, 10}},
         {Event::element(0, "AXOther", {0, 0, 655, 1311})}},
        {"a role with a digit", ActivityRecorder::Element{"AXButton2", {0, 0, 10, 10}},
         {Event::element(0, "AXOther", {0, 0, 655, 1311})}},
        {"no role", ActivityRecorder::Element{std::nullopt, {0, 0, 10, 10}},
         {Event::element(0, "AXOther", {0, 0, 655, 1311})}},
        {"an element without a size (no answer)", std::nullopt, {}},
        {"absurd extents", ActivityRecorder::Element{"AXButton", {-1e300, 1e300, 1e300, -1e300}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        fake.element = c.element;
        ActivityRecorder r{fake.inputs()};
        ASSERT_TRUE(r.open(folder.path(), "id", displayOptions(), "1.0", false, true));
        r.mouse(true, 0, 1, {500, 250}, 1000, false);
        r.drainQueues();
        r.close();
        auto read = ActivityLog::read(folder / ActivityLog::fileName);
        ASSERT_TRUE(read);
        EXPECT_EQ(without(read->events, {EventKind::app, EventKind::end, EventKind::down}), c.written);
    }
}

TEST_F(ActivityRecorderTest, NoLookupsWithoutTrustOrWhenNotWanted) {
    for (bool trusted : {false, true}) {
        testing::TempDir folder;
        fake.trusted = trusted;
        fake.lookups = 0;
        ActivityRecorder r{fake.inputs()};
        ASSERT_TRUE(r.open(folder.path(), "id", displayOptions(), "1.0", false, /*ax*/ trusted ? false : true));
        r.mouse(true, 0, 1, {500, 250}, 1000, false);
        r.key(kXK_a, 0, false, 1000);
        r.close();
        EXPECT_EQ(fake.lookups, 0);
        EXPECT_EQ(r.axQueried(), 0);
        EXPECT_EQ(r.axDropped(), 0);
        auto read = ActivityLog::read(folder / ActivityLog::fileName);
        ASSERT_TRUE(read && read->header);
        EXPECT_FALSE(read->header->signals.ax);
        EXPECT_EQ(read->header->signals.keys, trusted);
    }
}

TEST_F(ActivityRecorderTest, SecureInputCountsClicksAndKeysAndFilesOneNote) {
    ASSERT_TRUE(open());
    fake.secure = true;
    recorder.mouse(true, 0, 1, {500, 250}, 1000, false);
    recorder.mouse(false, 0, 1, {500, 250}, 1000, false);
    recorder.key(kXK_a, 0, false, 1000.1);
    // The cursor and scrolls stop being logged until the front-application poll finds it off.
    fake.cursor = Point{10, 10};
    EXPECT_FALSE(recorder.pollCursor());
    fake.secure = false;
    EXPECT_FALSE(recorder.pollCursor());
    recorder.pollApp();
    EXPECT_TRUE(recorder.pollCursor());
    EXPECT_EQ(recorder.secureSkipped(), 3);
    auto events = inputEvents(closeAndRead());
    EXPECT_EQ(events, (std::vector<Event>{Event::move(0, 655, 1311)}));
    auto manifest = Manifest::load(dir.path());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->notes,
              (std::vector<std::string>{"activity log: 3 clicks/keys left out while secure input was on"}));
}

TEST_F(ActivityRecorderTest, FrontApplicationIsWrittenWhenItOrItsWindowChanges) {
    ASSERT_TRUE(open());
    recorder.pollApp();  // unchanged
    fake.frontFrame = Rect{0, 0, 500, 250};
    recorder.pollApp();
    fake.front = ActivityRecorder::FrontApp{"other app!", 43};
    fake.frontFrame.reset();
    recorder.pollApp();
    fake.front.reset();
    recorder.pollApp();  // no front application: nothing
    auto events = without(closeAndRead(), {EventKind::end});
    std::vector<Event> expected = {
        Event::app(0, "org.example.Notes", std::vector<std::int64_t>{6554, 6554, 26214, 26214}),
        Event::app(0, "org.example.Notes", std::vector<std::int64_t>{0, 0, 32768, 32768}),
        Event::app(0, "otherapp", std::nullopt)};
    EXPECT_EQ(events, expected);
}

TEST_F(ActivityRecorderTest, WindowGeometryIsWrittenWhenTheWindowMovesAndKeptWhileItIsGone) {
    fake.window = Rect{100, 100, 200, 100};
    auto options = displayOptions();
    options.target = CaptureTarget::ofWindow(0x400001);
    ASSERT_TRUE(open(options));
    recorder.refreshGeometry();  // unchanged
    fake.window = Rect{150, 100, 200, 100};
    fake.now = 1000.2;
    recorder.refreshGeometry();
    fake.window.reset();  // gone: the zero rectangle
    recorder.refreshGeometry();
    recorder.mouse(true, 1, 1, {250, 150}, 1000.3, false);  // normalised in the moved window
    auto events = without(closeAndRead(), {EventKind::app, EventKind::end});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::geometry);
    EXPECT_EQ(events[0].t, 200);
    EXPECT_EQ(events[0].geometry.rect, (std::vector<double>{150, 100, 200, 100}));
    EXPECT_EQ(events[0].geometry.window, 0x400001u);
    EXPECT_EQ(events[1], Event::down(300, 32768, 32768, 1, 1, false));
}

TEST_F(ActivityRecorderTest, OpeningClosesThePreviousLogAndNeverReusesAFile) {
    ASSERT_TRUE(open());
    testing::TempDir second;
    Manifest manifest;
    ASSERT_TRUE(manifest.save(second.path()));
    fake.secure = true;
    recorder.key(kXK_a, 0, false, 1000);
    fake.secure = false;
    ASSERT_TRUE(recorder.open(second.path(), "id2", displayOptions(), "1.0", false, true));
    auto first = ActivityLog::read(dir / ActivityLog::fileName);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ended());
    EXPECT_EQ(Manifest::load(dir.path())->notes.size(), 1u);
    EXPECT_EQ(recorder.secureSkipped(), 0);
    recorder.close();

    // The first folder already holds a log: opening there fails and leaves the recorder closed.
    EXPECT_FALSE(open());
    EXPECT_FALSE(recorder.isOpen());
    recorder.markStarted();
    recorder.close();
}

TEST_F(ActivityRecorderTest, ClosingAfterTheFolderWasDeletedFilesNothingAndDoesNotFail) {
    ASSERT_TRUE(open());
    fake.secure = true;
    recorder.key(kXK_a, 0, false, 1000);
    std::filesystem::remove_all(dir.path());
    recorder.close();
    EXPECT_FALSE(std::filesystem::exists(dir.path()));
    EXPECT_FALSE(recorder.isOpen());
}

TEST_F(ActivityRecorderTest, AnAreaOutsideTheDisplayLogsNoPositions) {
    auto options = displayOptions();
    options.target = CaptureTarget::ofArea({2000, 2000, 100, 100});
    ASSERT_TRUE(open(options));
    recorder.mouse(true, 0, 1, {500, 250}, 1000, false);
    fake.cursor = Point{500, 250};
    recorder.pollCursor();
    auto events = inputEvents(closeAndRead());
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace korvanto
