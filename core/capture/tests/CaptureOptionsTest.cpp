#include "core/capture/CaptureOptions.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

CaptureOptions everyFieldSet(CaptureTarget target) {
    CaptureOptions o;
    o.target = target;
    o.maxHeight = 1080;
    o.hevc = true;
    o.videoBitrate = 8'000'000;
    o.keyframeSeconds = 2.5;
    o.rateLimitWindowSeconds = 0.75;
    o.displayID = 4'294'967'295u;
    o.maxWidth = 3840;
    o.fps = 60;
    o.showsCursor = false;
    o.systemAudio = false;
    o.microphoneUID = "alsa_input.usb-Mic/1 \"quoted\"";
    o.systemAudioFromAllApps = true;
    o.assembleTracksFile = false;
    o.mixFastStart = false;
    o.enforceSizeCeiling = false;
    o.micDelaySeconds = 0.125;
    o.excludeAudioOfPID = -7;
    o.systemAudioApps = std::vector<std::string>{"org.mozilla.firefox", "ä"};
    o.recordingID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    o.systemAudioExcludedApps = std::vector<std::string>{};
    o.startAtHost = 12345.678901234;
    o.startGated = true;
    o.systemAudioUnheard = false;
    return o;
}

TEST(CaptureOptions, RoundTripsByteForByteForEveryTargetKind) {
    const CaptureTarget targets[] = {
        CaptureTarget::display(),
        CaptureTarget::ofArea({10.5, -20, 300.25, 200}),
        CaptureTarget::ofWindow(0x3a00007),
        CaptureTarget::ofWindow(4'294'967'295u),
    };
    for (const CaptureTarget& target : targets) {
        for (CaptureOptions options : {CaptureOptions{}, everyFieldSet(target)}) {
            options.target = target;
            std::string text = jsonText(toJson(options));
            auto parsed = parseJson(text);
            ASSERT_TRUE(parsed) << text;
            std::string error;
            auto decoded = captureOptionsFromJson(*parsed, &error);
            ASSERT_TRUE(decoded) << text << ": " << error;
            EXPECT_EQ(*decoded, options) << text;
            EXPECT_EQ(jsonText(toJson(*decoded)), text);
        }
    }
}

TEST(CaptureOptions, DefaultsEncodeExactlyTheRequiredKeys) {
    EXPECT_EQ(jsonText(toJson(CaptureOptions{})),
              R"({"assembleTracksFile":true,"enforceSizeCeiling":true,"fps":30,"hevc":false,)"
              R"("maxWidth":1920,"micDelaySeconds":0.0,"showsCursor":true,"systemAudio":true,)"
              R"("systemAudioFromAllApps":false,"target":{"display":{}}})");
    EXPECT_EQ(jsonText(toJson(CaptureTarget::ofArea({10, 20, 300, 200}))),
              R"({"area":{"_0":[[10.0,20.0],[300.0,200.0]]}})");
    EXPECT_EQ(jsonText(toJson(CaptureTarget::ofWindow(42))), R"({"window":{"_0":42}})");
}

TEST(CaptureOptions, DecodingIsStrictAboutRequiredKeysAndTypes) {
    const std::string base =
        R"("assembleTracksFile":true,"enforceSizeCeiling":true,"hevc":false,"maxWidth":1920,)"
        R"("showsCursor":true,"systemAudio":true,"systemAudioFromAllApps":false,"target":{"display":{"x":1}})";
    struct Case {
        std::string extra;  // appended to the base members
        bool decodes;
    };
    const Case cases[] = {
        {R"(,"fps":30,"micDelaySeconds":0)", true},
        {R"(,"fps":30)", false},                                   // a required key missing
        {R"(,"micDelaySeconds":0)", false},
        {R"(,"fps":30.5,"micDelaySeconds":0)", false},             // integers must be whole
        {R"(,"fps":"30","micDelaySeconds":0)", false},
        {R"(,"fps":30,"micDelaySeconds":0,"displayID":-1)", false},  // out of the unsigned range
        {R"(,"fps":30,"micDelaySeconds":0,"displayID":4294967296)", false},
        {R"(,"fps":30,"micDelaySeconds":0,"excludeAudioOfPID":2147483648)", false},
        {R"(,"fps":30,"micDelaySeconds":0,"systemAudioApps":["a",1])", false},
        {R"(,"fps":30,"micDelaySeconds":0,"startGated":1)", false},
        {R"(,"fps":30,"micDelaySeconds":0,"startGated":null,"maxHeight":null)", true},
        {R"(,"fps":30,"micDelaySeconds":0,"futureOption":{"deep":[1,2]},"zoom":3)", true},  // unknown keys
        {R"(,"fps":30,"micDelaySeconds":null)", false},
    };
    for (const Case& c : cases) {
        std::string text = "{" + base + c.extra + "}";
        auto json = parseJson(text);
        ASSERT_TRUE(json) << text;
        std::string error;
        auto options = captureOptionsFromJson(*json, &error);
        EXPECT_EQ(options.has_value(), c.decodes) << text << ": " << error;
        if (options) {
            EXPECT_FALSE(options->startGated);
            EXPECT_FALSE(options->maxHeight);
            EXPECT_EQ(options->target, CaptureTarget::display());
        }
    }
}

TEST(CaptureOptions, TargetDecoding) {
    struct Case {
        const char* json;
        std::optional<CaptureTarget> target;
        const char* error;
    };
    const char* const invalidCount = "Invalid number of keys found, expected one.";
    const Case cases[] = {
        {R"({"area":{"_0":[[10,20],[300,200]]}})", CaptureTarget::ofArea({10, 20, 300, 200}), ""},
        {R"({"window":{"_0":7},"other":1})", CaptureTarget::ofWindow(7), ""},
        {R"({"display":{"anything":[1]}})", CaptureTarget::display(), ""},
        {R"({"area":{"_0":[[1,2],[3,4]]},"window":{"_0":7}})", std::nullopt, invalidCount},
        {R"({})", std::nullopt, invalidCount},
        {R"({"window":{"_0":-1}})", std::nullopt, nullptr},
        {R"({"window":{"_0":1.5}})", std::nullopt, nullptr},
        {R"({"area":{"_0":[[1,2],[3]]}})", std::nullopt, nullptr},
        {R"({"display":[]})", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        auto target = captureTargetFromJson(*parseJson(c.json), &error);
        EXPECT_EQ(target, c.target) << c.json;
        if (c.error && *c.error) {
            EXPECT_EQ(error, c.error) << c.json;
        }
    }
}

TEST(CaptureError, CaseNamesAndFixedTexts) {
    EXPECT_EQ(CaptureError::failed("boom").description(), "Ekraani salvestamist ei saanud alustada: boom");
    EXPECT_EQ(CaptureError::failed("").description(), "Ekraani salvestamist ei saanud alustada: ");
    EXPECT_EQ(CaptureError::failed("x").caseName(), "captureFailed");
    EXPECT_EQ(CaptureError{CaptureError::Kind::areaTooSmall}.description(),
              "Valitud ala on liiga väike (vähemalt 4 × 4 punkti).");
    EXPECT_EQ(CaptureError{CaptureError::Kind::screenLockedOrAsleep}.caseName(), "screenLockedOrAsleep");
    EXPECT_EQ(CaptureError{CaptureError::Kind::noDisplay}.description(), "Ekraani ei leitud.");
}

TEST(WindowInfo, JsonAndState) {
    WindowInfo w{7, "Firefox", "a/b", 800, 600, 1.0, std::nullopt, true};
    Json j = toJson(w);
    EXPECT_FALSE(j.contains("bundleID"));
    EXPECT_EQ(windowInfoFromJson(j), w);
    j.erase("scale");
    EXPECT_FALSE(windowInfoFromJson(j));  // scale is required when decoding
    for (WindowState s : {WindowState::visible, WindowState::offScreen, WindowState::thumbnail, WindowState::gone})
        EXPECT_EQ(windowStateFromName(windowStateName(s)), s);
    EXPECT_FALSE(windowStateFromName("hidden"));
}

TEST(WindowState, ThumbnailTest) {
    const std::vector<Rect> displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        Rect frame;
        std::optional<Size> known;
        bool stageManager;
        bool thumbnail;
    };
    const Case cases[] = {
        {{500, 500, 300, 200}, Size{1200, 900}, false, true},   // shrunk to under half
        {{500, 500, 300, 500}, Size{1200, 1200}, true, false},  // side above the limit
        {{30, 400, 200, 150}, std::nullopt, false, false},      // no window manager mode, nothing known
        {{30, 400, 200, 150}, std::nullopt, true, true},        // near the left edge
        {{860, 400, 200, 150}, std::nullopt, true, false},      // middle of the display
        {{1920 + 1280 - 230, 400, 200, 150}, std::nullopt, true, true},  // near the right edge of display 2
        {{5000, 5000, 200, 150}, std::nullopt, true, false},    // on no display
        {{30, 400, 200, 150}, Size{300, 200}, false, false},    // not narrower than half of the known size
        {{30, 400, 100, 150}, Size{300, 200}, false, false},    // narrower but not lower than half
    };
    for (const Case& c : cases)
        EXPECT_EQ(isThumbnail(c.frame, c.known, displays, c.stageManager), c.thumbnail)
            << c.frame.x << "," << c.frame.y << " " << c.frame.width << "x" << c.frame.height;
}

}  // namespace
}  // namespace korvanto
