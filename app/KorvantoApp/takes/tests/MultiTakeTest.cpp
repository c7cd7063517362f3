#include "app/KorvantoApp/takes/TakeSource.h"

#include <QString>
#include <gtest/gtest.h>

#include "app/KorvantoApp/takes/TakeFile.h"
#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Ids = std::vector<std::string>;
using SourceKind = TakeSourceKind;
using N = TakeNotice::Kind;

TakeSource source(SourceKind kind, TakeAudio audio = TakeAudio::automatic(), std::optional<bool> mic = std::nullopt) {
    return {"id", std::move(kind), std::move(audio), mic};
}
TakeRoute route(bool systemAudio, std::optional<Ids> apps = std::nullopt, std::optional<Ids> excluded = std::nullopt,
                bool mic = false) {
    return {systemAudio, std::move(apps), std::move(excluded), mic};
}

TEST(MultiTake, RoutesTheSoundAndRaisesTheNotices) {
    const auto windowA = SourceKind::window(7, "App A", "a");
    const auto chrome = SourceKind::window(8, "Chrome", "com.google.Chrome");
    struct Case {
        const char* what;
        std::vector<TakeSource> sources;
        std::vector<TakeRoute> routes;
        std::vector<TakeNotice> notices;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"one display", {source(SourceKind::display())}, {route(true, {}, {}, true)}, {}},
        {"a window takes its app, the display the rest",
         {source(SourceKind::display()), source(windowA)},
         {route(true, {}, Ids{"a"}, true), route(true, Ids{"a"})},
         {}},
        {"two windows of one browser",
         {source(SourceKind::display()), source(chrome), source(chrome)},
         {route(true, {}, Ids{"com.google.Chrome"}, true), route(true, Ids{"com.google.Chrome"}), route(false)},
         {{N::sameApp, "Chrome", 3, 2}, {N::browserTabs, "Chrome", 2, 0}}},
        {"a list wins over an earlier automatic window",
         {source(windowA), source(SourceKind::display(), TakeAudio::only({"a"}))},
         {route(false, {}, {}, true), route(true, Ids{"a"})},
         {{N::appTakenBy, "App A", 1, 2}}},
        {"two lists naming one app",
         {source(SourceKind::display(), TakeAudio::only({"x", ""})), source(SourceKind::area({1, {0, 0, 10, 10}}), TakeAudio::only({"x"}))},
         {route(true, Ids{"x"}, {}, true), route(false)},
         {{N::appTakenBy, "name of x", 2, 1}}},
        {"two automatic displays",
         {source(SourceKind::display()), source(SourceKind::area({1, {0, 0, 10, 10}}))},
         {route(true, {}, {}, true), route(false)},
         {{N::restAlreadyIn, "", 2, 1}}},
        {"a window of an unknown app",
         {source(SourceKind::display()), source(SourceKind::window(9, "", std::nullopt))},
         {route(true, {}, {}, true), route(false)},
         {{N::windowAppUnknown, "", 2, 0}}},
        {"camera, none, unchosen and microphone flags",
         {source(SourceKind::display(), TakeAudio::automatic(), false), source(SourceKind::camera()),
          source(SourceKind::unchosen(), TakeAudio::automatic(), true), source(SourceKind::display(), TakeAudio::none())},
         {route(true), route(false), route(false, {}, {}, true), route(false)},
         {}},
        {"an empty list", {source(SourceKind::display(), TakeAudio::only({}))}, {route(false, {}, {}, true)}, {}},
    };
    for (const auto& c : cases) {
        const auto plan = MultiTake::routes(c.sources, [](const std::string& id) { return id == "x" ? "name of x" : id; });
        EXPECT_EQ(plan.routes, c.routes) << c.what;
        EXPECT_EQ(plan.notices, c.notices) << c.what;
    }
}

TEST(MultiTake, NumbersLabelsAndFileNames) {
    const std::vector<TakeSource> sources{source(SourceKind::display()), source(SourceKind::camera()),
                                          source(SourceKind::window(1, "Mail: inbox/work", "mail"))};
    EXPECT_EQ(MultiTake::fileNumbers(sources), (std::vector<std::optional<int>>{1, std::nullopt, 2}));
    auto label = [](const TakeSource& s) { return MultiTake::label(s.kind); };
    EXPECT_EQ(MultiTake::fileNames("B/x", sources, label),
              (Ids{"B/x \xE2\x80\x94 1 Ekraan", "B/x \xE2\x80\x94 kaamera", "B/x \xE2\x80\x94 2 Mail- inbox-work"}));
    EXPECT_EQ(MultiTake::fileNames("B", {source(SourceKind::display())}, label), Ids{"B"});
    EXPECT_EQ(MultiTake::fileNames("B", {}, label), Ids{"B"});
    EXPECT_EQ(MultiTake::fileNames("B", {source(SourceKind::display()), source(SourceKind::window(1, "  ", "x"))}, label),
              (Ids{"B \xE2\x80\x94 1 Ekraan", "B \xE2\x80\x94 2"}));
    EXPECT_EQ(MultiTake::label(SourceKind::window(1, "Anything", "us.zoom.xos")), "Zoom");
    EXPECT_EQ(MultiTake::label(SourceKind::window(1, "Zoom Workplace", "zoom")), "Zoom");
    EXPECT_TRUE(MultiTake::browsers().contains("vivaldi-stable"));
    EXPECT_EQ(MultiTake::label(SourceKind::window(1, "", "x")), "");
}

// Names from other programs can be long: every name, with a free-name number and an extension, still
// fits in 255 bytes, cut at a character boundary; a NUL never reaches the file system.
TEST(MultiTake, LongLabelsAndBasesAreCutToAFileName) {
    auto label = [](const TakeSource& s) { return MultiTake::label(s.kind); };
    const std::string longApp = std::string(40, 'a') + std::string(100, '\0') + "\xC3\xB5\xC3\xB5" + std::string(200, 'x');
    const std::string sep = " \xE2\x80\x94 ";
    struct Case {
        std::string base;
        std::string app;
    };
    const Case cases[] = {
        {"Salvestus 2026-12-17 at 09.00.00", longApp},
        {std::string(236, 'b') + "\xC3\xB5", "App"},  // the base alone nearly fills a name
        {"B", std::string(229, 'a') + "\xE2\x80\x94\xE2\x80\x94"},  // the cut lands inside a character
    };
    for (const auto& c : cases) {
        const auto names = MultiTake::fileNames(
            c.base, {source(SourceKind::display()), source(SourceKind::window(1, c.app, "x")), source(SourceKind::camera())},
            label);
        ASSERT_EQ(names.size(), 3u);
        for (const auto& name : names) {
            EXPECT_LE(name.size() + std::string(" 99999.mp4").size(), 255u) << name;
            EXPECT_EQ(name.find('\0'), std::string::npos);
            EXPECT_TRUE(QString::fromStdString(name).toStdString() == name) << "cut inside a character: " << name;
            EXPECT_NE(name.back(), ' ');
        }
        EXPECT_NE(names[1].find(sep + "2"), std::string::npos) << names[1];
        EXPECT_NE(names[2].find(sep + "kaamera"), std::string::npos) << names[2];
    }
    EXPECT_EQ(MultiTake::fileNames("B", {source(SourceKind::display()), source(SourceKind::window(1, longApp, "x"))}, label)[1]
                  .substr(0, 51),
              "B" + sep + "2 " + std::string(40, 'a') + "---");
}

TEST(TakeFile, WritesCompactJsonAndReadsOnlyValidRecords) {
    testing::TempDir dir;
    const TakeFile file{"0C7B1E2A-0000-4000-8000-000000000001", "Demo 3", "Demo \xE2\x80\x94 2 Ala", 2};
    ASSERT_TRUE(file.write(dir.path()));
    EXPECT_EQ(TakeFile::load(dir.path()), file);
    EXPECT_EQ(readFile(dir / "take.json")->find('\n'), std::string::npos);
    EXPECT_FALSE((TakeFile{"x", "y", "z", std::nullopt}.write(dir / "missing")));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    struct Case {
        const char* text;
        std::optional<TakeFile> expected;
    };
    const Case cases[] = {
        {R"({"folder":"f","name":"n","takeID":"t"})", TakeFile{"t", "f", "n", std::nullopt}},
        {R"({"number":null,"takeID":"t","folder":"f","name":"n","extra":[1]})", TakeFile{"t", "f", "n", std::nullopt}},
        {"{\n  \"takeID\": \"t\",\n  \"folder\": \"a\\/b\",\n  \"name\": \"n\",\n  \"number\": 3\n}", TakeFile{"t", "a/b", "n", 3}},
        {R"({"takeID":"t","name":"n"})", std::nullopt},
        {R"({"takeID":"t","folder":1,"name":"n"})", std::nullopt},
        {R"({"takeID":"t","folder":"f","name":"n","number":"2"})", std::nullopt},
        {R"({"takeID":"t","folder":"f","name":"n","number":2.5})", std::nullopt},
        {"[1]", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeFile::decode(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace korvanto
