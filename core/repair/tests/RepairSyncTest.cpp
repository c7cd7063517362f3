// Rescues of damaged flash-and-beep recordings: each beep stays with its flash, no sound is made up, the
// last frame present is kept, the damaged file is left as it was and no temporary file stays behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/repair/FrameTiming.h"
#include "core/repair/RepairRun.h"
#include "testsupport/RepairCorpus.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ForeignRepair {
namespace {

namespace fs = std::filesystem;
using testing::CorpusAudio;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool temporaryLeft(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".lumbrevix-paastmine", 0) == 0) return true;
    return false;
}

TEST(RepairSyncTest, RescuedSoundStaysWithItsPicture) {
    struct Sound {
        CorpusAudio audio;
        int tracks;
        double tolerance;  // one AAC frame; 10 ms for PCM
    };
    struct Damage {
        std::string name;
        std::function<bool(const fs::path&)> apply;
    };
    const std::vector<Sound> sounds = {{CorpusAudio::stereo, 1, 1024.0 / 48000},
                                       {CorpusAudio::stereoAndMono, 2, 1024.0 / 48000},
                                       {CorpusAudio::pcmS16le, 1, 0.010}};
    const std::vector<Damage> damages = {
        {"cut", [](auto& f) { return testing::cutTail(f, 0.6); }},
        {"noindex", [](auto& f) { return testing::killWriter(f); }},
        {"zeroed", [](auto& f) { return testing::zeroInMdat(f, 0.02) && testing::killWriter(f); }},
    };
    testing::TempDir dir;
    for (const auto& sound : sounds) {
        testing::CorpusSpec spec;
        spec.flashBeep = true;
        spec.audio = sound.audio;
        spec.seconds = 6;
        const auto source = dir.path() / ("source" + spec.extension());
        const auto reference = dir.path() / ("reference" + spec.extension());
        ASSERT_TRUE(testing::makeSource(spec, source)) << spec.name();
        spec.seconds = 2;
        ASSERT_TRUE(testing::makeSource(spec, reference)) << spec.name();
        const auto packets = testing::probePackets(source);
        const auto sourceFrames = testing::frameHashes(source);
        for (const auto& damage : damages) {
            const std::string name = spec.name() + " " + damage.name;
            const auto folder = dir.path() / (spec.name() + "_" + damage.name);
            fs::create_directories(folder);
            const auto damaged = folder / ("clip" + spec.extension());
            fs::copy_file(source, damaged);
            ASSERT_TRUE(damage.apply(damaged)) << name;
            const auto hole = damage.name == "zeroed" ? testing::lastGarbageRange() : std::pair<std::int64_t, std::int64_t>{};
            const auto size = static_cast<std::int64_t>(fs::file_size(damaged));
            // The source's frames and seconds of sound whose bytes are all still there.
            std::int64_t lastFrame = -1, videoIndex = 0, framesPresent = 0;
            std::vector<double> soundPresent(static_cast<size_t>(sound.tracks), 0);
            for (const auto& p : packets) {
                const bool present = p.pos + p.size <= size && !(p.pos < hole.second && p.pos + p.size > hole.first);
                if (p.kind == "video") {
                    if (present) lastFrame = videoIndex, ++framesPresent;
                    ++videoIndex;
                } else if (present && p.stream >= 1 && p.stream <= sound.tracks) {
                    soundPresent[static_cast<size_t>(p.stream - 1)] += p.duration;
                }
            }
            ASSERT_GE(lastFrame, 0) << name;
            const std::string before = contents(damaged);

            const Outcome outcome = repair(damaged, {reference}, false, "(päästetud)");

            EXPECT_EQ(contents(damaged), before) << name;
            EXPECT_FALSE(temporaryLeft(folder)) << name;
            EXPECT_FALSE(outcome.syncUncertain) << name;
            const auto frames = testing::frameHashes(outcome.output);
            ASSERT_FALSE(frames.empty()) << name;
            EXPECT_EQ(frames.back(), sourceFrames[static_cast<size_t>(lastFrame)]) << name << ": last frame";
            const auto flashes = testing::flashTimes(outcome.output);
            ASSERT_GE(flashes.size(), 2u) << name;
            const double videoSeconds = static_cast<double>(framesPresent) / spec.fps;
            // A mixed copy (PCM sources) has one track holding every source. Every copy's sound is AAC,
            // whose last packet may run up to one frame past the sound's end; a frame cut by the damage
            // still holds its place on the picture's clock.
            const int tracks = sound.audio == CorpusAudio::pcmS16le ? 1 : sound.tracks;
            for (int t = 0; t < tracks; ++t) {
                const auto samples = testing::soundSamples(outcome.output, t);
                const double seconds = static_cast<double>(samples.size()) / 48000;
                const double present = std::max(videoSeconds, soundPresent[static_cast<size_t>(t)]);
                EXPECT_LE(seconds, present + 1.0 / spec.fps + 1024.0 / 48000) << name << " track " << t;
                const auto onsets = testing::soundOnsets(samples);
                for (double onset : onsets) {
                    const double flash = *std::min_element(flashes.begin(), flashes.end(), [&](double a, double b) {
                        return std::abs(a - onset) < std::abs(b - onset);
                    });
                    EXPECT_NEAR(onset, flash, sound.tolerance) << name << " track " << t;
                }
                for (double flash : flashes) {
                    if (flash > seconds - 0.1) continue;
                    const bool heard = std::any_of(onsets.begin(), onsets.end(), [&](double onset) {
                        return std::abs(onset - flash) <= sound.tolerance;
                    });
                    EXPECT_TRUE(heard) << name << " track " << t << " flash at " << flash;
                }
            }
        }
    }
}

// A reference whose sound is of another kind than the file's (PCM for AAC, AAC for PCM) would give noise
// or no picture: the rescue says the reference does not fit and writes nothing.
TEST(RepairSyncTest, ReferenceWithAnotherKindOfSoundIsRefused) {
    testing::TempDir dir;
    testing::CorpusSpec aac, pcm;
    aac.flashBeep = pcm.flashBeep = true;
    aac.seconds = pcm.seconds = 3;
    pcm.audio = CorpusAudio::pcmS16le;
    const auto aacFile = dir.path() / "aac.mp4", pcmFile = dir.path() / "pcm.mov";
    ASSERT_TRUE(testing::makeSource(aac, aacFile) && testing::makeSource(pcm, pcmFile));
    for (const auto& [file, reference] : {std::pair{aacFile, pcmFile}, std::pair{pcmFile, aacFile}}) {
        const auto folder = dir.path() / file.stem();
        fs::create_directories(folder);
        const auto damaged = folder / file.filename();
        fs::copy_file(file, damaged);
        ASSERT_TRUE(testing::killWriter(damaged));
        const std::string before = contents(damaged);
        try {
            repair(damaged, {reference}, false, "(päästetud)");
            ADD_FAILURE() << damaged << " rescued with " << reference;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, Failure::Kind::referenceMismatch) << damaged;
        }
        EXPECT_EQ(contents(damaged), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << damaged;
    }
}

// PCM chunks of 1024 frames at 48 kHz interleaved by time with the frames of a 30 fps picture (a frame
// first on equal times), with the frames and chunks of the [from, to) stretches of seconds lost.
struct Interleave {
    std::vector<std::int64_t> counts;
    std::vector<Scanner::PcmPlace> places;
    std::vector<double> times;               // of the frames found, one after another
    std::vector<std::int64_t> expected;      // where each chunk belongs once the lost frames' time is gone
};

Interleave interleave(double seconds, const std::vector<std::pair<double, double>>& holes) {
    Interleave l;
    const double d = 1.0 / 30, a = 1024.0 / 48000;
    auto lost = [&](double t) {
        return std::any_of(holes.begin(), holes.end(), [t](auto& h) { return t >= h.first && t < h.second; });
    };
    std::int64_t frame = 0, chunk = 0, lostFrames = 0;
    bool loss = false;
    while (static_cast<double>(chunk) * a < seconds) {
        const double tv = static_cast<double>(frame) * d, ta = static_cast<double>(chunk) * a;
        if (tv <= ta) {
            if (lost(tv)) {
                ++lostFrames;
                loss = true;
            } else {
                l.times.push_back(static_cast<double>(l.times.size()) * d);
            }
            ++frame;
            continue;
        }
        if (lost(ta)) {
            loss = true;
        } else {
            l.counts.push_back(1024);
            l.places.push_back({static_cast<std::int64_t>(l.times.size()), loss && !l.counts.empty() && l.counts.size() > 1});
            l.expected.push_back(chunk * 1024 - lostFrames * 1600);
            loss = false;
        }
        ++chunk;
    }
    return l;
}

TEST(RepairSyncTest, SoundAfterALossIsPlacedByThePicture) {
    struct Case {
        std::string name;
        std::vector<std::pair<double, double>> holes;
        std::int64_t resumed;
    };
    for (const Case& c : std::vector<Case>{{"whole", {}, 0},
                                           {"one hole", {{3.0, 3.21}}, 1},
                                           {"two holes", {{1.5, 1.62}, {4.1, 4.5}}, 2},
                                           {"a hole early", {{0.3, 0.4}}, 1}}) {
        const auto l = interleave(6, c.holes);
        const auto got = placePcm(l.counts, l.places, l.times, 1.0 / 30, 48000);
        EXPECT_EQ(got.resumed, c.resumed) << c.name;
        EXPECT_EQ(got.uncertain, 0) << c.name;
        ASSERT_EQ(got.starts.size(), l.expected.size()) << c.name;
        for (std::size_t i = 0; i < l.expected.size(); ++i) {
            EXPECT_TRUE(got.keep[i]) << c.name << " chunk " << i;
            EXPECT_NEAR(static_cast<double>(got.starts[i]), static_cast<double>(l.expected[i]), 480) << c.name << " chunk " << i;
        }
    }
}

TEST(RepairSyncTest, SoundThatCannotBePlacedIsFlaggedOrLeftOut) {
    // A lone chunk between two losses has no time of its own: left out.
    auto l = interleave(6, {{2.0, 2.3}, {2.31, 2.6}});
    auto got = placePcm(l.counts, l.places, l.times, 1.0 / 30, 48000);
    EXPECT_EQ(std::count(got.keep.begin(), got.keep.end(), false), 1);
    EXPECT_EQ(got.uncertain, 0);
    // Sound that goes on after the picture stopped at a loss fits no place between frames.
    l = interleave(6, {{3.0, 3.2}});
    const auto resumedAt = static_cast<std::size_t>(
        std::find_if(l.places.begin(), l.places.end(), [](auto& p) { return p.resumes; }) - l.places.begin());
    ASSERT_LT(resumedAt, l.places.size());
    for (std::size_t i = resumedAt; i < l.places.size(); ++i) l.places[i].mark = l.places[resumedAt].mark;
    got = placePcm(l.counts, l.places, l.times, 1.0 / 30, 48000);
    EXPECT_EQ(got.resumed, 1);
    EXPECT_EQ(got.uncertain, 1);
    // Without places every chunk follows the one before.
    got = placePcm({100, 200, 300}, {}, {}, 0, 48000);
    EXPECT_EQ(got.starts, (std::vector<std::int64_t>{0, 100, 300}));
}

}  // namespace
}  // namespace korvanto::ForeignRepair
