#include "platform/media/MoviePlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <limits>

#include <pthread.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/media/FrameReader.h"
#include "platform/media/ffmpeg/MovieSoundTrack.h"

namespace korvanto::media {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double kSameFrame = 0.000001;

// YUV 4:2:0 to RGBA at a given size; the context is kept while the sizes stay.
class RgbaConverter {
public:
    ~RgbaConverter() { sws_freeContext(context_); }

    bool convert(const VideoFrame& frame, int width, int height, std::vector<std::uint8_t>& out) {
        if (frame.empty() || width <= 0 || height <= 0) return false;
        if (!context_ || frame.width() != srcW_ || frame.height() != srcH_ || width != dstW_ || height != dstH_) {
            sws_freeContext(context_);
            context_ = sws_getContext(frame.width(), frame.height(), AV_PIX_FMT_YUV420P, width, height,
                                      AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            srcW_ = frame.width();
            srcH_ = frame.height();
            dstW_ = width;
            dstH_ = height;
        }
        if (!context_) return false;
        // libswscale's unscaled converters write whole blocks of pixels past a row's end: convert into
        // padded rows, then keep the picture's own bytes.
        const int row = width * 4;
        const int padded = (row + 63) / 64 * 64 + 64;
        padded_.resize(static_cast<std::size_t>(padded) * static_cast<std::size_t>(height + 1));
        const std::uint8_t* src[4] = {frame.data(0), frame.data(1), frame.data(2), nullptr};
        const int srcStride[4] = {frame.stride(0), frame.stride(1), frame.stride(2), 0};
        std::uint8_t* dst[4] = {padded_.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {padded, 0, 0, 0};
        if (sws_scale(context_, src, srcStride, 0, frame.height(), dst, dstStride) <= 0) return false;
        out.resize(static_cast<std::size_t>(row) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            std::copy_n(&padded_[static_cast<std::size_t>(y) * padded], row, &out[static_cast<std::size_t>(y) * row]);
        return true;
    }

private:
    SwsContext* context_ = nullptr;
    std::vector<std::uint8_t> padded_;
    int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
};

}  // namespace

// Sound that stops coming through for this long (the server gone, a stalled stream) no longer times
// the pictures; after the track's end, sooner.
constexpr auto kSoundStall = std::chrono::milliseconds(500);
constexpr auto kSoundDrained = std::chrono::milliseconds(100);
// How often the sound is topped up while a picture waits: well within the output's buffer.
constexpr double kSoundFeed = 0.02;

struct MoviePlayer::Impl {
    std::unique_ptr<FrameReader> reader;
    std::filesystem::path file;
    double duration = 0;
    double interval = 1.0 / 30;

    // Shared with the decode thread, under `lock`.
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool playing = false;
    bool redraw = false;
    std::optional<double> seekTo;
    std::shared_ptr<const Transform> transform;
    int shownW = 0, shownH = 0;
    std::uint64_t generation = 0;
    Sink sink;

    std::atomic<std::int64_t> seeks{0};
    std::atomic<bool> soundOn{false};
    std::atomic<std::int64_t> decoded{0};
    std::thread thread;

    // Decode thread only.
    std::optional<VideoFrame> current;
    std::optional<VideoFrame> ahead;
    RgbaConverter converter;
    std::unique_ptr<SoundOutput> sound;  // set before the thread starts
    std::unique_ptr<MovieSoundTrack> track;
    bool trackOpened = false;
    bool soundLive = false;  // a stream plays (or waits, paused) from soundT0 on
    bool trackEnded = false;
    double soundT0 = 0;
    double lastHeard = 0;
    SteadyClock::time_point heardMoved;
    std::vector<float> soundBuffer;

    void stopSound() {
        if (!soundLive) return;
        sound->end();
        soundLive = false;
        soundOn = false;
    }

    // A new stream from `t` on, filled as far as it takes.
    void startSound(double t) {
        stopSound();
        if (!sound) return;
        if (!trackOpened) {
            trackOpened = true;
            track = MovieSoundTrack::open(file);
        }
        if (!track) return;
        track->seek(t);
        trackEnded = false;
        if (!sound->begin(track->sampleRate(), track->channels())) return;
        soundLive = true;
        soundT0 = t;
        lastHeard = 0;
        heardMoved = SteadyClock::now();
        feedSound();
        soundOn = true;
    }

    void feedSound() {
        if (!soundLive || trackEnded) return;
        for (std::size_t room = sound->room(); room > 0;) {
            soundBuffer.clear();
            const std::size_t n = track->read(soundBuffer, std::min<std::size_t>(room, 4096));
            if (n == 0) {
                trackEnded = true;
                return;
            }
            sound->write(soundBuffer.data(), n);
            room -= n;
        }
    }

    void pauseSound(bool paused) {
        if (!soundLive) return;
        sound->setPaused(paused);
        heardMoved = SteadyClock::now();
        soundOn = !paused;
    }

    // The movie time heard now; nullopt when no sound times the pictures. Sound that stands still too
    // long (run out, or the server gone) is dropped and the caller's steady clock goes on from it.
    std::optional<double> soundClock() {
        if (!soundLive) return std::nullopt;
        const auto now = SteadyClock::now();
        const auto heard = sound->heard();
        if (heard && *heard > lastHeard) {
            lastHeard = *heard;
            heardMoved = now;
        } else if (now - heardMoved > (trackEnded ? kSoundDrained : kSoundStall)) {
            stopSound();
            return std::nullopt;
        }
        return soundT0 + lastHeard;
    }

    static double timeOf(const VideoFrame& f) { return FrameReader::seconds(f); }

    std::optional<VideoFrame> next() {
        auto frame = reader->nextFrame();
        if (frame) ++decoded;
        return frame;
    }

    // The last frame at or before t; decodes on from the frame at hand when no keyframe lies between.
    void seekFrames(double t) {
        bool forward = false;
        if (current) {
            const double at = timeOf(*current);
            const auto key = reader->keyframeAtOrBefore(t);
            forward = t + kSameFrame >= at && (!key || *key <= at + kSameFrame);
        }
        if (!forward) {
            current.reset();
            ahead.reset();
            ++seeks;
            reader->seek(std::max(0.0, t));
        }
        for (;;) {
            if (!ahead) ahead = next();
            if (!ahead) break;
            if (timeOf(*ahead) > t + kSameFrame) break;
            current = std::move(ahead);
            ahead.reset();
        }
        if (!current && ahead) {  // before the first frame: the first frame
            current = std::move(ahead);
            ahead.reset();
        }
    }

    void show() {
        if (!current) return;
        std::shared_ptr<const Transform> fn;
        int w = 0, h = 0;
        std::uint64_t gen = 0;
        Sink out;
        {
            std::lock_guard guard(lock);
            fn = transform;
            w = shownW;
            h = shownH;
            gen = generation;
            out = sink;
        }
        if (w <= 0 || h <= 0 || !out) return;
        const double t = timeOf(*current);
        VideoFrame picture;
        if (fn && *fn) picture = (*fn)(t, *current);
        RgbaPicture rgba;
        rgba.width = w;
        rgba.height = h;
        rgba.seconds = t;
        rgba.generation = gen;
        if (!converter.convert(picture.empty() ? *current : picture, w, h, rgba.pixels)) return;
        out(std::move(rgba));
    }

    void run() {
        pthread_setname_np(pthread_self(), "movie-player");
        seekFrames(0);
        show();
        SteadyClock::time_point baseWall = SteadyClock::now();
        double baseT = 0;
        bool running = false;  // playing since baseWall, when the frame at baseT was shown
        const auto restartClock = [&](double t) {
            baseWall = SteadyClock::now();
            baseT = t;
        };
        // The movie time now: the sound heard, else the steady clock from the start of playback.
        const auto mediaNow = [&] {
            if (const auto heard = soundClock()) {
                restartClock(*heard);
                return *heard;
            }
            return baseT + std::chrono::duration<double>(SteadyClock::now() - baseWall).count();
        };
        for (;;) {
            std::optional<double> target;
            bool draw = false, play = false;
            {
                std::unique_lock guard(lock);
                // A pause during playback wakes it too, to stop the sound.
                wake.wait(guard, [&] { return stop || seekTo || redraw || playing || running; });
                if (stop) {
                    stopSound();
                    return;
                }
                target = std::exchange(seekTo, std::nullopt);
                draw = std::exchange(redraw, false);
                play = playing;
            }
            if (target) {
                stopSound();
                seekFrames(*target);
                show();
                running = false;  // playing on starts the clock and the sound from here
                continue;
            }
            if (draw) show();
            if (!play) {
                if (running) pauseSound(true);
                running = false;
                continue;
            }
            if (!running) {
                const double at = current ? timeOf(*current) : 0;
                restartClock(at);
                if (soundLive) {
                    pauseSound(false);
                } else {
                    startSound(at);
                }
                running = true;
            }
            if (!ahead) ahead = next();
            if (!ahead) {  // the end (or a decode error): stays on the last good picture
                stopSound();
                running = false;
                std::lock_guard guard(lock);
                playing = false;
                continue;
            }
            const double t = timeOf(*ahead);
            bool interrupted = false;
            for (;;) {
                feedSound();
                const double left = t - mediaNow();
                if (left <= 0) break;
                const double step = soundLive ? std::min(left, kSoundFeed) : left;
                std::unique_lock guard(lock);
                if (wake.wait_for(guard, std::chrono::duration<double>(step),
                                  [&] { return stop || seekTo || redraw || !playing; })) {
                    interrupted = true;
                    break;
                }
            }
            if (interrupted) continue;
            current = std::move(ahead);
            ahead.reset();
            show();
        }
    }
};

MoviePlayer::MoviePlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MoviePlayer::~MoviePlayer() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<MoviePlayer> MoviePlayer::open(const std::filesystem::path& file, MediaError* error) {
    auto reader = FrameReader::open(file, {}, false, error);
    if (!reader) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->duration = reader->duration();
    impl->interval = reader->frameInterval();
    impl->reader = std::move(reader);
    impl->file = file;
    return std::unique_ptr<MoviePlayer>(new MoviePlayer(std::move(impl)));
}

int MoviePlayer::width() const { return impl_->reader->width(); }
int MoviePlayer::height() const { return impl_->reader->height(); }
double MoviePlayer::duration() const { return impl_->duration; }
double MoviePlayer::frameInterval() const { return impl_->interval; }

void MoviePlayer::start(Sink sink, int shownWidth, int shownHeight) {
    if (impl_->thread.joinable()) return;
    {
        std::lock_guard guard(impl_->lock);
        impl_->sink = std::move(sink);
        impl_->shownW = shownWidth;
        impl_->shownH = shownHeight;
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void MoviePlayer::setSoundOutput(std::unique_ptr<SoundOutput> output) {
    if (impl_->thread.joinable()) return;
    impl_->sound = std::move(output);
}

bool MoviePlayer::soundPlaying() const { return impl_->soundOn.load(); }

void MoviePlayer::setShownSize(int width, int height) {
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->shownW == width && impl_->shownH == height) return;
        impl_->shownW = width;
        impl_->shownH = height;
        impl_->redraw = true;
    }
    impl_->wake.notify_all();
}

void MoviePlayer::play() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->playing = true;
    }
    impl_->wake.notify_all();
}

void MoviePlayer::pause() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->playing = false;
    }
    impl_->wake.notify_all();
}

bool MoviePlayer::playing() const {
    std::lock_guard guard(impl_->lock);
    return impl_->playing;
}

void MoviePlayer::seek(double seconds) {
    if (!std::isfinite(seconds)) return;
    {
        std::lock_guard guard(impl_->lock);
        impl_->seekTo = seconds;
        ++impl_->generation;
    }
    impl_->wake.notify_all();
}

void MoviePlayer::setTransform(Transform transform) {
    auto shared = std::make_shared<const Transform>(std::move(transform));
    {
        std::lock_guard guard(impl_->lock);
        impl_->transform = std::move(shared);
        ++impl_->generation;
        if (!impl_->playing) impl_->redraw = true;
    }
    impl_->wake.notify_all();
}

std::int64_t MoviePlayer::seeks() const { return impl_->seeks.load(); }
std::int64_t MoviePlayer::framesDecoded() const { return impl_->decoded.load(); }

}  // namespace korvanto::media
