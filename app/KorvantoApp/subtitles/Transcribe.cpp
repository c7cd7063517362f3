#include "app/KorvantoApp/subtitles/Transcribe.h"

#include <fcntl.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <QCollator>
#include <QLocale>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/KorvantoApp/text/Localizer.h"
#include "platform/media/AudioMixdown.h"
#include "platform/media/LevelEnvelope.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"
#include "platform/system/Files.h"

namespace korvanto {

namespace fs = std::filesystem;

namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const speech::SpeechModel* modelFor(const std::string& id) {
    for (const auto& model : speech::SpeechModels::known())
        if (model.language == id) return &model;
    return nullptr;
}

// The loudness threshold of onset refinement: 12 dB over the tenth percentile, at least −60 dB.
double loudness(const std::vector<float>& db) {
    if (db.empty()) return -60.0;
    std::vector<float> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    return std::max(static_cast<double>(sorted[sorted.size() / 10]) + 12.0, -60.0);
}

void putBig(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A Core Audio Format header for 16 kHz mono 16-bit little-endian PCM whose data runs to the file's end.
std::string cafHeader() {
    std::string h = "caff";
    putBig(h, 1, 2);
    putBig(h, 0, 2);
    h += "desc";
    putBig(h, 32, 8);
    double rate = speech::sampleRate;
    std::uint64_t rateBits = 0;
    std::memcpy(&rateBits, &rate, 8);
    putBig(h, rateBits, 8);
    h += "lpcm";
    putBig(h, 2, 4);  // little-endian integers
    putBig(h, 2, 4);  // bytes per packet
    putBig(h, 1, 4);  // frames per packet
    putBig(h, 1, 4);  // channels
    putBig(h, 16, 4);
    h += "data";
    putBig(h, ~std::uint64_t{0}, 8);  // size unknown: to the end of the file
    putBig(h, 0, 4);                  // edit count
    return h;
}

struct SttTempFile {
    fs::path path;
    int fd = -1;
    ~SttTempFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

fs::path temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

}  // namespace

std::string TranscribeError::languageName(const std::string& id) {
    std::string icuId = id;
    std::replace(icuId.begin(), icuId.end(), '-', '_');
    const icu::Locale language(icuId.c_str());
    const icu::Locale display(Localizer::shared().locale().c_str());
    icu::UnicodeString name, languageOnly;
    // ICU names an unknown language by its code ("xx (YY)"): such a name is no name.
    language.getDisplayLanguage(display, languageOnly);
    std::string bare;
    languageOnly.toUTF8String(bare);
    if (bare.empty() || lowerAscii(bare) == lowerAscii(language.getLanguage())) return id;
    language.getDisplayName(display, name);
    std::string text;
    name.toUTF8String(text);
    if (text.empty() || lowerAscii(text) == lowerAscii(icuId)) return id;
    return text;
}

std::string SpeechLanguage::displayName() const { return TranscribeError::languageName(id); }

std::string TranscribeError::description() const {
    switch (kind) {
        case Kind::unsupportedLanguage: return Lf("macOS-i kõnetuvastus ei toeta keelt „%@“.", languageName(payload));
        case Kind::modelNotInstalled: return Lf("Keele „%@“ mudel pole veel alla laaditud.", languageName(payload));
        case Kind::readFailed: return Lf("Heli lugemine ebaõnnestus: %@", payload);
        case Kind::failed: return payload;
        case Kind::needsMacOS26: return L("Subtiitrid vajavad macOS 26 või uuemat.");
        case Kind::noAudio: return L("Failis pole heli.");
        case Kind::cancelled: return L("Katkestatud.");
    }
    return payload;
}

namespace SpeechLanguagePick {

std::optional<SpeechLanguage> defaultLanguage(const std::string& uiLanguage, const std::optional<std::string>& systemRegion,
                                              const std::vector<SpeechLanguage>& available) {
    std::vector<SpeechLanguage> candidates;
    for (const auto& l : available)
        if (l.status != SpeechLanguage::Status::unsupported) candidates.push_back(l);
    const std::string ui = lowerAscii(uiLanguage);
    auto first = [&](auto test) -> std::optional<SpeechLanguage> {
        for (const auto& l : candidates)
            if (test(l)) return l;
        return std::nullopt;
    };
    auto installed = [](const SpeechLanguage& l) { return l.status == SpeechLanguage::Status::installed; };
    auto prefixed = [&](const SpeechLanguage& l) { return lowerAscii(l.id).starts_with(ui + "-"); };
    if (systemRegion)
        if (auto hit = first([&](const SpeechLanguage& l) { return lowerAscii(l.id) == ui + "-" + lowerAscii(*systemRegion); })) return hit;
    if (auto hit = first([&](const SpeechLanguage& l) { return installed(l) && prefixed(l); })) return hit;
    if (auto hit = first(prefixed)) return hit;
    if (auto hit = first([&](const SpeechLanguage& l) { return installed(l) && l.id == "en-US"; })) return hit;
    if (auto hit = first(installed)) return hit;
    if (auto hit = first([](const SpeechLanguage& l) { return l.id == "en-US"; })) return hit;
    if (!candidates.empty()) return candidates.front();
    return std::nullopt;
}

bool uiLanguageUnsupported(const std::string& uiLanguage, const std::vector<SpeechLanguage>& available) {
    const std::string prefix = lowerAscii(uiLanguage) + "-";
    for (const auto& l : available)
        if (l.status != SpeechLanguage::Status::unsupported && lowerAscii(l.id).starts_with(prefix)) return false;
    return true;
}

}  // namespace SpeechLanguagePick

namespace SystemSpeech {

bool available() { return speech::pocketSphinxPresent(); }

std::vector<SpeechLanguage> languages(const fs::path& root, const std::function<bool(const std::string&)>& canInstall) {
    std::vector<SpeechLanguage> list;
    for (const auto& model : speech::SpeechModels::known()) {
        SpeechLanguage::Status status = SpeechLanguage::Status::unsupported;
        if (speech::SpeechModels::installed(model, root))
            status = SpeechLanguage::Status::installed;
        else if (canInstall && canInstall(model.package))
            status = SpeechLanguage::Status::downloadable;
        list.push_back({model.language, status, SpeechLanguage::Engine::transcriber});
    }
    QCollator collator{QLocale(QString::fromStdString(Localizer::shared().locale()))};
    std::vector<std::pair<QString, SpeechLanguage>> named;
    for (auto& l : list) named.emplace_back(QString::fromStdString(l.displayName()), std::move(l));
    std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    list.clear();
    for (auto& [name, l] : named) list.push_back(std::move(l));
    return list;
}

std::optional<std::pair<std::string, std::string>> modelPackage(const std::string& languageId) {
    if (const auto* model = modelFor(languageId)) return std::make_pair(model->package, model->packageSize);
    return std::nullopt;
}

std::string manualInstall(const std::string& package) {
    return Lf("paigalda pakett %1$@ süsteemi paketihalduriga (sudo apt install %1$@)", package);
}

std::vector<std::pair<std::size_t, std::size_t>> chunks(const std::vector<float>& db, std::size_t maxHops,
                                                        std::size_t quietHops) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const double threshold = loudness(db);
    std::size_t start = 0;
    while (start < db.size()) {
        if (db.size() - start <= maxHops) {
            out.emplace_back(start, db.size());
            break;
        }
        const std::size_t from = start + maxHops / 3, to = start + maxHops;
        std::optional<std::size_t> cut;
        std::size_t run = 0;
        for (std::size_t k = from; k < to; ++k) {
            if (static_cast<double>(db[k]) < threshold) {
                ++run;
                // The stretch's middle, once it is long enough; a later stretch replaces it.
                if (run >= quietHops) cut = k - (run - 1) / 2;
            } else {
                run = 0;
            }
        }
        if (!cut) {
            std::size_t quietest = from;
            for (std::size_t k = from; k < to; ++k)
                if (db[k] < db[quietest]) quietest = k;
            cut = quietest;
        }
        out.emplace_back(start, *cut);
        start = *cut;
    }
    return out;
}

Transcription transcribe(const TranscribeRequest& request) {
    Transcription result;
    auto failWith = [&](TranscribeError::Kind kind, std::string payload = {}) {
        result.error = TranscribeError{kind, std::move(payload)};
        result.segments.clear();
        return result;
    };
    auto report = [&](double p) {
        if (request.progress) request.progress(p);
    };
    auto cancelled = [&] { return request.cancelled && request.cancelled(); };

    if (request.language.status == SpeechLanguage::Status::unsupported)
        return failWith(TranscribeError::Kind::unsupportedLanguage, request.language.id);
    const speech::SpeechModel* model = modelFor(request.language.id);
    if (!model) return failWith(TranscribeError::Kind::unsupportedLanguage, request.language.id);
    if (request.language.status != SpeechLanguage::Status::installed &&
        !speech::SpeechModels::installed(*model, request.modelRoot))
        return failWith(TranscribeError::Kind::modelNotInstalled, request.language.id);
    if (!request.engine) return failWith(TranscribeError::Kind::needsMacOS26);
    result.casedWords = request.engine->casedWords();

    SttTempFile temp;
    temp.path = temporaryFolder() /
                ("lumbrevix-stt-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".caf");
    temp.fd = ::open(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (temp.fd < 0) {
        const int error = errno;
        temp.path.clear();
        return failWith(TranscribeError::Kind::readFailed, errnoText(error));
    }
    const std::string header = cafHeader();
    int writeError = writeAll(temp.fd, header);

    LevelEnvelope envelope(0.01, speech::sampleRate);
    std::vector<std::int16_t> pcm;
    media::MixdownRequest mix;
    mix.source = request.media;
    mix.sampleRate = speech::sampleRate;
    mix.cancelled = cancelled;
    mix.progress = [&](double p) { report(0.1 * p); };
    mix.sink = [&](const float* samples, std::size_t count) {
        envelope.add(samples, count);
        pcm.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        if (!writeError)
            writeError = writeAll(temp.fd, std::string_view(reinterpret_cast<const char*>(pcm.data()), count * 2));
    };
    const media::MixdownOutcome mixed = media::readMonoMix(mix);
    switch (mixed.kind) {
        case media::MixdownOutcome::Kind::noAudio: return failWith(TranscribeError::Kind::noAudio);
        case media::MixdownOutcome::Kind::cancelled: return failWith(TranscribeError::Kind::cancelled);
        case media::MixdownOutcome::Kind::failed: return failWith(TranscribeError::Kind::readFailed, mixed.message);
        case media::MixdownOutcome::Kind::done: break;
    }
    if (writeError) return failWith(TranscribeError::Kind::readFailed, errnoText(writeError));
    envelope.finish();
    if (cancelled()) return failWith(TranscribeError::Kind::cancelled);

    const auto maxHops = static_cast<std::size_t>(std::max(3L, std::lround(request.chunkSeconds / envelope.hop())));
    const auto pieces = chunks(envelope.db(), maxHops);
    const std::size_t perHop = static_cast<std::size_t>(envelope.perHop());
    const double total = static_cast<double>(envelope.db().size());
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t decoders = request.decoders > 0 ? static_cast<std::size_t>(request.decoders) : std::min(cores, 4u);
    decoders = std::max<std::size_t>(1, std::min(decoders, pieces.size()));

    std::vector<Segment> segments(pieces.size());
    std::atomic<bool> stop{false};
    std::mutex guard;
    std::string failure;
    bool wasCancelled = false;
    double doneHops = 0;
    auto stopped = [&] {
        if (stop.load()) return true;
        if (cancelled()) {
            stop = true;
            std::lock_guard lock(guard);
            wasCancelled = true;
            return true;
        }
        return false;
    };
    // Decoder k takes pieces k, k + decoders, ... in order. A recogniser hears each piece by that piece's
    // own sound, so its words do not depend on which decoder heard it or on how many there are; the fixed
    // order keeps a slow thread from changing even the order of the work.
    auto work = [&](std::size_t first) {
        std::string error;
        auto recognizer = request.engine->makeRecognizer(model->folder.is_absolute() ? request.modelRoot / model->folder.relative_path()
                                                                                     : model->folder,
                                                         error);
        if (!recognizer) {
            std::lock_guard lock(guard);
            if (failure.empty()) failure = error;
            stop = true;
            return;
        }
        std::vector<std::int16_t> samples;
        for (std::size_t i = first; i < pieces.size() && !stopped(); i += decoders) {
            const auto [first, end] = pieces[i];
            samples.resize((end - first) * perHop);
            const ssize_t got = ::pread(temp.fd, samples.data(), samples.size() * 2,
                                        static_cast<off_t>(header.size() + first * perHop * 2));
            samples.resize(got > 0 ? static_cast<std::size_t>(got) / 2 : 0);
            const speech::Recognition heard = recognizer->recognise(samples.data(), samples.size(), stopped);
            if (heard.cancelled) return;
            std::lock_guard lock(guard);
            if (!heard.error.empty()) {
                if (failure.empty()) failure = heard.error;
                stop = true;
                return;
            }
            const double offset = static_cast<double>(first) * envelope.hop();
            for (const auto& w : heard.words) segments[i].push_back({w.text, offset + w.start, offset + w.end});
            doneHops += static_cast<double>(end - first);
            report(0.1 + 0.9 * std::min(doneHops / std::max(total, 1.0), 1.0) * 0.999);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < decoders; ++i) threads.emplace_back(work, i);
    work(0);
    for (auto& t : threads) t.join();
    if (wasCancelled || cancelled()) return failWith(TranscribeError::Kind::cancelled);
    if (!failure.empty()) return failWith(TranscribeError::Kind::failed, failure);

    report(1.0);
    std::erase_if(segments, [](const Segment& s) { return s.empty(); });
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.front().start < b.front().start; });
    result.segments = Subtitles::refineOnsets(Subtitles::withoutSilentWords(segments, envelope), envelope);
    return result;
}

}  // namespace SystemSpeech

}  // namespace korvanto
