// The per-camera latencies: clamping on write, what reads as unmeasured, the exact lookup by uid, the
// microphone delay made from them, and the three keys in the defaults file.
#include "app/KorvantoApp/latency/CameraLatencyStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Method = CameraLatencyStore::Method;
using ValueKind = DefaultsValue::Kind;

const DefaultsValue::Date kNow{std::chrono::seconds(1'765'000'000)};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CameraLatencyStore, SetClampsToASecondAndNotANumberBecomesTheMost) {
    struct Case {
        double given;
        double stored;
    };
    const Case cases[] = {{1500, 1000}, {-20, 0},   {87.5, 87.5},  {0, 0},    {1000, 1000},
                          {kNaN, 1000}, {kInf, 1000}, {-kInf, 0}, {-0.001, 0}};
    for (const Case& c : cases) {
        MemoryDefaultsStore defaults;
        CameraLatencyStore store(defaults);
        ASSERT_EQ(store.set(c.given, Method::clap, "cam", kNow), 0) << c.given;
        EXPECT_EQ(store.ms("cam"), c.stored) << c.given;
        EXPECT_EQ(defaults.object("cameraLatency.ms.cam")->kind(), ValueKind::real) << c.given;
        EXPECT_EQ(defaults.object("cameraLatency.method.cam"), DefaultsValue("clap")) << c.given;
        EXPECT_EQ(defaults.object("cameraLatency.date.cam"), DefaultsValue(kNow)) << c.given;
    }
}

TEST(CameraLatencyStore, StoredValuesAndTheMicrophoneDelayTheyGive) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;  // under "cameraLatency.ms.cam-1"
        std::optional<std::string> camera;
        bool inRecording;
        std::optional<double> ms;  // ms("cam-1")
        double delay;
    };
    const Case cases[] = {
        {"measured", DefaultsValue(120.0), "cam-1", true, 120.0, 0.12},
        {"not in the picture", DefaultsValue(120.0), "cam-1", false, 120.0, 0},
        {"no camera", DefaultsValue(120.0), std::nullopt, true, 120.0, 0},
        {"whole number", DefaultsValue(250), "cam-1", true, 250.0, 0.25},
        {"above a second is read as stored, cut to 1 s", DefaultsValue(2500.0), "cam-1", true, 2500.0, 1.0},
        {"negative is read as stored, gives none", DefaultsValue(-40.0), "cam-1", true, -40.0, 0},
        {"never measured", std::nullopt, "cam-1", true, std::nullopt, 0},
        {"text", DefaultsValue("120"), "cam-1", true, std::nullopt, 0},
        {"truth value", DefaultsValue(true), "cam-1", true, std::nullopt, 0},
        {"list", DefaultsValue(DefaultsValue::List{DefaultsValue(120)}), "cam-1", true, std::nullopt, 0},
        {"not a number", DefaultsValue(kNaN), "cam-1", true, std::nullopt, 0},
        // The lookup is by the whole uid: neither a prefix nor a longer uid finds the value.
        {"other camera", DefaultsValue(120.0), "cam", true, 120.0, 0},
        {"longer uid", DefaultsValue(120.0), "cam-10", true, 120.0, 0},
    };
    for (const Case& c : cases) {
        MemoryDefaultsStore defaults;
        if (c.stored) {
            ASSERT_EQ(defaults.set("cameraLatency.ms.cam-1", *c.stored), 0);
        }
        CameraLatencyStore store(defaults);
        EXPECT_EQ(store.ms("cam-1"), c.ms) << c.name;
        EXPECT_DOUBLE_EQ(store.micDelaySeconds(c.camera, c.inRecording), c.delay) << c.name;
    }
}

TEST(CameraLatencyStore, TheTestPatternAndClearedCamerasGiveNoDelay) {
    MemoryDefaultsStore defaults;
    CameraLatencyStore store(defaults);
    ASSERT_EQ(store.set(200, Method::manual, "korvanto.testpattern", kNow), 0);
    EXPECT_EQ(store.ms("korvanto.testpattern"), 200.0);  // kept and shown, never used by a recording
    EXPECT_EQ(store.micDelaySeconds(std::string("korvanto.testpattern"), true), 0);

    ASSERT_EQ(store.set(300, Method::flash, "cam-1", kNow), 0);
    ASSERT_EQ(store.set(300, Method::flash, "cam-2", kNow), 0);
    ASSERT_EQ(store.clear("cam-1"), 0);
    EXPECT_EQ(store.ms("cam-1"), std::nullopt);
    EXPECT_EQ(store.micDelaySeconds(std::string("cam-1"), true), 0);
    EXPECT_DOUBLE_EQ(store.micDelaySeconds(std::string("cam-2"), true), 0.3);  // the other camera keeps its value
    for (const char* key : {"cameraLatency.ms.cam-1", "cameraLatency.method.cam-1", "cameraLatency.date.cam-1"})
        EXPECT_FALSE(defaults.object(key)) << key;
}

TEST(CameraLatencyStore, TheDefaultsFileHoldsTheThreeKeysOfEachCamera) {
    testing::TempDir dir;
    const auto file = dir.path() / "defaults.json";
    // A uid is any text and only the end of the key.
    const std::string uid = "usb-Ääre kaamera:1.0/.ms.";
    {
        FileDefaultsStore defaults(file);
        CameraLatencyStore store(defaults);
        ASSERT_EQ(store.set(87.5, Method::flash, uid, kNow), 0);
        ASSERT_EQ(store.set(40, Method::manual, "other", kNow), 0);
        ASSERT_EQ(store.clear("other"), 0);
    }
    FileDefaultsStore reread(file);
    EXPECT_EQ(reread.keys(), (std::vector<std::string>{"cameraLatency.date." + uid, "cameraLatency.method." + uid,
                                                      "cameraLatency.ms." + uid}));
    EXPECT_EQ(reread.object("cameraLatency.ms." + uid), DefaultsValue(87.5));
    EXPECT_EQ(reread.object("cameraLatency.method." + uid), DefaultsValue("flash"));
    EXPECT_EQ(reread.object("cameraLatency.date." + uid), DefaultsValue(kNow));
    EXPECT_DOUBLE_EQ(CameraLatencyStore(reread).micDelaySeconds(uid, true), 0.0875);
}

}  // namespace
}  // namespace korvanto
