#include "app/KorvantoApp/engines/AppChoiceText.h"

#include <gtest/gtest.h>

#include "app/KorvantoApp/text/Localizer.h"

#include "app/KorvantoApp/engines/RecordableApps.h"

namespace korvanto {
namespace {

using namespace AppChoiceText;

TEST(AppChoiceText, NamesFromIdsAndWindows) {
    const std::pair<const char*, const char*> ids[] = {
        {"com.example.Browser.helper", "Browser"}, {"org.videolan.vlc", "Vlc"}, {"com.app.beta", "Beta"},
        {"com.example.Chrome.helper", "Chrome"},   {"xterm", "xterm"},          {"a..b", "B"},
        {"com.Client.APP", "APP"},             {"", ""},                    {"org.app", "App"},
    };
    for (const auto& [id, name] : ids) EXPECT_EQ(nameFromBundleID(id), name) << id;

    std::vector<WindowInfo> windows(2);
    windows[0].id = 5, windows[0].app = "XTerm", windows[0].title = "Notes";
    windows[1].id = 6, windows[1].app = "TextEdit";
    EXPECT_EQ(windowName(windows, 5, ""), "XTerm \xE2\x80\x94 Notes");
    EXPECT_EQ(windowName(windows, 6, "ignored"), "TextEdit");
    EXPECT_EQ(windowName(windows, 17, ""), "#17");
    EXPECT_EQ(windowName(windows, 17, "Mail"), "Mail");
    EXPECT_EQ(windowOffScreenText("XTerm \xE2\x80\x94 Notes"),
              "Aken „XTerm \xE2\x80\x94 Notes“ on minimeeritud või teisel töölaual: salvestus jääks mustaks. Too aken "
              "ette (klõpsa sellel tegumiribal) ja vajuta uuesti Salvesta.");
    EXPECT_EQ(windowClosedText("X"), "Valitud aken (X) on suletud — vali uus aken.");
}

TEST(AppChoiceText, SoundRowMenuAndRunningChecks) {
    auto names = [](const std::string& id) { return nameFromBundleID(id); };
    EXPECT_EQ(systemAudioValue(false, {"a.b"}, names), "Väljas");
    EXPECT_EQ(systemAudioValue(true, {}, names), "Kõik rakendused");
    EXPECT_EQ(systemAudioValue(true, {"com.example.Browser"}, names), "Ainult Browser");
    EXPECT_EQ(systemAudioValue(true, {"com.example.Browser", "x.y"}, names), "Ainult Browser + 1 muu");
    EXPECT_EQ(systemAudioValue(true, {"com.example.Browser", "x.y", "z.w"}, names), "Ainult Browser + 2 muud");

    const std::vector<AudioApp> apps{{"player", "Player", 1}, {"browser.helper", "Helper", 2}};
    EXPECT_TRUE(selectedAppsNotRunning(false, {"gone"}, apps).empty()) << "before the first listing";
    EXPECT_EQ(selectedAppsNotRunning(true, {"player", "browser", "gone"}, apps), (std::vector<std::string>{"browser", "gone"}))
        << "exact ids only, unlike the warnings' prefix rule";
    EXPECT_FALSE(AppSoundCheck::issue(true, {"browser"}, true, {"player", "browser.helper"}, RecordMode::display, {}))
        << "the warnings count the helper as the browser";

    const auto rows = appMenuRows(apps, {"gone.app.Thing", "player"}, true, names);
    const std::vector<AppMenuRow> expected{{"player", "Player", true, true},
                                           {"browser.helper", "Helper", true, false},
                                           {"gone.app.Thing", "Thing", false, true}};
    EXPECT_EQ(rows, expected);
    EXPECT_FALSE(appMenuRows(apps, {"gone"}, false, names).back().checked);
    EXPECT_EQ(menuEntryText("Tom & Jerry\xff\n"), "Tom && Jerry\xEF\xBF\xBD");
}

// What one file of a take records, from its route or from the options it was recorded with, in the words
// the take cards and the done view show.
TEST(AppChoiceText, WhatAFileRecords) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("et");
    auto names = [](const std::string& id) { return nameFromBundleID(id); };
    using Apps = std::optional<std::vector<std::string>>;
    const struct {
        FileSound sound;
        const char* text;
    } cases[] = {
        {{false, Apps{{"ffplay"}}, {}, false, false}, "Arvuti heli: väljas"},
        {{false, {}, {}, false, true}, "Arvuti heli: väljas + mikrofon"},
        {{true, {}, {}, false, false}, "Arvuti heli: kõik rakendused"},
        {{true, {}, Apps{std::vector<std::string>{}}, false, true}, "Arvuti heli: kõik rakendused + mikrofon"},
        {{true, {}, Apps{{"ffplay", "org.videolan.vlc"}}, false, false}, "Arvuti heli: kõik, v.a ffplay, Vlc"},
        {{true, Apps{{"ffplay"}}, {}, false, false}, "Arvuti heli: ffplay"},
        {{true, Apps{{"ffplay"}}, {}, true, true}, "Arvuti heli: ffplay (kuulmata: failis, kõlarites vait) + mikrofon"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileSoundText(c.sound, names), c.text);

    // As recorded: file 1 of a take with everything but the application file 2 takes, and the microphone;
    // file 2 with that application only; a file without the computer's sound.
    CaptureOptions one;
    one.systemAudioExcludedApps = std::vector<std::string>{"ffplay"};
    one.microphoneUID = "usb-mic";
    CaptureOptions two;
    two.systemAudioApps = std::vector<std::string>{"ffplay"};
    CaptureOptions none;
    none.systemAudio = false;
    none.systemAudioApps = std::vector<std::string>{"ffplay"};
    EXPECT_EQ(fileSoundText(one, names), "Arvuti heli: kõik, v.a ffplay + mikrofon");
    EXPECT_EQ(fileSoundText(two, names), "Arvuti heli: ffplay");
    EXPECT_EQ(fileSoundText(none, names), "Arvuti heli: väljas");
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(fileSoundText(one, names), "Computer sound: all except ffplay + microphone");
    Localizer::shared().load({});
}

TEST(AppChoiceText, Warnings) {
    auto joined = [](const std::vector<std::string>& ids) {
        std::string out;
        for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
        return out;
    };
    auto name = [](const std::string& id) { return "<" + id + ">"; };
    // Shown with the catalog: the keys name the other system, the Estonian texts this computer.
    Localizer::shared().setLanguage("et");
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    EXPECT_EQ(appSoundIssueText(AppSoundIssue::notRunning({"a", "b"}), joined, name),
              "Arvuti heli salvestatakse ainult rakendustest a, b, aga ükski neist pole avatud – arvuti heli asemel jääb "
              "faili vaikne helirada.");
    EXPECT_EQ(appSoundIssueText(AppSoundIssue::otherAppRecorded({"a"}, "x"), joined, name),
              "Arvuti heli salvestatakse ainult rakendusest a, aga kaadris on <x> – selle rakenduse heli faili ei jää.");
    EXPECT_EQ(otherAppPlayingText("A", 1, "B"),
              "Arvuti heli salvestatakse ainult rakendusest A, kuid praegu kostab heli hoopis mujalt (B) – seda faili ei "
              "jää.");
    Localizer::shared().load({});
}

}  // namespace
}  // namespace korvanto
