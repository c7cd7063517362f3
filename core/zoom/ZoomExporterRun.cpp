// The export run (one pass from source to file) and the export driver around it.
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "core/activity/RecordingLink.h"
#include "core/zoom/RedactCheck.h"
#include "core/zoom/RedactZoom.h"
#include "core/zoom/ZoomExporter.h"
#include "core/zoom/ZoomH264Encoder.h"
#include "core/zoom/ZoomRenderer.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/Muxer.h"
#include "platform/media/ProcessMemory.h"
#include "platform/system/ExtendedAttributes.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

std::int64_t fileBytes(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::string stampFor(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "t%06.2f", t);
    return text;
}

bool cancelled(const ZoomExporter::Options& o) { return o.cancel && o.cancel->isCancelled(); }

// Keeps, of the pictures decoded in order, the one a FrameGrabber gives at each instant: the last one at or
// before it, once a later one shows it was the last. Stops keeping at a picture without a time or when the
// kept pictures reach the limit; what it did not keep the check reads itself.
class ShownKeeper {
public:
    explicit ShownKeeper(RedactSourcePictures* into) : into_(into) {
        if (into_) into_->shown.clear();
    }

    void decoded(const media::VideoFrame& frame) {
        if (!into_ || next_ >= into_->instants.size()) return;
        constexpr double after = 0.000001;
        const double t = media::FrameReader::seconds(frame);
        if (!std::isfinite(t)) {
            next_ = into_->instants.size();
            return;
        }
        for (; next_ < into_->instants.size() && into_->instants[next_] + after < t; ++next_) {
            const double instant = into_->instants[next_];
            if (!previous_ || !(media::FrameReader::seconds(*previous_) <= instant + after)) continue;
            if (!previousKept_) {
                bytes_ += RedactSourcePictures::bytesOf(*previous_);
                if (bytes_ > RedactSourcePictures::byteLimit) {
                    next_ = into_->instants.size();
                    return;
                }
                previousKept_ = true;
            }
            into_->shown.emplace(instant, *previous_);
        }
        previous_ = frame;
        previousKept_ = false;
    }

private:
    RedactSourcePictures* into_;
    std::size_t next_ = 0;
    std::optional<media::VideoFrame> previous_;
    bool previousKept_ = false;
    std::size_t bytes_ = 0;
};

bool activeAt(const RedactRegion& region, double t) {
    return region.start <= t + 0.000001 && region.end >= t - 0.000001;
}

// The regions to hide and the export's output times (rangeStart + k / fps), which tell the decoding
// thread the pictures the loop will show.
struct Hiding {
    std::vector<RedactRegion> regions;
    double rangeStart = 0;
    double fps = 30;
};

// Decodes the source on a thread of its own, `depth` pictures ahead of the export's loop, and takes the
// audio packets met on the way. Each picture carries how many audio packets had been met when it was
// decoded, so the loop writes exactly the sound it would have had reading the file itself: the file's
// interleaving does not follow how far ahead the thread happens to be.
// A picture the loop will show with regions active at its own time also comes with its copy with those
// regions hidden, made here while the loop codes the pictures before it. A picture is handed on once the
// next one is decoded: one that no output time shows (a source faster than the copy) is not hidden.
class FrameAhead {
public:
    struct Picture {
        media::VideoFrame frame;
        std::int64_t audioMet = 0;
        // The frame with the regions active at its time hidden, in their order; absent when none is or
        // no output time shows it.
        std::optional<media::VideoFrame> hidden;
    };
    static constexpr std::size_t depth = 3;

    FrameAhead(media::FrameReader& reader, RedactSourcePictures* keep, Hiding hiding)
        : reader_(reader), keeper_(keep), hiding_(std::move(hiding)), thread_([this] { read(); }) {}
    ~FrameAhead() { stop(); }

    // The next picture in presentation order; nullopt at the end of the video.
    std::optional<Picture> next() {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return !pictures_.empty() || ended_; });
        if (pictures_.empty()) return std::nullopt;
        Picture picture = std::move(pictures_.front());
        pictures_.pop_front();
        changed_.notify_all();
        return picture;
    }
    // The oldest audio packet met before the picture that carried `audioMet`, without removing it.
    std::optional<double> audioSecondsBefore(std::int64_t audioMet) {
        std::lock_guard lock(lock_);
        if (audio_.empty() || taken_ >= audioMet) return std::nullopt;
        const auto& p = audio_.front();
        const auto t = p.pts ? p.pts : p.dts;
        if (!t || p.timescale <= 0) return -std::numeric_limits<double>::infinity();
        return static_cast<double>(*t) / p.timescale;
    }
    std::optional<MoviePacket> takeAudio() {
        std::lock_guard lock(lock_);
        if (audio_.empty()) return std::nullopt;
        MoviePacket packet = std::move(audio_.front());
        audio_.pop_front();
        ++taken_;
        return packet;
    }
    // Ends the thread; afterwards the reader is the caller's again (the audio taken out of it stays here).
    void stop() {
        {
            std::lock_guard lock(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    std::int64_t audioMet() {
        std::lock_guard lock(lock_);
        return met_;
    }

private:
    void read() {
        std::optional<Picture> held;  // decoded, handed on with the next picture's time known
        bool first = true;
        for (;;) {
            {
                std::unique_lock lock(lock_);
                changed_.wait(lock, [&] { return pictures_.size() < depth || stopping_; });
                if (stopping_) break;
            }
            auto frame = reader_.nextFrame();
            if (frame) keeper_.decoded(*frame);
            std::int64_t met = 0;
            {
                std::lock_guard lock(lock_);
                while (auto packet = reader_.takeAudio()) {
                    audio_.push_back(std::move(*packet));
                    ++met_;
                }
                met = met_;
            }
            if (held) {
                hide(*held, frame ? media::FrameReader::seconds(*frame) : std::numeric_limits<double>::infinity(), first);
                first = false;
                std::lock_guard lock(lock_);
                pictures_.push_back(std::move(*held));
                held.reset();
                changed_.notify_all();
            }
            if (!frame) break;
            held = Picture{std::move(*frame), met, std::nullopt};
        }
        std::lock_guard lock(lock_);
        ended_ = true;
        changed_.notify_all();
    }

    // Hides the regions active at the picture's time when an output time before `next` (the next
    // picture's) shows it; the first picture is shown from the start.
    void hide(Picture& picture, double next, bool first) const {
        if (hiding_.regions.empty()) return;
        const double p = media::FrameReader::seconds(picture.frame);
        if (!std::isfinite(p)) return;
        if (!first && !std::isnan(next)) {
            // The first output time at or after p; a little early rather than late (hiding a picture
            // the loop then does not show costs only time).
            const double k = std::max(0.0, std::ceil((p - 0.000001 - hiding_.rangeStart) * hiding_.fps - 0.0001));
            if (!(hiding_.rangeStart + k / hiding_.fps < next + 0.0001)) return;
        }
        std::vector<RedactRegion> active;
        for (const auto& region : hiding_.regions)
            if (activeAt(region, p)) active.push_back(region);
        if (active.empty()) return;
        media::VideoFrame hidden = picture.frame.writableCopy();
        if (hidden.empty()) return;
        Redactor::apply(hidden, active, std::nullopt);
        picture.hidden = std::move(hidden);
    }

    media::FrameReader& reader_;
    ShownKeeper keeper_;
    const Hiding hiding_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Picture> pictures_;
    std::deque<MoviePacket> audio_;
    std::int64_t met_ = 0;    // audio packets taken from the reader
    std::int64_t taken_ = 0;  // of those, handed to the loop
    bool ended_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

ZoomExporter::Options ZoomExporter::Options::make(std::int64_t outHeight, bool hevc, std::int64_t videoBitrate,
                                                  std::int64_t fps) {
    Options o;
    o.outHeight = outHeight;
    o.hevc = hevc;
    o.videoBitrate = videoBitrate;
    o.fps = fps;
    return o;
}

ZoomExporter::Result ZoomExporter::run(const std::filesystem::path& source, const std::filesystem::path& out,
                                       const ZoomCamera& camera, const Options& options) {
    const auto started = Clock::now();
    Result result;
    auto fail = [&](std::string text) {
        result.error = std::move(text);
        return result;
    };

    // 1. The source.
    const auto info = media::MediaProbe::probe(source);
    const media::ProbedStream* video = info ? info->firstVideo() : nullptr;
    if (!video) return fail("no video track");
    const double W = video->width, H = video->height;
    result.sourceWidth = video->width;
    result.sourceHeight = video->height;
    result.sourceFps = video->averageFps;
    result.sourceVideoBitrate = info->videoBitRate();
    result.sourceBytes = info->fileBytes;
    result.sourceSeconds = info->durationSeconds;
    if (!std::isfinite(info->durationSeconds) || !(info->durationSeconds > 0)) return fail("no duration");
    double rangeStart = 0, rangeEnd = info->durationSeconds;
    if (options.range) {
        rangeStart = options.range->first;
        rangeEnd = options.range->second;
    }
    if (!std::isfinite(rangeStart) || !std::isfinite(rangeEnd) || !(rangeEnd > rangeStart)) return fail("no duration");
    const std::int64_t fps = options.fps;
    if (fps < 1 || fps > 1000) return fail("frame rate out of range");
    const auto size = outSize(W, H, options.outHeight);
    if (!size || size->first < 2 || size->second < 2 || size->first > 16384 || size->second > 16384) {
        return fail("output size out of range");
    }
    const int outW = static_cast<int>(size->first) & ~1, outH = static_cast<int>(size->second) & ~1;
    result.outWidth = size->first;
    result.outHeight = size->second;
    result.outFps = fps;
    result.videoBitrate = options.videoBitrate;
    result.codec = options.hevc ? "hevc" : "h264";

    // 2. Reader.
    MediaError error;
    auto reader = media::FrameReader::open(source, {}, !options.dropAudio, &error);
    if (!reader) return fail("reader: " + error.text);

    // 3. Writer and encoder.
    std::error_code removeError;
    std::filesystem::remove(out, removeError);
    auto muxer = media::Muxer::create(out, options.mov ? media::Muxer::Container::mov : media::Muxer::Container::mp4,
                                      options.fastStart, &error);
    if (!muxer) return fail("writer: " + error.text);
    const double keyframeSeconds = options.keyframeSeconds.value_or(10.0);
    std::unique_ptr<ZoomVideoEncoder> own;
    std::unique_ptr<media::VideoEncoder> platform;
    media::VideoEncoder* encoder = nullptr;
    if (options.ownEncoder && !options.hevc) {
        own = ZoomVideoEncoder::make(outW, outH, static_cast<int>(fps), options.videoBitrate, keyframeSeconds,
                                     options.ceiling, &error);
        if (!own) return fail("encoder: " + error.text);
        encoder = &own->encoder();
        result.ceiling = options.ceiling.value_or(0);
    } else {
        media::VideoEncoderSettings settings;
        settings.codec = options.hevc ? VideoCodec::hevc : VideoCodec::h264;
        settings.width = outW;
        settings.height = outH;
        settings.fps = static_cast<int>(fps);
        settings.bitRate = options.videoBitrate;
        settings.keyframeSeconds = keyframeSeconds;
        if (options.rateLimit && *options.rateLimit > 0) {
            settings.ceiling = options.rateLimit;
            settings.ceilingWindowSeconds = options.rateLimitWindow;
        }
        platform = media::VideoEncoder::open(settings, &error);
        if (!platform) return fail("encoder: " + error.text);
        encoder = platform.get();
    }

    // 4. Audio lanes: every source audio track the container can take, packets copied unchanged.
    result.audioTracks = 0;

    // 5. Starting.
    ZoomRenderer renderer;
    std::vector<double> probes = options.pngAt;
    std::sort(probes.begin(), probes.end());
    const double length = rangeEnd - rangeStart;
    std::int64_t total = static_cast<std::int64_t>(std::floor(length * static_cast<double>(fps)));
    if (total < 2) total = 1;

    const int quarterTurns = reader->quarterTurns();
    FrameAhead decoded(*reader, options.keepSource, Hiding{options.redactions, rangeStart, static_cast<double>(fps)});
    std::int64_t audioMet = 0;  // audio packets the reader had met when `ahead` was decoded
    auto nextFrame = [&]() -> std::optional<FrameAhead::Picture> {
        auto picture = decoded.next();
        if (!picture) {
            audioMet = decoded.audioMet();
            return std::nullopt;
        }
        audioMet = picture->audioMet;
        return picture;
    };
    std::optional<FrameAhead::Picture> current, ahead = nextFrame();
    if (ahead) result.sourceFramesRead = 1;
    auto output = media::VideoFrame::allocate(outW, outH);
    if (output.empty()) return fail("out of memory");

    bool opened = false;
    std::map<int, int> audioStreamOf;  // source stream → output stream
    std::map<int, const media::AudioTrack*> trackOf;
    std::vector<std::pair<double, double>> samples;
    auto lastReport = Clock::now() - std::chrono::hours(1);

    auto report = [&](double fraction, bool finishing) {
        const double elapsed = secondsSince(started);
        samples.emplace_back(elapsed, fraction);
        if (samples.size() > 200) samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - 200));
        std::optional<double> remaining = finishing ? std::nullopt : ZoomETA::remaining(samples);
        if (remaining) result.etaTrace.push_back({elapsed, fraction, *remaining});
        if (options.progress) options.progress(Progress{fraction, elapsed, remaining, finishing, 1});
    };

    auto openWriter = [&]() {
        auto parameters = encoder->parameters();
        if (!parameters) return false;
        if (!muxer->addStream(*parameters, static_cast<std::int32_t>(fps), options.hevc ? "hvc1" : "")) {
            result.error = "startWriting: the container does not take the video";
            return false;
        }
        // The pictures are coded as stored: the copy shows them turned as the source does.
        muxer->setQuarterTurns(0, quarterTurns);
        for (const auto& track : reader->audioTracks()) {
            // A track the container cannot take (LPCM into mp4) is left out.
            if (auto index = muxer->addStream(*track.parameters, track.timescale)) {
                audioStreamOf[track.index] = *index;
                trackOf[track.index] = &track;
            }
        }
        result.audioTracks = static_cast<std::int64_t>(audioStreamOf.size());
        if (!muxer->start()) {
            result.error = "startWriting: " + (muxer->error() ? muxer->error()->text : std::string("nil"));
            return false;
        }
        opened = true;
        return true;
    };

    auto drainVideo = [&]() {
        if (!opened) return true;
        while (auto packet = encoder->takePacket()) {
            if (!muxer->write(0, *packet)) return false;
            ++result.framesOut;
        }
        return true;
    };

    // Writes queued audio up to `limit` seconds of source time; packets outside the range are dropped.
    // While the decoding thread runs, only the sound met before the latest picture; after it, the rest.
    bool decoding = true;
    auto nextAudioSeconds = [&]() -> std::optional<double> {
        if (decoding) return decoded.audioSecondsBefore(audioMet);
        if (auto left = decoded.audioSecondsBefore(std::numeric_limits<std::int64_t>::max())) return left;
        return reader->nextAudioSeconds();
    };
    auto takeAudio = [&]() -> std::optional<MoviePacket> {
        if (auto packet = decoded.takeAudio()) return packet;
        return reader->takeAudio();
    };
    auto pumpAudio = [&](double limit) {
        if (!opened) return true;
        for (;;) {
            auto next = nextAudioSeconds();
            if (!next || *next > limit) return true;
            auto packet = takeAudio();
            auto mapped = audioStreamOf.find(packet->stream);
            if (mapped == audioStreamOf.end() || packet->timescale <= 0) continue;
            const double ts = packet->timescale;
            const double at = static_cast<double>(packet->pts.value_or(packet->dts.value_or(0))) / ts;
            const double end = at + static_cast<double>(packet->duration) / ts;
            // From the start of the file everything up to the range end is kept (the encoder's priming
            // packets have negative times); a later range drops what ends before it.
            if ((rangeStart > 0 && end <= rangeStart + 1e-9) || at >= rangeEnd - 1e-9) continue;
            const auto shift = static_cast<std::int64_t>(std::llround(rangeStart * ts));
            if (packet->pts) *packet->pts -= shift;
            if (packet->dts) *packet->dts -= shift;
            if (!muxer->write(mapped->second, *packet)) return false;
            const media::AudioTrack* track = trackOf[packet->stream];
            if (track && track->sampleRate > 0 && packet->duration > 0) {
                result.audioSamplesOut += packet->duration * track->sampleRate / packet->timescale;
            }
        }
    };

    // 6. The frame loop.
    bool stop = false;
    for (std::int64_t k = 0; k < total && !stop; ++k) {
        if (cancelled(options)) {
            result.cancelled = true;
            break;
        }
        const double t = rangeStart + static_cast<double>(k) / static_cast<double>(fps);
        while (ahead && media::FrameReader::seconds(ahead->frame) <= t + 0.000001) {
            current = std::move(ahead);
            ahead = nextFrame();
            if (ahead) ++result.sourceFramesRead;
        }
        const FrameAhead::Picture* shownPicture = current ? &*current : ahead ? &*ahead : nullptr;
        if (shownPicture) {
            const media::VideoFrame* shown = &shownPicture->frame;
            if (!pumpAudio(t + 0.5)) break;
            const auto state = camera.state(t);
            const Rect rect = ZoomCamera::rect(state.z, state.centre, {W, H});
            // The regions active at the output time or at the picture's own; the decoding thread has
            // already hidden those active at the picture's time, so unless one only the output time
            // adds is among them, its copy is the one to code.
            ZoomRenderer::Filter filter;
            const media::VideoFrame* hiddenAhead = nullptr;
            if (!options.redactions.empty()) {
                const double p = media::FrameReader::seconds(*shown);
                std::vector<RedactRegion> active;
                bool onlyAtP = true;
                for (const auto& region : options.redactions) {
                    const bool atT = activeAt(region, t);
                    const bool atP = std::isfinite(p) && activeAt(region, p);
                    if (atT || atP) active.push_back(region);
                    if (atT && !atP) onlyAtP = false;
                }
                if (!active.empty() && onlyAtP && shownPicture->hidden) {
                    hiddenAhead = &*shownPicture->hidden;
                } else if (!active.empty()) {
                    filter = [active](media::VideoFrame& frame) { Redactor::apply(frame, active, std::nullopt); };
                }
            }
            // Without a zoom the picture is the source frame itself (its copy with the regions hidden):
            // neither a second copy nor a scale at 1:1.
            const media::VideoFrame* picture = &output;
            media::VideoFrame hidden;
            if (ZoomRenderer::isWhole(*shown, rect, outW, outH, state.holding)) {
                picture = hiddenAhead ? hiddenAhead : shown;
                if (filter) {
                    hidden = shown->writableCopy();
                    if (hidden.empty()) {
                        result.error = "out of memory";
                        break;
                    }
                    filter(hidden);
                    picture = &hidden;
                }
            } else {
                // The encoder holds a reference to the last output frame until it has taken it in.
                if (!output.isWritable()) output = media::VideoFrame::allocate(outW, outH);
                if (output.empty()) {
                    result.error = "out of memory";
                    break;
                }
                if (hiddenAhead) renderer.render(*hiddenAhead, rect, output, state.holding);
                else renderer.render(*shown, rect, output, state.holding, filter);
            }

            if (!probes.empty() && probes.front() <= t + 0.000001 && options.pngDir) {
                const double probe = probes.front();
                probes.erase(probes.begin());
                const std::string stamp = stampFor(probe);
                const auto zoomed = *options.pngDir / ("zoom-" + stamp + ".png");
                const auto whole = *options.pngDir / ("source-" + stamp + ".png");
                ZoomRenderer::writePNG(*picture, zoomed);
                ZoomRenderer::writePNG(*shown, whole);
                result.pngs.push_back({t, zoomed.string(), whole.string(),
                                       {rect.x / W, rect.y / H, rect.width / W, rect.height / H}, state.z});
            }

            // The encoder copies the frame in and hands out every packet that is ready; libx264/libx265 hold
            // no more than their own delay (lookahead and frame threads) inside. So the frames in flight
            // are bounded by that delay, and the loop never waits for packets a fixed bound would expect.
            if (!encoder->encode(*picture, k)) {
                result.error = "encode failed";
                stop = true;
            } else if (!opened && encoder->readyCount() > 0) {
                if (!openWriter()) stop = true;
            }
            if (!stop && !drainVideo()) stop = true;
        }

        const auto memory = media::ProcessMemory::footprint();
        const double m = mb(memory.current);
        if (std::round(m) > result.loopPeakMB) {
            result.loopPeakMB = std::round(m);
            result.loopPeakAt = t - rangeStart;
        }
        if (k % (10 * fps) == 0) result.memTrace.emplace_back(t - rangeStart, std::round(m));
        if (muxer->error()) stop = true;
        if (secondsSince(lastReport) >= 0.5 && k + 1 < total) {
            lastReport = Clock::now();
            report(static_cast<double>(k + 1) / static_cast<double>(total), false);
        }
    }

    // 10. After the loop: the reader is this thread's again.
    decoded.stop();
    decoding = false;
    result.lifetimePeakBeforeFinishMB = std::round(mb(media::ProcessMemory::footprint().lifetimePeak));
    auto abandon = [&](std::string text) {
        result.wallSeconds = secondsSince(started);
        if (!result.error) result.error = std::move(text);
        return result;
    };
    if (result.cancelled || cancelled(options)) {
        result.cancelled = true;
        result.error = "cancelled";
        return abandon("cancelled");
    }
    if (muxer->error() && !result.error) result.error = "writer status 3: " + muxer->error()->text;
    if (result.error) return abandon(*result.error);
    encoder->finish();
    if (!opened && encoder->readyCount() > 0 && !openWriter()) return abandon("startWriting: nil");
    if (!opened) return abandon("no video frame");
    if (!drainVideo()) return abandon("writer status 3: " + (muxer->error() ? muxer->error()->text : std::string("nil")));
    result.encoderFailures = encoder->failures();
    // The rest of the sound, to the end of the range.
    for (;;) {
        if (cancelled(options)) {
            result.cancelled = true;
            result.error = "cancelled";
            return abandon("cancelled");
        }
        if (!pumpAudio(rangeEnd)) break;
        auto next = nextAudioSeconds();
        if (next && *next >= rangeEnd) break;
        if (!reader->readMoreAudio()) {
            pumpAudio(rangeEnd);
            break;
        }
    }
    report(1.0, true);
    const bool finished = muxer->finish();
    ZoomExporter::removeFastStartLeftovers(out);
    result.wallSeconds = secondsSince(started);
    const auto memory = media::ProcessMemory::footprint();
    result.peakFootprintMB = mb(memory.lifetimePeak);
    result.footprintAtEndMB = mb(memory.current);
    result.outBytes = fileBytes(out);
    if (auto written = media::MediaProbe::probe(out, options.mov ? "mov" : "mp4")) {
        result.exportedSeconds = written->durationSeconds;
    }
    result.realTimeFactor = length / std::max(result.wallSeconds, 0.001);
    result.ok = finished;
    if (!finished) result.error = "writer status 3: " + (muxer->error() ? muxer->error()->text : std::string("nil"));
    return result;
}

namespace {

std::optional<std::string> invalidRegion(const std::vector<RedactRegion>& regions) {
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const auto& r = regions[i];
        const std::string name = "region " + std::to_string(i + 1);
        if (!std::isfinite(r.start) || !std::isfinite(r.end)) return name + ": time is not a number";
        if (r.start > r.end) return name + ": start after end";
    }
    return std::nullopt;
}

}  // namespace

ZoomExporter::Outcome ZoomExporter::exportCopy(const ExportRequest& request) {
    Outcome outcome;
    // 1. Names.
    auto dest = request.destination ? *request.destination
                                    : destination(request.source, request.suffix, "mp4");
    const auto temporary = partial(dest);
    auto cleanup = [&] {
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        removeFastStartLeftovers(temporary);
    };
    auto finish = [&](Outcome::Kind kind, std::string failure = {}) {
        outcome.kind = kind;
        outcome.failure = std::move(failure);
        if (kind != Outcome::Kind::done) cleanup();
        return outcome;
    };

    // Regions whose times cannot show them would be neither hidden nor checked: refuse them up front.
    std::vector<RedactRegion> regions = request.redactions;
    for (auto& r : regions) r.rect = RedactRegion::clamp(r.rect);
    if (auto why = invalidRegion(regions)) return finish(Outcome::Kind::failed, *why);

    // 2. Marks of the source.
    const bool sourceZoomed = isZoomed(request.source);
    const bool sourceRedacted = RedactNames::isRedacted(request.source);
    const bool usableBlocks = !ZoomCamera::usable(request.blocks).empty();

    // 3. Options.
    std::string extension = dest.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    Options options = Options::make(request.plan.outHeight, request.plan.hevc, request.plan.videoBitrate, request.plan.fps);
    options.mov = extension == ".mov";
    options.rateLimit = request.plan.rateLimit();
    options.rateLimitWindow = 1.0;
    options.ownEncoder = request.plan.ownEncoder();
    options.cancel = request.cancel;
    options.progress = request.progress;
    options.redactions = regions;
    options.dropAudio = request.dropAudio;
    // The check looks at the source where the export has already decoded it.
    RedactSourcePictures checked;
    if (!regions.empty()) {
        checked.instants = RedactCheck::allInstants(regions, request.plan.sourceSeconds, usableBlocks);
        options.keepSource = &checked;
    }

    // 4. Keep the desktop awake for the whole export.
    struct Held {
        IdleInhibitor* inhibitor;
        ~Held() {
            if (inhibitor) inhibitor->release();
        }
    } held{request.inhibitor};
    if (request.inhibitor) request.inhibitor->inhibit("Lumbrevix zoom export");

    // 5. First pass.
    Result result = run(request.source, temporary, ZoomCamera(request.blocks, ZoomCamera::defaultRamp), options);
    outcome.result = result;
    if (result.cancelled) return finish(Outcome::Kind::cancelled);
    if (!result.ok) return finish(Outcome::Kind::failed, result.error.value_or("export failed"));

    // 6. Size guard.
    if (!request.plan.hevc && request.plan.sourceVideoBitrate > 0) {
        const std::int64_t sourceBytes = videoBytes(request.source);
        const std::int64_t outBytes = videoBytes(temporary);
        const std::int64_t allowed =
            ZoomSizeGuard::allowedVideoBytes(sourceBytes, result.sourceSeconds, result.exportedSeconds);
        if (sourceBytes > 0 && ZoomSizeGuard::needsSecondPass(outBytes, allowed)) {
            cleanup();
            const std::int64_t ceiling = ZoomSizeGuard::ceiling(request.plan.sourceVideoBitrate);
            Options second = options;
            second.ceiling = ceiling;
            if (request.progress) {
                second.progress = [progress = request.progress](const Progress& p) {
                    Progress copy = p;
                    copy.pass = 2;
                    progress(copy);
                };
            }
            Result again = run(request.source, temporary, ZoomCamera(request.blocks, ZoomCamera::defaultRamp), second);
            again.passes = 2;
            again.firstPassVideoBytes = outBytes;
            again.ceiling = ceiling;
            again.firstPassWallSeconds = result.wallSeconds;
            again.wallSeconds = result.wallSeconds + again.wallSeconds;
            result = again;
            outcome.result = result;
            if (result.cancelled) return finish(Outcome::Kind::cancelled);
            if (!result.ok) return finish(Outcome::Kind::failed, result.error.value_or("export failed"));
        }
    }

    // 7. Checks.
    const double exported = result.exportedSeconds, expected = result.sourceSeconds;
    const double tolerance = 1.0 / std::max<double>(1, static_cast<double>(request.plan.fps)) + 0.001;
    if (!std::isfinite(exported) || std::fabs(exported - expected) > tolerance) {
        char text[96];
        std::snprintf(text, sizeof text, "length %.3f s, source %.3f s", exported, expected);
        outcome.failed = Outcome::Failure::check;
        return finish(Outcome::Kind::failed, text);
    }
    if (!regions.empty()) {
        std::optional<ZoomCamera> camera;
        if (usableBlocks) camera.emplace(request.blocks, ZoomCamera::defaultRamp);
        if (auto message = RedactCheck::verifyVideo(request.source, temporary, regions, result.sourceSeconds,
                                                    camera ? &*camera : nullptr, &checked)) {
            outcome.failed = Outcome::Failure::check;
            return finish(Outcome::Kind::failed, *message);
        }
    }

    // 8. Placing the file: never over an existing one, also one that appears while we look.
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(dest, ec))) {
            std::string ext = dest.extension().string();
            if (!ext.empty()) ext.erase(0, 1);
            dest = !regions.empty() ? RedactNames::destination(dest, request.suffix, ext)
                                    : destination(request.source, request.suffix, ext);
        }
        const int error = moveNoReplace(temporary, dest);
        if (error == 0) break;
        if (error != EEXIST || attempt > 1000) return finish(Outcome::Kind::failed, "rename: " + std::string(std::strerror(error)));
    }

    // 9. Marks.
    if (auto id = RecordingLink::readID(request.source)) RecordingLink::writeID(*id, dest);
    if (sourceZoomed || usableBlocks || regions.empty()) setExtendedAttribute(dest, zoomedXattr, "1");
    if (!regions.empty() || sourceRedacted) RedactNames::mark(dest);
    if ((usableBlocks || regions.empty()) && !sourceZoomed) {
        ZoomRecord::make(request.blocks, result.sourceWidth, result.sourceHeight, request.source.string(), regions)
            .write(dest);
    }

    // 10, 11.
    if (const auto bytes = fileBytes(dest); bytes > 0) outcome.result.outBytes = bytes;
    outcome.file = dest;
    return finish(Outcome::Kind::done);
}

}  // namespace korvanto
