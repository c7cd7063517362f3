#include <gtest/gtest.h>

#include "core/assembly/Assembler.h"
#include "core/session/tests/SessionFixture.h"

namespace korvanto {
namespace {

using namespace korvanto::testing;

double videoLength(const PartKind& kind) {
    const auto tracks = movieTracks(partFile(kind));
    for (const auto& t : tracks.value_or(std::vector<MovieTrack>{}))
        if (t.kind == StreamKind::video) return (t.start + t.duration).seconds();
    return 0;
}

std::vector<std::pair<double, double>> spans(const CompositionTrack& track) {
    std::vector<std::pair<double, double>> out;
    for (const auto& s : track.segments) out.emplace_back(s.at.seconds(), s.end().seconds());
    return out;
}

void expectSpans(const CompositionTrack& track, const std::vector<std::pair<double, double>>& expected) {
    auto got = spans(track);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, expected[i].first, 1e-4) << i;
        EXPECT_NEAR(got[i].second, expected[i].second, 1e-4) << i;
    }
}

TEST(Composition, PlacesPartsOnOneTimeLine) {
    PartKind kind{.seconds = 1, .systemHz = 0, .micHz = 0};
    const double L = videoLength(kind);
    struct Case {
        const char* what;
        double secondStart;
        std::vector<std::pair<double, double>> video;
    } cases[] = {
        {"overlap of 0.5 s: the later part replaces the tail", L - 0.5, {{0, L - 0.5}, {L - 0.5, 2 * L - 0.5}}},
        {"a gap of 0.5 ms is closed", L + 0.0005, {{0, L}, {L, 2 * L}}},
        {"a gap of 2 ms stays", L + 0.002, {{0, L}, {L + 0.002, 2 * L + 0.002}}},
        {"a part wholly inside the earlier one replaces its tail", 0.25, {{0, 0.25}, {0.25, 0.25 + L}}},
    };
    for (const auto& c : cases) {
        TempDir root;
        auto dir = makeSession(root.path(), {{kind, 0}, {kind, c.secondStart}});
        auto composition = Assembler::composition(dir, 0);
        ASSERT_TRUE(composition) << c.what;
        ASSERT_EQ(composition->tracks.size(), 1u);
        SCOPED_TRACE(c.what);
        expectSpans(composition->tracks[0], c.video);
    }
}

TEST(Composition, GroupsAudioTracksAndShiftsOnlyTheMicrophone) {
    TempDir root;
    PartKind three{.seconds = 1, .extraAudio = 1};  // system (stereo), microphone (mono), one more stereo
    PartKind two{.seconds = 1};
    const double L = videoLength(two);
    auto dir = makeSession(root.path(), {{three, 0}, {two, L}});
    auto plain = Assembler::composition(dir, 0);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->tracks.size(), 4u);
    EXPECT_EQ(plain->tracks[0].kind, StreamKind::video);
    EXPECT_EQ(plain->tracks[1].segments.size(), 2u);
    EXPECT_EQ(plain->tracks[2].channels, 1);
    EXPECT_EQ(plain->tracks[3].segments.size(), 1u);  // only the first part has a third audio track

    auto delayed = Assembler::composition(dir, 0.3);
    ASSERT_TRUE(delayed);
    const double videoEnd = delayed->tracks[0].end().seconds();
    EXPECT_EQ(spans(delayed->tracks[1]), spans(plain->tracks[1]));  // stereo: never shifted
    const auto mic = spans(delayed->tracks[2]);
    ASSERT_EQ(mic.size(), 2u);
    EXPECT_NEAR(mic[0].first, 0.3, 1e-4);
    EXPECT_NEAR(mic[1].first, L + 0.3, 1e-4);
    EXPECT_NEAR(mic[1].second, videoEnd, 1e-4);  // cut at the video's end

    auto negative = Assembler::composition(dir, -0.2);
    EXPECT_EQ(spans(negative->tracks[2]), spans(plain->tracks[2]));

    // The all-tracks file never carries the shift, whatever the manifest says.
    auto manifest = *Manifest::load(dir);
    manifest.micDelaySeconds = 0.3;
    manifest.save(dir);
    ASSERT_TRUE(Assembler::assemble(dir, "final.mp4"));
    auto probe = probeMedia(dir / "final.mp4");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"].size(), 4u);
    EXPECT_NEAR(std::stod((*probe)["streams"][2]["start_time"].get<std::string>()), 0.0, 0.03);
}

TEST(Composition, NothingToAssembleMakesNoFileAndNoNote) {
    TempDir root;
    auto dir = makeSession(root.path(), {}, "finished");
    writeText(dir / "part-0001.mov", std::string(5000, 'x'));
    auto manifest = *Manifest::load(dir);
    manifest.parts.push_back({"part-0001.mov", 0, "ok", std::nullopt});
    manifest.parts.push_back({"part-0002.mov", 1, "ok", std::nullopt});  // missing file
    manifest.parts.push_back({"../escape.mov", 1, "ok", std::nullopt});
    manifest.save(dir);
    EXPECT_FALSE(Assembler::composition(dir, 0));
    EXPECT_FALSE(Assembler::assemble(dir, "final.mp4"));
    EXPECT_FALSE(Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::no, 0));
    EXPECT_FALSE(Assembler::timelineSeconds(dir));
    EXPECT_EQ(Assembler::unreadableParts(dir), std::vector<std::string>{"part-0001.mov"});
    EXPECT_TRUE(Manifest::load(dir)->notes.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "final.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "mix.mp4"));
}

TEST(Composition, MixesWithoutAudioOrWithoutVideo) {
    struct Case {
        const char* what;
        PartKind kind;
        const char* onlyStream;
    } cases[] = {
        {"video only", PartKind{.seconds = 1, .systemHz = 0, .micHz = 0}, "video"},
        {"audio only", PartKind{.seconds = 1, .video = false}, "audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        auto dir = makeSession(root.path(), {{c.kind, 0}});
        double last = 0;
        auto mix = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::no, 0, [&](double f) { last = f; });
        ASSERT_TRUE(mix);
        EXPECT_EQ(last, 1.0);
        EXPECT_EQ(decodeErrors(*mix), "");
        auto probe = probeMedia(*mix);
        ASSERT_TRUE(probe);
        ASSERT_EQ((*probe)["streams"].size(), 1u);
        EXPECT_EQ((*probe)["streams"][0]["codec_type"], c.onlyStream);
    }
}

TEST(Composition, FailedExportKeepsTheEarlierFile) {
    TempDir root;
    PartKind kind{.seconds = 1, .systemHz = 0, .micHz = 0};
    auto dir = makeSession(root.path(), {{kind, 0}});
    ASSERT_TRUE(Assembler::assemble(dir, "final.mp4"));
    const std::string good = readText(dir / "final.mp4");
    // The delivery copy in the QuickTime container.
    ASSERT_TRUE(Assembler::exportTracks(dir, root / "copy.mov", MovieContainer::quickTime));
    EXPECT_EQ(readText(root / "copy.mov").substr(4, 8), "ftypqt  ");
    EXPECT_EQ(decodeErrors(root / "copy.mov"), "");
    // A destination whose temporary file cannot be made (its name would be too long): the export fails
    // and the earlier file stays as it was.
    const auto target = dir / std::string(250, 'f');
    std::filesystem::copy_file(dir / "final.mp4", target);
    EXPECT_FALSE(Assembler::exportTracks(dir, target));
    EXPECT_EQ(readText(target), good);
    auto notes = Manifest::load(dir)->notes;
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().rfind("export failed: ", 0), 0u) << notes.back();
}

}  // namespace
}  // namespace korvanto
