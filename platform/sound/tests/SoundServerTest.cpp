#include "platform/sound/SoundServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <set>

#include "platform/media/MediaTime.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;
using testing::Collector;
using testing::TempDir;

TEST(SoundClassification, TransportFromProperties) {
    struct Case {
        SoundProperties properties;
        std::string driver;
        bool isMonitor;
        SoundPortKind port;
        SoundTransport expected;
    };
    const std::vector<Case> cases = {
        {{{"device.bus", "usb"}}, "module-alsa-card.c", false, SoundPortKind::unknown, SoundTransport::usb},
        {{{"device.bus", "pci"}}, "module-alsa-card.c", false, SoundPortKind::speaker, SoundTransport::builtin},
        {{{"device.form_factor", "internal"}}, "", false, SoundPortKind::unknown, SoundTransport::builtin},
        {{{"device.bus", "bluetooth"}}, "module-bluez5-device.c", false, SoundPortKind::unknown,
         SoundTransport::bluetooth},
        {{{"device.api", "bluez5"}}, "PipeWire", false, SoundPortKind::unknown, SoundTransport::bluetooth},
        {{{"device.bus", "pci"}}, "module-alsa-card.c", false, SoundPortKind::hdmi, SoundTransport::hdmi},
        {{{"device.bus", "pci"}}, "module-alsa-card.c", false, SoundPortKind::displayPort, SoundTransport::displayPort},
        // A monitor is virtual whatever device it listens to.
        {{{"device.bus", "usb"}}, "module-alsa-card.c", true, SoundPortKind::unknown, SoundTransport::virtualDevice},
        {{{"device.class", "abstract"}}, "module-null-sink.c", false, SoundPortKind::unknown,
         SoundTransport::virtualDevice},
        {{{"device.class", "filter"}}, "module-remap-source.c", false, SoundPortKind::unknown,
         SoundTransport::virtualDevice},
        {{}, "module-loopback.c", false, SoundPortKind::unknown, SoundTransport::virtualDevice},
        {{{"media.class", "Audio/Source/Virtual"}}, "PipeWire", false, SoundPortKind::unknown,
         SoundTransport::virtualDevice},
        {{}, "module-combine-sink.c", false, SoundPortKind::unknown, SoundTransport::aggregate},
        {{}, "module-tunnel-sink.c", false, SoundPortKind::unknown, SoundTransport::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifySoundTransport(c.properties, c.driver, c.isMonitor, c.port), c.expected)
            << c.driver << " " << soundTransportName(c.expected);
    }
}

TEST(SoundClassification, PortKindsAndApplicationIds) {
    EXPECT_EQ(classifySoundPort(3, "whatever"), SoundPortKind::headphones);
    EXPECT_EQ(classifySoundPort(2, ""), SoundPortKind::speaker);
    EXPECT_EQ(classifySoundPort(10, "hdmi-output-0"), SoundPortKind::hdmi);
    EXPECT_EQ(classifySoundPort(0, "analog-output-headphones"), SoundPortKind::headphones);
    EXPECT_EQ(classifySoundPort(0, "analog-output-speaker"), SoundPortKind::speaker);
    EXPECT_EQ(classifySoundPort(0, "DisplayPort 1"), SoundPortKind::displayPort);
    EXPECT_EQ(classifySoundPort(0, ""), SoundPortKind::unknown);
    EXPECT_EQ(classifySoundPort(22, "analog-output"), SoundPortKind::other);

    struct Case {
        SoundProperties properties;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"application.id", "org.example.Player"}, {"application.process.binary", "player"}}, "org.example.Player"},
        {{{"application.flatpak.id", "org.example.Flat"}, {"application.process.binary", "flat"}}, "org.example.Flat"},
        {{{"pipewire.access.portal.app_id", "org.example.Portal"}, {"application.process.binary", "x"}},
         "org.example.Portal"},
        {{{"application.id", ""}, {"application.process.binary", "firefox-esr"}}, "firefox-esr"},
        {{{"application.name", "Only a name"}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(soundAppId(c.properties), c.expected);
}

// Which sinks the user hears: devices and the default, and virtual sinks only where their sound reaches
// one of those. A null sink that feeds a virtual microphone is not heard.
TEST(SoundClassification, HeardSinksAreTheOutputsAndWhatReachesThem) {
    const auto sink = [](std::uint32_t index, std::string name, SoundTransport transport, std::uint32_t owner = 99) {
        SoundSink s;
        s.index = index;
        s.name = name;
        s.monitorSource = name + ".monitor";
        s.transport = transport;
        s.ownerModule = owner;
        return s;
    };
    const auto virt = SoundTransport::virtualDevice;
    struct Case {
        const char* what;
        std::vector<SoundSink> sinks;
        std::vector<SoundModule> modules;
        std::string defaultSink;
        std::set<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"a device and the default null sink; a null sink beside them is not heard",
         {sink(1, "speakers", SoundTransport::builtin), sink(2, "out", virt), sink(3, "to_mic", virt)}, {}, "out", {1, 2}},
        {"a null sink looped back into the default (quoted, default sink implied), and a chain through it",
         {sink(1, "out", virt), sink(2, "fx", virt), sink(3, "pre", virt), sink(4, "to_mic", virt)},
         {{10, "module-loopback", "source=\"fx.monitor\" latency_msec=20"},
          {11, "module-loopback", "source=pre.monitor sink=fx"},
          {12, "module-loopback", "source=out.monitor sink=to_mic"}},
         "out", {1, 2, 3}},
        {"a filter sink over the device, a combined sink with a device among its slaves, one without",
         {sink(1, "speakers", SoundTransport::usb), sink(2, "eq", virt, 20), sink(3, "both", SoundTransport::aggregate, 21),
          sink(4, "none", SoundTransport::aggregate, 22), sink(5, "mic_feed", virt, 23)},
         {{20, "module-ladspa-sink", "sink_name=eq sink_master=speakers plugin=x"},
          {21, "module-combine-sink", "sink_name=both slaves=mic_feed,speakers"},
          {22, "module-combine-sink", "sink_name=none slaves=mic_feed"},
          {23, "module-null-sink", "sink_name=mic_feed"}},
         "speakers", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(heardSinks(c.sinks, c.modules, c.defaultSink), c.expected);
    }
    EXPECT_EQ(moduleArgument("a=1 b='x y' c", "b"), "x y");
    EXPECT_EQ(moduleArgument("a=1 b='x y' c", "c"), "");
    EXPECT_EQ(moduleArgument("a=1 ab=2", "b"), std::nullopt);
}

TEST(SoundServer, NoServerIsReported) {
    const char* old = std::getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + (dir / "nothing-here").string()).c_str(), 1);
    SoundError error = SoundError::none;
    auto server = SoundServer::connect("lumbrevix-test", &error);
    if (old) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(error, SoundError::noServer);
}

class LiveSound : public ::testing::Test {
protected:
    void SetUp() override {
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr) << "the tests need the private sound server of with-test-services.sh";
    }
    std::unique_ptr<SoundServer> server;
};

TEST_F(LiveSound, ListsMonitorsAndVirtualSources) {
    auto info = server->serverInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->defaultSinkName, "lumbrevix_test_out");

    auto module = server->loadModule("module-virtual-source",
                                     "source_name=lumbrevix_test_vsrc master=lumbrevix_test_out.monitor");
    ASSERT_TRUE(module);
    auto sources = server->sources();
    server->unloadModule(*module);
    ASSERT_TRUE(sources);
    const SoundSource* monitor = nullptr;
    const SoundSource* virtualSource = nullptr;
    for (const auto& s : *sources) {
        if (s.name == "lumbrevix_test_out.monitor") monitor = &s;
        if (s.name == "lumbrevix_test_vsrc") virtualSource = &s;
    }
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isMonitor);
    EXPECT_EQ(monitor->monitorOfSink, "lumbrevix_test_out");
    EXPECT_EQ(monitor->transport, SoundTransport::virtualDevice);
    EXPECT_EQ(monitor->channels, 2);
    EXPECT_EQ(monitor->description, "Monitor of TestOutput");
    ASSERT_NE(virtualSource, nullptr);
    EXPECT_FALSE(virtualSource->isMonitor);
    EXPECT_EQ(virtualSource->transport, SoundTransport::virtualDevice);

    auto sink = server->defaultSink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->name, "lumbrevix_test_out");
    EXPECT_EQ(sink->description, "TestOutput");
    EXPECT_EQ(sink->monitorSource, "lumbrevix_test_out.monitor");
    EXPECT_EQ(sink->transport, SoundTransport::virtualDevice);

    // Gone when the unload returns (the server unloads a module a moment after it has answered).
    const auto after = server->sources();
    ASSERT_TRUE(after);
    for (const auto& s : *after) EXPECT_NE(s.name, "lumbrevix_test_vsrc");
}

TEST_F(LiveSound, DefaultSinkChangeIsNoticedUntilTheWatchEnds) {
    auto module = server->loadModule("module-null-sink", "sink_name=lumbrevix_test_alt");
    ASSERT_TRUE(module);
    std::atomic<int> serverNotices{0};
    auto watch = server->watch([&](const SoundEvent& e) {
        if (e.facility == SoundFacility::server) ++serverNotices;
    });
    EXPECT_EQ(server->setDefaultSink("lumbrevix_test_alt"), SoundError::none);
    EXPECT_TRUE(testing::eventually([&] { return serverNotices.load() > 0; }, 3s));
    EXPECT_EQ(server->defaultSink()->name, "lumbrevix_test_alt");
    watch.reset();
    int seen = serverNotices.load();
    EXPECT_EQ(server->setDefaultSink("lumbrevix_test_out"), SoundError::none);
    EXPECT_EQ(server->defaultSink()->name, "lumbrevix_test_out");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(serverNotices.load(), seen);
    EXPECT_EQ(server->unloadModule(*module), SoundError::none);
    EXPECT_NE(server->setDefaultSink("no_such_sink_here"), SoundError::none);
}

TEST_F(LiveSound, RecordsAToneOfANamedApplicationFromTheMonitor) {
    TempDir dir;
    auto tone = testing::makeTone(dir, 440, 3, 0.5);
    auto player = testing::playAs(tone, "A", "test.a");
    std::optional<SoundApp> app;
    ASSERT_TRUE(testing::eventually([&] {
        auto apps = server->playingApps();
        if (!apps) return false;
        for (const auto& a : *apps)
            if (a.appId == "test.a") app = a;
        return app.has_value();
    }, 3s));
    EXPECT_EQ(app->name, "A");
    EXPECT_EQ(app->pid, player->pid());
    EXPECT_TRUE(app->binary == "paplay" || app->binary == "pacat") << app->binary;
    EXPECT_NE(app->client, 0xFFFFFFFFu);

    Collector collected;
    RecordRequest request;
    request.source = "lumbrevix_test_out.monitor";
    request.channels = 2;
    request.onBuffer = [&](const SampleBuffer& b) { collected.add(b); };
    const std::int64_t before = hostNow().value;
    SoundError error = SoundError::none;
    auto recording = server->record(request, &error);
    ASSERT_NE(recording, nullptr) << soundErrorText(error);
    testing::restartTestSink(*server);
    std::this_thread::sleep_for(1s);
    recording->stop();
    const std::int64_t delivered = recording->framesDelivered();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recording->framesDelivered(), delivered) << "nothing is delivered after stop()";

    std::vector<float> samples = collected.firstChannel();
    ASSERT_GT(samples.size(), 36000u);
    // Skip the start, where the stream may still hold what played before the tone.
    std::vector<float> middle(samples.begin() + 9600, samples.end());
    EXPECT_NEAR(testing::bestToneAmplitude(middle, 440), 0.5, 0.08);
    EXPECT_LT(testing::toneAmplitude(middle, 880), 0.02);

    std::lock_guard<std::mutex> lock(collected.mutex);
    MediaTime previousEnd;
    for (const auto& b : collected.buffers) {
        ASSERT_TRUE(b.isAudio());
        EXPECT_EQ(b.audioData()->format, AudioFormat::float32(2, 48000));
        EXPECT_EQ(b.presentationTime().timescale, kHostTimescale);
        if (previousEnd.isValid()) {
            EXPECT_GE(b.presentationTime(), previousEnd - MediaTime(20, 1000));
        }
        previousEnd = b.endTime();
    }
    // Stamps sit on the host clock: the first frame was captured no later than it arrived.
    EXPECT_GT(collected.buffers.front().presentationTime().value, before - 500'000'000);
    EXPECT_LT(collected.buffers.back().endTime().value, hostNow().value + 50'000'000);
}

TEST_F(LiveSound, ApplicationsAreFollowedAsTheyComeAndGo) {
    TempDir dir;
    auto tone = testing::makeTone(dir, 440, 3, 0.2);
    std::mutex mutex;
    std::vector<SoundEvent> events;
    auto watch = server->watch([&](const SoundEvent& e) {
        if (e.facility != SoundFacility::app) return;
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    });
    auto player = testing::playAs(tone, "Follow", "test.follow");
    std::optional<SoundApp> app;
    ASSERT_TRUE(testing::eventually([&] {
        auto apps = server->playingApps();
        for (const auto& a : apps.value())
            if (a.appId == "test.follow") app = a;
        return app.has_value();
    }, 3s));
    player.reset();
    auto seen = [&](SoundChange change) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& e : events)
            if (e.change == change && e.index == app->index) return true;
        return false;
    };
    EXPECT_TRUE(testing::eventually([&] { return seen(SoundChange::added) && seen(SoundChange::removed); }, 3s));
    auto apps = server->playingApps();
    for (const auto& a : apps.value()) EXPECT_NE(a.index, app->index);
}

// Host-clock instant of the first sample louder than `level`, or -1.
std::int64_t onsetOf(Collector& collected, float level) {
    std::lock_guard<std::mutex> lock(collected.mutex);
    for (const auto& b : collected.buffers) {
        const auto* f = reinterpret_cast<const float*>(b.audioData()->buffers[0].data());
        for (std::int64_t i = 0; i < b.sampleCount(); ++i) {
            if (std::fabs(f[i * b.audioData()->format.channels]) > level)
                return b.presentationTime().value + i * 1'000'000'000 / 48000;
        }
    }
    return -1;
}

TEST_F(LiveSound, StreamsStartedAtDifferentTimesStampTheSameSoundAlike) {
    TempDir dir;
    const auto tone = dir / "late-tone.wav";
    // 0.5 s of silence, then the tone.
    testing::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth", "1", "sine",
                         "1000", "vol", "0.5", "pad", "0.5", "0"});
    Collector early, late;
    RecordRequest request;
    request.source = "lumbrevix_test_out.monitor";
    request.onBuffer = [&](const SampleBuffer& b) { early.add(b); };
    auto first = server->record(request);
    ASSERT_NE(first, nullptr);
    testing::restartTestSink(*server);
    const std::int64_t spawned = hostNow().value;
    auto player = testing::playAs(tone, "Late", "test.late");
    std::this_thread::sleep_for(200ms);
    request.onBuffer = [&](const SampleBuffer& b) { late.add(b); };
    request.fragment = std::chrono::milliseconds(50);
    auto second = server->record(request);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(testing::eventually([&] { return onsetOf(late, 0.1f) > 0 && onsetOf(early, 0.1f) > 0; }, 3s));
    first->stop();
    second->stop();
    const std::int64_t a = onsetOf(early, 0.1f), b = onsetOf(late, 0.1f);
    EXPECT_LT(std::llabs(a - b), 10'000'000) << "onsets " << a << " and " << b;
    // The tone cannot sound before the player was started and has 0.5 s of silence in front of it.
    EXPECT_GT(a, spawned + 480'000'000);
    EXPECT_LT(a, spawned + 1'200'000'000);
}

TEST_F(LiveSound, ASourceThatGoesAwayIsReported) {
    auto module = server->loadModule("module-null-sink", "sink_name=lumbrevix_test_gone");
    ASSERT_TRUE(module);
    std::atomic<int> errors{0};
    std::atomic<SoundError> kind{SoundError::none};
    std::atomic<int> refusedOnDeliveryThread{0};
    RecordRequest request;
    request.source = "lumbrevix_test_gone.monitor";
    request.channels = 1;
    // A blocking call from the delivery thread would wait for that very thread: it fails at once.
    request.onBuffer = [&](const SampleBuffer&) {
        if (!server->serverInfo() && server->setDefaultSink("x") == SoundError::wrongThread) ++refusedOnDeliveryThread;
    };
    request.onError = [&](SoundError e, const std::string&) {
        kind = e;
        ++errors;
    };
    auto recording = server->record(request);
    ASSERT_NE(recording, nullptr);
    testing::restartTestSink(*server, "lumbrevix_test_gone");
    EXPECT_TRUE(testing::eventually([&] { return refusedOnDeliveryThread.load() > 0; }, 3s));
    EXPECT_EQ(server->unloadModule(*module), SoundError::none);
    EXPECT_TRUE(testing::eventually([&] { return errors.load() > 0; }, 3s));
    EXPECT_EQ(kind.load(), SoundError::noSuchDevice);
    recording->stop();
    EXPECT_EQ(errors.load(), 1);

    SoundError error = SoundError::none;
    request.source = "no_such_source_here";
    EXPECT_EQ(server->record(request, &error), nullptr);
    EXPECT_EQ(error, SoundError::noSuchDevice);
}

}  // namespace
}  // namespace korvanto
