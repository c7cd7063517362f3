// Failure texts, the outcome's summary, rescued names and the order of reference candidates.

#include <gtest/gtest.h>

#include "core/repair/ForeignRepair.h"
#include "core/repair/Reference.h"
#include "testsupport/RepairCorpus.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ForeignRepair {
namespace {

using testing::TempDir;

TEST(RepairNamingTest, SummaryAndClock) {
    EXPECT_EQ(Outcome::clock(59.5), "1:00");
    EXPECT_EQ(Outcome::clock(3725), "1:02:05");
    Outcome o;
    o.output = "/v/clip (päästetud).mp4";
    o.seconds = 94.6;
    o.audioTracksDelivered = 1;
    o.audioSeconds = 94.4;
    EXPECT_EQ(o.summary(), "Päästetud: clip (päästetud).mp4 – pilt 1:35, heli 1:34. Originaal on puutumata.");
    o.audioTracksDelivered = 3;
    o.audioMixed = true;
    o.droppedFrames = 12;
    EXPECT_EQ(o.summary(), "Päästetud: clip (päästetud).mp4 – pilt 1:35, heli 1:34 (3 heliallikat ühendatud üheks "
                           "rajaks). 12 loetamatut kaadrit jäeti välja. Originaal on puutumata.");
    // Sound that may be out of step is said so; without sound there is nothing to say.
    o.syncUncertain = true;
    EXPECT_EQ(o.summary(), "Päästetud: clip (päästetud).mp4 – pilt 1:35, heli 1:34 (3 heliallikat ühendatud üheks "
                           "rajaks). 12 loetamatut kaadrit jäeti välja. Heli ja pilt ei pruugi kahjustatud kohtade järel "
                           "täpselt kokku sobida. Originaal on puutumata.");
    o.audioTracksDelivered = 0;
    o.audioMixed = false;
    o.droppedFrames = 0;
    EXPECT_EQ(o.summary().find("Heli ja pilt"), std::string::npos);
    Outcome none;
    none.output = "x.mp4";
    none.reference = "ref.mp4";
    none.unreadShare = 0.02;
    EXPECT_EQ(none.summary(), "Päästetud: x.mp4 – pilt 0:00, heli failis ei olnud. Originaal on puutumata.");
    none.unreadShare = 0.021;
    EXPECT_EQ(none.summary(),
              "Päästetud: x.mp4 – pilt 0:00, osa failist (tõenäoliselt heli) jäi lugemata – ainult pilt. Originaal on "
              "puutumata.");
}

TEST(RepairNamingTest, FailureTexts) {
    EXPECT_EQ((Failure{Failure::Kind::noSpace, 3'000'000'000}).description(),
              "Kettal pole ruumi: päästmiseks on vaja umbes 3 GB vaba ruumi.");
    EXPECT_EQ((Failure{Failure::Kind::verifyFailed, 0, "no frame decodes"}).description(),
              "Päästetud fail ei läbinud kontrolli (no frame decodes), seda ei jäetud alles.");
    EXPECT_NE(Failure{Failure::Kind::needsReference}, Failure{Failure::Kind::referenceMismatch});
    EXPECT_NE((Failure{Failure::Kind::writeFailed, 0, "a"}), (Failure{Failure::Kind::writeFailed, 0, "b"}));
    EXPECT_EQ(spaceNeeded(1'000'000'000), 2'250'000'000);
}

TEST(RepairNamingTest, RescuedNames) {
    TempDir dir;
    EXPECT_EQ(outputURL(dir / "clip.MOV", "(päästetud)"), dir / "clip (päästetud).mp4");
    testing::writeText(dir / "clip (päästetud).mp4", "x");
    EXPECT_EQ(outputURL(dir / "clip.MOV", "(päästetud)"), dir / "clip (päästetud) 2.mp4");
    testing::writeText(dir / "clip (päästetud) 2.mp4", "x");
    EXPECT_EQ(outputURL(dir / "clip.MOV", "(päästetud)"), dir / "clip (päästetud) 3.mp4");
    EXPECT_TRUE(isRescuedName("clip (rescued) 2.mp4"));
    EXPECT_TRUE(isRescuedName("old (päästetud).mov"));
    EXPECT_FALSE(isRescuedName("clip (Rescued).mp4"));
    EXPECT_FALSE(isRescuedName("clip päästetud.mp4"));
}

TEST(RepairNamingTest, ReferenceCandidatesInOrder) {
    TempDir dir;
    testing::CorpusSpec spec;
    spec.seconds = 1;
    spec.audio = testing::CorpusAudio::none;
    ASSERT_TRUE(testing::makeSource(spec, dir / "b.mp4"));
    std::filesystem::copy_file(dir / "b.mp4", dir / "a.MOV");
    std::filesystem::copy_file(dir / "b.mp4", dir / "clip.mp4");
    std::filesystem::copy_file(dir / "b.mp4", dir / ".hidden.mp4");
    std::filesystem::copy_file(dir / "b.mp4", dir / "clip (rescued).mp4");
    testing::CorpusSpec pcm = spec;
    pcm.audio = testing::CorpusAudio::pcmS16le;  // a QuickTime movie: brand "qt"
    ASSERT_TRUE(testing::makeSource(pcm, dir / "c.m4v"));
    testing::writeText(dir / "notes.txt", "notes");
    ASSERT_TRUE(testing::cutTail(dir / "clip.mp4", 0.6));
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(dir / "a.MOV", now - std::chrono::hours(24));
    std::filesystem::last_write_time(dir / "b.mp4", now - std::chrono::hours(1));
    std::filesystem::last_write_time(dir / "c.m4v", now - std::chrono::minutes(1));
    EXPECT_EQ(referenceCandidates(dir / "clip.mp4", 40),
              (std::vector<std::filesystem::path>{dir / "b.mp4", dir / "a.MOV", dir / "c.m4v"}));
    EXPECT_EQ(referenceCandidates(dir / "clip.mp4", 1), (std::vector<std::filesystem::path>{dir / "b.mp4"}));
}

}  // namespace
}  // namespace korvanto::ForeignRepair
