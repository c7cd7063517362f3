#include "core/activity/ActivityLog.h"

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using namespace ActivityLog;

Header sampleHeader() {
    Geometry g = Geometry::make("area", 66, {0, 0, 1920, 1080}, 1, {100, 50, 640, 480}, std::nullopt);
    return Header::make("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "1.0 (7)/x",
                        SystemTime{std::chrono::seconds{1'781'000'000}}, 1000.5, 12.25, g, true, false,
                        {true, false, true});
}

TEST(ActivityLogFormat, EventLines) {
    Geometry g = Geometry::make("window", 1, {0, 0, 800, 600}, 2, {10, 20, 300, 200}, 0x400001u);
    struct Case {
        Event event;
        const char* line;
    };
    const Case cases[] = {
        {Event::move(5, 100, 200), R"({"t":5,"m":[100,200]})"},
        {Event::moveOut(-3), R"({"t":-3,"m":null})"},
        {Event::down(7, 1, 2, 0, 2, true), R"({"t":7,"d":[1,2,0,2],"o":1})"},
        {Event::down(7, 1, 2, 0, 1, false), R"({"t":7,"d":[1,2,0,1]})"},
        {Event::up(8, 1, 2, 1, true), R"({"t":8,"u":[1,2,1],"o":1})"},
        {Event::key(9, KeyClass::character, Modifiers{Modifiers::cmd}), R"({"t":9,"k":"c"})"},
        {Event::key(9, KeyClass::arrow, Modifiers{}), R"({"t":9,"k":"a","f":0})"},
        {Event::key(9, KeyClass::shortcut, Modifiers{9}), R"({"t":9,"k":"s","f":9})"},
        {Event::key(9, KeyClass::shortcut, std::nullopt), R"({"t":9,"k":"s"})"},
        {Event::scroll(10, -4, 12), R"({"t":10,"s":[-4,12]})"},
        {Event::app(11, "org.gnome/Terminal ä", std::vector<std::int64_t>{1, 2, 3, 4}),
         R"({"t":11,"a":"org.gnomeTerminal","w":[1,2,3,4]})"},
        {Event::app(11, "x", std::nullopt), R"({"t":11,"a":"x"})"},
        {Event::geometryChange(12, g),
         R"({"t":12,"g":{"display":1,"displayBounds":[0.0,0.0,800.0,600.0],"mode":"window",)"
         R"("rect":[10.0,20.0,300.0,200.0],"scale":2.0,"window":4194305}})"},
        {Event::pause(13, true), R"({"t":13,"p":1})"},
        {Event::pause(14, false), R"({"t":14,"p":0})"},
        {Event::rec(0), R"({"t":0,"rec":1})"},
        {Event::element(15, "AXButton", {1, 2, 3, 4}), R"({"t":15,"e":{"r":"AXButton","f":[1,2,3,4]}})"},
        {Event::focus(16, "AXText field", {0, 0, 5, 5}), R"({"t":16,"x":{"r":"AXOther","f":[0,0,5,5]}})"},
        {Event::end(17), R"({"t":17,"end":1})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line(c.event), c.line);
        // Every line the encoder writes reads back as the same event (bundle and role already reduced).
        ReadResult r = parse(headerLine(sampleHeader()) + "\n" + c.line + "\n");
        ASSERT_EQ(r.events.size(), 1u) << c.line;
        EXPECT_EQ(line(r.events[0]), c.line);
    }
    EXPECT_EQ(quoted("a\tb\"c\\d/é"), "\"a\\u0009b\\\"c\\\\d/é\"");
}

TEST(ActivityLogFormat, HeaderLineHasSortedKeysAndPlainSlashes) {
    Header h = sampleHeader();
    std::string text = headerLine(h);
    EXPECT_EQ(text,
              R"({"app":"1.0 (7)/x","clicksBaked":false,"created":"2026-06-09T10:13:20Z","cursorBaked":true,)"
              R"("display":66,"displayBounds":[0.0,0.0,1920.0,1080.0],"hostT0":1000.5,)"
              R"("id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","kind":"korvanto-activity","mode":"area",)"
              R"("rect":[100.0,50.0,640.0,480.0],"scale":1.0,"signals":{"ax":false,"cursorShape":true,"keys":true},)"
              R"("uptimeMinusHost":12.25,"v":1})");
    auto back = headerFromJson(*parseJson(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, h);
    EXPECT_EQ(back->geometry().rectValue(), (Rect{100, 50, 640, 480}));
    h.hostT0 = std::nan("");
    EXPECT_EQ(headerLine(h), "{}");
}

TEST(ActivityLogFormat, KeyClassesNeverDependOnTheCharacter) {
    const Modifiers none{}, cmd{Modifiers::cmd}, ctrlShift{Modifiers::ctrl | Modifiers::shift};
    struct Case {
        std::uint32_t keysym;
        Modifiers mods;
        Classified expected;
    };
    const Case cases[] = {
        {0xff1b, cmd, {KeyClass::esc, std::nullopt}},            // Escape with Super
        {'a', cmd, {KeyClass::shortcut, cmd}},                   // a character key with Super
        {'a', none, {KeyClass::character, std::nullopt}},
        {0x20ac, Modifiers{Modifiers::shift}, {KeyClass::character, std::nullopt}},  // EuroSign
        {0xffbe, none, {KeyClass::shortcut, none}},              // F1
        {0xffd1, none, {KeyClass::shortcut, none}},              // F20
        {0xff51, ctrlShift, {KeyClass::arrow, ctrlShift}},       // Left
        {0xff52, none, {KeyClass::arrow, none}},                 // Up
        {0xff0d, none, {KeyClass::ret, std::nullopt}},
        {0xff8d, ctrlShift, {KeyClass::shortcut, ctrlShift}},    // KP_Enter with Control
        {0xff09, none, {KeyClass::tab, std::nullopt}},
        {0xfe20, Modifiers{Modifiers::shift}, {KeyClass::tab, std::nullopt}},  // Shift+Tab
        {0xff08, none, {KeyClass::back, std::nullopt}},
        {0xffff, none, {KeyClass::back, std::nullopt}},
        {0xff50, none, {KeyClass::shortcut, none}},              // Home
        {0xff56, none, {KeyClass::shortcut, none}},              // Next (Page Down)
        {0xffe1, none, {KeyClass::character, std::nullopt}},     // Shift_L itself
        {' ', none, {KeyClass::character, std::nullopt}},        // Space has a key code, still a character
        {' ', cmd, {KeyClass::shortcut, cmd}},
    };
    for (const Case& c : cases) {
        Classified got = classifyKeysym(c.keysym, c.mods);
        EXPECT_EQ(got, c.expected) << std::hex << c.keysym;
        std::string text = line(Event::key(42, got.cls, got.mods));
        if (c.keysym >= 0x20 && c.keysym < 0x7f && c.mods == none) {
            EXPECT_EQ(text, R"({"t":42,"k":"c"})") << "a typed character reached the log";
        }
    }
    // The raw key codes of the format itself.
    EXPECT_EQ(classify(122, none), (Classified{KeyClass::shortcut, none}));
    EXPECT_EQ(classify(0, none), (Classified{KeyClass::character, std::nullopt}));
    EXPECT_EQ(Modifiers::fromX11State(0x1 | 0x4 | 0x8 | 0x40 | 0x2 | 0x10).rawValue, 15);
}

TEST(ActivityLogFormat, SafeRoleAndBundle) {
    struct RoleCase {
        std::optional<std::string> role;
        const char* safe;
    };
    const RoleCase roles[] = {
        {"AXButton", "AXButton"}, {"AX", "AX"}, {"AXButton2", "AXOther"}, {"AXBütton", "AXOther"},
        {"Button", "AXOther"}, {std::nullopt, "AXOther"}, {"AX" + std::string(40, 'a'), nullptr},
        {"AX" + std::string(41, 'a'), "AXOther"},
    };
    for (const RoleCase& c : roles) {
        std::string expected = c.safe ? c.safe : *c.role;
        EXPECT_EQ(safeRole(c.role), expected);
    }
    EXPECT_EQ(safeBundle("org/x y.ä-b_9"), "orgxy.-b_9");
    EXPECT_EQ(safeBundle(std::string(200, 'q')), std::string(120, 'q'));
    EXPECT_EQ(safeBundle("äö/ "), "");
}

TEST(ActivityLogFormat, GeometryHelpers) {
    Rect capture{100, 100, 200, 100};
    EXPECT_FALSE(Geometry::normalize(Point{300, 150}, capture));  // the maximum edge is outside
    EXPECT_EQ(Geometry::normalize(Point{100, 100}, capture), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(Geometry::normalize(Point{200, 150}, capture), (std::pair<std::int64_t, std::int64_t>{32768, 32768}));
    EXPECT_FALSE(Geometry::normalize(Point{1, 1}, Rect{0, 0, 0, 10}));
    EXPECT_FALSE(Geometry::normalize(Point{std::nan(""), 1}, capture));
    EXPECT_EQ(Geometry::normalize(Rect{0, 100, 400, 50}, capture), (std::vector<std::int64_t>{-32768, 0, 131070, 32768}));
    EXPECT_TRUE(Geometry::normalize(Rect{1e300, 0, 1, 1}, capture).empty());

    Rect display{1920, 0, 1280, 1024};
    EXPECT_EQ(Geometry::captureRect(CaptureTarget::display(), display, std::nullopt), display);
    EXPECT_EQ(Geometry::captureRect(CaptureTarget::ofWindow(3), display, std::nullopt), Rect{});
    EXPECT_EQ(Geometry::captureRect(CaptureTarget::ofArea({1200.5, 900, 200, 300}), display, std::nullopt),
              (Rect{1920 + 1200, 900, 80, 124}));
    EXPECT_EQ(Geometry::captureRect(CaptureTarget::ofArea({2000, 0, 10, 10}), display, std::nullopt), Rect{});
    EXPECT_EQ(Geometry::arr(Rect{5, 6, -10, 20}), (std::vector<double>{5, 6, 10, 20}));
}

TEST(ActivityLogParse, DefectsAreCountedNeverFatal) {
    const std::string header = headerLine(sampleHeader());
    struct Case {
        const char* name;
        std::string text;
        std::size_t events;
        std::int64_t garbage;
        std::int64_t unknown;
        bool truncated;
        bool usable;
    };
    const Case cases[] = {
        {"clean", header + "\n{\"t\":1,\"rec\":1}\n{\"t\":2,\"end\":1}\n", 2, 0, 0, false, true},
        {"cut-off last line", header + "\n{\"t\":1,\"rec\":1}\n{\"t\":2,\"m\":[1,", 1, 0, 0, true, true},
        {"two trailing line feeds", header + "\n{\"t\":1,\"rec\":1}\n\n", 1, 0, 0, true, true},
        {"empty middle line", header + "\n\n{\"t\":1,\"rec\":1}\n", 1, 0, 0, false, true},
        {"garbage in the middle",
         header + "\n{\"t\":1,\"rec\":1}\nxx\xff\n[1,2]\n{\"no\":\"t\"}\n{\"t\":3,\"m\":[5,6]}\n", 2, 3, 0, false, true},
        {"unknown kinds", header + "\n{\"t\":1,\"zz\":1}\n{\"t\":2,\"m\":[1],\"d\":[1,2,3,4]}\n{\"t\":3,\"d\":[1,2,3]}\n",
         0, 0, 3, false, true},
        {"lost header", "{\"t\":1,\"rec\":1}\n{\"t\":2,\"end\":1}\n", 1, 1, 0, false, false},
        {"foreign first line", "{\"kind\":\"other\"}\n{\"t\":2,\"end\":1}\n", 1, 1, 0, false, false},
        {"bad header", "{\"kind\":\"korvanto-activity\",\"v\":1}\n{\"t\":2,\"end\":1}\n", 1, 1, 0, false, false},
        {"no t on the last line", header + "\n{\"rec\":1}", 0, 0, 0, true, true},
        {"empty file", "", 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        ReadResult r = parse(c.text);
        EXPECT_EQ(r.events.size(), c.events) << c.name;
        EXPECT_EQ(r.garbageLines, c.garbage) << c.name;
        EXPECT_EQ(r.unknownLines, c.unknown) << c.name;
        EXPECT_EQ(r.truncatedTail, c.truncated) << c.name;
        EXPECT_EQ(r.usable(), c.usable) << c.name;
        EXPECT_EQ(r.bytes, static_cast<std::int64_t>(c.text.size())) << c.name;
    }
    ReadResult newer = parse("{\"kind\":\"korvanto-activity\",\"v\":2}\n{\"t\":2,\"end\":1}\n");
    EXPECT_FALSE(newer.header);
    EXPECT_EQ(newer.unsupportedVersion, 2);
    EXPECT_TRUE(newer.events.empty());
    EXPECT_FALSE(newer.usable());

    ReadResult ended = parse(header + "\n{\"t\":1,\"rec\":1}\n{\"t\":2,\"end\":1}\n");
    EXPECT_TRUE(ended.ended());
    EXPECT_FALSE(parse(header + "\n{\"t\":2,\"end\":1}\n{\"t\":3,\"p\":1}\n").ended());
}

TEST(ActivityLogParse, LenientValues) {
    const std::string header = headerLine(sampleHeader());
    ReadResult r = parse(header + "\n"
                         R"({"t":1.9,"d":[1.7,"x",-2.2,3,4],"o":1.0})" "\n"
                         R"({"t":2,"k":"c","f":8})" "\n"
                         R"({"t":3,"k":"a","f":"8"})" "\n"
                         R"({"t":4,"p":0.5})" "\n"
                         R"({"t":5,"e":{"r":7,"f":[1,2,3,4]}})" "\n"
                         R"({"t":1e300,"rec":1})" "\n"
                         R"({"t":6,"a":"raw/bundle","w":[1,"x"]})" "\n");
    ASSERT_EQ(r.events.size(), 6u);
    EXPECT_EQ(r.events[0], Event::down(1, 1, -2, 3, 4, true));
    EXPECT_EQ(r.events[1], Event::key(2, KeyClass::character, std::nullopt));
    EXPECT_EQ(r.events[2], Event::key(3, KeyClass::arrow, std::nullopt));
    EXPECT_EQ(r.events[3], Event::pause(4, false));
    EXPECT_EQ(r.events[4], Event::element(5, "AXOther", {1, 2, 3, 4}));
    EXPECT_EQ(r.events[5], Event::app(6, "raw/bundle", std::vector<std::int64_t>{1}));
    EXPECT_EQ(r.garbageLines, 1);  // a time beyond the 64-bit range
}

TEST(ActivityLogRead, RefusesFilesBeyondTheCap) {
    testing::TempDir dir;
    auto file = dir / fileName;
    testing::writeText(file, headerLine(sampleHeader()) + "\n{\"t\":1,\"rec\":1}\n");
    auto r = read(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->events.size(), 1u);
    EXPECT_FALSE(read(dir / "missing.jsonl"));
    // A sparse file just over the cap costs no disk space but must not be loaded.
    auto big = dir / "big.jsonl";
    testing::writeText(big, "");
    std::filesystem::resize_file(big, maxReadBytes + 1);
    EXPECT_FALSE(read(big));
}

}  // namespace
}  // namespace korvanto
