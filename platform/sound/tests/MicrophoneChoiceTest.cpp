// The microphone choice: the named source while it is listed, else the default input, with monitors of
// sinks passed over where the caller refuses them; over a table of source lists, then on the test sound
// server, whose monitors must be told apart for the refusal to hold.

#include "platform/sound/MicrophoneChoice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

SoundSource source(const std::string& name, bool monitor = false) {
    SoundSource s;
    s.name = name;
    s.description = name;
    s.channels = monitor ? 2 : 1;
    s.isMonitor = monitor;
    if (monitor) s.monitorOfSink = name.substr(0, name.find('.'));
    return s;
}

TEST(MicrophoneChoice, NamedSourceElseTheDefaultInputAndMonitorsOnlyWhereAllowed) {
    const std::vector<SoundSource> sources = {source("usb_mic"), source("builtin_mic"), source("speakers.monitor", true)};
    const auto allowed = MonitorSources::allowed;
    const auto refused = MonitorSources::refused;
    struct Case {
        const char* what;
        std::vector<SoundSource> sources;
        std::string defaultName;
        std::optional<std::string> wanted;
        MonitorSources monitors;
        std::optional<std::string> expected;  // none: no microphone
        bool named;
    };
    const std::vector<Case> cases = {
        {"named present", sources, "builtin_mic", "usb_mic", refused, "usb_mic", true},
        {"named present, monitors allowed", sources, "builtin_mic", "usb_mic", allowed, "usb_mic", true},
        {"named gone", sources, "builtin_mic", "unplugged_mic", refused, "builtin_mic", false},
        {"none named", sources, "builtin_mic", std::nullopt, refused, "builtin_mic", false},
        {"empty name", sources, "builtin_mic", "", allowed, "builtin_mic", false},
        {"named is a monitor, refused", sources, "builtin_mic", "speakers.monitor", refused, "builtin_mic", false},
        {"named is a monitor, allowed", sources, "builtin_mic", "speakers.monitor", allowed, "speakers.monitor", true},
        {"named gone, no default", sources, "", "unplugged_mic", allowed, std::nullopt, false},
        {"named gone, default not listed", sources, "vanished_mic", "unplugged_mic", allowed, std::nullopt, false},
        {"default is a monitor, refused", sources, "speakers.monitor", std::nullopt, refused, std::nullopt, false},
        {"default is a monitor, allowed", sources, "speakers.monitor", "unplugged_mic", allowed, "speakers.monitor",
         false},
        {"both monitors, refused", sources, "speakers.monitor", "speakers.monitor", refused, std::nullopt, false},
        {"no sources", {}, "builtin_mic", "usb_mic", allowed, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chosen = chooseMicrophone(c.sources, c.defaultName, c.wanted, c.monitors);
        ASSERT_EQ(chosen.has_value(), c.expected.has_value());
        if (!chosen) continue;
        EXPECT_EQ(chosen->source.name, *c.expected);
        EXPECT_EQ(chosen->source, *std::find_if(c.sources.begin(), c.sources.end(),
                                                [&](const SoundSource& s) { return s.name == *c.expected; }));
        EXPECT_EQ(chosen->named, c.named);
    }
}

// On the real server, which marks its monitors: a source of its own is taken by name, the test sink's
// monitor only where monitors are allowed, and the default input stands in by the same rule.
TEST(MicrophoneChoice, OnTheTestSoundServer) {
    auto server = SoundServer::connect("lumbrevix-test");
    ASSERT_NE(server, nullptr) << "the tests need the private sound server of with-test-services.sh";
    const auto before = server->serverInfo();
    ASSERT_TRUE(before);
    const std::string mic = "lumbrevix_test_choice_mic";
    const std::string monitor = "lumbrevix_test_out.monitor";
    auto module = server->loadModule("module-null-source", "source_name=" + mic);
    ASSERT_TRUE(module);
    auto setDefault = [](const std::string& name) {
        return testing::runCommand({"pactl", "set-default-source", name}).exitCode == 0;
    };
    struct Seen {
        std::optional<MicrophoneChoice> named, monitorAllowed, monitorRefused, goneAllowed, goneRefused;
    };
    auto look = [&] {
        return Seen{chooseMicrophone(*server, mic, MonitorSources::refused),
                    chooseMicrophone(*server, monitor, MonitorSources::allowed),
                    chooseMicrophone(*server, monitor, MonitorSources::refused),
                    chooseMicrophone(*server, "lumbrevix_no_such_mic", MonitorSources::allowed),
                    chooseMicrophone(*server, "lumbrevix_no_such_mic", MonitorSources::refused)};
    };
    const bool micDefault = setDefault(mic);
    const Seen toMic = look();
    const bool monitorDefault = setDefault(monitor);
    const Seen toMonitor = look();
    setDefault(before->defaultSourceName);
    server->unloadModule(*module);
    ASSERT_TRUE(micDefault && monitorDefault);

    for (const Seen* seen : {&toMic, &toMonitor}) {
        ASSERT_TRUE(seen->named);
        EXPECT_EQ(seen->named->source.name, mic);
        EXPECT_TRUE(seen->named->named);
        ASSERT_TRUE(seen->monitorAllowed);
        EXPECT_EQ(seen->monitorAllowed->source.name, monitor);
        EXPECT_TRUE(seen->monitorAllowed->source.isMonitor);
        EXPECT_TRUE(seen->monitorAllowed->named);
    }
    // The default input is the source of its own: it stands in for a refused monitor and a gone name.
    for (const auto* chosen : {&toMic.monitorRefused, &toMic.goneAllowed, &toMic.goneRefused}) {
        ASSERT_TRUE(*chosen);
        EXPECT_EQ((*chosen)->source.name, mic);
        EXPECT_FALSE((*chosen)->named);
    }
    // The default input is the monitor: taken where monitors are allowed, else there is no microphone.
    ASSERT_TRUE(toMonitor.goneAllowed);
    EXPECT_EQ(toMonitor.goneAllowed->source.name, monitor);
    EXPECT_FALSE(toMonitor.goneAllowed->named);
    EXPECT_FALSE(toMonitor.monitorRefused);
    EXPECT_FALSE(toMonitor.goneRefused);
}

}  // namespace
}  // namespace korvanto
