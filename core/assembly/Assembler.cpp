#include "core/assembly/Assembler.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

#include "core/capture/AudioTools.h"
#include "core/session/JsonText.h"
#include "core/session/LiveMix.h"
#include "core/session/Manifest.h"
#include "core/assembly/ManifestRebuild.h"
#include "core/assembly/PartRepair.h"
#include "core/session/SessionBusy.h"
#include "core/session/SessionLease.h"
#include "platform/media/AudioMix.h"

namespace korvanto::Assembler {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> listNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    return names;
}

std::int64_t sizeOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

// A temporary output name next to `output`: "<output name>.sb-<random>".
std::filesystem::path temporaryFor(const std::filesystem::path& output) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += alphabet[random() % (sizeof alphabet - 1)];
    return output.parent_path() / (output.filename().string() + ".sb-" + suffix);
}

// Renames a finished temporary file over `output`.
std::optional<MediaError> moveInPlace(const std::filesystem::path& temporary, const std::filesystem::path& output) {
    std::error_code renameError;
    std::filesystem::rename(temporary, output, renameError);
    if (!renameError) return std::nullopt;
    return MediaError{MediaError::Code::write, "renaming the finished file: " + renameError.message(),
                      renameError.value()};
}

// Hands a failure to a caller that asked for it. A failure for want of room is kept over a later one
// of another kind: freeing room is what the user must do first.
void report(MediaError* failure, const MediaError& error) {
    if (!failure) return;
    if (failure->isDiskFull() && !error.isDiskFull()) return;
    *failure = error;
}

void removeLeftovers(const std::filesystem::path& dir, const std::string& outName) {
    for (const auto& name : listNames(dir))
        if (startsWith(name, outName + ".sb-")) ::unlink((dir / name).c_str());
}

struct Piece {
    CompositionSegment segment;
    int channels = 0;  // audio
    bool mono = false;  // a microphone track
};

// What the limiters of a mix's stretches did, summed.
struct LimiterTally {
    std::mutex mutex;
    float inputPeak = 0;
    std::int64_t limitedFrames = 0;
};

// The limiter of one stretch of a mix: what it does while warming up is not counted.
class StretchLimiter final : public MixProcessor {
public:
    explicit StretchLimiter(LimiterTally& tally) : tally_(tally) {}
    ~StretchLimiter() override {
        std::lock_guard lock(tally_.mutex);
        tally_.inputPeak = std::max(tally_.inputPeak, inputPeak_);
        tally_.limitedFrames += limitedFrames_;
    }
    void process(float* samples, std::int64_t frames, int channels, double sampleRate, bool warmUp) override {
        // The limiter's counts start again for every block; only its gain carries over.
        limiter_.inputPeak = 0;
        limiter_.limitedFrames = 0;
        limiter_.process(samples, frames, channels, sampleRate);
        if (warmUp) return;
        inputPeak_ = std::max(inputPeak_, limiter_.inputPeak);
        limitedFrames_ += limiter_.limitedFrames;
    }

private:
    LimiterTally& tally_;
    PeakLimiter limiter_;
    float inputPeak_ = 0;  // of the stretch itself
    std::int64_t limitedFrames_ = 0;
};

void setState(const std::filesystem::path& dir, std::string_view state) {
    if (auto manifest = Manifest::load(dir)) {
        manifest->state = std::string(state);
        manifest->save(dir);
    }
}

// Which audio a composition is made of: the recording's own tracks, or the parts' live mix.
enum class AudioChoice : std::uint8_t { sources, liveMix };

// How far a part's live mix may end before its sources: a part that was closed holds the whole mix;
// one cut by a kill may miss what the mix still waited for (LiveMix::kWaitSeconds) and what its encoder
// held.
constexpr double kClosedPartSlack = 0.05;
constexpr double kCutPartSlack = 1.0;
// The AAC encoder's priming: the frames of its first packet, before the sound. A part's tracks hide it
// with an edit list, which a track gets only when its first packet came before the part's movie box was
// written; the live mix always starts at its part's start, so one without (starting at 0, not before)
// has its packets a priming late.
const MediaTime kAacPriming(1024, AudioMix::kSampleRate);

bool isLiveMix(const MovieTrack& track) { return liveMixDelay(track.handler).has_value(); }

// Whether a part's live mix stands for its sources mixed with `micDelay`: mixed with that delay, from
// their start, and up to their end (a delayed mono source counted up to the video's end) within `slack`.
bool liveMixCovers(const MovieTrack& mix, const std::vector<const MovieTrack*>& sources, const MovieTrack* video,
                   double micDelay, double slack) {
    const std::optional<double> delay = liveMixDelay(mix.handler);
    if (!delay || std::fabs(*delay - micDelay) > 1e-4) return false;
    if (!mix.start.isNumeric() || !mix.duration.isNumeric()) return false;
    double start = 1e300, end = 0;
    for (const MovieTrack* source : sources) {
        if (!source->duration.isNumeric() || source->duration <= MediaTime::zero()) continue;
        start = std::min(start, source->start.seconds());
        double sourceEnd = (source->start + source->duration).seconds();
        if (source->channels == 1 && micDelay > 0) {
            sourceEnd += micDelay;
            if (video && video->duration.isNumeric())
                sourceEnd = std::min(sourceEnd, (video->start + video->duration).seconds());
        }
        end = std::max(end, sourceEnd);
    }
    if (end <= 0) return true;  // nothing to mix
    return mix.start.seconds() <= start + kClosedPartSlack && (mix.start + mix.duration).seconds() >= end - slack;
}

// The composition of the folder's parts with the audio of `choice`; see `composition`. With the live
// mix: nullopt unless every part that has audio holds a live mix that covers it (liveMixCovers).
std::optional<Composition> compose(const std::filesystem::path& dir, double micDelay, AudioChoice choice) {
    PartRepair::repairParts(dir);
    auto manifest = Manifest::load(dir);
    if (!manifest) return std::nullopt;
    const bool live = choice == AudioChoice::liveMix;
    bool anyLiveMix = false;

    std::map<int, std::vector<Piece>> keys;
    bool contributed = false;
    const bool delayed = micDelay > 0;
    const MediaTime delay = delayed ? MediaTime::fromSeconds(micDelay, 48000) : MediaTime::zero();
    // Every part file of the folder: a part the manifest misses (its save failed) is placed by its own start.
    for (const auto& part : ManifestRebuild::partsWithUnlisted(dir, *manifest)) {
        if (!Manifest::isPlainFileName(part.file)) continue;
        const std::filesystem::path file = dir / part.file;
        auto tracks = movieTracks(file);
        if (!tracks) continue;
        const MovieTrack* video = nullptr;
        const MovieTrack* mix = nullptr;
        std::vector<const MovieTrack*> audio;
        for (const auto& t : *tracks) {
            if (t.kind == StreamKind::video && !video) video = &t;
            if (t.kind != StreamKind::audio) continue;
            if (!isLiveMix(t))
                audio.push_back(&t);
            else if (!mix)
                mix = &t;
        }
        if (!video && audio.empty()) continue;
        if (live) {
            if (!audio.empty()) {
                const double slack = part.status == Manifest::Part::kOk ? kClosedPartSlack : kCutPartSlack;
                if (!mix || !liveMixCovers(*mix, audio, video, micDelay, slack)) return std::nullopt;
                anyLiveMix = true;
            }
            audio.clear();
            if (mix) audio.push_back(mix);
        }
        contributed = true;
        const MediaTime partStart = MediaTime::fromSeconds(part.startSeconds, 90000);
        if (!partStart.isNumeric()) continue;
        std::vector<std::pair<int, const MovieTrack*>> candidates;
        if (video) candidates.emplace_back(0, video);
        for (std::size_t k = 0; k < audio.size(); ++k) candidates.emplace_back(static_cast<int>(k) + 1, audio[k]);
        for (const auto& [key, track] : candidates) {
            if (!track->duration.isNumeric() || track->duration <= MediaTime::zero()) continue;
            Piece piece;
            piece.segment.file = file;
            piece.segment.stream = track->stream;
            piece.segment.sourceStart = track->start;
            piece.segment.duration = track->duration;
            piece.segment.at = partStart + track->start;
            piece.segment.sourceSamples = track->samples;
            piece.channels = key > 0 ? track->channels : 0;
            if (live && key > 0 && track->start >= MediaTime::zero()) piece.segment.at = piece.segment.at - kAacPriming;
            piece.mono = !live && key > 0 && track->channels == 1;
            if (piece.mono && delayed) piece.segment.at = piece.segment.at + delay;
            if (!piece.segment.at.isNumeric()) continue;
            keys[key].push_back(std::move(piece));
        }
    }
    if (!contributed || (live && !anyLiveMix)) return std::nullopt;

    Composition result;
    std::vector<bool> hasMono;
    const MediaTime closeGap(1, 1000);
    for (auto& [key, pieces] : keys) {
        CompositionTrack track;
        track.kind = key == 0 ? StreamKind::video : StreamKind::audio;
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const Piece& a, const Piece& b) { return a.segment.at < b.segment.at; });
        bool mono = false;
        MediaTime cursor = MediaTime::zero();
        for (auto& piece : pieces) {
            CompositionSegment segment = piece.segment;
            if (segment.end() <= cursor) continue;
            MediaTime insertAt = segment.at;
            if (segment.at < cursor) {
                // The later piece replaces the overlapped tail.
                track.cutFrom(segment.at);
            } else if (segment.at - cursor < closeGap) {
                insertAt = cursor;
            }
            segment.at = insertAt;
            if (track.segments.empty()) track.channels = piece.channels;
            mono = mono || piece.mono;
            cursor = segment.end();
            track.append(std::move(segment));
        }
        result.tracks.push_back(std::move(track));
        hasMono.push_back(mono);
    }

    // A shifted microphone track never outlasts the video.
    if (delayed) {
        if (const CompositionTrack* video = result.firstVideo()) {
            const MediaTime videoEnd = video->end();
            for (std::size_t i = 0; i < result.tracks.size(); ++i) {
                CompositionTrack& track = result.tracks[i];
                if (track.kind == StreamKind::audio && hasMono[i] && track.end() > videoEnd) track.cutFrom(videoEnd);
            }
        }
    }
    return result;
}

}  // namespace

std::optional<Composition> composition(const std::filesystem::path& dir, double micDelay) {
    return compose(dir, micDelay, AudioChoice::sources);
}

std::optional<Composition> liveMixComposition(const std::filesystem::path& dir, double micDelay) {
    return compose(dir, micDelay, AudioChoice::liveMix);
}

bool exportTracks(const std::filesystem::path& dir, const std::filesystem::path& to, MovieContainer container,
                  MediaError* failure) {
    auto built = composition(dir, 0);
    if (!built) return false;
    const std::filesystem::path temporary = temporaryFor(to);
    PassthroughOptions options;
    options.container = container;
    options.timeoutSeconds = assemblyTimeoutSeconds;
    std::optional<MediaError> error = exportPassthrough(*built, temporary, options);
    if (!error) error = moveInPlace(temporary, to);
    if (!error) return true;
    ::unlink(temporary.c_str());
    addNote(dir, "export failed: " + error->describe());
    report(failure, *error);
    return false;
}

std::optional<std::filesystem::path> assemble(const std::filesystem::path& dir, const std::string& outName,
                                              MediaError* failure) {
    const std::filesystem::path output = dir / outName;
    if (!exportTracks(dir, output, MovieContainer::mp4, failure)) return std::nullopt;
    if (auto manifest = Manifest::load(dir)) {
        manifest->finalFile = outName;
        manifest->save(dir);
    }
    return output;
}

std::optional<std::filesystem::path> assembleMixed(const std::filesystem::path& dir, const std::string& outName,
                                                   FastStart fastStart, double micDelay,
                                                   const std::function<void(double)>& progress, MixStats* stats,
                                                   MediaError* failure) {
    const double delay = std::isfinite(micDelay) ? std::clamp(micDelay, 0.0, 1.0) : 0.0;
    const std::filesystem::path output = dir / outName;
    const bool front = fastStart == FastStart::undecided ? roomForFastStart(dir) : fastStart == FastStart::yes;

    // Parts that hold the live mix: video and mix are copied, nothing is encoded.
    if (auto live = liveMixComposition(dir, delay)) {
        const std::filesystem::path temporary = temporaryFor(output);
        PassthroughOptions options;
        options.fastStart = front;
        options.timeoutSeconds = assemblyTimeoutSeconds;
        options.progress = progress;
        std::optional<MediaError> error = exportPassthrough(*live, temporary, options);
        if (!error) error = moveInPlace(temporary, output);
        removeLeftovers(dir, outName);
        if (!error) {
            if (stats) {
                *stats = MixStats{};
                for (const auto& track : live->tracks)
                    if (track.kind == StreamKind::audio) stats->audioSeconds = track.end().seconds();
            }
            return output;
        }
        // The sources are still there: the mix is made from them instead.
        addNote(dir, "copying the live mix failed (" + error->describe() + "); mixing the tracks instead");
        report(failure, *error);
    }

    auto built = composition(dir, delay);
    if (!built) return std::nullopt;
    const std::filesystem::path temporary = temporaryFor(output);

    // One limiter per stretch of the mix; what they did in their stretches is summed here.
    LimiterTally tally;
    MixOptions options;  // the mix's rate, channels and bit rate (AudioMix)
    options.fastStart = front;
    options.timeoutSeconds = assemblyTimeoutSeconds;
    options.makeProcessor = [&tally]() -> std::unique_ptr<MixProcessor> {
        return std::make_unique<StretchLimiter>(tally);
    };
    options.progress = progress;
    MixStats ownStats;
    options.stats = stats ? stats : &ownStats;
    std::optional<MediaError> error = writeMixed(*built, temporary, options);
    if (!error) error = moveInPlace(temporary, output);
    removeLeftovers(dir, outName);

    if (tally.limitedFrames >= 1) addNote(dir, limiterNote(tally.inputPeak, tally.limitedFrames));
    if (!error && options.stats->damagedPackets > 0)
        addNote(dir, formatC("mix: %lld damaged audio packets left out, silence in their place",
                             static_cast<long long>(options.stats->damagedPackets)));
    if (!error) return output;
    const bool reading = error->code == MediaError::Code::read || error->code == MediaError::Code::open;
    addNote(dir, "mix failed: reader " + (reading ? error->describe() : std::string("nil")) + " writer " +
                     (reading ? std::string("nil") : error->describe()));
    report(failure, *error);
    return std::nullopt;
}

std::optional<double> timelineSeconds(const std::filesystem::path& dir) {
    auto built = composition(dir, 0);
    if (!built) return std::nullopt;
    const double seconds = built->duration().seconds();
    if (std::isfinite(seconds) && seconds > 0) return seconds;
    return std::nullopt;
}

bool roomForFastStart(const std::filesystem::path& dir) {
    std::int64_t bytes = 0;
    for (const auto& name : listNames(dir))
        if (startsWith(name, "part-")) bytes += sizeOf(dir / name);
    struct statvfs volume {};
    if (::statvfs(dir.c_str(), &volume) != 0) return false;
    return fastStartFits(bytes, static_cast<double>(volume.f_bavail) * static_cast<double>(volume.f_frsize));
}

bool fastStartFits(std::int64_t partBytes, double availableBytes) {
    return 2.0 * static_cast<double>(partBytes) + 1500000000.0 < availableBytes;
}

std::string limiterNote(float inputPeak, std::int64_t limitedFrames) {
    return formatC("mix: sum peaked at %.2f dBFS, limiter held it under -1 dBFS for %.2f s",
                   20.0 * std::log10(static_cast<double>(inputPeak)), static_cast<double>(limitedFrames) / 48000.0);
}

std::int64_t partBytes(const std::filesystem::path& dir) {
    std::int64_t bytes = 0;
    for (const auto& name : listNames(dir))
        if (startsWith(name, "part-") && endsWith(name, ".mov")) bytes += sizeOf(dir / name);
    return bytes;
}

namespace {

// Whether a part file holds no sample for sure: empty, or only whole or cut boxes that describe a movie
// (file type, movie box, free space) and no movie fragment or media data. Unsure (unreadable, bytes
// that are no box): false.
bool partHoldsNoSample(const std::filesystem::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    std::int64_t size = sizeOf(file), at = 0;
    bool none = true;
    while (none && at < size) {
        unsigned char header[16];
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(header, 1, 8, f) != 8) {
            none = false;  // too short to be a box header
            break;
        }
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        std::uint64_t length = (std::uint64_t(header[0]) << 24) | (std::uint64_t(header[1]) << 16) |
                               (std::uint64_t(header[2]) << 8) | std::uint64_t(header[3]);
        if (length == 1) {
            if (std::fread(header + 8, 1, 8, f) != 8) {
                none = false;
                break;
            }
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | header[i];
        } else if (length == 0) {
            length = static_cast<std::uint64_t>(size - at);
        }
        none = (type == "ftyp" || type == "moov" || type == "free" || type == "skip" || type == "wide") && length >= 8;
        at += static_cast<std::int64_t>(std::min<std::uint64_t>(length, static_cast<std::uint64_t>(size)));
    }
    std::fclose(f);
    return none;
}

}  // namespace

bool holdsNoRecording(const std::filesystem::path& dir) {
    for (const auto& name : listNames(dir))
        if (startsWith(name, "part-") && endsWith(name, ".mov") && !partHoldsNoSample(dir / name)) return false;
    return true;
}

std::vector<std::filesystem::path> unfinishedSessions(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> found;
    for (const auto& name : listNames(root)) {
        const std::filesystem::path dir = root / name;
        struct stat info {};
        if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (auto manifest = Manifest::load(dir)) {
            if (manifest->state == Manifest::kRecording) {
                found.push_back(dir);
            } else if (manifest->state == Manifest::kFinished) {
                if (partBytes(dir) >= 1 && !std::filesystem::exists(dir / "delivered.json") &&
                    !SessionBusy::contains(dir) && !SessionLease::isHeld(dir))
                    found.push_back(dir);
            }
        } else if (ManifestRebuild::needsRebuild(dir)) {
            found.push_back(dir);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.string() < b.string(); });
    return found;
}

bool markUnfinished(const std::filesystem::path& dir, const std::string& note) {
    auto manifest = Manifest::load(dir);
    if (!manifest) return false;
    manifest->state = std::string(Manifest::kRecording);
    manifest->notes.push_back(note);
    return manifest->save(dir);
}

bool markRecovered(const std::filesystem::path& dir, const std::string& note) {
    auto manifest = Manifest::load(dir);
    if (!manifest) return false;
    manifest->state = std::string(Manifest::kRecovered);
    manifest->notes.push_back(note);
    return manifest->save(dir);
}

void addNote(const std::filesystem::path& dir, const std::string& note) {
    auto manifest = Manifest::load(dir);
    if (!manifest) return;
    manifest->notes.push_back(note);
    manifest->save(dir);
}

std::vector<std::string> unreadableParts(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    auto manifest = Manifest::load(dir);
    if (!manifest) return names;
    for (const auto& part : ManifestRebuild::partsWithUnlisted(dir, *manifest)) {
        if (!Manifest::isPlainFileName(part.file)) continue;
        const std::filesystem::path file = dir / part.file;
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0 || info.st_size <= 0) continue;
        auto tracks = movieTracks(file);
        const bool readable = tracks && std::any_of(tracks->begin(), tracks->end(), [](const MovieTrack& t) {
                                  return t.kind == StreamKind::video || t.kind == StreamKind::audio;
                              });
        if (!readable) names.push_back(part.file);
    }
    return names;
}

std::optional<std::filesystem::path> recover(const std::filesystem::path& dir, bool mixedOnly, bool markRecovered,
                                             double leaseWaitSeconds, MediaError* failure) {
    if (!SessionLease::waitUntilFree(dir, leaseWaitSeconds)) return std::nullopt;
    // A folder without a manifest of ours is touched only when it is one of our session folders; not
    // even a lease file is left in anybody else's folder.
    if (!Manifest::load(dir) && !ManifestRebuild::looksLikeOurSession(dir)) return std::nullopt;
    // Hold the folder while it is recovered, so a second recoverer (another instance of the application,
    // a library scan) neither lists nor writes it meanwhile.
    std::error_code ignored;
    auto lease = SessionLease::acquire(std::filesystem::absolute(dir, ignored));
    if (!lease) return std::nullopt;
    SessionBusy::Scope busy(dir);

    auto manifest = Manifest::load(dir);
    if (!manifest) manifest = ManifestRebuild::rebuild(dir, std::chrono::system_clock::now());
    if (!manifest) return std::nullopt;
    // Repaired first (the repair notes what it did in the manifest): a part with orphan fragments does
    // not even open, so its own start could not be read.
    PartRepair::repairParts(dir);
    if (auto repaired = Manifest::load(dir)) manifest = std::move(repaired);
    for (auto& part : manifest->parts)
        if (part.status == Manifest::Part::kWriting) part.status = std::string(Manifest::Part::kInterrupted);
    // Part files the manifest missed are listed from now on, so that whatever removes the parts after a
    // delivery knows them; listed parts whose file is gone are noted.
    std::vector<std::string> adopted;
    manifest->parts = ManifestRebuild::partsWithUnlisted(dir, *manifest, &adopted);
    for (const auto& name : adopted) manifest->notes.push_back(name + ": part file not in the manifest, taken in");
    for (const auto& part : manifest->parts) {
        std::error_code missing;
        if (Manifest::isPlainFileName(part.file) && !std::filesystem::exists(dir / part.file, missing))
            manifest->notes.push_back(part.file + ": listed part file is missing");
    }
    manifest->notes.push_back("recovered " + iso8601(std::chrono::system_clock::now()));
    manifest->save(dir);

    std::optional<std::filesystem::path> made;
    if (mixedOnly) {
        made = assembleMixed(dir, "mix.mp4", FastStart::undecided, manifest->micDelaySeconds.value_or(0), {}, nullptr,
                             failure);
    } else if (exportTracks(dir, dir / "final.mp4", MovieContainer::mp4, failure)) {
        made = dir / "final.mp4";
        if (auto reloaded = Manifest::load(dir)) {
            reloaded->finalFile = "final.mp4";
            reloaded->save(dir);
        }
    }
    if (!made) {
        setState(dir, Manifest::kRecording);
    } else if (markRecovered) {
        setState(dir, Manifest::kRecovered);
    }
    return made;
}

}  // namespace korvanto::Assembler
