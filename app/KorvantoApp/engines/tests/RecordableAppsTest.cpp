#include "app/KorvantoApp/engines/RecordableApps.h"

#include <gtest/gtest.h>

#include "platform/desktop/DesktopEntries.h"
#include "platform/screen/ScreenTypes.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {
namespace {

using Apps = std::vector<AudioApp>;

TEST(RecordableApps, OwnHelpersDuplicatesAndNonRegularAppsAreLeftOut) {
    const std::vector<AppCandidate> candidates{
        {"lumbrevix", "Lumbrevix", 1, "", true},
        {"lumbrevix.recorder", "Recorder", 2, "", true},
        {"lumbrevixer", "Other", 3, "", true},
        {"", "Nameless", 4, "", true},
        {"tray.only", "Tray", 5, "", false},
        {"org.example.Player", "Player", 6, "", true},
        {"org.example.Player", "Player", 7, "", true},
    };
    EXPECT_EQ(RecordableApps::regularApps(candidates),
              (Apps{{"lumbrevixer", "Other", 3}, {"org.example.Player", "Player", 6}}));
}

TEST(RecordableApps, EqualNamesAreToldApartByFileNameElseById) {
    struct Case {
        const char* what;
        Apps apps;
        std::map<std::string, std::string> files;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"distinct files", {{"a", "X", 1}, {"b", "X", 2}}, {{"a", "XA"}, {"b", "XB"}}, {"X (XA)", "X (XB)"}},
        {"files equal to the name or missing", {{"a", "X", 1}, {"b", "X", 2}}, {{"a", "X"}}, {"X (a)", "X (b)"}},
        {"one with a file, two without",
         {{"a", "X", 1}, {"b", "X", 2}, {"c", "X", 3}},
         {{"a", "XA"}},
         {"X (XA)", "X (b)", "X (c)"}},
        {"one without a file keeps the name", {{"a", "X", 1}, {"b", "X", 2}}, {{"a", "XA"}}, {"X (XA)", "X"}},
        {"the same file twice", {{"a", "X", 1}, {"b", "X", 2}}, {{"a", "Y"}, {"b", "Y"}}, {"X (Y)", "X (Y)"}},
        {"different names alone", {{"a", "X", 1}, {"b", "Y", 2}}, {}, {"X", "Y"}},
    };
    for (const auto& c : cases) {
        const auto out = RecordableApps::disambiguate(c.apps, c.files);
        ASSERT_EQ(out.size(), c.names.size()) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].name, c.names[i]) << c.what;
            EXPECT_EQ(out[i].bundleID, c.apps[i].bundleID);
            EXPECT_EQ(out[i].pid, c.apps[i].pid);
        }
    }
}

TEST(RecordableApps, NamesSortWithNumbersByValueAfterDisambiguation) {
    const auto sorted = RecordableApps::regularApps({{"p10", "Player 10", 1, "", true},
                                                     {"p9", "Player 9", 2, "", true},
                                                     {"b", "browser", 3, "", true},
                                                     {"z", "Zebra", 4, "", true},
                                                     {"x2", "Same", 5, "b-file", true},
                                                     {"x1", "Same", 6, "a-file", true}});
    std::vector<std::string> names;
    for (const auto& a : sorted) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"browser", "Player 9", "Player 10", "Same (a-file)", "Same (b-file)",
                                               "Zebra"}));
    EXPECT_TRUE(RecordableApps::nameLess("Item 007", "Item 8"));
    EXPECT_FALSE(RecordableApps::nameLess("abc", "ABC") && RecordableApps::nameLess("ABC", "abc"));
}

TEST(RecordableApps, CandidatesComeFromWindowsAndStreamsWithDesktopNames) {
    const DesktopEntryIndex entries({{"debian-xterm", "XTerm", "XTerm", "xterm", false, {}},
                                     {"org.example.Player", "Music Player", "", "player", false, {}}});
    std::vector<ScreenWindow> windows(3);
    windows[0].pid = std::int32_t(getpid());  // an ordinary window of a process we can read
    windows[0].appID = "PlainName";
    windows[1].pid = 999999999;  // a process that cannot be read: skipped
    windows[2].pid = std::int32_t(getpid());
    windows[2].layer = 1;  // a panel: not an application window
    std::vector<SoundApp> streams(3);
    streams[0].appId = "org.example.Player";
    streams[0].name = "player";
    streams[0].client = 4;
    streams[1].appId = "module";
    streams[1].client = 0xFFFFFFFFu;
    streams[2].appId = "bad\xff\x01name";
    streams[2].name = "Bad";
    streams[2].client = 5;
    const auto out = RecordableApps::candidates(windows, streams, entries, 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].pid, std::int32_t(getpid()));
    EXPECT_FALSE(out[0].bundleID.empty()) << "the test program's own file name";
    EXPECT_EQ(out[0].name, "PlainName") << "the window class without a desktop entry";
    EXPECT_EQ(out[1].bundleID, "org.example.Player");
    EXPECT_EQ(out[1].name, "Music Player");
    EXPECT_EQ(out[1].fileName, "org.example.Player");
    EXPECT_EQ(out[2].bundleID, "bad\xEF\xBF\xBDname") << "outside text repaired, controls dropped";
    EXPECT_EQ(RecordableApps::installedAppName(entries, "xterm"), "XTerm");
    EXPECT_EQ(RecordableApps::installedAppName(entries, "nothing"), std::nullopt);
}

}  // namespace
}  // namespace korvanto
