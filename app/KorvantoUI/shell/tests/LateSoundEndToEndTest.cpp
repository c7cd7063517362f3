// The real `lumbrevix` started before its sound server: the panel's microphone row first finds no
// microphone, and once a server answers on the socket the program was given (a few seconds later) the
// row names its source, picked automatically and allowed, without the program being started again. The
// row is read back through the accessibility bus, as a screen reader would.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

bool lateSoundShows(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

std::string lateSoundList(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) all += "[" + text + "] ";
    return all;
}

// What the program shows now: the names of its elements on screen (hidden cards left out) and the
// microphone row's value (the description of its button named "Mikrofon").
struct LateSoundPanel {
    std::vector<std::string> texts;
    std::string micValue;
};

LateSoundPanel lateSoundPanel(pid_t pid) {
    LateSoundPanel shown;
    testing::walkShown(pid, [&](AtspiAccessible* node, const std::string& name) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states) g_object_unref(states);
        if (!showing || name.empty()) return true;
        shown.texts.push_back(name);
        if (name == "Mikrofon") {
            GError* error = nullptr;
            if (gchar* description = atspi_accessible_get_description(node, &error)) {
                if (*description) shown.micValue = description;
                g_free(description);
            }
            g_clear_error(&error);
        }
        return true;
    });
    return shown;
}

class LateSoundDesktop : public testing::AccessibleProgramSession {};

TEST_F(LateSoundDesktop, TheMicrophoneRowNamesTheSourceOfAServerStartedAfterTheProgram) {
    const auto sound = home.path() / "sound";
    std::filesystem::create_directories(sound / "run");
    const std::string socket = (sound / "native").string();
    env.insert("PULSE_SERVER", QString::fromStdString("unix:" + socket));
    env.insert("PULSE_RUNTIME_PATH", QString::fromStdString((sound / "run").string()));

    QProcess* app = launch();
    const auto pid = static_cast<pid_t>(app->processId());
    ASSERT_TRUE(waitFor([] { return !panel().empty(); })) << "no panel";
    LateSoundPanel shown;
    ASSERT_TRUE(waitFor([&] {
        shown = lateSoundPanel(pid);
        return shown.micValue == "Sobivat mikrofoni ei leitud";
    }, std::chrono::seconds(30))) << "without a server the microphone row should find none: " << shown.micValue << " in "
             << lateSoundList(shown.texts);
    // The panel names the missing server, not a permission the desktop does not have.
    EXPECT_TRUE(lateSoundShows(shown.texts, "Heliserveriga pole ühendust")) << lateSoundList(shown.texts);
    EXPECT_TRUE(lateSoundShows(shown.texts, "Ühenda heliserveriga")) << lateSoundList(shown.texts);
    EXPECT_FALSE(lateSoundShows(shown.texts, "luba puudub")) << lateSoundList(shown.texts);

    // The server comes a few seconds after the program, on the socket it was given. Its microphone says it
    // is a USB device: a bare sine source counts as virtual, and a virtual source is never picked.
    QThread::msleep(5000);
    const auto started = std::chrono::steady_clock::now();
    start("pulseaudio", {"--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--system=false", "-n",
                         "--use-pid-file=false",
                         QString::fromStdString("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket),
                         "--load=module-null-sink sink_name=late_out sink_properties=device.description=HiljaValjund",
                         "--load=module-sine-source source_name=late_mic source_properties='device.description=HiljaMikrofon "
                         "device.class=sound device.bus=usb'"});

    // Bounded by the program's longest back-off (5 s) and the microphone pick after it, with room for a
    // busy machine.
    const bool named = waitFor([&] {
        shown = lateSoundPanel(pid);
        return shown.micValue == "HiljaMikrofon (automaatne)";
    }, std::chrono::seconds(12));
    EXPECT_TRUE(named) << "the microphone row never named the late server's source: " << shown.micValue << " in "
                       << lateSoundList(shown.texts);
    if (named)
        std::printf("source named %.1f s after the server was started\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Found: neither the row nor the panel speaks of a missing server any more.
    EXPECT_FALSE(lateSoundShows(shown.texts, "heliserver")) << lateSoundList(shown.texts);
    EXPECT_FALSE(lateSoundShows(shown.texts, "Heliserver")) << lateSoundList(shown.texts);
    EXPECT_EQ(app->state(), QProcess::Running) << "the program ended";
}

}  // namespace
}  // namespace korvanto
