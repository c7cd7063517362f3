#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"
#include "testsupport/SpeechFixture.h"
#include "testsupport/TestSupport.h"

namespace korvanto::speech {
namespace {

namespace fs = std::filesystem;

// A copy of the model folder `real` at `copy` whose files link to the real ones, but `copied` (a path
// inside the model), which is a file of its own.
void linkedCopy(const fs::path& real, const fs::path& copy, const fs::path& copied = {}) {
    for (const auto& entry : fs::recursive_directory_iterator(real)) {
        const fs::path to = copy / fs::relative(entry.path(), real);
        if (entry.is_directory()) fs::create_directories(to);
        else if (!copied.empty() && fs::relative(entry.path(), real) == copied) fs::copy_file(entry.path(), to);
        else fs::create_symlink(entry.path(), to);
    }
}

TEST(SpeechModelsTest, OnlyModelsWithEveryFileCountAsInstalled) {
    ASSERT_EQ(SpeechModels::known().size(), 1u);
    const SpeechModel& english = SpeechModels::known().front();
    EXPECT_EQ(english.language, "en-US");
    EXPECT_EQ(english.package, "pocketsphinx-en-us");
    EXPECT_TRUE(SpeechModels::installed(english));

    testing::TempDir root;
    EXPECT_FALSE(SpeechModels::installed(english, root.path()));
    const fs::path folder = root.path() / english.folder.relative_path();
    fs::create_directories(folder / "en-us");
    for (const char* file : {"en-us/mdef", "en-us/means", "en-us/variances", "en-us/feat.params", "en-us.lm.bin"})
        testing::writeText(folder / file, "x");
    EXPECT_FALSE(SpeechModels::installed(english, root.path()));  // no dictionary
    testing::writeText(folder / "cmudict-en-us.dict", "");
    EXPECT_FALSE(SpeechModels::installed(english, root.path()));  // an empty file is no model
    testing::writeText(folder / "cmudict-en-us.dict", "a AH\n");
    EXPECT_TRUE(SpeechModels::installed(english, root.path()));
}

class PocketSphinxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pocketSphinxPresent());
        std::string error;
        recognizer_ = engine_->makeRecognizer(SpeechModels::known().front().folder, error);
        ASSERT_TRUE(recognizer_) << error;
    }
    std::unique_ptr<SpeechEngine> engine_ = makePocketSphinxEngine();
    std::unique_ptr<SpeechRecognizer> recognizer_;
    testing::TempDir dir_;
};

TEST_F(PocketSphinxTest, HearsSpokenWordsAtTheirTimesAfterSilence) {
    const std::string said = "hello world this is a test of the speech recognition system";
    const auto fixture = testing::speakSentences(dir_.path(), {said}, 1.0);
    const auto samples = testing::samples16k(fixture.wav);
    ASSERT_GT(samples.size(), 16000u);
    // The same recogniser hears the sound again after more silence: its times count from the first sample
    // of each stretch, whatever it heard before.
    for (double lead : {0.0, 1.5}) {
        SCOPED_TRACE(lead);
        std::vector<std::int16_t> stretch(static_cast<std::size_t>(lead * sampleRate), 0);
        stretch.insert(stretch.end(), samples.begin(), samples.end());
        const Recognition heard = recognizer_->recognise(stretch.data(), stretch.size(), {});
        ASSERT_TRUE(heard.error.empty()) << heard.error;
        ASSERT_FALSE(heard.words.empty());
        std::string text;
        for (const auto& w : heard.words) {
            text += w.text + " ";
            EXPECT_LT(w.start, w.end);
            EXPECT_EQ(w.text.find('('), std::string::npos) << "pronunciation marks are no part of a word";
            EXPECT_NE(w.text.front(), '<');
        }
        EXPECT_GE(testing::wordRecall(said, text), 0.7) << text;
        EXPECT_NEAR(heard.words.front().start, lead + fixture.onsets.front(), 0.1) << text;
        EXPECT_NEAR(heard.words.back().end, lead + fixture.ends.back(), 0.25) << text;
        EXPECT_LE(heard.words.back().end, lead + fixture.duration + 0.05);
    }
}

// A stretch is heard by its own sound, whatever the recogniser heard before: one that first heard other
// speech at another level hears each sentence word for word as a fresh one does. And a fresh one hears a
// sentence that opens its first stretch (these three lost up to five words of eight there when the
// decoder's normalisation began from the model's preset alone).
TEST_F(PocketSphinxTest, HearsAStretchByItsOwnSoundWhateverItHeardBefore) {
    const std::vector<std::string> said = {"please open the door and close the window", "the train leaves the station at noon",
                                           "can you send me the report by friday"};
    std::vector<std::vector<std::int16_t>> stretches;
    for (std::size_t i = 0; i < said.size(); ++i) {
        const fs::path folder = dir_.path() / std::to_string(i);
        fs::create_directories(folder);
        stretches.push_back(testing::samples16k(testing::speakSentences(folder, {said[i]}, 1.0).wav));
        ASSERT_GT(stretches.back().size(), 16000u);
    }
    // Other speech, at a fifth of the level.
    std::vector<std::int16_t> before = stretches.back();
    for (auto& sample : before) sample = static_cast<std::int16_t>(sample / 5);
    ASSERT_TRUE(recognizer_->recognise(before.data(), before.size(), {}).error.empty());

    std::size_t recalled = 0, words = 0;
    for (std::size_t i = 0; i < said.size(); ++i) {
        SCOPED_TRACE(said[i]);
        std::string error;
        const auto fresh = engine_->makeRecognizer(SpeechModels::known().front().folder, error);
        ASSERT_TRUE(fresh) << error;
        const Recognition first = fresh->recognise(stretches[i].data(), stretches[i].size(), {});
        const Recognition later = recognizer_->recognise(stretches[i].data(), stretches[i].size(), {});
        ASSERT_TRUE(first.error.empty() && later.error.empty()) << first.error << later.error;
        // Each word with its frames, so a difference reads as words.
        auto timed = [](const Recognition& heard) {
            std::string out;
            for (const auto& w : heard.words) out += w.text + "@" + std::to_string(w.start) + "-" + std::to_string(w.end) + " ";
            return out;
        };
        EXPECT_EQ(timed(later), timed(first));
        std::string text;
        for (const auto& w : first.words) text += w.text + " ";
        const double recall = testing::wordRecall(said[i], text);
        const std::size_t count = static_cast<std::size_t>(std::count(said[i].begin(), said[i].end(), ' ') + 1);
        recalled += static_cast<std::size_t>(std::lround(recall * static_cast<double>(count)));
        words += count;
    }
    EXPECT_GE(static_cast<double>(recalled) / static_cast<double>(words), 0.8) << recalled << " of " << words;
}

TEST_F(PocketSphinxTest, CancelStopsBetweenPiecesAndADamagedModelIsRefused) {
    std::vector<std::int16_t> silence(16000 * 3, 0);
    std::atomic<int> asked{0};
    const Recognition stopped = recognizer_->recognise(silence.data(), silence.size(), [&] { return ++asked > 2; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(asked.load(), 3);
    // The same recogniser takes the next stretch.
    EXPECT_FALSE(recognizer_->recognise(silence.data(), 1600, {}).cancelled);

    // Damaged models are refused with a text, and this process goes on: one whose file does not begin
    // as the format does, and copies of the real model cut inside a file that begins right (the library
    // itself would end the process on those).
    fs::create_directories(dir_.path() / "model" / "en-us");
    testing::writeText(dir_.path() / "model" / "en-us" / "mdef", "not a model");
    std::string error;
    EXPECT_FALSE(engine_->makeRecognizer(dir_.path() / "model", error));
    EXPECT_NE(error.find("missing or damaged"), std::string::npos) << error;
    // (Cut there, the library crashes on the first and exits on the others.)
    const fs::path real = SpeechModels::known().front().folder;
    for (const auto& [cut, size] : {std::pair{"en-us/mdef", 5000}, {"en-us/sendump", 300}, {"en-us/transition_matrices", 300}}) {
        SCOPED_TRACE(cut);
        const fs::path copy = dir_.path() / (std::string("cut-") + fs::path(cut).filename().string());
        linkedCopy(real, copy, cut);
        fs::resize_file(copy / cut, static_cast<std::uintmax_t>(size));
        error.clear();
        EXPECT_FALSE(engine_->makeRecognizer(copy, error));
        EXPECT_NE(error.find("missing or damaged"), std::string::npos) << error;
    }
    // The real model still loads.
    EXPECT_TRUE(engine_->makeRecognizer(SpeechModels::known().front().folder, error)) << error;
}

// A sound model is told sound while the program's other threads are busy (allocating, writing, starting
// threads of their own), each time under a folder of its own so that each is checked afresh; and a start
// of the program made to check a model loads it and ends without running the program.
TEST_F(PocketSphinxTest, ASoundModelIsToldSoundWhileOtherThreadsAreBusy) {
    const fs::path real = SpeechModels::known().front().folder;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 4; ++t)
        busy.emplace_back([&] {
            while (!stop) {
                std::vector<std::string> lines;
                for (int i = 0; i < 200; ++i) lines.push_back(std::string(64 + i, 'x'));
                std::thread([] { std::fprintf(stderr, "%s", ""); }).join();
            }
        });
    for (int i = 0; i < 4; ++i) {
        const fs::path copy = dir_.path() / ("copy-" + std::to_string(i));
        linkedCopy(real, copy);
        std::string error;
        EXPECT_TRUE(engine_->makeRecognizer(copy, error)) << i << ": " << error;
    }
    stop = true;
    for (auto& t : busy) t.join();

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const auto& [folder, code] : {std::pair{real.string(), 0}, {(dir_.path() / "none").string(), 1}}) {
        const auto ran = testing::runCommand({"env", "KORVANTO_SPEECH_MODEL_CHECK=" + folder, self});
        EXPECT_EQ(ran.exitCode, code) << folder;
        EXPECT_EQ(ran.output, "") << "the program ran";
    }
}

}  // namespace
}  // namespace korvanto::speech
