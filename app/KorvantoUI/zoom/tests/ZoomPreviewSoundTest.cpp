// The zoom editor's preview plays the recording's sound: opened from the recordings window's row, its
// play button sounds the recording's tone on the sound server's default output, and the same button
// pausing it silences it (judged by recording the test sink's monitor).
#include <QAbstractButton>
#include <QAccessible>
#include <QTest>
#include <filesystem>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/zoom/tests/ZoomFixture.h"
#include "app/KorvantoUI/kit/VideoPlayerWidget.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/library/LibraryRow.h"
#include "app/KorvantoUI/library/LibraryServices.h"
#include "app/KorvantoUI/library/LibraryView.h"
#include "app/KorvantoUI/zoom/ZoomEditorView.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/media/MediaTime.h"
#include "platform/sound/tests/SoundTestSupport.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

// Channel 0 of what the monitor recorded between two host times (ns), and how far it has recorded.
std::vector<float> recordedBetween(testing::Collector& collected, std::int64_t from, std::int64_t to) {
    std::lock_guard guard(collected.mutex);
    std::vector<float> out;
    for (const auto& b : collected.buffers) {
        const auto* f = reinterpret_cast<const float*>(b.audioData()->buffers[0].data());
        for (std::int64_t i = 0; i < b.sampleCount(); ++i) {
            const std::int64_t at = b.presentationTime().value + i * 1'000'000'000 / 48000;
            if (at >= from && at < to) out.push_back(f[i * b.audioData()->format.channels]);
        }
    }
    return out;
}
std::int64_t recordedUntil(testing::Collector& collected) {
    std::lock_guard guard(collected.mutex);
    if (collected.buffers.empty()) return 0;
    const auto& b = collected.buffers.back();
    return b.presentationTime().value + b.sampleCount() * 1'000'000'000 / 48000;
}

TEST(ZoomPreviewSound, ThePlayButtonSoundsTheRecordingAndPausingSilencesIt) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    Localizer::shared().setLanguage("et");
    MainExecutor::Scope scope(QtExecutor::make());
    testing::TempDir dir;
    testing::ScopedEnvironment env;
    env.set("XDG_DATA_HOME", (dir / "data").string());
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
    MemoryDefaultsStore prefs;
    const fs::path save = dir / "save";
    const fs::path sessions = save / ".sessions";
    const auto rec = testing::makeZoomRecording(save, sessions, "Talk.mp4", 6);  // a 440 Hz tone throughout
    ASSERT_TRUE(rec);

    auto server = SoundServer::connect("lumbrevix-zoom-sound-test");
    ASSERT_TRUE(server);
    testing::Collector heard;
    RecordRequest request;
    request.source = "lumbrevix_test_out.monitor";
    request.fragment = std::chrono::milliseconds(10);
    request.onBuffer = [&](const SampleBuffer& b) { heard.add(b); };
    auto recording = server->record(request);
    ASSERT_TRUE(recording);
    testing::restartTestSink(*server);

    LibraryStore store(save, sessions, [&] { return Storage(save, sessions); }, LibraryServices::forDesktop());
    LibraryView library(store, Palette::darkSet());
    library.setPreferences(&prefs);
    library.resize(820, 560);
    library.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&library));
    ASSERT_TRUE(testing::processUntil([&] { return library.shown().size() == 1u; }));
    auto* more = library.row(library.shown()[0].id())->findChild<QWidget*>("more.Talk");
    ASSERT_TRUE(more);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(more);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction("Lisa suumid");
    ZoomEditorView* view = nullptr;
    ASSERT_TRUE(testing::processUntil([&] { return (view = library.findChild<ZoomEditorView*>()) != nullptr; }));
    ASSERT_TRUE(testing::processUntil(
        [&] { return view->model().phase().kind == ZoomEditorModel::Phase::Kind::ready; }, std::chrono::seconds(30)));
    VideoPlayerWidget* preview = view->preview();
    auto* play = preview->findChild<QAbstractButton*>("player.play");
    ASSERT_TRUE(play && play->isEnabled());

    play->click();
    ASSERT_TRUE(testing::processUntil([&] { return preview->soundPlaying() && preview->position() > 1.2; }, std::chrono::seconds(50)));
    const std::int64_t playing = hostNow().value;
    play->click();
    const std::int64_t paused = hostNow().value;
    EXPECT_FALSE(preview->playing());
    ASSERT_TRUE(testing::processUntil([&] { return !preview->soundPlaying(); }));
    ASSERT_TRUE(testing::processUntil([&] { return recordedUntil(heard) > paused + 600'000'000; }, std::chrono::seconds(30)));
    recording->stop();
    // The tone (the recording's sine, amplitude 1/8) while playing; silence once the server's short
    // buffer has played out after the pause.
    EXPECT_GT(testing::bestToneAmplitude(recordedBetween(heard, playing - 500'000'000, playing), 440), 0.08);
    const auto after = recordedBetween(heard, paused + 200'000'000, paused + 600'000'000);
    ASSERT_GT(after.size(), 9000u);
    EXPECT_LT(testing::peakOf(after), 0.01);
}

}  // namespace
}  // namespace korvanto
