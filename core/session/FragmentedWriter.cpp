#include "core/session/FragmentedWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/assembly/PartRepair.h"
#include "core/session/LiveMix.h"
#include "platform/media/AudioMix.h"
#include "platform/media/MovieReader.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

bool isPartFileName(const std::string& name) {
    return name.size() > 9 && name.rfind("part-", 0) == 0 && name.ends_with(".mov");
}

// True when the folder already holds a manifest (or one being saved) or part files.
bool holdsRecording(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return false;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(Manifest::kFileName, 0) == 0 || isPartFileName(name)) return true;
    }
    return false;
}

double uptimeSeconds() { return hostNowSeconds(); }

// What the platform writer's completion callback and the waiting finish share; the callback may come
// after the wait gave up, so it lives as long as either side.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
};

}  // namespace

const char* FragmentedWriter::text(CreateError error) {
    switch (error) {
        case CreateError::folderInUse: return "the folder already holds a recording";
    }
    return "";
}

FragmentedWriter::FragmentedWriter(std::filesystem::path dir, WriterConfig config, bool rollOnFailure)
    : rollOnFailure(rollOnFailure), dir_(std::move(dir)), config_(std::move(config)) {
    std::size_t tracks = config_.audioChannels.size() + 1;
    queues_.resize(config_.liveMixMicDelay ? tracks + 1 : tracks);
    stats.resize(tracks);
}

std::optional<int> FragmentedWriter::liveMixTrack() const {
    if (!config_.liveMixMicDelay) return std::nullopt;
    return static_cast<int>(config_.audioChannels.size()) + 1;
}

FragmentedWriter::~FragmentedWriter() = default;

std::unique_ptr<FragmentedWriter> FragmentedWriter::create(const std::filesystem::path& dir,
                                                           const WriterConfig& config, bool rollOnFailure,
                                                           CreateError* error) {
    // A folder that already holds a session keeps it: a new manifest and part 1 would replace the old.
    if (holdsRecording(dir)) {
        if (error) *error = CreateError::folderInUse;
        return nullptr;
    }
    std::unique_ptr<FragmentedWriter> writer(new FragmentedWriter(dir, config, rollOnFailure));
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    writer->saveManifest();
    return writer;
}

bool FragmentedWriter::saveManifest() { return manifest.save(dir_); }

VideoSettings FragmentedWriter::videoSettings(const WriterConfig& config) {
    VideoSettings settings;
    settings.codec = config.hevc ? VideoCodec::hevc : VideoCodec::h264;
    settings.width = config.width;
    settings.height = config.height;
    settings.averageBitRate = config.videoBitrate;
    settings.expectedFrameRate = config.fps;
    settings.maxKeyFrameIntervalSeconds = config.keyframeSeconds;
    settings.allowFrameReordering = false;
    if (config.strictRateControl && config.rateLimitWindowSeconds > 0) {
        settings.dataRateLimitBytes =
            static_cast<double>(config.videoBitrate) * 0.125 * config.rateLimitWindowSeconds;
        settings.dataRateLimitSeconds = config.rateLimitWindowSeconds;
    }
    settings.lowLatencyRateControl = config.strictRateControl && !config.hevc;
    if ((config.realtime || config.threadsFromPicture) && !config.hevc) {
        settings.threads = config.threadsFromPicture
                               ? pictureEncoderThreads(config.width, config.height, config.fps)
                               : liveEncoderThreads(config.width, config.height, config.fps, usableCores());
        // Each thread codes a slice of every picture: x264's frame threads would each hold pictures of
        // their own (some 20 MB per thread at 1080p, most of the recorder's memory at eight threads) and
        // a picture of delay, which a finish has to code out.
        settings.frameThreads = false;
    }
    return settings;
}

std::optional<std::int64_t> FragmentedWriter::videoSampleCount(const std::filesystem::path& file) {
    return MovieReader::videoSampleCount(file);
}

std::uint64_t FragmentedWriter::partBytesOnDisk() const {
    std::uint64_t total = 0;
    for (const auto& part : manifest.parts) {
        if (!Manifest::isPlainFileName(part.file)) continue;
        total += fileSize(dir_ / part.file).value_or(0);
    }
    return total;
}

bool FragmentedWriter::ceilingAdmits(MediaTime pts, bool force, double now) {
    if (!config_.byteCeiling) return true;
    if (now - ceilingDiskAt_ >= 0.1) {
        auto disk = static_cast<std::int64_t>(partBytesOnDisk());
        if (disk > ceilingDisk_) {
            std::int64_t k = ceilingAdmitted_ - ceilingAdmittedAtDisk_;
            if (k > 0) {
                double sample = static_cast<double>(disk - ceilingDisk_) / static_cast<double>(k);
                ceilingFrameBytes_ = ceilingFrameBytes_ == 0 ? sample : 0.3 * sample + 0.7 * ceilingFrameBytes_;
            }
            ceilingAdmittedAtDisk_ = ceilingAdmitted_;
            ceilingDisk_ = disk;
        }
        ceilingDiskAt_ = now;
    }
    while (!ceilingRecent_.empty() && now - ceilingRecent_.front() > 0.5) ceilingRecent_.pop_front();
    double perFrame = ceilingFrameBytes_ > 0 ? ceilingFrameBytes_
                      : ceilingAdmitted_ >= 1
                          ? static_cast<double>(ceilingDisk_) / static_cast<double>(ceilingAdmitted_)
                          : 0;
    bool admit = force || ceilingAdmitted_ == 0;
    if (!admit) {
        double projected =
            perFrame * static_cast<double>(ceilingRecent_.size() + 1) + static_cast<double>(ceilingDisk_);
        double seconds = pts.seconds();
        if (!(seconds > 0)) seconds = 0;  // negative or not a number
        double allowed = *config_.byteCeiling * (seconds + config_.ceilingHeadroomSeconds);
        admit = allowed >= projected;
    }
    if (admit) {
        ++ceilingAdmitted_;
        ceilingRecent_.push_back(now);
    }
    return admit;
}

bool FragmentedWriter::openPart(MediaTime start) {
    std::string name = manifest.nextPartFileName();
    std::error_code ignored;
    std::filesystem::remove(dir_ / name, ignored);

    MovieWriterConfig movie;
    movie.file = dir_ / name;
    movie.video = videoSettings(config_);
    // A part after a roll-over starts with the threads (and preset) the encoder had come to.
    if (movie.video.threads > 0) movie.video.threads = std::max(movie.video.threads, grownThreads_);
    if (movie.video.threads > 0 && !fasterPreset_.empty()) movie.video.preset = fasterPreset_;
    for (std::int64_t channels : config_.audioChannels)
        movie.audio.push_back(AudioSettings{static_cast<int>(channels), 48000, channels == 1 ? 96000 : 160000, {}});
    if (config_.liveMixMicDelay)
        movie.audio.push_back(AudioSettings{AudioMix::kChannels, AudioMix::kSampleRate, AudioMix::kBitRate,
                                            liveMixHandlerName(*config_.liveMixMicDelay)});
    movie.fragmentSeconds = config_.fragmentInterval;
    movie.startTime = start;
    movie.comment = Manifest::partStartComment(start.seconds());
    movie.realtime = config_.realtime;
    if (manifest.parts.empty()) movie.failAppendNumber = config_.failAppendNumber;
    MediaError error;
    auto writer = MovieWriter::create(movie, &error);
    if (!writer && error.isDiskFull()) {
        // Nothing more can be written; an empty file would only stand for seconds that are not there.
        std::filesystem::remove(dir_ / name, ignored);
        stopOnFullDisk(error.text);
        return false;
    }
    if (!writer) {
        // Saved with the next save. A start that keeps failing (each sample retries) notes its reason once.
        std::string note = "startWriting failed: " + error.text;
        if (manifest.notes.empty() || manifest.notes.back() != note) manifest.notes.push_back(std::move(note));
        return false;
    }
    writer_ = std::move(writer);
    partStart_ = start;
    manifest.parts.push_back(
        Manifest::Part{name, start.seconds(), std::string(Manifest::Part::kWriting), std::nullopt});
    saveManifest();
    return true;
}

void FragmentedWriter::openFirstPart() {
    if (!writer_ && !diskFull_ && (rollOnFailure || failures < 1) && manifest.parts.empty())
        openPart(MediaTime::zero());
}

void FragmentedWriter::stopOnFullDisk(const std::string& why) {
    if (diskFull_) return;
    diskFull_ = true;
    manifest.notes.push_back("disk full (" + why + "): writing stopped, the parts written so far are kept");
    for (std::size_t t = 0; t < queues_.size(); ++t) {
        if (t < stats.size()) stats[t].queueDropped += static_cast<std::int64_t>(queues_[t].size());
        queues_[t].clear();
    }
}

void FragmentedWriter::enqueue(int track, const SampleBuffer& sample, bool force) {
    if (track < 0 || static_cast<std::size_t>(track) >= queues_.size() || !sample.isValid()) return;
    if (track == 0 && !ceilingAdmits(sample.presentationTime(), force, uptimeSeconds())) {
        ++stats[0].droppedOverCeiling;
        return;
    }
    if (!writer_) {
        if (diskFull_ || (!rollOnFailure && failures > 0)) return;  // writing has stopped for good
        if (!openPart(sample.presentationTime())) return;
    }
    auto& queue = queues_[static_cast<std::size_t>(track)];
    queue.push_back(sample);
    if (track == 0) growOnBacklog();
    const std::int64_t droppedBefore = stats[0].queueDropped;
    if (track == 0 && config_.realtime && static_cast<std::int64_t>(queue.size()) > config_.maxQueuedVideo) {
        queue.pop_front();
        ++stats[0].queueDropped;
    }
    if (track == 0 && config_.realtime && config_.maxQueuedVideoSeconds) {
        while (queue.size() > 1 &&
               (queue.back().presentationTime() - queue.front().presentationTime()).seconds() >
                   *config_.maxQueuedVideoSeconds) {
            queue.pop_front();
            ++stats[0].queueDropped;
        }
    }
    if (droppedBefore == 0 && stats[0].queueDropped > 0 && writer_)
        manifest.notes.push_back(formatC("video queue full: first picture dropped at %.2f s, the encoder at %d threads",
                                         sample.presentationTime().seconds(), writer_->videoThreads()));
    drain();
}

std::size_t FragmentedWriter::backlogToGrow() const {
    auto bound = static_cast<double>(config_.maxQueuedVideo);
    if (config_.maxQueuedVideoSeconds)
        bound = std::min(bound, *config_.maxQueuedVideoSeconds * static_cast<double>(std::max<std::int64_t>(1, config_.fps)));
    return static_cast<std::size_t>(std::max(2.0, std::floor(bound / 3)));
}

int FragmentedWriter::mostVideoThreads() const {
    // Past twice the threads the picture's size and rate start with (at least eight), more threads only
    // cut each picture into more slices: a backlog there comes from cores busy with other work, which
    // more threads cannot win, so a faster preset is the next step.
    return std::min(liveEncoderMostThreads(usableCores()),
                    std::max(8, 2 * liveEncoderThreads(config_.width, config_.height, config_.fps, usableCores())));
}

bool FragmentedWriter::growForFinish() {
    if (!writer_ || !config_.realtime || queues_.empty()) return true;
    if (writer_->videoEncoderPending()) return false;  // a change asked for while recording comes first
    const std::size_t backlog = queues_[0].size();
    const int threads = writer_->videoThreads(), most = mostVideoThreads();
    // Worth a new encoder (and its key frame) once eight pictures or more wait: it takes the most threads
    // and the next faster preset (these last pictures a little larger or softer, and written sooner).
    if (threads <= 0 || backlog < 8) return true;
    const std::string before = writer_->videoPreset();
    if (const auto faster = writer_->speedUpVideo(most)) {
        grownThreads_ = std::max(grownThreads_, most);
        fasterPreset_ = *faster;
        manifest.notes.push_back(formatC("video encoder %s for the finish, at %s (was %s): %zu pictures were waiting",
                                         threads < most ? formatC("grown from %d to %d threads", threads, most).c_str()
                                                        : formatC("kept at %d threads", threads).c_str(),
                                         faster->c_str(), before.c_str(), backlog));
        return true;
    }
    // Without a faster preset, more threads only once more pictures wait than the threads it adds.
    if (threads >= most || backlog < std::size_t(std::max(8, most - threads))) return true;
    writer_->growVideoThreads(most);
    if (!writer_->videoEncoderPending()) return true;  // this encoder cannot grow
    grownThreads_ = std::max(grownThreads_, most);
    manifest.notes.push_back(formatC("video encoder grown from %d to %d threads for the finish: %zu pictures were waiting",
                                     threads, most, backlog));
    return true;
}

void FragmentedWriter::growOnBacklog() {
    if (!writer_ || !config_.realtime) return;
    ++videoQueued_;
    const std::size_t backlog = queues_[0].size();
    if (backlog < backlogToGrow() || videoQueued_ < growQuietUntil_ || writer_->videoEncoderPending()) return;
    const int threads = writer_->videoThreads();
    const int most = mostVideoThreads();
    if (threads <= 0) return;
    const double at = queues_[0].back().presentationTime().seconds();
    if (threads < most) {
        // Each step costs a key frame, so the first goes to eight threads at once (x264's sliced threads
        // cost about the same per picture however many there are, and little memory each), later ones
        // double, up to one and a half per core (and the bound above). A backlog that stays once the new encoder had a
        // third of the bound to catch up takes the next step.
        const int next = std::min(most, std::max(threads * 2, 8));
        writer_->growVideoThreads(next);
        grownThreads_ = std::max(grownThreads_, next);
        manifest.notes.push_back(formatC("video encoder grown from %d to %d threads at %.2f s: %zu pictures were waiting",
                                         threads, next, at, backlog));
    } else {
        // With every thread the cores can run, the pictures still come faster than they are coded: a
        // faster preset costs a little size or sharpness at the same bit rate, a dropped picture costs
        // the picture.
        const std::string before = writer_->videoPreset();
        const auto faster = writer_->speedUpVideo();
        if (!faster) return;
        fasterPreset_ = *faster;
        manifest.notes.push_back(formatC("video encoder sped up from %s to %s at %d threads at %.2f s: %zu pictures were waiting",
                                         before.c_str(), faster->c_str(), threads, at, backlog));
    }
    growQuietUntil_ = videoQueued_ + static_cast<std::int64_t>(backlogToGrow());
}

void FragmentedWriter::drain() {
    while (writer_) {
        std::vector<std::optional<MediaTime>> heads(queues_.size());
        for (std::size_t t = 0; t < queues_.size(); ++t)
            if (!queues_[t].empty() && writer_->isReadyForMoreMediaData(static_cast<int>(t)))
                heads[t] = queues_[t].front().presentationTime();
        auto next = nextTrack(heads);
        if (!next) return;
        int best = static_cast<int>(*next);
        auto& queue = queues_[static_cast<std::size_t>(best)];
        SampleBuffer sample = std::move(queue.front());
        queue.pop_front();
        if (!writer_->append(best, sample)) {
            handleFailure(best, sample);
            return;
        }
        if (static_cast<std::size_t>(best) < stats.size()) ++stats[static_cast<std::size_t>(best)].written;
        if (sample.presentationTime() > lastAppendedPTS_) lastAppendedPTS_ = sample.presentationTime();
    }
}

std::optional<std::size_t> FragmentedWriter::nextTrack(const std::vector<std::optional<MediaTime>>& heads) {
    std::optional<std::size_t> best;
    for (std::size_t t = 0; t < heads.size(); ++t)
        if (heads[t] && (!best || *heads[t] < *heads[*best])) best = t;
    return best;
}

void FragmentedWriter::handleFailure(int track, const SampleBuffer& sample) {
    ++failures;
    auto error = writer_->error();
    std::string description = error ? error->text : "unknown error 0";
    if (!manifest.parts.empty()) {
        auto& part = manifest.parts.back();
        part.status = std::string(Manifest::Part::kFailed);
        part.error = formatC("track %d pts %.6f: ", track, sample.presentationTime().seconds()) + description;
    }
    writer_.reset();
    if (error && error->isDiskFull()) stopOnFullDisk(description);
    manifest.stats = stats;
    saveManifest();
    if (diskFull_) return;
    if (rollOnFailure) {
        const SampleBuffer* earliest = nullptr;
        for (const auto& queue : queues_)
            if (!queue.empty() && (!earliest || queue.front().presentationTime() < earliest->presentationTime()))
                earliest = &queue.front();
        if (earliest && openPart(earliest->presentationTime())) drain();
    } else {
        for (auto& queue : queues_) queue.clear();
    }
}

void FragmentedWriter::finish(double timeoutSeconds, std::optional<MediaTime> endAt, const std::string& state) {
    using Clock = std::chrono::steady_clock;
    auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    auto deadline = Clock::now() + timeout;
    std::vector<bool> finished(queues_.size(), false);
    const MovieWriter* remembered = writer_.get();
    auto totalWritten = [&] {
        std::int64_t total = 0;
        for (const auto& s : stats) total += s.written;
        return total;
    };
    auto anyQueued = [&] {
        for (const auto& queue : queues_)
            if (!queue.empty()) return true;
        return false;
    };
    std::int64_t rememberedTotal = totalWritten();
    const auto began = Clock::now();
    const std::size_t videoBacklog = queues_.empty() ? 0 : queues_[0].size();
    auto msSince = [](Clock::time_point from) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
    };
    // A backlog left at the finish (the encoder had not caught up since the start, or the machine is
    // busy) is coded with every thread the live encoder may have, at once: nothing of the recording
    // needs the cores any more, and the recording is over only once its pictures are written.
    // An encoder change still under way from the recording is taken first; the finish's own follows it.
    bool finishChangeDecided = growForFinish();

    while (anyQueued() && writer_ && Clock::now() < deadline) {
        if (!finishChangeDecided) finishChangeDecided = growForFinish();
        drain();
        if (std::int64_t total = totalWritten(); total != rememberedTotal) {
            deadline = Clock::now() + timeout;  // progress extends the wait
            rememberedTotal = total;
        }
        if (writer_.get() != remembered) {
            std::fill(finished.begin(), finished.end(), false);
            remembered = writer_.get();
        }
        if (writer_) {
            for (std::size_t t = 0; t < queues_.size(); ++t) {
                if (queues_[t].empty() && !finished[t]) {
                    writer_->markAsFinished(static_cast<int>(t));
                    finished[t] = true;
                }
            }
        }
        if (anyQueued()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const long long queuedMs = msSince(began);
    if (anyQueued()) {
        std::int64_t queued = 0;
        for (std::size_t t = 0; t < queues_.size(); ++t) {
            queued += static_cast<std::int64_t>(queues_[t].size());
            if (t < stats.size()) stats[t].queueDropped += static_cast<std::int64_t>(queues_[t].size());
            queues_[t].clear();
        }
        manifest.notes.push_back(formatC("finish stalled for %lld s: %lld queued samples were NOT written",
                                         static_cast<long long>(timeoutSeconds), static_cast<long long>(queued)));
    }

    if (writer_) {
        for (std::size_t t = 0; t < queues_.size(); ++t)
            if (!finished[t]) writer_->markAsFinished(static_cast<int>(t));
        if (endAt && endAt->isNumeric() && *endAt > partStart_ && !(*endAt < lastAppendedPTS_))
            writer_->endSession(*endAt);
        auto completion = std::make_shared<Completion>();
        writer_->finishWriting([completion] {
            std::lock_guard lock(completion->mutex);
            completion->completed = true;
            completion->done.notify_all();
        });
        bool completed;
        {
            std::unique_lock lock(completion->mutex);
            completed = completion->done.wait_for(lock, timeout, [&] { return completion->completed; });
        }
        if (!completed) manifest.notes.push_back("finishWriting timed out");
        if (!manifest.parts.empty() && manifest.parts.back().status == Manifest::Part::kWriting) {
            auto& part = manifest.parts.back();
            if (completed && writer_->status() == MovieWriter::Status::completed) {
                part.status = std::string(Manifest::Part::kOk);
            } else {
                part.status = std::string(Manifest::Part::kFailed);
                auto error = writer_->error();
                part.error = error ? error->text : completed ? std::string("nil") : "finishWriting timed out";
            }
            if (!completed) {
                // The muxer may still be writing this file: it is neither repaired nor counted, and the
                // writer's thread keeps the muxer alive until it ends.
                unfinishedParts_.push_back(part.file);
                manifest.notes.push_back(part.file + ": still being written when finishing timed out; "
                                                     "not repaired or counted");
            }
        }
        writer_.reset();
    }
    const long long closedMs = msSince(began);

    for (const auto& part : manifest.parts) {
        if (!Manifest::isPlainFileName(part.file)) continue;
        if (std::find(unfinishedParts_.begin(), unfinishedParts_.end(), part.file) != unfinishedParts_.end())
            continue;
        auto count = PartRepair::neutralizeOrphanFragments(dir_ / part.file);
        if (count && *count >= 1) manifest.notes.push_back(PartRepair::repairNote(part.file, *count));
    }
    videoCheck();
    // A live recording's finish is on the way out of the recorder: where its time went.
    if (config_.realtime)
        manifest.notes.push_back(formatC("finish timing (ms): %zu pictures waiting, handed to the encoder %lld, part closed "
                                         "%lld, parts checked %lld",
                                         videoBacklog, queuedMs, closedMs - queuedMs, msSince(began) - closedMs));
    manifest.stats = stats;
    manifest.state = state;
    saveManifest();
}

void FragmentedWriter::videoCheck() {
    if (stats.empty() || stats[0].written == 0) return;
    // A part still being written cannot be counted, so the comparison would be wrong: leave it.
    if (!unfinishedParts_.empty()) return;
    std::int64_t total = 0;
    for (const auto& part : manifest.parts) {
        if (!Manifest::isPlainFileName(part.file)) return;
        auto count = videoSampleCount(dir_ / part.file);
        if (!count) return;
        total += *count;
    }
    stats[0].missingInFile = std::max<std::int64_t>(0, stats[0].written - total);
    if (total != stats[0].written)
        manifest.notes.push_back(formatC("video frames: writer accepted %lld, part files hold %lld",
                                         static_cast<long long>(stats[0].written), static_cast<long long>(total)));
}

}  // namespace korvanto
