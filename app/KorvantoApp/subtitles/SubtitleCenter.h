#pragma once
// The one subtitle service of the program: the speech languages with the state of their models, model
// downloads, transcription jobs (timed words → cues → .srt/.vtt/.txt beside the video) and embedding
// jobs (a copy with a subtitle track), with their progress by file path, their cancel, and the report
// sink their outcome goes to (the recordings window's message line; until one is set, reports go
// nowhere). The file tests that tell which files can take part live in `Subtitles` and `SubtitleEmbed`.
//
// `SubtitleCenter` lives on the main thread: every member is read and changed there, and each job is a
// main-thread `Task` whose work runs on a worker (`runDetached`). Progress arrives from workers and is
// posted to the main thread; a job's entries go when it ends, before its report.

#include <QObject>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/subtitles/SubtitleEmbed.h"
#include "app/KorvantoApp/subtitles/Subtitles.h"
#include "app/KorvantoApp/subtitles/Transcribe.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Task.h"

namespace korvanto {

class DefaultsStore;
namespace speech {
class SpeechEngine;
}

// Installs a speech model's package. Both calls block (worker thread).
class ModelInstaller {
public:
    virtual ~ModelInstaller() = default;
    // Whether the package can be installed from here: it is in the package lists and not installed.
    virtual bool canInstall(const std::string& package) = 0;
    // Installs it, with progress 0…1 from any thread. The error text in the user's language (it says
    // how to install the package by hand), or nothing when the package is in place.
    virtual std::optional<std::string> install(const std::string& package, const std::function<void(double)>& progress) = 0;
};

class SubtitleCenter : public QObject {
    Q_OBJECT
public:
    // The one service, made on first use. Main thread.
    static SubtitleCenter& shared();

    // Where "subtitles.language" and "subtitles.transcript" are kept (the program's preferences); until
    // set, the choices are kept in memory.
    void setPreferences(DefaultsStore* preferences);
    // The speech engine and installer behind the jobs (tests put fakes here); the availability test too.
    void setEngine(std::function<std::shared_ptr<speech::SpeechEngine>()> make, std::function<bool()> available);
    void setInstaller(std::shared_ptr<ModelInstaller> installer);
    // Where the language list comes from (worker thread); by default `SystemSpeech::languages` under the
    // model root, asking the installer about models not installed.
    void setLanguageSource(std::function<std::vector<SpeechLanguage>()> list);
    // The root the speech models' folders are found under ("/"; tests pass a folder of their own).
    void setModelRoot(std::filesystem::path root);

    const std::vector<SpeechLanguage>& languages() const { return languages_; }
    bool loaded() const { return loaded_; }
    bool speechAvailable() const;
    // Progress (0 to 1) of the running transcriptions and embeddings by file path, downloads by language.
    const std::map<std::string, double>& jobs() const { return jobs_; }
    const std::map<std::string, double>& embedJobs() const { return embedJobs_; }
    const std::map<std::string, double>& downloads() const { return downloads_; }
    std::optional<std::string> downloadError() const;
    bool transcriptWanted() const;

    void refreshLanguages();
    std::optional<SpeechLanguage> defaultLanguage() const;
    void download(const SpeechLanguage& language);
    void start(const std::filesystem::path& video, const SpeechLanguage& language, bool transcript);
    void embed(const std::filesystem::path& video);
    // Cancels the job under a path: its work stops and its entry goes when it ends. Nothing when none runs.
    void cancel(const std::string& path);
    void cancelEmbed(const std::string& path);

    // Called when a job ends: its text, and whether it wrote its files.
    std::function<void(const LText&, bool)> report;

Q_SIGNALS:
    void jobsChanged();  // jobs or embedJobs
    void languagesChanged();
    void downloadsChanged();

private:
    SubtitleCenter();
    static Task<void> listingJob();
    static Task<void> downloadJob(SpeechLanguage language, std::shared_ptr<ModelInstaller> installer);
    static Task<void> transcriptionJob(std::string path, SpeechLanguage language, bool transcript,
                                       std::shared_ptr<speech::SpeechEngine> engine, std::filesystem::path modelRoot,
                                       std::shared_ptr<std::atomic<bool>> cancel);
    static Task<void> embeddingJob(std::string path, std::filesystem::path srt, std::filesystem::path destination,
                                   std::optional<std::string> tag, std::shared_ptr<std::atomic<bool>> cancel);
    void forward(std::map<std::string, double> SubtitleCenter::*map, std::string key, double p);
    void setEntry(std::map<std::string, double>& map, const std::string& key, std::optional<double> value);
    void send(const LText& text, bool wroteFiles);
    std::optional<std::string> setting(const char* key) const;

    std::vector<SpeechLanguage> languages_;
    bool loaded_ = false;
    std::map<std::string, double> jobs_, embedJobs_, downloads_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> tasks_, embedTasks_;
    std::optional<LText> downloadNotice_;
    DefaultsStore* preferences_ = nullptr;
    std::map<std::string, std::string> memory_;
    std::function<std::shared_ptr<speech::SpeechEngine>()> makeEngine_;
    std::function<bool()> engineAvailable_;
    std::shared_ptr<ModelInstaller> installer_;
    std::function<std::vector<SpeechLanguage>()> listLanguages_;
    std::filesystem::path modelRoot_ = "/";
};

}  // namespace korvanto
