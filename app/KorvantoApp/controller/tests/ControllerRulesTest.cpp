#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/DurationCheck.h"
#include "app/KorvantoApp/controller/MicWatch.h"
#include "app/KorvantoApp/controller/QuitPolicy.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using LengthKind = TrackLength::Kind;
using State = MicWatch::State;
using Date = MicWatch::Date;

Date wall(double seconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

// Ten readings a second from `from` to `to` (recording seconds), the wall clock in step.
struct Feed {
    MicWatch& watch;
    bool lastResult = false;
    State run(double from, double to, float level, MicSignal signal) {
        for (int tick = static_cast<int>(std::lround(from * 10)); tick <= static_cast<int>(std::lround(to * 10)); ++tick) {
            lastResult = watch.update(tick / 10.0, level, signal, wall(100 + tick / 10.0));
        }
        return watch.state;
    }
};

TEST(MicWatch, ZerosFromTheStartWarnOfDigitalSilenceAtTenSeconds) {
    MicWatch watch;
    EXPECT_EQ(Feed{watch}.run(0, 9.9, 0, MicSignal::zeros), State::ok);
    EXPECT_EQ(Feed{watch}.run(10.0, 10.0, 0, MicSignal::zeros), State::digitalSilence);  // not quiet
}

TEST(MicWatch, QuietAfterTenInaudibleSecondsAndTheThresholdIsStrict) {
    MicWatch watch;
    EXPECT_EQ(Feed{watch}.run(0, 9.9, 0.001f, MicSignal::signal), State::ok);
    EXPECT_EQ(Feed{watch}.run(10.0, 10.0, 0.001f, MicSignal::signal), State::quiet);  // 0.001 is not heard
    EXPECT_EQ(Feed{watch}.run(10.1, 10.1, 0.0011f, MicSignal::signal), State::ok);
}

TEST(MicWatch, MissingBuffersGiveNoInputAfterTwoSecondsAndCountItsTime) {
    MicWatch watch;
    Feed feed{watch};
    EXPECT_EQ(feed.run(0, 30, 0.5f, MicSignal::signal), State::ok);
    EXPECT_EQ(feed.run(30.1, 31.9, 0, MicSignal::noBuffers), State::ok);
    EXPECT_EQ(feed.run(32.0, 32.0, 0, MicSignal::noBuffers), State::noInput);
    feed.run(32.1, 33.0, 0, MicSignal::noBuffers);
    EXPECT_NEAR(watch.noInputSeconds, 1.1, 1e-9);
    // Going back in recording time never reduces the count.
    watch.update(31.0, 0, MicSignal::noBuffers, wall(200));
    EXPECT_NEAR(watch.noInputSeconds, 1.1, 1e-9);
    // A stalled microphone is noInput at once.
    MicWatch stalled;
    EXPECT_EQ(Feed{stalled}.run(0, 0, 0.5f, MicSignal::stalled), State::noInput);
}

TEST(MicWatch, WorksAgainNoticeFollowsTheFirstAudibleOkReadingForSixSeconds) {
    MicWatch watch;
    Feed{watch}.run(0, 10, 0, MicSignal::signal);
    ASSERT_EQ(watch.state, State::quiet);
    // Buffers with sound again, but inaudible: no notice yet.
    EXPECT_FALSE(watch.update(10.1, 0.0005f, MicSignal::signal, wall(10.1)));
    ASSERT_EQ(watch.state, State::quiet);  // still not heard for 10 s
    EXPECT_TRUE(watch.update(10.2, 0.2f, MicSignal::signal, wall(50)));
    EXPECT_TRUE(watch.update(10.3, 0.0f, MicSignal::signal, wall(55.9)));
    EXPECT_FALSE(watch.update(10.4, 0.2f, MicSignal::signal, wall(56)));
    // A new warning ends a running notice at once.
    MicWatch again;
    Feed{again}.run(0, 10, 0, MicSignal::signal);
    EXPECT_TRUE(again.update(10.1, 0.3f, MicSignal::signal, wall(1)));
    EXPECT_FALSE(again.update(10.2, 0.3f, MicSignal::stalled, wall(2)));
}

TEST(DurationCheck, FindingsAtTheEdgesOfTheTolerances) {
    struct Case {
        LengthKind kind;
        double seconds;
        std::optional<long long> deltaMs;
    };
    const std::vector<Case> cases = {
        {LengthKind::video, 10.050, std::nullopt}, {LengthKind::video, 10.051, 51},    {LengthKind::video, 9.950, std::nullopt},
        {LengthKind::audio, 10.070, std::nullopt}, {LengthKind::audio, 10.0713, std::nullopt}, {LengthKind::audio, 10.0714, 71},
        {LengthKind::audio, 10.072, 72},           {LengthKind::audio, 9.949, -51},
    };
    for (const auto& c : cases) {
        auto found = DurationCheck::findings(10.0, {{c.kind, c.seconds}}, 30);
        if (!c.deltaMs) {
            EXPECT_TRUE(found.empty()) << c.seconds;
        } else {
            ASSERT_EQ(found.size(), 1u) << c.seconds;
            EXPECT_EQ(found[0], (DurationFinding{c.kind, *c.deltaMs})) << c.seconds;
        }
    }
    EXPECT_TRUE(DurationCheck::findings(0, {{LengthKind::video, 5}}, 30).empty());
}

TEST(DurationCheck, NoteAndNotices) {
    EXPECT_EQ(DurationCheck::note(12, {{LengthKind::video, 12.0}, {LengthKind::audio, 12.021}}, 30),
              "duration check: clock 12.000 s; video 12.000 s (+0 ms), audio 12.021 s (+21 ms); ok");
    EXPECT_EQ(DurationCheck::note(10, {{LengthKind::video, 10.2}}, 30),
              "duration check: clock 10.000 s; video 10.200 s (+200 ms); DEVIATION > 50 ms");
    EXPECT_EQ(DurationCheck::note(10, {}, 30), "duration check: clock 10.000 s; ; NOT MEASURED (no readable track)");

    struct Case {
        std::vector<TrackLength> tracks;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{{LengthKind::video, 10.0}, {LengthKind::audio, 9.9}}, Lf("Heli on pildist %@ ms lühem", 100)},
        {{{LengthKind::video, 9.9}, {LengthKind::audio, 10.0}}, Lf("Heli on pildist %@ ms pikem", 100)},
        {{{LengthKind::video, 9.9}, {LengthKind::audio, 9.92}}, Lf("Salvestus on kellast %@ ms lühem", 100)},
        {{{LengthKind::audio, 10.2}}, Lf("Heli on salvestuse kellast %@ ms pikem", 200)},
        {{{LengthKind::video, 9.8}}, Lf("Pilt on salvestuse kellast %@ ms lühem", 200)},
        {{{LengthKind::video, 10.0}, {LengthKind::audio, 10.02}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationCheck::message(10, c.tracks, 30), c.expected);
    EXPECT_NE(Lf("Heli on pildist %@ ms lühem", 100).find("100"), std::string::npos);

    const std::vector<TrackLength> both{{LengthKind::video, 10}, {LengthKind::audio, 10}};
    EXPECT_EQ(DurationCheck::audioMessage(true, both, 1.9), std::nullopt);
    EXPECT_EQ(DurationCheck::audioMessage(true, both, 2.0),
              Lf("Mikrofonist ei tulnud heli %@ s jooksul – nendes kohtades on failis vaikus.", 2));
    EXPECT_EQ(DurationCheck::audioMessage(true, both, 2.5),
              Lf("Mikrofonist ei tulnud heli %@ s jooksul – nendes kohtades on failis vaikus.", 3));
    EXPECT_EQ(DurationCheck::audioMessage(true, {{LengthKind::video, 10}}, 0),
              L("Failis pole helirada, kuigi heli oli sisse lülitatud. Mikrofonist ega arvutist ei jõudnud "
                "salvestisse heli."));
    EXPECT_EQ(DurationCheck::audioMessage(true, {}, 5), std::nullopt);
    EXPECT_EQ(DurationCheck::audioMessage(false, {{LengthKind::video, 10}}, 5), std::nullopt);
}

// A file made by the ffmpeg command line; the recorder's own mixed file is measured by the engine tests.
TEST(DurationCheck, MeasuresTheTracksOfAFileAndNothingOfAnUnreadableOne) {
    testing::TempDir dir;
    auto make = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2",
                                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                                      "-c:v", "libx264", "-c:a", "aac"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back((dir.path() / name).string());
        auto result = testing::runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    };
    make("plain.mp4", {});
    auto main = ManualExecutor::make();
    MainExecutor::Scope scope(main);
    for (const std::string name : {"plain.mp4"}) {
        auto measured = spawn(DurationCheck::measure(dir.path() / name));
        ASSERT_TRUE(main->runUntil([&] { return measured.isDone(); }));
        auto tracks = measured.value();
        ASSERT_EQ(tracks.size(), 2u) << name;
        EXPECT_EQ(tracks[0].kind, LengthKind::video);
        EXPECT_EQ(tracks[1].kind, LengthKind::audio);
        EXPECT_NEAR(tracks[0].seconds, 2.0, 0.001) << name;
        EXPECT_NEAR(tracks[1].seconds, 2.0, DurationCheck::aacFrameSeconds) << name;
        EXPECT_TRUE(DurationCheck::note(2.0, tracks, 30).ends_with("; ok")) << DurationCheck::note(2.0, tracks, 30);
    }
    testing::writeText(dir.path() / "broken.mp4", "not a movie");
    EXPECT_TRUE(DurationCheck::measureNow(dir.path() / "broken.mp4").empty());
    EXPECT_TRUE(DurationCheck::measureNow(dir.path() / "missing.mp4").empty());
}

TEST(QuitPolicy, DecisionsOverPhaseRepairAndReason) {
    using P = QuitPolicy::Phase;
    using D = QuitDecision;
    struct Case {
        P phase;
        bool repairing;
        D user;
        D logout;
    };
    const std::vector<Case> cases = {
        {P::idle, false, D::quitNow, D::quitNow},
        {P::countdown, false, D::quitNow, D::quitNow},
        {P::done, false, D::quitNow, D::quitNow},
        {P::idle, true, D::askAssembling, D::waitThenQuit},
        {P::countdown, true, D::askAssembling, D::waitThenQuit},
        {P::done, true, D::askAssembling, D::waitThenQuit},
        {P::starting, false, D::cancelStartThenQuit, D::cancelStartThenQuit},
        {P::starting, true, D::cancelStartThenQuit, D::cancelStartThenQuit},
        {P::recording, false, D::askRecording, D::finishThenQuit},
        {P::paused, true, D::askRecording, D::finishThenQuit},
        {P::stopping, false, D::askAssembling, D::waitThenQuit},
        {P::stopping, true, D::askAssembling, D::waitThenQuit},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuitPolicy::decide(c.phase, c.repairing, QuitReason::user), c.user) << static_cast<int>(c.phase);
        EXPECT_EQ(QuitPolicy::decide(c.phase, c.repairing, QuitReason::logout), c.logout) << static_cast<int>(c.phase);
    }
    EXPECT_EQ(QuitOutcome::delivered("/a.mp4"), QuitOutcome::delivered("/a.mp4"));
    EXPECT_NE(QuitOutcome::delivered("/a.mp4"), QuitOutcome::partsKept("/a.mp4"));
}

}  // namespace
}  // namespace korvanto
