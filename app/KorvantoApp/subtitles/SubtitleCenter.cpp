#include "app/KorvantoApp/subtitles/SubtitleCenter.h"

#include <QDir>
#include <QLocale>

#include <cstdio>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "platform/desktop/PackageKit.h"
#include "platform/exec/Executor.h"
#include "platform/exec/Task.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"
#include "platform/system/Files.h"

namespace korvanto {

namespace fs = std::filesystem;

namespace {

// Models come as the system's packages, installed through PackageKit (which asks for the user's
// authorisation). A failure says in the user's language what went wrong and how to install the package
// by hand (the localizer answers any thread); PackageKit's own words go to the log.
class SystemModelInstaller final : public ModelInstaller {
public:
    bool canInstall(const std::string& package) override {
        const auto error = packagekit::checkInstallable(package);
        if (error && error->kind != PackageKitError::Kind::absent)
            std::fprintf(stderr, "Lumbrevix: %s cannot be installed: %s\n", package.c_str(), error->text().c_str());
        return !error;
    }
    std::optional<std::string> install(const std::string& package, const std::function<void(double)>& progress) override {
        const auto error = packagekit::install(package, progress);
        if (!error) return std::nullopt;
        std::fprintf(stderr, "Lumbrevix: installing %s failed: %s\n", package.c_str(), error->text().c_str());
        return reason(error->kind) + "; " + SystemSpeech::manualInstall(package);
    }

private:
    static std::string reason(PackageKitError::Kind kind) {
        switch (kind) {
            case PackageKitError::Kind::absent: return L("siit ei saa pakette paigaldada");
            case PackageKitError::Kind::notFound: return L("paketti pole paketiloendis või see on juba paigaldatud");
            case PackageKitError::Kind::refused: return L("paigaldamiseks ei antud luba");
            case PackageKitError::Kind::failed: return L("paketihaldur ei saanud paketti paigaldada");
            case PackageKitError::Kind::vanished: return L("paketihaldur lõpetas töö enne paigaldamise lõppu");
        }
        return L("paketihaldur ei saanud paketti paigaldada");
    }
};

std::string homeShortened(const fs::path& folder) {
    const std::string home = QDir::homePath().toStdString(), text = folder.string();
    if (!home.empty() && (text == home || text.starts_with(home + "/"))) return "~" + text.substr(home.size());
    return text;
}

}  // namespace

SubtitleCenter::SubtitleCenter()
    : makeEngine_([] { return std::shared_ptr<speech::SpeechEngine>(speech::makePocketSphinxEngine()); }),
      engineAvailable_([] { return SystemSpeech::available(); }),
      installer_(std::make_shared<SystemModelInstaller>()) {}

SubtitleCenter& SubtitleCenter::shared() {
    static auto* center = new SubtitleCenter;
    return *center;
}

void SubtitleCenter::setPreferences(DefaultsStore* preferences) { preferences_ = preferences; }

void SubtitleCenter::setEngine(std::function<std::shared_ptr<speech::SpeechEngine>()> make, std::function<bool()> available) {
    makeEngine_ = std::move(make);
    engineAvailable_ = std::move(available);
}

void SubtitleCenter::setInstaller(std::shared_ptr<ModelInstaller> installer) {
    installer_ = installer ? std::move(installer) : std::make_shared<SystemModelInstaller>();
}

void SubtitleCenter::setLanguageSource(std::function<std::vector<SpeechLanguage>()> list) {
    listLanguages_ = std::move(list);
}

void SubtitleCenter::setModelRoot(fs::path root) { modelRoot_ = std::move(root); }

bool SubtitleCenter::speechAvailable() const { return engineAvailable_ && engineAvailable_(); }

std::optional<std::string> SubtitleCenter::downloadError() const {
    if (!downloadNotice_) return std::nullopt;
    return downloadNotice_->text();
}

std::optional<std::string> SubtitleCenter::setting(const char* key) const {
    if (preferences_) return preferences_->text(key);
    const auto it = memory_.find(key);
    return it == memory_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool SubtitleCenter::transcriptWanted() const {
    if (preferences_) return preferences_->boolean("subtitles.transcript");
    return setting("subtitles.transcript") == "1";
}

void SubtitleCenter::setEntry(std::map<std::string, double>& map, const std::string& key, std::optional<double> value) {
    if (value)
        map[key] = *value;
    else
        map.erase(key);
    if (&map == &downloads_)
        Q_EMIT downloadsChanged();
    else
        Q_EMIT jobsChanged();
}

void SubtitleCenter::forward(std::map<std::string, double> SubtitleCenter::*map, std::string key, double p) {
    auto executor = MainExecutor::get();
    if (!executor) return;
    executor->post([map, key = std::move(key), p] {
        SubtitleCenter& center = shared();
        auto& entries = center.*map;
        const auto it = entries.find(key);
        if (it == entries.end()) return;
        if (p >= 1.0 || p - it->second >= 0.01) center.setEntry(entries, key, p);
    });
}

void SubtitleCenter::send(const LText& text, bool wroteFiles) {
    if (report) report(text, wroteFiles);
}

void SubtitleCenter::refreshLanguages() { spawn(listingJob()); }

std::optional<SpeechLanguage> SubtitleCenter::defaultLanguage() const {
    if (const auto stored = setting("subtitles.language"))
        for (const auto& l : languages_)
            if (l.id == *stored) return l;
    std::optional<std::string> region;
    const QString territory = QLocale::territoryToCode(QLocale::system().territory());
    if (!territory.isEmpty() && QLocale::system().territory() != QLocale::AnyTerritory) region = territory.toStdString();
    return SpeechLanguagePick::defaultLanguage(Localizer::shared().language(), region, languages_);
}

void SubtitleCenter::download(const SpeechLanguage& language) {
    if (downloads_.contains(language.id)) return;
    downloadNotice_.reset();
    setEntry(downloads_, language.id, 0.0);
    spawn(downloadJob(language, installer_));
}

void SubtitleCenter::start(const fs::path& video, const SpeechLanguage& language, bool transcript) {
    const std::string path = video.string();
    if (tasks_.contains(path)) return;
    if (preferences_) {
        preferences_->apply({{"subtitles.language", DefaultsValue(language.id)}, {"subtitles.transcript", DefaultsValue(transcript)}});
    } else {
        memory_["subtitles.language"] = language.id;
        memory_["subtitles.transcript"] = transcript ? "1" : "0";
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    tasks_[path] = cancel;
    setEntry(jobs_, path, 0.0);
    std::shared_ptr<speech::SpeechEngine> engine = speechAvailable() && makeEngine_ ? makeEngine_() : nullptr;
    spawn(transcriptionJob(path, language, transcript, std::move(engine), modelRoot_, cancel));
}

void SubtitleCenter::embed(const fs::path& video) {
    const std::string path = video.string();
    if (embedTasks_.contains(path)) return;
    const auto srt = SubtitleEmbed::subtitleSource(video);
    if (!srt) return;
    const fs::path destination = SubtitleEmbed::destination(video);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    embedTasks_[path] = cancel;
    setEntry(embedJobs_, path, 0.0);
    spawn(embeddingJob(path, *srt, destination, setting("subtitles.language"), cancel));
}

void SubtitleCenter::cancel(const std::string& path) {
    if (auto it = tasks_.find(path); it != tasks_.end()) *it->second = true;
}

void SubtitleCenter::cancelEmbed(const std::string& path) {
    if (auto it = embedTasks_.find(path); it != embedTasks_.end()) *it->second = true;
}

Task<void> SubtitleCenter::listingJob() {
    std::function<std::vector<SpeechLanguage>()> work = shared().listLanguages_;
    if (!work)
        work = [root = shared().modelRoot_, installer = shared().installer_] {
            return SystemSpeech::languages(root, [installer](const std::string& package) { return installer->canInstall(package); });
        };
    auto listing = runDetached(std::move(work));
    std::vector<SpeechLanguage> list = co_await listing;
    SubtitleCenter& center = shared();
    center.languages_ = std::move(list);
    center.loaded_ = true;
    Q_EMIT center.languagesChanged();
}

Task<void> SubtitleCenter::downloadJob(SpeechLanguage language, std::shared_ptr<ModelInstaller> installer) {
    const std::string id = language.id;
    auto work = [id, installer]() -> std::optional<std::string> {
        const auto package = SystemSpeech::modelPackage(id);
        if (!package) return TranscribeError{TranscribeError::Kind::unsupportedLanguage, id}.description();
        return installer->install(package->first, [id](double p) { shared().forward(&SubtitleCenter::downloads_, id, p); });
    };
    auto running = runDetached(std::move(work));
    const std::optional<std::string> error = co_await running;
    SubtitleCenter& center = shared();
    if (error) center.downloadNotice_ = LT("Keelemudeli allalaadimine ebaõnnestus: %@", *error);
    center.setEntry(center.downloads_, id, std::nullopt);
    co_await listingJob();
}

Task<void> SubtitleCenter::transcriptionJob(std::string path, SpeechLanguage language, bool transcript,
                                            std::shared_ptr<speech::SpeechEngine> engine, fs::path modelRoot,
                                            std::shared_ptr<std::atomic<bool>> cancel) {
    struct Done {
        std::optional<TranscribeError> error;
        Subtitles::WriteOutcome written;
    };
    auto work = [path, language, transcript, engine, modelRoot, cancel]() -> Done {
        SystemSpeech::TranscribeRequest request;
        request.media = path;
        request.modelRoot = modelRoot;
        request.language = language;
        request.engine = engine;
        request.cancelled = [cancel] { return cancel->load(); };
        request.progress = [path](double p) { shared().forward(&SubtitleCenter::jobs_, path, p); };
        SystemSpeech::Transcription heard = SystemSpeech::transcribe(request);
        if (heard.error) return {heard.error, {}};
        if (cancel->load()) return {TranscribeError{TranscribeError::Kind::cancelled, {}}, {}};
        return {std::nullopt, Subtitles::write(heard.segments, path, transcript, !heard.casedWords)};
    };
    auto running = runDetached(std::move(work));
    const Done done = co_await running;
    SubtitleCenter& center = shared();
    center.tasks_.erase(path);
    center.setEntry(center.jobs_, path, std::nullopt);
    if (done.error && done.error->kind == TranscribeError::Kind::cancelled) {
        center.send(LT("Subtiitrite tegemine katkestati."), false);
    } else if (done.error) {
        center.send(LT("Subtiitreid ei õnnestunud teha: %@", done.error->description()), false);
    } else if (done.written.error) {
        center.send(LT("Subtiitreid ei õnnestunud teha: %@",
                       done.written.failed.filename().string() + ": " + errnoText(done.written.error)),
                    false);
    } else {
        const fs::path& first = done.written.written.front();
        const auto text = readFile(first);
        if (!text || text->empty()) {
            center.send(LT("Kõnet ei leitud. Fail „%@“ on tühi.", first.filename().string()), true);
        } else {
            std::string extensions;
            for (const auto& file : done.written.written)
                extensions += (extensions.empty() ? "" : ", ") + file.extension().string();
            center.send(LT("Subtiitrid valmis (%@). Failid on kaustas: %@", extensions, homeShortened(first.parent_path())),
                        true);
        }
    }
}

Task<void> SubtitleCenter::embeddingJob(std::string path, fs::path srt, fs::path destination, std::optional<std::string> tag,
                                        std::shared_ptr<std::atomic<bool>> cancel) {
    auto work = [path, srt, destination, tag, cancel] {
        SubtitleEmbed::EmbedRequest request;
        request.source = path;
        request.srt = srt;
        request.destination = destination;
        request.languageTag = tag;
        request.cancelled = [cancel] { return cancel->load(); };
        request.progress = [path](double p) { shared().forward(&SubtitleCenter::embedJobs_, path, p); };
        return SubtitleEmbed::embed(request);
    };
    auto running = runDetached(std::move(work));
    const SubtitleEmbed::EmbedOutcome done = co_await running;
    SubtitleCenter& center = shared();
    center.embedTasks_.erase(path);
    center.setEntry(center.embedJobs_, path, std::nullopt);
    if (done.error && done.error->kind == SubtitleEmbedError::Kind::cancelled)
        center.send(LT("Subtiitrite põimimine katkestati."), false);
    else if (done.error)
        center.send(LT("Subtiitreid ei õnnestunud videosse põimida: %@", done.error->description()), false);
    else if (!done.leftOut.empty()) {
        const std::vector<SrtProblem> leftOut = done.leftOut;
        const std::string copy = done.copy->filename().string();
        center.send(LText::deferred([leftOut, copy] {
                        std::string list;
                        for (const SrtProblem& problem : leftOut)
                            list += (list.empty() ? "" : "; ") + SubtitleEmbed::leftOutText(problem);
                        if (SubtitleEmbed::onlyUnreadableBlocks(leftOut))
                            return Lf("Subtiitritega video „%1$@“ on tehtud, aga osa subtiitreid jäi välja, sest .srt-failis on vigu: %2$@. Paranda need lõigud ja põimi uuesti.",
                                      copy, list);
                        return Lf("Subtiitritega video „%1$@“ on tehtud, aga osa subtiitreid jäi sellest välja või on lühem kui .srt-failis: %2$@. Paranda need lõigud ja põimi uuesti.",
                                  copy, list);
                    }),
                    true);
    } else
        center.send(LT("Subtiitritega video on valmis: „%@“. Subtiitrid lülitad sisse mängijas (QuickTime: menüü View → Subtitles; telefonis mängija subtiitrinupp). Windowsi jaoks on kõrval ka sama nimega .srt — saada see koos videoga.",
                       done.copy->filename().string()),
                    true);
}

}  // namespace korvanto
