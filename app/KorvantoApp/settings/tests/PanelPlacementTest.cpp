#include "app/KorvantoApp/settings/PanelPlacement.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

using namespace PanelPlacement;

// A built-in 1512×982 screen at the origin (menu bar 24 high on top) and an external 2560×1440 screen
// right of it, 200 lower, in placement coordinates (y up).
PlacementScreen builtin() { return {"builtin", {0, 0, 1512, 982}, {0, 0, 1512, 958}}; }
PlacementScreen external() { return {"10ac-a0c4-0", {1512, -200, 2560, 1440}, {1512, -200, 2560, 1440}}; }
const PlacementSize panel{460, 300};

TEST(PanelPlacementTest, ArrangementKeyIsOrderFreeAndDropsFractions) {
    PlacementScreen fractional = external();
    fractional.frame.x = 1512.9;
    fractional.frame.y = -200.7;
    const std::string expected = "10ac-a0c4-0@1512,-200,2560x1440|builtin@0,0,1512x982";
    EXPECT_EQ(arrangementKey({builtin(), external()}), expected);
    EXPECT_EQ(arrangementKey({external(), builtin()}), expected);
    EXPECT_EQ(arrangementKey({builtin(), fractional}), expected);
}

TEST(PanelPlacementTest, ScreenSpotTopAndClamp) {
    const std::vector<PlacementScreen> screens{builtin(), external()};
    // The probe decides; else the largest overlap; nothing when off every screen.
    EXPECT_EQ(screen({100, 900}, panel, screens)->id, "builtin");
    EXPECT_EQ(screen({1300, 500}, panel, screens)->id, "10ac-a0c4-0");  // probe at 1530 lies right
    EXPECT_EQ(screen({1100, 1000}, panel, screens)->id, "builtin");     // probe above both; overlap decides
    EXPECT_FALSE(screen({-5000, 0}, panel, screens));

    const auto where = spot({1600, 1100}, panel, screens);
    ASSERT_TRUE(where);
    EXPECT_EQ(*where, (PanelSpot{"10ac-a0c4-0", 88, 140}));
    EXPECT_EQ(top(*where, panel, screens), (PlacementPoint{1600, 1100}));
    EXPECT_FALSE(top(*where, panel, {builtin()}));

    // A spot on a screen that is now smaller is clamped into its visible frame; a panel wider than the
    // frame sticks to its left edge, a higher one to its top edge.
    PlacementScreen smaller{"10ac-a0c4-0", {1512, -200, 1000, 800}, {1512, -200, 1000, 780}};
    EXPECT_EQ(top({"10ac-a0c4-0", 2000, 10}, panel, {smaller}), (PlacementPoint{1512 + 1000 - 460, 580}));
    EXPECT_EQ(clamp({50, 50}, {900, 2000}, {0, 0, 800, 600}), (PlacementPoint{0, 600}));
}

TEST(PanelPlacementTest, RememberKeepsTheNewPlaceAmongTwelve) {
    const std::vector<PlacementScreen> screens{builtin()};
    PanelPlacementStore store;
    for (int i = 0; i < 12; ++i) store.byArrangement["z" + std::to_string(10 + i)] = {"builtin", 1, 1};
    // The current key "builtin@…" sorts before every "z…": it must still be kept.
    store = remember({200, 700}, panel, screens, store);
    EXPECT_EQ(store.byArrangement.size(), 12u);
    ASSERT_TRUE(store.byArrangement.count(arrangementKey(screens)));
    EXPECT_FALSE(store.byArrangement.count("z10"));  // the other key that sorts first went
    EXPECT_EQ(store.last, (PanelSpot{"builtin", 200, 282}));
    EXPECT_EQ(restore(store, panel, screens), (PlacementPoint{200, 700}));

    // Round trip through the stored text; a place off every screen changes nothing.
    EXPECT_EQ(PanelPlacementStore::decode(store.encoded()), store);
    EXPECT_EQ(remember({-9000, -9000}, panel, screens, store), store);
}

TEST(PanelPlacementTest, RestoreFallsBackToLastThenNothing) {
    PanelPlacementStore store;
    store.last = PanelSpot{"10ac-a0c4-0", 88, 140};
    EXPECT_EQ(restore(store, panel, {builtin(), external()}), (PlacementPoint{1600, 1100}));
    EXPECT_FALSE(restore(store, panel, {builtin()}));  // its screen is gone: under the icon
}

TEST(PanelPlacementTest, MalformedStoredTextReadsAsNothing) {
    for (const char* text : {"", "{}", "[]", "{broken", R"({"byArrangement":{"k":{"screenID":"a","dx":1}}})",
                             R"({"byArrangement":{"k":{"screenID":"a","dx":1e999,"dy":0}}})",
                             R"({"byArrangement":{},"last":{"screenID":5,"dx":1,"dy":2}})"}) {
        EXPECT_FALSE(PanelPlacementStore::decode(std::string(text))) << text;
    }
    EXPECT_TRUE(PanelPlacementStore::decode(std::string(R"({"byArrangement":{}})")));
}

TEST(PanelPlacementTest, VisibilityAnchorsAndFitting) {
    const std::vector<PlacementScreen> screens{builtin()};
    EXPECT_TRUE(isOnScreen({100, 900}, panel, screens));
    EXPECT_FALSE(isOnScreen({100, 985}, panel, screens));  // the strip lies above the visible frame
    EXPECT_FALSE(isOnScreen({100, -10}, panel, screens));

    // Under an icon near the right edge: kept 8 from the visible frame's right edge, 6 under the icon.
    EXPECT_EQ(iconAnchor({1480, 958, 22, 22}, 460, screens), (PlacementPoint{1512 - 460 - 8, 952}));
    EXPECT_FALSE(iconAnchor({1480, 958, 4, 22}, 460, screens));
    EXPECT_FALSE(iconAnchor({1480, 400, 22, 22}, 460, screens));  // not at a screen's top

    // Xvfb's 1920×1080 without panels: the corner 1448, 6 from the top-left, i.e. y = 1074 upwards.
    const PlacementScreen xvfb{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    EXPECT_EQ(fallbackAnchor(460, {xvfb}), (PlacementPoint{1448, 1074}));
    EXPECT_EQ(FlippedAxis{1080}.topDownY(*fallbackAnchor(460, {xvfb})), 6);

    EXPECT_EQ(fittedHeight(300, 80), 120);
    EXPECT_EQ(fittedHeight(300, 412.2), 413);
    EXPECT_FALSE(fittedHeight(413, 412.6));
    EXPECT_FALSE(fittedHeight(120, 80));
}

TEST(PanelPlacementTest, FlippedAxisConvertsBothWays) {
    const FlippedAxis axis{1080};
    const PlacementRect r = axis.rect(100, 50, 460, 300);  // top-down: top edge 50, bottom edge 350
    EXPECT_EQ(r, (PlacementRect{100, 730, 460, 300}));
    EXPECT_EQ(axis.topDownY(r), 50);
    EXPECT_EQ(axis.top(100, 50), (PlacementPoint{100, 1030}));
    EXPECT_EQ(axis.topDownY(PlacementPoint{100, 1030}), 50);
    // A second screen above the primary one has negative top-down y and y above 1080 here.
    EXPECT_EQ(axis.rect(0, -1440, 2560, 1440), (PlacementRect{0, 1080, 2560, 1440}));
}

TEST(PanelPlacementTest, WindowsGoBesideThePanel) {
    const PlacementRect v{0, 0, 1920, 1056};
    const PlacementSize window{560, 540};
    // A panel in the way of the centred place: the window goes left of it with a 16 gap, still centred
    // vertically; a panel far from the centre leaves the window centred.
    EXPECT_EQ(besidePanel(window, v, PlacementRect{1000, 400, 460, 350}), (PlacementPoint{1000 - 560 - 16, 258}));
    EXPECT_EQ(besidePanel(window, v, PlacementRect{1448, 700, 460, 350}), (PlacementPoint{680, 258}));
    // No room at either side (narrow screen): below the panel.
    const PlacementRect narrow{0, 0, 800, 1056};
    EXPECT_EQ(besidePanel(window, narrow, PlacementRect{170, 600, 460, 400}), (PlacementPoint{120, 600 - 540 - 16}));
    // Nothing fits: centred; far from the panel: centred too.
    EXPECT_EQ(besidePanel({700, 1000}, {0, 0, 800, 1040}, PlacementRect{170, 100, 460, 800}), (PlacementPoint{50, 20}));
    EXPECT_EQ(besidePanel(window, v, std::nullopt), (PlacementPoint{680, 258}));
    // A window taller than the visible frame meets its top edge.
    EXPECT_EQ(besidePanel({560, 1200}, v, std::nullopt).y, 1056 - 1200);
}

TEST(PanelPlacementTest, ScreenIdentity) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[8] = 0x10;  // vendor, big-endian
    edid[9] = 0xac;
    edid[10] = 0xc4;  // product, little-endian
    edid[11] = 0xa0;
    EXPECT_EQ(screenIdentity("DP-1", edid), "10ac-a0c4-0");
    edid[12] = 0x78;
    edid[13] = 0x56;
    EXPECT_EQ(screenIdentity("DP-1", edid), "10ac-a0c4-5678");
    EXPECT_EQ(screenIdentity("eDP-1", edid), "builtin");
    EXPECT_EQ(screenIdentity("LVDS1", {}), "builtin");
    EXPECT_EQ(screenIdentity("screen", {}), "screen");
    EXPECT_EQ(screenIdentity("HDMI-1", std::vector<std::uint8_t>(20, 0)), "HDMI-1");
}

}  // namespace
}  // namespace korvanto
