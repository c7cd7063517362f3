// The camera file's microphone on the test sound server: the screen recording's microphone (or the
// default input when it is gone) opened a second time, mono 48 kHz buffers stamped on the host clock
// handed to the camera file, a note naming the device, and nothing passed on after the stop.

#include "app/KorvantoApp/takes/CaptureCameraMic.h"

#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>

#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class ListeningFile final : public CameraFileRecorder {
public:
    std::filesystem::path dir() const override { return {}; }
    void note(const std::string& text) override {
        std::lock_guard lock(mutex);
        notes.push_back(text);
    }
    void start(const MediaTime&) override {}
    void click(bool, const MediaTime&) override {}
    Task<std::optional<std::filesystem::path>> finish(MediaTime) override { co_return std::nullopt; }
    void discard() override {}
    bool withMic() const override { return true; }
    void append(const MediaTime&, std::shared_ptr<const VideoFrame>) override {}
    void appendAudio(const MediaTime& at, const SampleBuffer& buffer) override {
        std::lock_guard lock(mutex);
        ++buffers;
        const AudioData* data = buffer.audioData();
        if (data && data->format.channels == 1 && data->format.sampleRate == 48000 && data->format.isFloat &&
            at == buffer.presentationTime() && std::llabs(at.value - hostNow().value) < 2'000'000'000)
            ++wellFormed;
    }
    int count() {
        std::lock_guard lock(mutex);
        return buffers;
    }
    std::mutex mutex;
    std::vector<std::string> notes;
    int buffers = 0;
    int wellFormed = 0;
};

std::optional<std::string> started(CaptureCameraMic& mic, std::shared_ptr<CameraFileRecorder> file,
                                   ManualExecutor& main) {
    std::optional<std::string> result;
    bool done = false;
    auto task = [&]() -> Task<void> {
        result = co_await mic.start(file);
        done = true;
    };
    auto handle = spawn(task());
    EXPECT_TRUE(main.runUntil([&] { return done; }, std::chrono::seconds(20)));
    return result;
}

TEST(CaptureCameraMic, FeedsTheCameraFileFromTheMicrophoneOrTheDefaultInput) {
    if (testing::runCommand({"pactl", "info"}).exitCode != 0) GTEST_SKIP() << "no sound server";
    auto main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    const std::string sink = "lumbrevix_cameramic_" + std::to_string(::getpid());
    const auto loaded = testing::runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + sink});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors;
    struct Case {
        std::string uid;
        std::string how;
    };
    for (const Case& c : {Case{sink + ".monitor", "same as file 1"}, Case{"lumbrevix_no_such_microphone", "default input"}}) {
        SCOPED_TRACE(c.uid);
        auto file = std::make_shared<ListeningFile>();
        CaptureCameraMic mic(c.uid);
        EXPECT_EQ(started(mic, file, *main), std::nullopt);
        ASSERT_TRUE(main->runUntil([&] { return file->count() >= 10; }, std::chrono::seconds(20)));
        EXPECT_GE(mic.received(), file->count());
        mic.stop();
        const int atStop = file->count();
        main->runUntil([] { return false; }, std::chrono::milliseconds(200));
        std::lock_guard lock(file->mutex);
        EXPECT_EQ(file->buffers, atStop) << "nothing after the stop";
        EXPECT_EQ(file->wellFormed, file->buffers) << "mono 48 kHz float on the host clock";
        ASSERT_EQ(file->notes.size(), 1u);
        EXPECT_NE(file->notes[0].find("(" + c.how + "), opened in the app"), std::string::npos) << file->notes[0];
    }
    testing::runCommand({"pactl", "unload-module", std::to_string(std::stoi(loaded.output))});
}

}  // namespace
}  // namespace korvanto
