#include <pulse/pulseaudio.h>

#include <cstdio>

#include "platform/sound/SoundOutputs.h"

namespace korvanto {

namespace {

constexpr pa_usec_t kOutputConnectTimeoutUsec = 2'000'000;
constexpr pa_usec_t kStreamTimeoutUsec = 2'000'000;
constexpr pa_usec_t kBufferUsec = 100'000;

class PulseSoundOutput final : public media::SoundOutput {
public:
    explicit PulseSoundOutput(std::string name) : name_(std::move(name)) {}

    ~PulseSoundOutput() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        dropStream();
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    bool begin(int sampleRate, int channels) override {
        if (sampleRate < 1000 || sampleRate > 384000 || channels < 1 || channels > 2) return false;
        if (!connect()) return false;
        pa_threaded_mainloop_lock(loop_);
        dropStream();
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate),
                                  static_cast<std::uint8_t>(channels)};
        stream_ = pa_stream_new(context_, name_.c_str(), &spec, nullptr);
        bool ready = false;
        if (stream_) {
            pa_stream_set_state_callback(stream_, &PulseSoundOutput::signal, this);
            pa_buffer_attr attr;
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
            attr.prebuf = static_cast<std::uint32_t>(-1);
            attr.minreq = static_cast<std::uint32_t>(-1);
            attr.fragsize = static_cast<std::uint32_t>(-1);
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                               PA_STREAM_AUTO_TIMING_UPDATE |
                                                               PA_STREAM_ADJUST_LATENCY);
            if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0) {
                ready = waitFor([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
                                kStreamTimeoutUsec) &&
                        pa_stream_get_state(stream_) == PA_STREAM_READY;
            }
            if (!ready) dropStream();
        }
        pa_threaded_mainloop_unlock(loop_);
        return ready;
    }

    std::size_t room() override {
        if (!stream_) return 0;
        pa_threaded_mainloop_lock(loop_);
        std::size_t frames = 0;
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
            const std::size_t bytes = pa_stream_writable_size(stream_);
            if (bytes != static_cast<std::size_t>(-1)) frames = bytes / frameBytes();
        }
        pa_threaded_mainloop_unlock(loop_);
        return frames;
    }

    void write(const float* samples, std::size_t frames) override {
        if (!stream_ || frames == 0) return;
        pa_threaded_mainloop_lock(loop_);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY)
            pa_stream_write(stream_, samples, frames * frameBytes(), nullptr, 0, PA_SEEK_RELATIVE);
        pa_threaded_mainloop_unlock(loop_);
    }

    std::optional<double> heard() override {
        if (!stream_) return std::nullopt;
        pa_threaded_mainloop_lock(loop_);
        std::optional<double> seconds;
        pa_usec_t usec = 0;
        if (pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_get_time(stream_, &usec) == 0)
            seconds = static_cast<double>(usec) / 1e6;
        pa_threaded_mainloop_unlock(loop_);
        return seconds;
    }

    void setPaused(bool paused) override {
        if (!stream_) return;
        pa_threaded_mainloop_lock(loop_);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
            if (pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    void end() override {
        if (!stream_) return;
        pa_threaded_mainloop_lock(loop_);
        dropStream();
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    std::size_t frameBytes() const { return pa_stream_get_sample_spec(stream_)->channels * sizeof(float); }

    static void signal(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseSoundOutput*>(self)->loop_, 0);
    }
    static void contextState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseSoundOutput*>(self)->loop_, 0);
    }
    static void timeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseSoundOutput*>(self)->loop_, 0);
    }

    // With the loop locked: waits until `done` holds or the time is up.
    template <class F>
    bool waitFor(F done, pa_usec_t limit) {
        const pa_usec_t deadline = pa_rtclock_now() + limit;
        pa_time_event* timer = pa_context_rttime_new(context_, deadline, &PulseSoundOutput::timeUp, this);
        bool ok = false;
        for (;;) {
            if (done()) {
                ok = true;
                break;
            }
            if (pa_rtclock_now() >= deadline) break;
            pa_threaded_mainloop_wait(loop_);
        }
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        return ok;
    }

    // Connects once; false for good when the server does not answer.
    bool connect() {
        if (failed_) return false;
        if (context_) return pa_context_get_state(context_) == PA_CONTEXT_READY;
        failed_ = true;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lumbrevix");
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "video");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Lumbrevix", props);
        pa_proplist_free(props);
        if (!context_) return false;
        pa_context_set_state_callback(context_, &PulseSoundOutput::contextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        pa_threaded_mainloop_set_name(loop_, "sound-output");
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        pa_threaded_mainloop_lock(loop_);
        const bool ready = waitFor(
            [&] {
                const pa_context_state_t state = pa_context_get_state(context_);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            kOutputConnectTimeoutUsec) && pa_context_get_state(context_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop_);
        if (!ready) {
            std::fprintf(stderr, "Lumbrevix: no sound server for the %s sound\n", name_.c_str());
            return false;
        }
        failed_ = false;
        return true;
    }

    void dropStream() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    std::string name_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<media::SoundOutput> makeSoundOutput(std::string name) {
    return std::make_unique<PulseSoundOutput>(std::move(name));
}

}  // namespace korvanto
