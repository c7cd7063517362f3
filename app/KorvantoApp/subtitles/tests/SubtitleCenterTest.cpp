#include "app/KorvantoApp/subtitles/SubtitleCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "platform/exec/Executor.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"
#include "testsupport/SpeechFixture.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

// Hears the same words in every chunk; waits for `release` before answering when told to.
class ScriptedEngine final : public speech::SpeechEngine {
public:
    class Recognizer final : public speech::SpeechRecognizer {
    public:
        explicit Recognizer(ScriptedEngine& e) : e_(e) {}
        speech::Recognition recognise(const std::int16_t*, std::size_t, const std::function<bool()>& cancelled) override {
            e_.started = true;
            while (e_.hold && !e_.release) {
                if (cancelled && cancelled()) return {{}, true, {}};
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a held recogniser, not a wait
            }
            return {e_.words, false, {}};
        }

    private:
        ScriptedEngine& e_;
    };
    bool casedWords() const override { return false; }
    std::unique_ptr<speech::SpeechRecognizer> makeRecognizer(const fs::path&, std::string&) override {
        return std::make_unique<Recognizer>(*this);
    }
    std::vector<speech::SpeechWord> words;
    std::atomic<bool> hold{false}, release{false}, started{false};
};

class FailingInstaller final : public ModelInstaller {
public:
    bool canInstall(const std::string&) override { return true; }
    std::optional<std::string> install(const std::string& package, const std::function<void(double)>& progress) override {
        progress(0.5);
        return "refused " + package;
    }
};

class SubtitleCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        center().report = [this](const LText& text, bool wrote) { reports_.emplace_back(text.text(), wrote); };
        center().setPreferences(&store_);
        center().setEngine([this] { return engine_; }, [] { return true; });
        const auto fixture = testing::speakSentences(dir_.path(), {"hello"}, 0.3);
        video_ = dir_ / "Talk.mp4";
        ASSERT_TRUE(testing::speechMovie(fixture.wav, video_));
    }
    void TearDown() override {
        // The center outlives the test: it gets the real engine back, not one of this fixture's.
        center().setEngine([] { return std::shared_ptr<speech::SpeechEngine>(speech::makePocketSphinxEngine()); },
                           [] { return SystemSpeech::available(); });
        center().report = nullptr;
        center().setPreferences(nullptr);
        center().setInstaller(nullptr);
    }
    static SubtitleCenter& center() { return SubtitleCenter::shared(); }
    bool settle() {
        return main_->runUntil([] { return center().jobs().empty() && center().embedJobs().empty() && center().downloads().empty(); });
    }
    std::shared_ptr<ManualExecutor> main_ = ManualExecutor::make();
    MainExecutor::Scope scope_{main_};
    MemoryDefaultsStore store_;
    std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
    testing::TempDir dir_;
    fs::path video_;
    std::vector<std::pair<std::string, bool>> reports_;
};

TEST_F(SubtitleCenterTest, TranscriptionWritesSidecarsAndReportsOnce) {
    engine_->words = {{"i", 0.4, 0.6}, {"think", 0.6, 0.9}};
    const SpeechLanguage english{"en-US", SpeechLanguage::Status::installed, SpeechLanguage::Engine::transcriber};
    center().start(video_, english, true);
    EXPECT_EQ(center().jobs().at(video_.string()), 0.0);
    center().start(video_, {"de-DE"}, false);  // a second start for the same video changes nothing
    EXPECT_EQ(store_.text("subtitles.language"), "en-US");
    EXPECT_TRUE(store_.boolean("subtitles.transcript"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].first, "Subtiitrid valmis (.srt, .vtt, .txt). Failid on kaustas: " + dir_.path().string());
    EXPECT_TRUE(reports_[0].second);
    EXPECT_NE(testing::readText(dir_ / "Talk.srt").find("I think"), std::string::npos);

    // Nothing heard: the empty .srt is named.
    engine_->words.clear();
    center().start(video_, english, false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(reports_.back().first, "Kõnet ei leitud. Fail „Talk.srt“ on tühi.");
    EXPECT_TRUE(reports_.back().second);

    // Cancel reaches the work; the entry goes before the report.
    engine_->hold = true;
    center().start(video_, english, false);
    ASSERT_TRUE(main_->runUntil([&] { return engine_->started.load(); }));
    center().cancel(video_.string());
    EXPECT_TRUE(center().jobs().contains(video_.string()));
    ASSERT_TRUE(settle());
    EXPECT_EQ(reports_.back(), std::make_pair(std::string("Subtiitrite tegemine katkestati."), false));
}

TEST_F(SubtitleCenterTest, ProgressStepsAndLateCallsAndEmbedding) {
    // Progress forwarding through a running job's entry.
    engine_->hold = true;
    const SpeechLanguage english{"en-US", SpeechLanguage::Status::installed, SpeechLanguage::Engine::transcriber};
    center().start(video_, english, false);
    ASSERT_TRUE(main_->runUntil([&] { return engine_->started.load(); }));
    main_->runPending();
    const double before = center().jobs().at(video_.string());
    EXPECT_LE(before, 0.1);
    engine_->release = true;
    ASSERT_TRUE(settle());
    EXPECT_FALSE(center().jobs().contains(video_.string()));
    engine_->hold = false;

    // Embedding the .srt it wrote; without a source nothing happens at all.
    const std::size_t reportsBefore = reports_.size();
    center().embed(dir_ / "Nothing.mp4");
    EXPECT_TRUE(center().embedJobs().empty());
    EXPECT_EQ(reports_.size(), reportsBefore);
    testing::writeText(dir_ / "Talk.srt", "1\n00:00:00,100 --> 00:00:00,500\nHello\n");
    center().embed(video_);
    ASSERT_TRUE(settle());
    EXPECT_EQ(reports_.back().first.rfind("Subtiitritega video on valmis: „Talk (subtiitritega).mp4“.", 0), 0u)
        << reports_.back().first;
    const auto probe = testing::probeMedia(dir_ / "Talk (subtiitritega).mp4");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"].back()["tags"]["language"], "eng");  // "subtitles.language" was en-US

    // A failing download leaves its text and no entry.
    center().setInstaller(std::make_shared<FailingInstaller>());
    center().download(english);
    EXPECT_TRUE(center().downloads().contains("en-US"));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(center().downloadError());
    EXPECT_EQ(*center().downloadError(), "Keelemudeli allalaadimine ebaõnnestus: refused pocketsphinx-en-us");
    ASSERT_TRUE(main_->runUntil([] { return center().loaded(); }));
    ASSERT_EQ(center().languages().size(), 1u);
    EXPECT_EQ(center().defaultLanguage()->id, "en-US");
}

// "Põimi subtiitrid videosse" of a video whose .srt does not read: the report names the line and the
// reason, in the interface language.
TEST_F(SubtitleCenterTest, EmbeddingAnUnreadableSrtSaysWhereAndWhy) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    testing::writeText(dir_ / "Talk.srt", "1\n00:00:01,000 -> 00:00:02,000\nBye\n");
    for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
             {"et", "Subtiitreid ei õnnestunud videosse põimida: Subtiitrifaili „Talk.srt“ ei saa lugeda: real 1 algaval "
                    "lõigul pole ajarida (00:00:01,000 --> 00:00:02,000)."},
             {"en", "The subtitle file “Talk.srt” cannot be read: the block starting on line 1 has no timing line "
                    "(00:00:01,000 --> 00:00:02,000)."}}) {
        Localizer::shared().setLanguage(language);
        center().embed(video_);
        ASSERT_TRUE(settle());
        ASSERT_FALSE(reports_.empty());
        EXPECT_NE(reports_.back().first.find(text), std::string::npos) << reports_.back().first;
        EXPECT_FALSE(reports_.back().second);
    }
    Localizer::shared().setLanguage("et");
    EXPECT_FALSE(fs::exists(dir_ / "Talk (subtiitritega).mp4"));
}

}  // namespace
}  // namespace korvanto
