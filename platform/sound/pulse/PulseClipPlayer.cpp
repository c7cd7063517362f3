#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sound/ClipPlayer.h"
#include "platform/system/Files.h"

namespace korvanto {

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

constexpr pa_usec_t kClipConnectTimeoutUsec = 2'000'000;

}  // namespace

std::optional<PcmClip> PcmClip::readWav(const std::filesystem::path& file) {
    auto bytes = readFile(file, 64u << 20);
    if (!bytes || bytes->size() < 12 || bytes->compare(0, 4, "RIFF") != 0 || bytes->compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    const std::string& b = *bytes;
    std::optional<PcmClip> clip;
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const std::uint64_t size = le32(b, at + 4);
        const std::size_t body = at + 8;
        if (size > b.size() - body) return std::nullopt;
        if (id == "fmt ") {
            if (size < 16) return std::nullopt;
            const auto format = le16(b, body), channels = le16(b, body + 2), bits = le16(b, body + 14);
            const auto rate = le32(b, body + 4);
            if (format != 1 || bits != 16 || channels < 1 || channels > 2 || rate < 8000 || rate > 192000) {
                return std::nullopt;
            }
            clip = PcmClip{rate, static_cast<std::uint8_t>(channels), {}};
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            const std::size_t frameBytes = 2u * clip->channels;
            const std::size_t usable = static_cast<std::size_t>(size) / frameBytes * frameBytes;
            clip->samples.resize(usable / 2);
            std::memcpy(clip->samples.data(), b.data() + body, usable);
            if (clip->samples.empty()) return std::nullopt;
            return clip;
        }
        at = body + static_cast<std::size_t>(size) + (size & 1);
    }
    return std::nullopt;
}

struct ClipPlayer::Impl {
    PcmClip clip;
    std::string name;
    std::mutex mutex;  // play() from several threads
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::size_t offset = 0;  // bytes of the clip written to the current stream
    pa_operation* drain = nullptr;  // waiting for the written clip to be played
    bool failed = false;     // no sound server: stay silent
    pa_usec_t connectDeadline = 0;

    ~Impl() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        dropStream();
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    std::size_t bytes() const { return clip.samples.size() * 2; }

    static void contextState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
    }
    static void timeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
    }

    // Connects once; false (for good) when the server does not answer.
    bool connect() {
        if (context) return true;
        if (failed) return false;
        failed = true;
        loop = pa_threaded_mainloop_new();
        if (!loop) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lumbrevix");
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Lumbrevix", props);
        pa_proplist_free(props);
        if (!context) return false;
        pa_context_set_state_callback(context, &Impl::contextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        pa_threaded_mainloop_set_name(loop, "clip-player");
        if (pa_threaded_mainloop_start(loop) < 0) return false;
        pa_threaded_mainloop_lock(loop);
        pa_time_event* timer =
            pa_context_rttime_new(context, pa_rtclock_now() + kClipConnectTimeoutUsec, &Impl::timeUp, this);
        bool ready = false;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_rtclock_now() >= connectDeadline) break;
            pa_threaded_mainloop_wait(loop);  // woken by the state callback or the time-out
        }
        if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
        pa_threaded_mainloop_unlock(loop);
        if (!ready) {
            std::fprintf(stderr, "Lumbrevix: no sound server for the %s sound\n", name.c_str());
            return false;
        }
        failed = false;
        return true;
    }


    // Writes what the server has room for; once the whole clip is written, waits for it to be played and
    // then closes the stream, so no idle stream keeps the output awake.
    void writeSome(std::size_t room) {
        const std::size_t n = std::min(room, bytes() - offset);
        if (n > 0) {
            pa_stream_write(stream, reinterpret_cast<const char*>(clip.samples.data()) + offset, n, nullptr, 0,
                            PA_SEEK_RELATIVE);
            offset += n;
        }
        if (offset == bytes() && !drain) drain = pa_stream_drain(stream, &Impl::drained, this);
    }

    static void writable(pa_stream* s, std::size_t room, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (s == impl->stream) impl->writeSome(room);
    }

    static void drained(pa_stream* s, int success, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (s != impl->stream) return;
        if (impl->drain) {
            pa_operation_unref(impl->drain);
            impl->drain = nullptr;
        }
        if (success) impl->dropStream();
    }

    void cancelDrain() {
        if (!drain) return;
        pa_operation_cancel(drain);
        pa_operation_unref(drain);
        drain = nullptr;
    }

    void dropStream() {
        cancelDrain();
        if (!stream) return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // From the start: the stream still playing the clip drops what it holds and takes the clip anew; a
    // stream still being set up starts from the beginning; otherwise a new stream.
    void start() {
        pa_threaded_mainloop_lock(loop);
        const pa_stream_state_t state = stream ? pa_stream_get_state(stream) : PA_STREAM_UNCONNECTED;
        if (state == PA_STREAM_READY) {
            cancelDrain();
            pa_operation* flush = pa_stream_flush(stream, nullptr, nullptr);
            if (flush) pa_operation_unref(flush);
            offset = 0;
            const std::size_t room = pa_stream_writable_size(stream);
            if (room != static_cast<std::size_t>(-1)) writeSome(room);
        } else if (state == PA_STREAM_CREATING) {
            offset = 0;
        } else {
            dropStream();
            pa_sample_spec spec{PA_SAMPLE_S16LE, clip.sampleRate, clip.channels};
            stream = pa_stream_new(context, name.c_str(), &spec, nullptr);
            if (stream) {
                offset = 0;
                pa_stream_set_write_callback(stream, &Impl::writable, this);
                // The drain after the last bytes also starts a clip shorter than the prebuffer.
                if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
                    dropStream();
                }
            }
        }
        pa_threaded_mainloop_unlock(loop);
    }
};

ClipPlayer::ClipPlayer(PcmClip clip, std::string name) : impl_(std::make_unique<Impl>()) {
    impl_->clip = std::move(clip);
    impl_->name = std::move(name);
}

ClipPlayer::~ClipPlayer() = default;

void ClipPlayer::play() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->clip.samples.empty() || impl_->clip.channels == 0) return;
    impl_->connectDeadline = pa_rtclock_now() + kClipConnectTimeoutUsec;
    if (!impl_->connect()) return;
    impl_->start();
}

}  // namespace korvanto
