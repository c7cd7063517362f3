#include "app/KorvantoApp/subtitles/Transcribe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"
#include "testsupport/SpeechFixture.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using Kind = SpeechLanguage::Status;

SpeechLanguage lang(const char* id, Kind status = Kind::installed) { return {id, status, SpeechLanguage::Engine::transcriber}; }

TEST(SpeechLanguages, DefaultPickAndTheUnsupportedNotice) {
    struct Case {
        const char* what;
        std::string ui;
        std::optional<std::string> region;
        std::vector<SpeechLanguage> list;
        std::optional<std::string> pick;
    };
    const std::vector<Case> cases = {
        {"region first, even not installed", "et", "EE", {lang("en-US"), lang("et-EE", Kind::downloadable)}, "et-EE"},
        {"case ignored in prefix and region", "Et", "ee", {lang("en-US"), lang("ET-ee", Kind::downloadable)}, "ET-ee"},
        {"installed prefix before any prefix", "en", std::nullopt, {lang("en-GB", Kind::downloadable), lang("en-AU")}, "en-AU"},
        {"installed en-US", "et", std::nullopt, {lang("de-DE"), lang("en-US")}, "en-US"},
        {"en-US only exactly", "et", std::nullopt, {lang("de-DE"), lang("EN-us")}, "de-DE"},
        {"first installed", "et", std::nullopt, {lang("fr-FR", Kind::downloadable), lang("de-DE")}, "de-DE"},
        {"en-US in any status", "et", std::nullopt, {lang("fr-FR", Kind::downloadable), lang("en-US", Kind::downloadable)}, "en-US"},
        {"first of all", "et", std::nullopt, {lang("fr-FR", Kind::downloadable), lang("de-DE", Kind::downloading)}, "fr-FR"},
        {"unsupported never", "et", "EE", {lang("et-EE", Kind::unsupported)}, std::nullopt},
        {"empty", "et", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = SpeechLanguagePick::defaultLanguage(c.ui, c.region, c.list);
        EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.pick) << c.what;
    }
    EXPECT_TRUE(SpeechLanguagePick::uiLanguageUnsupported("et", {lang("en-US"), lang("et-EE", Kind::unsupported)}));
    EXPECT_TRUE(SpeechLanguagePick::uiLanguageUnsupported("es", {lang("en-US")}));
    EXPECT_FALSE(SpeechLanguagePick::uiLanguageUnsupported("EN", {lang("en-US")}));
    EXPECT_TRUE(SpeechLanguagePick::uiLanguageUnsupported("en", {}));

    // The list here is what Debian ships: US English, installed by its package; nothing else is offered.
    // A model not installed is downloadable only when its package can be installed from here; the
    // installer is not asked about an installed one.
    std::vector<std::string> asked;
    auto canInstall = [&](bool answer) {
        return [&asked, answer](const std::string& package) {
            asked.push_back(package);
            return answer;
        };
    };
    const auto list = SystemSpeech::languages("/", canInstall(false));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], lang("en-US"));
    EXPECT_TRUE(asked.empty());
    testing::TempDir emptyRoot;
    EXPECT_EQ(SystemSpeech::languages(emptyRoot.path(), canInstall(true))[0].status, Kind::downloadable);
    EXPECT_EQ(SystemSpeech::languages(emptyRoot.path(), canInstall(false))[0].status, Kind::unsupported);
    EXPECT_EQ(asked, (std::vector<std::string>{"pocketsphinx-en-us", "pocketsphinx-en-us"}));
    EXPECT_EQ(TranscribeError::languageName("xx-YY"), "xx-YY");
    EXPECT_EQ((TranscribeError{TranscribeError::Kind::failed, "as is"}).description(), "as is");
}

TEST(Chunking, CutsInQuietStretchesElseAtTheQuietestLevel) {
    std::vector<float> db(7000, -10.0f);
    for (std::size_t k = 2500; k < 2540; ++k) db[k] = -90.0f;  // a quiet stretch inside the first 30 s
    db[5000] = -50.0f;                                           // no stretch in the second: its quietest level
    for (std::size_t k = 0; k < 700; ++k) db[k] = -95.0f;        // the floor
    const auto pieces = SystemSpeech::chunks(db);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::make_pair(std::size_t{0}, std::size_t{2520}));
    EXPECT_EQ(pieces[1], std::make_pair(std::size_t{2520}, std::size_t{5000}));
    EXPECT_EQ(pieces[2], std::make_pair(std::size_t{5000}, std::size_t{7000}));
    EXPECT_EQ(SystemSpeech::chunks(std::vector<float>(10, 0.0f)).size(), 1u);
    EXPECT_TRUE(SystemSpeech::chunks({}).empty());
}

// Words a test gives for each chunk, by the chunk's length; records what it was asked.
class FakeEngine final : public speech::SpeechEngine {
public:
    bool casedWords() const override { return cased; }
    std::unique_ptr<speech::SpeechRecognizer> makeRecognizer(const fs::path& folder, std::string& error) override;
    bool cased = true;
    std::string refuse;
    std::vector<speech::SpeechWord> words;
    std::atomic<int> made{0};
    std::atomic<std::size_t> heardSamples{0};
};

class FakeRecognizer final : public speech::SpeechRecognizer {
public:
    explicit FakeRecognizer(FakeEngine& engine) : engine_(engine) {}
    speech::Recognition recognise(const std::int16_t*, std::size_t count, const std::function<bool()>& cancelled) override {
        engine_.heardSamples += count;
        if (cancelled && cancelled()) return {{}, true, {}};
        return {engine_.words, false, {}};
    }

private:
    FakeEngine& engine_;
};

std::unique_ptr<speech::SpeechRecognizer> FakeEngine::makeRecognizer(const fs::path&, std::string& error) {
    ++made;
    if (!refuse.empty()) {
        error = refuse;
        return nullptr;
    }
    return std::make_unique<FakeRecognizer>(*this);
}

std::vector<fs::path> leftovers() {
    std::vector<fs::path> found;
    const char* tmp = std::getenv("TMPDIR");
    for (const auto& entry : fs::directory_iterator(tmp && *tmp ? tmp : "/tmp"))
        if (entry.path().filename().string().starts_with("lumbrevix-stt-")) found.push_back(entry.path());
    return found;
}

class Transcription : public ::testing::Test {
protected:
    // A temporary folder of the test's own, so that the check for leftovers sees only this test's files.
    void SetUp() override {
        fs::create_directories(dir_ / "tmp");
        environment_.set("TMPDIR", (dir_ / "tmp").string());
    }
    SystemSpeech::Transcription run(const fs::path& media, std::shared_ptr<speech::SpeechEngine> engine,
                                    std::function<bool()> cancelled = {}, SpeechLanguage language = lang("en-US")) {
        SystemSpeech::TranscribeRequest request;
        request.media = media;
        request.language = language;
        request.engine = std::move(engine);
        request.cancelled = std::move(cancelled);
        request.progress = [this](double p) {
            std::lock_guard lock(mutex_);
            progress_.push_back(p);
        };
        return SystemSpeech::transcribe(request);
    }
    testing::TempDir dir_;
    testing::ScopedEnvironment environment_;
    std::mutex mutex_;
    std::vector<double> progress_;
};

TEST_F(Transcription, RealEngineFindsWordsAtTheirOnsetsOnAnyTrack) {
    const std::vector<std::string> said = {"hello world this is a test", "the speech recognition system works"};
    const auto fixture = testing::speakSentences(dir_.path(), said, 1.0);
    for (bool secondTrack : {false, true}) {
        SCOPED_TRACE(secondTrack ? "speech on the second audio track" : "one audio track");
        const fs::path movie = dir_ / (secondTrack ? "two.mp4" : "one.mp4");
        ASSERT_TRUE(testing::speechMovie(fixture.wav, movie, secondTrack));
        progress_.clear();
        const auto heard = run(movie, speech::makePocketSphinxEngine(), {});
        ASSERT_FALSE(heard.error) << heard.error->description();
        EXPECT_FALSE(heard.casedWords);
        std::string text;
        double last = -1;
        for (const auto& segment : heard.segments)
            for (const auto& w : segment) {
                text += w.text + " ";
                EXPECT_GE(w.start, last - 1e-9);
                last = w.start;
            }
        EXPECT_GE(testing::wordRecall(said[0] + " " + said[1], text), 0.7) << text;
        ASSERT_FALSE(heard.segments.empty());
        EXPECT_NEAR(heard.segments.front().front().start, fixture.onsets[0], 0.1) << text;
        // The second sentence's first word starts near its onset, wherever the chunk was cut.
        bool found = false;
        for (const auto& segment : heard.segments)
            for (const auto& w : segment)
                if (std::abs(w.start - fixture.onsets[1]) < 0.1) found = true;
        EXPECT_TRUE(found) << text;
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.back(), 1.0);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(Transcription, RealEngineKeepsEveryChunkOnItsSpeech) {
    // Short chunks on two decoders, so each decoder hears several in turn: every sentence's words begin
    // and end with its sound, in the last chunks as in the first.
    const std::vector<std::string> said = {"please open the door and close the window", "turn left at the next corner",
                                           "the weather today is cold and windy"};
    const auto fixture = testing::speakSentences(dir_.path(), said, 1.0);
    const fs::path movie = dir_ / "speech.mp4";
    ASSERT_TRUE(testing::speechMovie(fixture.wav, movie));
    SystemSpeech::TranscribeRequest request;
    request.media = movie;
    request.language = lang("en-US");
    request.engine = speech::makePocketSphinxEngine();
    request.decoders = 2;
    request.chunkSeconds = 3;
    const auto heard = SystemSpeech::transcribe(request);
    ASSERT_FALSE(heard.error) << heard.error->description();
    EXPECT_GE(heard.segments.size(), 3u) << "chunks with words";
    std::string text;
    for (const auto& segment : heard.segments)
        for (const auto& w : segment) text += w.text + " ";
    for (std::size_t i = 0; i < said.size(); ++i) {
        SCOPED_TRACE(said[i]);
        // The sentence's words: those starting nearer its sound than its neighbours'.
        const double from = i == 0 ? 0.0 : (fixture.ends[i - 1] + fixture.onsets[i]) / 2;
        const double to = i + 1 == said.size() ? fixture.duration + 60 : (fixture.ends[i] + fixture.onsets[i + 1]) / 2;
        std::vector<TimedWord> words;
        for (const auto& segment : heard.segments)
            for (const auto& w : segment)
                if (w.start >= from && w.start < to) words.push_back(w);
        ASSERT_FALSE(words.empty()) << text;
        EXPECT_NEAR(words.front().start, fixture.onsets[i], 0.25) << text;
        // A sentence's last word may still run on into the silence after it (about one run in five here
        // it reaches 1.4 s past its sound); a chunk timed from an earlier one comes whole chunks late.
        EXPECT_NEAR(words.back().end, fixture.ends[i], 1.5) << text;
    }
    // The same words at the same times on one decoder as on two: the count follows the computer's cores.
    request.decoders = 1;
    const auto alone = SystemSpeech::transcribe(request);
    ASSERT_FALSE(alone.error) << alone.error->description();
    EXPECT_EQ(alone.segments, heard.segments) << text;
}

TEST_F(Transcription, FailuresAndCancelLeaveNoTemporaryFile) {
    const auto fixture = testing::speakSentences(dir_.path(), {"one two"}, 0.5);
    const fs::path movie = dir_ / "speech.mp4";
    ASSERT_TRUE(testing::speechMovie(fixture.wav, movie));
    const fs::path silent = dir_ / "silent.mp4";
    ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x64", "-c:v", "libx264",
                                   "-preset", "ultrafast", silent.string()})
                  .exitCode,
              0);
    testing::writeText(dir_ / "cut.mp4", testing::readText(movie).substr(0, 2000));
    testing::writeText(dir_ / "empty.mp4", "");

    auto engine = std::make_shared<FakeEngine>();
    // On the speech (words heard over silence are dropped).
    const double said = fixture.onsets[0];
    engine->words = {{"hello", said + 0.1, said + 0.3}, {",", said + 0.3, said + 0.35}};
    struct Case {
        const char* what;
        fs::path media;
        SpeechLanguage language;
        TranscribeError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"no audio", silent, lang("en-US"), TranscribeError::Kind::noAudio},
        {"cut", dir_ / "cut.mp4", lang("en-US"), TranscribeError::Kind::readFailed},
        {"empty", dir_ / "empty.mp4", lang("en-US"), TranscribeError::Kind::readFailed},
        {"missing", dir_ / "gone.mp4", lang("en-US"), TranscribeError::Kind::readFailed},
        {"unsupported", movie, lang("et-EE", Kind::unsupported), TranscribeError::Kind::unsupportedLanguage},
        {"no model package", movie, lang("et-EE", Kind::downloadable), TranscribeError::Kind::unsupportedLanguage},
    };
    for (const Case& c : cases) {
        const auto heard = run(c.media, engine, {}, c.language);
        ASSERT_TRUE(heard.error) << c.what;
        EXPECT_EQ(heard.error->kind, c.kind) << c.what << ": " << heard.error->description();
        EXPECT_TRUE(leftovers().empty()) << c.what;
    }
    EXPECT_EQ(run(silent, engine).error->description(), "Failis pole heli.");

    // A damaged model: a failure with the engine's text.
    engine->refuse = "the speech model is missing or damaged";
    auto heard = run(movie, engine);
    ASSERT_TRUE(heard.error);
    EXPECT_EQ(heard.error->description(), "the speech model is missing or damaged");
    engine->refuse.clear();

    // Cancelled while extracting and while decoding.
    std::atomic<int> asked{0};
    heard = run(movie, engine, [&] { return ++asked > 3; });
    ASSERT_TRUE(heard.error);
    EXPECT_EQ(heard.error->description(), "Katkestatud.");
    EXPECT_EQ(engine->heardSamples.load(), 0u);
    engine->made = 0;
    heard = run(movie, engine, [&] { return engine->made.load() > 0; });
    ASSERT_TRUE(heard.error);
    EXPECT_EQ(heard.error->description(), "Katkestatud.");
    EXPECT_TRUE(leftovers().empty());

    // The fake's words land at the chunk's start, the comma glued on by the cue builder's input as given.
    heard = run(movie, engine);
    ASSERT_FALSE(heard.error);
    ASSERT_EQ(heard.segments.size(), 1u);
    EXPECT_EQ(heard.segments[0][0].text, "hello");
    EXPECT_NEAR(heard.segments[0][0].start, said + 0.1, 0.06);
}

}  // namespace
}  // namespace korvanto
