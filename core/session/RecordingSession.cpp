#include "core/session/RecordingSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "core/assembly/Assembler.h"
#include "core/session/JsonText.h"
#include "platform/media/AudioMix.h"

namespace korvanto {
namespace {

constexpr double kDefaultSampleRate = 48000.0;

// Frames [offset, offset + count) of a PCM run, as a new payload (count > 0, inside the run).
std::shared_ptr<const AudioData> sliceAudio(const AudioData& data, std::int64_t offset, std::int64_t count) {
    auto piece = std::make_shared<AudioData>();
    piece->format = data.format;
    piece->frameCount = count;
    const auto frameBytes = static_cast<std::size_t>(data.format.bytesPerFrame());
    const std::size_t from = static_cast<std::size_t>(offset) * frameBytes;
    const std::size_t length = static_cast<std::size_t>(count) * frameBytes;
    for (const auto& buffer : data.buffers) {
        if (from + length > buffer.size()) return nullptr;  // a payload shorter than its frame count
        piece->buffers.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                                    buffer.begin() + static_cast<std::ptrdiff_t>(from + length));
    }
    return piece;
}

// Interleaved float samples of `data` with its own channel count: its own bytes when it holds them so,
// else converted into `converted`. nullptr when it cannot be read.
const float* floatSamples(const std::shared_ptr<const AudioData>& data, std::vector<float>& converted) {
    const AudioFormat& f = data->format;
    const auto count = static_cast<std::size_t>(data->frameCount) * static_cast<std::size_t>(std::max(1, f.channels));
    if (f.isFloat && f.bitsPerChannel == 32 && (f.interleaved || f.channels == 1) && !data->buffers.empty() &&
        data->buffers[0].size() >= count * sizeof(float))
        return reinterpret_cast<const float*>(data->buffers[0].data());
    auto normalized = AudioTools::normalized(SampleBuffer::audio(data, MediaTime::zero()), std::max(1, f.channels));
    if (!normalized || !normalized->first.audioData() || normalized->first.audioData()->buffers.empty()) return nullptr;
    const auto& bytes = normalized->first.audioData()->buffers[0];
    if (bytes.size() < count * sizeof(float)) return nullptr;
    converted.resize(count);
    std::memcpy(converted.data(), bytes.data(), count * sizeof(float));
    return converted.data();
}

std::int64_t roundedSamples(double seconds, double rate) {
    double samples = std::round(seconds * rate);  // half away from zero
    if (!std::isfinite(samples)) return 0;
    return static_cast<std::int64_t>(std::clamp(samples, -9.0e18, 9.0e18));
}

}  // namespace

std::string_view RecordingSession::text(Mode mode) {
    return mode == Mode::safe ? "safe" : "naive1001";
}

std::optional<RecordingSession::Mode> RecordingSession::modeFromText(std::string_view text) {
    if (text == "safe") return Mode::safe;
    if (text == "naive1001") return Mode::naive1001;
    return std::nullopt;
}

std::unique_ptr<RecordingSession> RecordingSession::create(const std::filesystem::path& dir,
                                                           const WriterConfig& config, Mode mode,
                                                           FragmentedWriter::CreateError* error) {
    // The live mix follows the safe mode's time line only.
    WriterConfig used = config;
    if (mode != Mode::safe) used.liveMixMicDelay.reset();
    auto writer = FragmentedWriter::create(dir, used, mode == Mode::safe, error);
    if (!writer) return nullptr;
    return std::unique_ptr<RecordingSession>(new RecordingSession(dir, mode, std::move(writer)));
}

RecordingSession::RecordingSession(std::filesystem::path dir, Mode mode, std::unique_ptr<FragmentedWriter> writer)
    : dir_(std::move(dir)), mode_(mode), writer_(std::move(writer)) {
    guards_.emplace_back(false, 48000);
    for (std::size_t i = 0; i < writer_->config().audioChannels.size(); ++i) guards_.emplace_back(true, 48000);
    writer_->manifest.notes.push_back("mode " + std::string(text(mode_)));
    if (const auto& delay = writer_->config().liveMixMicDelay) {
        std::vector<int> channels;
        for (std::int64_t c : writer_->config().audioChannels) channels.push_back(static_cast<int>(c));
        liveMix_.emplace(std::move(channels), *delay);
    }
}

RecordingSession::~RecordingSession() = default;

void RecordingSession::note(const std::string& text) {
    queue_.sync([&] {
        writer_->manifest.notes.push_back(text);
        saveManifest();
    });
}

void RecordingSession::setRecordingID(const std::optional<std::string>& recordingID) {
    queue_.sync([&] {
        writer_->manifest.recordingID = recordingID;
        saveManifest();
    });
}

void RecordingSession::setMicDelay(double seconds) {
    queue_.sync([&] {
        // A delay that is not a number is no delay (and would not survive JSON).
        bool usable = std::isfinite(seconds) && seconds > 0;
        writer_->manifest.micDelaySeconds = usable ? std::optional<double>(seconds) : std::nullopt;
        writer_->manifest.notes.push_back(
            formatC("mic delay %.3f s (camera latency): applied when the mixed file is made", seconds));
        saveManifest();
    });
}

void RecordingSession::prepare(std::function<void(double)> done) {
    queue_.async([this, done = std::move(done)] {
        auto began = std::chrono::steady_clock::now();
        if (mode_ == Mode::safe) writer_->openFirstPart();
        if (writer_->diskFull()) diskFull_.store(true);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        writer_->manifest.notes.push_back(formatC("writer opened in %.2f s", seconds));
        if (done) done(seconds);
    });
}

void RecordingSession::start(const MediaTime& origin) {
    queue_.sync([&] {
        if (finished_) return;
        if (!ledger_.start(origin)) {
            writer_->manifest.notes.push_back("start at host " + origin.describe() +
                                              " ignored: the recording had already started");
            saveManifest();
            return;
        }
        saveTimeline();
    });
}

void RecordingSession::pause(const MediaTime& at) {
    queue_.sync([&] {
        if (finished_) return;
        ledger_.pause(at);
        naivePaused_ = true;
        saveTimeline();
    });
}

void RecordingSession::resume(const MediaTime& at) {
    queue_.sync([&] {
        if (finished_) return;
        ledger_.resume(at);
        naivePaused_ = false;
        saveTimeline();
    });
}

double RecordingSession::recordedSeconds(const MediaTime& until) {
    return queue_.sync([&] { return ledger_.recordedSeconds(until); });
}

void RecordingSession::setGuardsEnabled(bool enabled) {
    queue_.sync([&] { guardsEnabled_ = enabled; });
}

Manifest RecordingSession::manifest() {
    return queue_.sync([&] {
        Manifest copy = writer_->manifest;
        copy.stats = mergedStats();
        return copy;
    });
}

std::vector<TrackStats> RecordingSession::trackStats() {
    return queue_.sync([&] { return mergedStats(); });
}

void RecordingSession::deliver(int track, const SampleBuffer& sample, bool force) {
    queue_.sync([&] {
        if (finished_) return;
        if (track < 0 || static_cast<std::size_t>(track) >= guards_.size() || !sample.isValid()) return;
        if (sample.isVideo() != (track == 0)) return;  // a sample on a track of the other kind
        if (mode_ == Mode::naive1001) {
            deliverNaive(track, sample);
        } else if (track == 0) {
            deliverSafeVideo(sample, force);
        } else {
            deliverSafeAudio(track, sample);
        }
        if (writer_->diskFull()) diskFull_.store(true);
    });
}

void RecordingSession::deliverSafeVideo(const SampleBuffer& sample, bool force) {
    assert(queue_.isCurrent());
    TrackGuard& guard = guards_[0];
    std::optional<MediaTime> time = ledger_.recordingTime(sample.presentationTime());
    if (!time) {
        guard.stats.droppedPaused += 1;
        return;
    }
    std::optional<std::int64_t> tick;
    if (guardsEnabled_) {
        tick = guard.admitVideo(*time);
    } else {
        tick = time->valueAt(videoTimescale);
    }
    if (!tick) return;
    lastVideoTick_ = std::max(lastVideoTick_.value_or(*tick), *tick);
    writer_->enqueue(0, sample.withTiming(MediaTime(*tick, videoTimescale)), force);
}

void RecordingSession::deliverSafeAudio(int track, const SampleBuffer& sample) {
    assert(queue_.isCurrent());
    TrackGuard& guard = guards_[static_cast<std::size_t>(track)];
    const AudioData& data = *sample.audioData();
    const std::int64_t n = data.frameCount;
    const double rate = data.format.sampleRate > 0 && std::isfinite(data.format.sampleRate)
                            ? data.format.sampleRate
                            : kDefaultSampleRate;
    const double roundedRate = std::round(rate);
    if (n <= 0 || roundedRate < 1 || roundedRate > 2147483647.0) return;
    const auto timescale = static_cast<std::int32_t>(roundedRate);

    const MediaTime p = sample.presentationTime();
    std::vector<PauseLedger::Range> ranges = ledger_.includedRanges(p, p + MediaTime(n, timescale));
    if (ranges.empty()) {
        guard.stats.droppedPaused += 1;
        return;
    }

    // Samples placed in the file, plus those the guard already counted when it dropped them.
    std::int64_t accounted = 0;
    for (const PauseLedger::Range& range : ranges) {
        std::int64_t first = std::max<std::int64_t>(0, roundedSamples((range.start - p).seconds(), rate));
        std::int64_t length = roundedSamples((range.end - range.start).seconds(), rate);
        std::int64_t count = std::min(n - first, length);
        if (count < 1) continue;

        std::optional<MediaTime> recordingStart = ledger_.recordingTime(range.start);
        if (!recordingStart) continue;
        std::optional<std::int64_t> start = recordingStart->valueAt(timescale);
        if (!start) continue;

        std::int64_t skip = 0;
        if (guardsEnabled_) {
            std::optional<TrackGuard::AudioAdmission> admission = guard.admitAudio(*start, count);
            if (!admission) {
                accounted += count;  // counted by the guard as trimmed
                continue;
            }
            skip = admission->skip;
            *start = admission->start;
            writeSilence(track, data.format, timescale, *start, admission->fill);
            *start += admission->fill;
        }

        std::shared_ptr<const AudioData> piece = sample.sharedAudio();
        if (first + skip != 0 || count - skip != n) {
            piece = sliceAudio(data, first + skip, count - skip);
            if (!piece) continue;
        }
        writer_->enqueue(track, SampleBuffer::audio(piece, MediaTime(*start, timescale)));
        mixSource(track, piece, *start, count - skip, timescale);
        // The skipped samples were counted by the guard as trimmed.
        accounted += count;
    }
    if (accounted < n) guard.stats.trimmedSamples += n - accounted;
}

void RecordingSession::writeSilence(int track, const AudioFormat& format, std::int32_t rate, std::int64_t start,
                                    std::int64_t fill) {
    // Chunks of at most one second. Every full chunk shares one payload, so a long gap costs queue
    // entries, not memory.
    while (fill > 0) {
        std::int64_t chunk = std::min<std::int64_t>(fill, rate);
        std::shared_ptr<const AudioData> payload;
        if (chunk == rate) {
            if (!silenceSecond_ || !(silenceSecond_->format == format) || silenceSecond_->frameCount != rate)
                silenceSecond_ = std::make_shared<const AudioData>(AudioData::silence(format, rate));
            payload = silenceSecond_;
        } else {
            payload = std::make_shared<const AudioData>(AudioData::silence(format, chunk));
        }
        writer_->enqueue(track, SampleBuffer::audio(payload, MediaTime(start, rate)));
        mixSource(track, nullptr, start, chunk, rate);
        start += chunk;
        fill -= chunk;
    }
}

void RecordingSession::mixSource(int track, const std::shared_ptr<const AudioData>& data, std::int64_t start, std::int64_t frames,
                                 std::int32_t rate) {
    assert(queue_.isCurrent());
    if (!liveMix_) return;
    // Sources come at the mix's rate; another rate would need resampling and counts as silence here.
    if (rate == AudioMix::kSampleRate) {
        const float* samples = data ? floatSamples(data, mixScratch_) : nullptr;
        liveMix_->add(static_cast<std::size_t>(track - 1), start, samples, frames);
    }
    writeLiveMix(liveMix_->take());
}

void RecordingSession::writeLiveMix(std::optional<SampleBuffer> block) {
    const std::optional<int> track = writer_->liveMixTrack();
    if (block && track) writer_->enqueue(*track, *block);
}

void RecordingSession::deliverNaive(int track, const SampleBuffer& sample) {
    assert(queue_.isCurrent());
    if (!ledger_.origin()) return;
    const MediaTime pts = sample.presentationTime();
    if (naivePaused_) {
        if (!naivePauseStart_.isValid()) naivePauseStart_ = pts;
        guards_[static_cast<std::size_t>(track)].stats.droppedPaused += 1;
        return;
    }
    if (naivePauseStart_.isValid()) {
        naiveOffset_ = naiveOffset_ + (pts - naivePauseStart_);
        naivePauseStart_ = MediaTime::invalid();
    }
    if (!naiveStart_.isValid()) naiveStart_ = pts;
    MediaTime rel = (pts - naiveStart_) - naiveOffset_;
    if (!rel.isNumeric()) return;
    if (track == 0) {
        std::optional<std::int64_t> tick = rel.valueAt(videoTimescale);
        if (!tick) return;
        writer_->enqueue(0, sample.withTiming(MediaTime(*tick, videoTimescale)));
    } else {
        writer_->enqueue(track, sample.withTiming(rel));
    }
}

std::vector<TrackStats> RecordingSession::mergedStats() const {
    std::vector<TrackStats> merged;
    for (std::size_t i = 0; i < guards_.size(); ++i) {
        TrackStats stats = i < writer_->stats.size() ? writer_->stats[i] : TrackStats{};
        const TrackStats& counted = guards_[i].stats;
        stats.droppedPaused = counted.droppedPaused;
        stats.droppedLate = counted.droppedLate;
        stats.trimmedSamples = counted.trimmedSamples;
        stats.bumped = counted.bumped;
        stats.gapFilledSamples = counted.gapFilledSamples;
        merged.push_back(stats);
    }
    return merged;
}

void RecordingSession::saveManifest() {
    assert(queue_.isCurrent());
    writer_->manifest.stats = mergedStats();
    writer_->saveManifest();  // a failed save is retried by the next one
}

void RecordingSession::saveTimeline() {
    assert(queue_.isCurrent());
    std::optional<Manifest::HostTime> origin;
    if (ledger_.origin()) origin = Manifest::HostTime(*ledger_.origin());
    std::vector<Manifest::PauseRecord> pauses;
    for (const PauseLedger::Interval& interval : ledger_.intervals()) {
        Manifest::PauseRecord record;
        record.start = Manifest::HostTime(interval.start);
        if (interval.end) record.end = Manifest::HostTime(*interval.end);
        pauses.push_back(record);
    }
    Manifest& manifest = writer_->manifest;
    if (manifest.hostOrigin == origin && manifest.pauses.value_or(std::vector<Manifest::PauseRecord>{}) == pauses)
        return;
    manifest.hostOrigin = origin;
    manifest.pauses = pauses.empty() ? std::nullopt : std::optional(pauses);
    saveManifest();
}

void RecordingSession::finishWriting(bool keepUnfinished) {
    queue_.sync([&] {
        if (finished_) return;
        finished_ = true;
        writer_->stats = mergedStats();
        std::optional<MediaTime> endAt;
        if (mode_ == Mode::safe && ledger_.isPaused()) {
            const MediaTime& pauseStart = ledger_.intervals().back().start;
            endAt = MediaTime::fromSeconds(ledger_.recordedSeconds(pauseStart), videoTimescale);
            writer_->manifest.hostEnd = Manifest::HostTime(pauseStart);
        }
        if (liveMix_) {
            // A delayed microphone is cut where the video ends, as the mixed file cuts it.
            std::optional<std::int64_t> videoEnd;
            if (lastVideoTick_) {
                const std::int64_t fps = std::max<std::int64_t>(1, writer_->config().fps);
                videoEnd = (*lastVideoTick_ + videoTimescale / fps) * AudioMix::kSampleRate / videoTimescale;
            }
            if (endAt) videoEnd = std::max(videoEnd.value_or(0), endAt->valueAt(AudioMix::kSampleRate).value_or(0));
            writeLiveMix(liveMix_->finish(videoEnd));
            if (liveMix_->limitedFrames() >= 1)
                writer_->manifest.notes.push_back(
                    "live " + Assembler::limiterNote(liveMix_->inputPeak(), liveMix_->limitedFrames()));
        }
        writer_->finish(kFinishTimeoutSeconds, endAt,
                        std::string(keepUnfinished ? Manifest::kRecording : Manifest::kFinished));
    });
}

std::optional<RecordingSession::DiskWrite> RecordingSession::lastDiskWrite(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    if (DIR* folder = opendir(dir.c_str())) {
        while (dirent* entry = readdir(folder)) {
            std::string_view name = entry->d_name;
            if (name.size() >= 9 && name.starts_with("part-") && name.ends_with(".mov")) names.emplace_back(name);
        }
        closedir(folder);
    }
    // The listing order is not defined; sorting makes "the first listed wins" repeatable.
    std::sort(names.begin(), names.end());
    std::optional<DiskWrite> newest;
    for (const std::string& name : names) {
        struct stat info{};
        if (::stat((dir / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) continue;
        auto date = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (!newest || date > newest->date) newest = DiskWrite{date, static_cast<std::int64_t>(info.st_size), name};
    }
    return newest;
}

}  // namespace korvanto
