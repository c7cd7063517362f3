#include "core/capture/AudioDevices.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

SoundSource source(std::string uid, std::string name, SoundTransport transport, int channels = 1) {
    SoundSource s;
    s.name = std::move(uid);
    s.description = std::move(name);
    s.transport = transport;
    s.channels = channels;
    return s;
}

SoundSink sink(std::string name, SoundTransport transport, std::string activePort = {},
               SoundPortKind portKind = SoundPortKind::unknown) {
    SoundSink s;
    s.name = "sink";
    s.description = std::move(name);
    s.transport = transport;
    if (!activePort.empty()) {
        s.activePort = activePort;
        s.ports = {{activePort, activePort, portKind}};
    }
    return s;
}

const MicCandidate& byUid(const std::vector<MicCandidate>& all, const std::string& uid) {
    for (const auto& c : all)
        if (c.uid == uid) return c;
    throw std::runtime_error("no candidate " + uid);
}

TEST(MicrophoneRanking, ScoresAndReasons) {
    struct Case {
        SoundSource source;
        bool isDefault;
        std::optional<SoundSink> output;
        std::int64_t score;
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {source("usb", "Rode NT-USB", SoundTransport::usb), true, std::nullopt, 65,
         {"USB-mikrofon või -peakomplekt", "süsteemi vaikesisend"}},
        {source("int", "Built-in Zoom Mic", SoundTransport::builtin), true, std::nullopt, -100,
         {"virtuaalne seade (nime järgi), automaatselt ei valita"}},
        {source("agg", "My Loopback", SoundTransport::aggregate), false, std::nullopt, -100,
         {"virtuaalne seade, automaatselt ei valita"}},
        {source("agg2", "Combined", SoundTransport::aggregate), true, std::nullopt, -100,
         {"virtuaalne seade, automaatselt ei valita"}},
        {source("bt", "WH-1000XM4", SoundTransport::bluetooth), true,
         sink("WH-1000XM4", SoundTransport::bluetooth), 25,
         {"Bluetooth-mikrofon", "süsteemi vaikesisend",
          "sama Bluetooth-seade on ka väljund: mikrofoni kasutamine viib heli kõnekvaliteedile"}},
        // Another Bluetooth output, or the same name over another transport, is no penalty.
        {source("bt2", "WH-1000XM4", SoundTransport::bluetooth), false, sink("WH-1000XM4", SoundTransport::usb), 30,
         {"Bluetooth-mikrofon"}},
        {source("line", "Line In", SoundTransport::other), false, std::nullopt, 25, {"muu sisend"}},
        {source("hdmi", "HDMI In", SoundTransport::hdmi), false, std::nullopt, 25, {"muu sisend"}},
        {source("mon", "Monitor of Speakers", SoundTransport::virtualDevice, 2), true, std::nullopt, -100,
         {"virtuaalne seade, automaatselt ei valita"}},
        // Name words match whatever their case, also in UTF-8.
        {source("teams", "MICROSOFT TEAMS AUDIO", SoundTransport::usb), false, std::nullopt, -100,
         {"virtuaalne seade (nime järgi), automaatselt ei valita"}},
    };
    for (const Case& c : cases) {
        auto ranked = AudioDevices::rankMicrophones({c.source}, c.isDefault ? c.source.name : "other", c.output);
        ASSERT_EQ(ranked.size(), 1u) << c.source.name;
        EXPECT_EQ(ranked[0].score, c.score) << c.source.name;
        EXPECT_EQ(ranked[0].reasons, c.reasons) << c.source.name;
        EXPECT_EQ(ranked[0].isDefaultInput, c.isDefault) << c.source.name;
        EXPECT_FALSE(ranked[0].probedPeakDB);
    }
}

TEST(MicrophoneRanking, SortsByScoreThenNameAndSkipsDevicesWithoutInput) {
    auto ranked = AudioDevices::rankMicrophones(
        {source("b", "Beta", SoundTransport::builtin), source("none", "No Input", SoundTransport::usb, 0),
         source("mon", "", SoundTransport::virtualDevice), source("a", "Alpha", SoundTransport::builtin),
         source("u", "Desk", SoundTransport::usb), source("a2", "Alpha", SoundTransport::builtin)},
        "", std::nullopt);
    std::vector<std::string> order;
    for (const auto& c : ranked) order.push_back(c.uid);
    EXPECT_EQ(order, (std::vector<std::string>{"u", "a", "a2", "b", "mon"}));
    EXPECT_EQ(byUid(ranked, "mon").name, "mon") << "a device without a name is named by its uid";
    EXPECT_EQ(byUid(ranked, "u").transport, "usb");
    EXPECT_EQ(byUid(ranked, "mon").transport, "virtual");
}

TEST(MicrophoneChoice, ProbesInRankedOrder) {
    const std::vector<MicCandidate> ranked = AudioDevices::rankMicrophones(
        {source("usb", "Desk", SoundTransport::usb), source("bt", "Buds", SoundTransport::bluetooth),
         source("int", "Built-in", SoundTransport::builtin), source("line", "Line", SoundTransport::other),
         source("mon", "Monitor", SoundTransport::virtualDevice)},
        "", std::nullopt);
    // usb 50, int 40, bt 30, line 25, mon -100.
    struct Case {
        const char* what;
        std::map<std::string, std::optional<double>> probes;
        std::vector<std::string> probed;
        std::optional<std::string> choice;
        std::map<std::string, std::int64_t> scores;
        std::map<std::string, std::string> lastReason;
    };
    const std::vector<Case> cases = {
        {"the first that gives a signal", {{"usb", -30.4}}, {"usb"}, "usb", {{"usb", 50}},
         {{"usb", "annab signaali (tipp -30 dB)"}}},
        {"silent and unopened ones are passed, Bluetooth is taken unprobed",
         {{"usb", -95.0}, {"int", std::nullopt}},
         {"usb", "int"},
         "bt",
         {{"usb", -10}, {"int", -20}, {"bt", 30}},
         {{"usb", "täielik vaikus (vaigistatud või katki)"}, {"int", "ei avanenud"}}},
        {"exactly -90 dB counts as silence", {{"usb", -90.0}, {"int", -89.6}}, {"usb", "int"}, "int",
         {{"usb", -10}, {"int", 40}}, {{"int", "annab signaali (tipp -90 dB)"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> probed;
        auto pick = AudioDevices::autoPickFrom(ranked, [&](const std::string& uid) {
            probed.push_back(uid);
            auto it = c.probes.find(uid);
            return it == c.probes.end() ? std::nullopt : it->second;
        });
        EXPECT_EQ(probed, c.probed) << c.what;
        ASSERT_EQ(pick.choice.has_value(), c.choice.has_value()) << c.what;
        if (c.choice) {
            EXPECT_EQ(pick.choice->uid, *c.choice) << c.what;
        }
        for (const auto& [uid, score] : c.scores) EXPECT_EQ(byUid(pick.all, uid).score, score) << c.what << " " << uid;
        for (const auto& [uid, reason] : c.lastReason) EXPECT_EQ(byUid(pick.all, uid).reasons.back(), reason) << c.what;
        EXPECT_EQ(pick.all.size(), ranked.size());
    }

    // Without Bluetooth, when every probe fails the highest remaining positive score wins, or none.
    auto noBluetooth = AudioDevices::rankMicrophones(
        {source("usb", "Desk", SoundTransport::usb), source("int", "Built-in", SoundTransport::builtin)}, "usb",
        std::nullopt);
    auto pick = AudioDevices::autoPickFrom(noBluetooth, [](const std::string&) { return std::optional<double>(); });
    ASSERT_TRUE(pick.choice);
    EXPECT_EQ(pick.choice->uid, "usb");  // 65 - 60 = 5
    EXPECT_EQ(pick.choice->score, 5);
    auto builtinOnly = AudioDevices::rankMicrophones({source("int", "Built-in", SoundTransport::builtin)}, "", std::nullopt);
    pick = AudioDevices::autoPickFrom(builtinOnly, [](const std::string&) { return std::optional<double>(-95.0); });
    EXPECT_FALSE(pick.choice);
    EXPECT_EQ(pick.all[0].score, -20);
    EXPECT_EQ(pick.all[0].probedPeakDB, -95.0);

    // Without probing: the first positive candidate, the list unchanged.
    pick = AudioDevices::autoPickFrom(ranked, nullptr);
    ASSERT_TRUE(pick.choice);
    EXPECT_EQ(pick.choice->uid, "usb");
    EXPECT_EQ(pick.all, ranked);
    pick = AudioDevices::autoPickFrom({byUid(ranked, "mon")}, nullptr);
    EXPECT_FALSE(pick.choice);
}

TEST(MicrophoneChoice, CandidateJson) {
    MicCandidate c{"alsa_input.usb", "Desk", "usb", true, 65, {"USB-mikrofon või -peakomplekt"}, std::nullopt};
    Json j = toJson(c);
    EXPECT_FALSE(j.contains("probedPeakDB"));
    EXPECT_EQ(micCandidateFromJson(j), c);
    c.probedPeakDB = -31.5;
    EXPECT_EQ(micCandidateFromJson(toJson(c)), c);
    j.erase("reasons");
    EXPECT_FALSE(micCandidateFromJson(j));
    Json wrong = toJson(c);
    wrong["score"] = 2.5;
    EXPECT_FALSE(micCandidateFromJson(wrong));
}

TEST(OutputKindRule, Table) {
    using T = SoundTransport;
    using D = OutputDataSource;
    struct Case {
        T transport;
        std::optional<D> dataSource;
        std::optional<std::string> name;
        OutputKind expected;
    };
    const std::vector<Case> cases = {
        {T::builtin, D::internalSpeaker, "Headphones of the laptop", OutputKind::headphones},
        {T::builtin, D::internalSpeaker, "Built-in Audio", OutputKind::speakers},
        {T::builtin, D::headphones, "Built-in Audio", OutputKind::headphones},
        {T::builtin, std::nullopt, "Internal Speakers", OutputKind::speakers},
        {T::builtin, std::nullopt, "Built-in Audio", OutputKind::unknown},
        {T::builtin, D::other, "JBL inside", OutputKind::unknown},
        {T::bluetooth, std::nullopt, "Minu KÕLAR", OutputKind::speakers},
        {T::bluetooth, std::nullopt, "JBL Flip 5", OutputKind::speakers},
        {T::bluetooth, std::nullopt, "Car Kit", OutputKind::unknown},
        {T::hdmi, std::nullopt, "LG TV", OutputKind::speakers},
        {T::displayPort, std::nullopt, std::nullopt, OutputKind::speakers},
        {T::hdmi, std::nullopt, "AirPods Pro", OutputKind::headphones},
        {T::virtualDevice, std::nullopt, "Null Output", OutputKind::unknown},
        {T::usb, std::nullopt, "Kõrvaklapid USB", OutputKind::headphones},
        {T::usb, std::nullopt, std::nullopt, OutputKind::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioDevices::classifyOutput(c.transport, c.dataSource, c.name), c.expected)
            << (c.name ? *c.name : "(no name)");
    }
}

TEST(OutputKindRule, FromTheSinkAndItsActivePort) {
    EXPECT_EQ(AudioDevices::outputOf(std::nullopt), (DefaultOutput{std::nullopt, OutputKind::unknown}));
    EXPECT_EQ(AudioDevices::outputOf(sink("Built-in Audio Analog Stereo", SoundTransport::builtin,
                                          "analog-output-headphones", SoundPortKind::headphones)),
              (DefaultOutput{"Built-in Audio Analog Stereo", OutputKind::headphones}));
    EXPECT_EQ(AudioDevices::outputOf(sink("Built-in Audio Analog Stereo", SoundTransport::builtin,
                                          "analog-output-speaker", SoundPortKind::speaker)).kind,
              OutputKind::speakers);
    EXPECT_EQ(AudioDevices::outputOf(sink("Built-in Audio", SoundTransport::builtin)).kind, OutputKind::unknown);
    // A sink whose name is empty: an empty name here, no name from defaultOutputName.
    EXPECT_EQ(AudioDevices::outputOf(sink("", SoundTransport::usb)).name, std::optional<std::string>(""));
}

}  // namespace
}  // namespace korvanto
