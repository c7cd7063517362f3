// The sound server on libpulse's threaded main loop.
//
// One `PulseCore` owns the main loop and the context; the `SoundServer`, its watches and its recordings
// share it. Every call from another thread takes the main loop's lock; callbacks of the main loop run
// with that lock held, so a recording's stop() that holds the lock knows no callback is running.

#include <pthread.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/media/MediaTime.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {
namespace {

constexpr int kSampleRate = 48000;
constexpr pa_usec_t kConnectTimeoutUsec = 5'000'000;
constexpr pa_usec_t kStreamStartTimeoutUsec = 5'000'000;
// Buffer times closer than this to where the previous buffer ended are taken as continuous: the
// stamps then follow the sample count and do not jitter with the latency measurements.
constexpr std::int64_t kContinuityToleranceNs = 15'000'000;
// Within that tolerance the stamps lean towards the average of the measurements, by at most this much
// per buffer, so that a first measurement that was off does not stay in every later stamp.
constexpr std::int64_t kMaxNudgeNs = 250'000;

SoundProperties propertiesOf(const pa_proplist* list) {
    SoundProperties out;
    if (!list) return out;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(const_cast<pa_proplist*>(list), &state)) {
        if (const char* value = pa_proplist_gets(list, key)) out.emplace(key, value);
    }
    return out;
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

template <class PortInfo>
std::vector<SoundPort> portsOf(PortInfo** ports, std::uint32_t count) {
    std::vector<SoundPort> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ports || !ports[i]) continue;
        out.push_back({text(ports[i]->name), text(ports[i]->description),
                       classifySoundPort(static_cast<int>(ports[i]->type), text(ports[i]->name))});
    }
    return out;
}

SoundPortKind activeKind(const std::vector<SoundPort>& ports, const std::string& active) {
    for (const SoundPort& port : ports) {
        if (port.name == active) return port.kind;
    }
    return SoundPortKind::unknown;
}

SoundSource sourceOf(const pa_source_info& i) {
    SoundSource s;
    s.index = i.index;
    s.name = text(i.name);
    s.description = text(i.description);
    s.channels = i.sample_spec.channels;
    s.driver = text(i.driver);
    s.isMonitor = i.monitor_of_sink != PA_INVALID_INDEX;
    s.monitorOfSink = text(i.monitor_of_sink_name);
    s.ports = portsOf(i.ports, i.n_ports);
    s.activePort = i.active_port ? text(i.active_port->name) : std::string();
    s.properties = propertiesOf(i.proplist);
    s.transport = classifySoundTransport(s.properties, s.driver, s.isMonitor, activeKind(s.ports, s.activePort));
    return s;
}

SoundSink sinkOf(const pa_sink_info& i) {
    SoundSink s;
    s.index = i.index;
    s.name = text(i.name);
    s.description = text(i.description);
    s.channels = i.sample_spec.channels;
    s.driver = text(i.driver);
    s.monitorSource = text(i.monitor_source_name);
    s.ownerModule = i.owner_module;
    s.ports = portsOf(i.ports, i.n_ports);
    s.activePort = i.active_port ? text(i.active_port->name) : std::string();
    s.properties = propertiesOf(i.proplist);
    s.transport = classifySoundTransport(s.properties, s.driver, false, activeKind(s.ports, s.activePort));
    return s;
}

SoundModule moduleOf(const pa_module_info& i) { return SoundModule{i.index, text(i.name), text(i.argument)}; }

SoundApp appOf(const pa_sink_input_info& i) {
    SoundApp a;
    a.index = i.index;
    a.sink = i.sink;
    a.client = i.client;
    a.corked = i.corked != 0;
    a.properties = propertiesOf(i.proplist);
    a.appId = soundAppId(a.properties);
    auto name = a.properties.find("application.name");
    a.name = name != a.properties.end() ? name->second : text(i.name);
    auto pid = a.properties.find("application.process.id");
    if (pid != a.properties.end()) {
        try {
            long long v = std::stoll(pid->second);
            if (v > 0 && v <= 0x7FFFFFFF) a.pid = static_cast<std::int32_t>(v);
        } catch (...) {
            a.pid = 0;
        }
    }
    auto binary = a.properties.find("application.process.binary");
    if (binary != a.properties.end()) a.binary = binary->second;
    return a;
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// The main loop, the context, and the notice thread.
class PulseCore {
public:
    PulseCore() = default;
    PulseCore(const PulseCore&) = delete;
    PulseCore& operator=(const PulseCore&) = delete;
    ~PulseCore() { close(); }

    bool open(const std::string& clientName) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
        if (!context_) return false;
        pa_context_set_state_callback(context_, &PulseCore::contextState, this);
        pa_context_set_subscribe_callback(context_, &PulseCore::subscribed, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        pa_threaded_mainloop_set_name(loop_, "sound-loop");
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        started_ = true;
        {
            LoopLock lock(loop_);
            timedOut_ = false;
            pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeoutUsec,
                                                         &PulseCore::timeUp, this);
            for (;;) {
                pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(state) || timedOut_) {
                    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
                    accessDenied_ = !timedOut_ && pa_context_errno(context_) == PA_ERR_ACCESS;
                    return false;
                }
                pa_threaded_mainloop_wait(loop_);
            }
            if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
            auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_MODULE |
                                                            PA_SUBSCRIPTION_MASK_SERVER);
            if (!await(pa_context_subscribe(context_, mask, &PulseCore::succeeded, this))) return false;
            ready_ = true;
        }
        noticeThread_ = std::thread([this] { runNotices(); });
        return true;
    }

    // The server answered but refused this client (authentication, access rules).
    bool accessDenied() const { return accessDenied_; }

    void close() {
        {
            std::lock_guard<std::mutex> lock(noticeMutex_);
            noticeStop_ = true;
        }
        noticeCv_.notify_all();
        if (noticeThread_.joinable()) {
            if (noticeThread_.get_id() == std::this_thread::get_id()) noticeThread_.detach();
            else noticeThread_.join();
        }
        if (!loop_) return;
        pa_threaded_mainloop* loop = loop_;
        pa_context* context = context_;
        loop_ = nullptr;
        context_ = nullptr;
        const bool inLoop = started_ && pa_threaded_mainloop_in_thread(loop);
        if (started_) {
            // No callback may reach this object once it is gone.
            if (!inLoop) pa_threaded_mainloop_lock(loop);
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_set_subscribe_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
            }
            if (!inLoop) pa_threaded_mainloop_unlock(loop);
        }
        auto finish = [loop, context, started = started_] {
            if (started) pa_threaded_mainloop_stop(loop);
            if (context) pa_context_unref(context);
            pa_threaded_mainloop_free(loop);
        };
        // The last owner may let go inside a callback, on the loop's own thread, which cannot stop
        // itself: another thread ends the loop once that callback has returned.
        if (inLoop) std::thread(finish).detach();
        else finish();
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

    bool connected() const {
        LoopLock lock(loop_);
        return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Waits, with the loop's lock held, until the operation ends. False when it failed or the
    // connection broke.
    bool await(pa_operation* op) {
        if (!op) return false;
        pa_operation_set_state_callback(op, &PulseCore::operationState, this);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                pa_operation_cancel(op);
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_set_state_callback(op, nullptr, nullptr);
        pa_operation_unref(op);
        return done;
    }

    SoundError failureNow() const {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return SoundError::connectionLost;
        int code = pa_context_errno(context_);
        if (code == PA_ERR_NOENTITY) return SoundError::noSuchDevice;
        return SoundError::refused;
    }

    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    std::uint64_t addWatcher(std::function<void(const SoundEvent&)> onEvent) {
        std::lock_guard<std::mutex> lock(watchersMutex_);
        std::uint64_t id = nextWatcher_++;
        watchers_.emplace(id, std::move(onEvent));
        return id;
    }

    void removeWatcher(std::uint64_t id) {
        // Waiting for the delivery in flight makes "no notice after removal" hold; from the notice
        // thread itself the check before each call is enough.
        std::unique_lock<std::mutex> dispatch(dispatchMutex_, std::defer_lock);
        if (std::this_thread::get_id() != noticeThread_.get_id()) dispatch.lock();
        std::lock_guard<std::mutex> lock(watchersMutex_);
        watchers_.erase(id);
    }

    static void succeeded(pa_context*, int success, void* userdata) {
        (void)success;
        static_cast<PulseCore*>(userdata)->signal();
    }

private:
    static void contextState(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseCore*>(userdata);
        // A connection that was up and broke: the watchers hear it once, as the last event.
        if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            self->ready_ = false;
            {
                std::lock_guard<std::mutex> lock(self->noticeMutex_);
                self->notices_.push_back({SoundFacility::server, SoundChange::removed, 0});
            }
            self->noticeCv_.notify_one();
        }
        self->signal();
    }
    static void operationState(pa_operation*, void* userdata) { static_cast<PulseCore*>(userdata)->signal(); }
    static void timeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* self = static_cast<PulseCore*>(userdata);
        self->timedOut_ = true;
        self->signal();
    }

    static void subscribed(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
        auto* self = static_cast<PulseCore*>(userdata);
        SoundEvent event;
        event.index = index;
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
            case PA_SUBSCRIPTION_EVENT_SERVER: event.facility = SoundFacility::server; break;
            case PA_SUBSCRIPTION_EVENT_SINK: event.facility = SoundFacility::sink; break;
            case PA_SUBSCRIPTION_EVENT_SOURCE: event.facility = SoundFacility::source; break;
            case PA_SUBSCRIPTION_EVENT_SINK_INPUT: event.facility = SoundFacility::app; break;
            case PA_SUBSCRIPTION_EVENT_MODULE: event.facility = SoundFacility::module; break;
            default: event.facility = SoundFacility::other; break;
        }
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
            case PA_SUBSCRIPTION_EVENT_NEW: event.change = SoundChange::added; break;
            case PA_SUBSCRIPTION_EVENT_REMOVE: event.change = SoundChange::removed; break;
            default: event.change = SoundChange::changed; break;
        }
        {
            std::lock_guard<std::mutex> lock(self->noticeMutex_);
            self->notices_.push_back(event);
        }
        self->noticeCv_.notify_one();
    }

    void runNotices() {
        pthread_setname_np(pthread_self(), "sound-notices");
        for (;;) {
            SoundEvent event;
            {
                std::unique_lock<std::mutex> lock(noticeMutex_);
                noticeCv_.wait(lock, [this] { return noticeStop_ || !notices_.empty(); });
                if (noticeStop_) return;
                event = notices_.front();
                notices_.pop_front();
            }
            std::lock_guard<std::mutex> dispatch(dispatchMutex_);
            std::vector<std::uint64_t> ids;
            {
                std::lock_guard<std::mutex> lock(watchersMutex_);
                for (const auto& entry : watchers_) ids.push_back(entry.first);
            }
            for (std::uint64_t id : ids) {
                std::function<void(const SoundEvent&)> call;
                {
                    std::lock_guard<std::mutex> lock(watchersMutex_);
                    auto it = watchers_.find(id);
                    if (it == watchers_.end()) continue;
                    call = it->second;
                }
                call(event);
            }
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool timedOut_ = false;  // the connection attempt took too long; guarded by the loop's lock
    bool accessDenied_ = false;  // the last connection attempt was refused by the server
    bool ready_ = false;         // connected and subscribed, until the connection breaks; under the loop's lock

    std::mutex noticeMutex_;
    std::condition_variable noticeCv_;
    std::deque<SoundEvent> notices_;
    bool noticeStop_ = false;
    std::thread noticeThread_;
    std::mutex dispatchMutex_;
    std::mutex watchersMutex_;
    std::map<std::uint64_t, std::function<void(const SoundEvent&)>> watchers_;
    std::uint64_t nextWatcher_ = 1;
};

class PulseWatch final : public SoundWatch {
public:
    PulseWatch(std::shared_ptr<PulseCore> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
    ~PulseWatch() override { core_->removeWatcher(id_); }

private:
    std::shared_ptr<PulseCore> core_;
    std::uint64_t id_;
};

class PulseRecording final : public SoundRecording {
public:
    PulseRecording(std::shared_ptr<PulseCore> core, RecordRequest request)
        : core_(std::move(core)), request_(std::move(request)) {}
    ~PulseRecording() override { stop(); }

    SoundError start() {
        if (request_.channels < 1 || request_.channels > 2) return SoundError::refused;
        LoopLock lock(core_->loop());
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRate, static_cast<std::uint8_t>(request_.channels)};
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(core_->context(), request_.streamName.c_str(), &spec, &map);
        if (!stream_) return core_->failureNow();
        pa_stream_set_state_callback(stream_, &PulseRecording::stateChanged, this);
        pa_stream_set_read_callback(stream_, &PulseRecording::readable, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xFF, sizeof attr);  // every field "server's choice"
        attr.fragsize = static_cast<std::uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(request_.fragment.count()) * 1000, &spec));
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
        if (request_.appStream && pa_stream_set_monitor_stream(stream_, *request_.appStream) < 0) {
            SoundError error = core_->failureNow();
            release();
            return error;
        }
        const char* source = request_.source.empty() ? nullptr : request_.source.c_str();
        if (pa_stream_connect_record(stream_, source, &attr, flags) < 0) {
            SoundError error = core_->failureNow();
            release();
            return error;
        }
        bool timedOut = false;
        pa_time_event* timer = pa_context_rttime_new(core_->context(), pa_rtclock_now() + kStreamStartTimeoutUsec,
                                                     &PulseRecording::timeUp, this);
        timedOut_ = &timedOut;
        SoundError result = SoundError::none;
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state) || timedOut) {
                int code = pa_context_errno(core_->context());
                result = code == PA_ERR_NOENTITY ? SoundError::noSuchDevice
                         : !PA_CONTEXT_IS_GOOD(pa_context_get_state(core_->context())) ? SoundError::connectionLost
                                                                                       : SoundError::streamFailed;
                break;
            }
            pa_threaded_mainloop_wait(core_->loop());
        }
        if (timer) pa_threaded_mainloop_get_api(core_->loop())->time_free(timer);
        timedOut_ = nullptr;
        if (result != SoundError::none) {
            release();
            return result;
        }
        running_ = true;
        // The first stamps need the server's timing: ask for it now rather than at the next automatic update.
        if (pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr)) pa_operation_unref(op);
        return SoundError::none;
    }

    void stop() override {
        if (core_->inLoopThread()) {
            release();
            return;
        }
        LoopLock lock(core_->loop());
        release();
    }

    std::int64_t framesDelivered() const override { return frames_.load(); }

private:
    // With the loop's lock held (or on the loop's thread).
    void release() {
        running_ = false;
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void timeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* self = static_cast<PulseRecording*>(userdata);
        if (self->timedOut_) *self->timedOut_ = true;
        self->core_->signal();
    }

    static void stateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseRecording*>(userdata);
        self->core_->signal();
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (!self->running_ || PA_STREAM_IS_GOOD(state)) return;
        // The source went away (the stream may not move elsewhere) or the server broke the stream.
        int code = pa_context_errno(self->core_->context());
        SoundError error = !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->core_->context()))
                               ? SoundError::connectionLost
                           : (code == PA_ERR_KILLED || code == PA_ERR_NOENTITY) ? SoundError::noSuchDevice
                                                                                : SoundError::streamFailed;
        std::string detail = "recording of " + self->request_.source + " ended: " + pa_strerror(code);
        self->release();
        if (self->request_.onError) self->request_.onError(error, detail);
    }

    static void readable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<PulseRecording*>(userdata);
        const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(self->request_.channels);
        while (self->stream_ == stream && pa_stream_readable_size(stream) > 0) {
            // The first buffer waits for the server's first timing answer (a few milliseconds after the
            // start): stamped without it, it would count as captured just now, though it has passed
            // through the source's latency, and every later stamp would follow it. Not more than a
            // fifth of a second, for a server that never answers.
            if (!self->anchored_) {
                pa_usec_t probe = 0;
                int negativeProbe = 0;
                const std::size_t waitLimit =
                    static_cast<std::size_t>(kSampleRate / 5) * sizeof(float) * static_cast<std::size_t>(self->request_.channels);
                if (pa_stream_get_latency(stream, &probe, &negativeProbe) != 0 &&
                    pa_stream_readable_size(stream) < waitLimit)
                    return;
            }
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            const std::int64_t frames = static_cast<std::int64_t>(bytes / frameBytes);
            // The first frame of what is peeked was captured the stream's latency ago.
            std::int64_t now = hostNow().value;
            pa_usec_t latency = 0;
            int negative = 0;
            std::int64_t measured = now;
            if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
                measured = negative ? now + static_cast<std::int64_t>(latency) * 1000
                                    : now - static_cast<std::int64_t>(latency) * 1000;
            } else {
                measured = now - frames * 1'000'000'000 / kSampleRate;
            }
            std::int64_t expected = self->anchorNs_ + self->framesSinceAnchor_ * 1'000'000'000 / kSampleRate;
            if (!self->anchored_ || std::llabs(measured - expected) > kContinuityToleranceNs) {
                self->anchored_ = true;
                self->anchorNs_ = measured;
                self->framesSinceAnchor_ = 0;
                self->averageErrorNs_ = 0;
                expected = measured;
            } else {
                self->averageErrorNs_ += (measured - expected - self->averageErrorNs_) / 8;
                std::int64_t nudge = std::clamp(self->averageErrorNs_, -kMaxNudgeNs, kMaxNudgeNs);
                self->anchorNs_ += nudge;
                self->averageErrorNs_ -= nudge;
                expected += nudge;
            }
            self->framesSinceAnchor_ += frames;
            if (frames > 0 && self->request_.onBuffer) {
                std::shared_ptr<const AudioData> audio;
                if (data) {
                    audio = std::make_shared<const AudioData>(AudioData::fromFloat(
                        std::span<const float>(static_cast<const float*>(data),
                                               static_cast<std::size_t>(frames) * self->request_.channels),
                        self->request_.channels, kSampleRate));
                } else {
                    // A hole in the stream: its length in silence keeps the time line whole.
                    audio = std::make_shared<const AudioData>(
                        AudioData::silence(AudioFormat::float32(self->request_.channels, kSampleRate), frames));
                }
                self->frames_ += frames;
                self->request_.onBuffer(SampleBuffer::audio(std::move(audio), MediaTime(expected, kHostTimescale)));
            }
            // The callback may have stopped the recording.
            if (self->stream_ != stream) return;
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<PulseCore> core_;
    RecordRequest request_;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
    bool* timedOut_ = nullptr;
    bool anchored_ = false;
    std::int64_t anchorNs_ = 0;
    std::int64_t averageErrorNs_ = 0;  // smoothed difference between measured and counted stamps
    std::int64_t framesSinceAnchor_ = 0;
    std::atomic<std::int64_t> frames_{0};
};

class PulseSoundServer final : public SoundServer {
public:
    explicit PulseSoundServer(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

    bool isConnected() const override { return core_->connected(); }

    std::optional<SoundServerInfo> serverInfo() override {
        if (core_->inLoopThread()) return std::nullopt;
        LoopLock lock(core_->loop());
        return serverInfoLocked();
    }

    std::optional<std::vector<SoundSource>> sources() override {
        return list<SoundSource, pa_source_info>([](pa_context* c, auto cb, void* u) {
            return pa_context_get_source_info_list(c, cb, u);
        }, &sourceOf);
    }

    std::optional<std::vector<SoundSink>> sinks() override {
        return list<SoundSink, pa_sink_info>([](pa_context* c, auto cb, void* u) {
            return pa_context_get_sink_info_list(c, cb, u);
        }, &sinkOf);
    }

    std::optional<SoundSink> defaultSink() override {
        if (core_->inLoopThread()) return std::nullopt;
        LoopLock lock(core_->loop());
        auto info = serverInfoLocked();
        if (!info || info->defaultSinkName.empty()) return std::nullopt;
        Collected<SoundSink> collected{core_.get(), {}};
        if (!core_->await(pa_context_get_sink_info_by_name(core_->context(), info->defaultSinkName.c_str(),
                                                            &collect<SoundSink, pa_sink_info, &sinkOf>, &collected)))
            return std::nullopt;
        if (collected.items.empty()) return std::nullopt;
        return collected.items.front();
    }

    std::optional<std::vector<SoundApp>> playingApps() override {
        return list<SoundApp, pa_sink_input_info>([](pa_context* c, auto cb, void* u) {
            return pa_context_get_sink_input_info_list(c, cb, u);
        }, &appOf);
    }

    std::optional<SoundApp> playingApp(std::uint32_t index) override {
        if (core_->inLoopThread()) return std::nullopt;
        LoopLock lock(core_->loop());
        Collected<SoundApp> collected{core_.get(), {}};
        if (!core_->await(pa_context_get_sink_input_info(core_->context(), index,
                                                         &collect<SoundApp, pa_sink_input_info, &appOf>, &collected)))
            return std::nullopt;
        if (collected.items.empty()) return std::nullopt;
        return collected.items.front();
    }

    std::optional<std::vector<SoundModule>> modules() override {
        return list<SoundModule, pa_module_info>([](pa_context* c, auto cb, void* u) {
            return pa_context_get_module_info_list(c, cb, u);
        }, &moduleOf);
    }

    std::optional<std::uint32_t> loadModule(const std::string& name, const std::string& argument) override {
        if (core_->inLoopThread()) return std::nullopt;
        LoopLock lock(core_->loop());
        struct Loaded {
            PulseCore* core;
            std::uint32_t index = PA_INVALID_INDEX;
        } loaded{core_.get()};
        auto done = [](pa_context*, std::uint32_t index, void* userdata) {
            auto* l = static_cast<Loaded*>(userdata);
            l->index = index;
            l->core->signal();
        };
        if (!core_->await(pa_context_load_module(core_->context(), name.c_str(), argument.c_str(), done, &loaded)))
            return std::nullopt;
        if (loaded.index == PA_INVALID_INDEX) return std::nullopt;
        return loaded.index;
    }

    SoundError unloadModule(std::uint32_t index) override {
        const SoundError sent = command([&](pa_context* c, pa_context_success_cb_t cb, void* u) {
            return pa_context_unload_module(c, index, cb, u);
        });
        if (sent != SoundError::none) return sent;
        // The server acknowledges at once and unloads the module in a later turn of its main loop: a
        // question asked meanwhile still finds the module, its sink and the streams on it. Waited for
        // (a second at most), so that what the caller asks next is answered without them.
        for (int asked = 0; asked < 200 && moduleLoaded(index); ++asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(asked < 10 ? 1 : 5));
        return SoundError::none;
    }

    SoundError moveApp(std::uint32_t appIndex, const std::string& sinkName) override {
        return command([&](pa_context* c, pa_context_success_cb_t cb, void* u) {
            return pa_context_move_sink_input_by_name(c, appIndex, sinkName.c_str(), cb, u);
        });
    }

    SoundError setDefaultSink(const std::string& sinkName) override {
        return command([&](pa_context* c, pa_context_success_cb_t cb, void* u) {
            return pa_context_set_default_sink(c, sinkName.c_str(), cb, u);
        });
    }

    SoundError suspendSink(const std::string& sinkName, bool suspend) override {
        return command([&](pa_context* c, pa_context_success_cb_t cb, void* u) {
            return pa_context_suspend_sink_by_name(c, sinkName.c_str(), suspend ? 1 : 0, cb, u);
        });
    }

    std::unique_ptr<SoundWatch> watch(std::function<void(const SoundEvent&)> onEvent) override {
        return std::make_unique<PulseWatch>(core_, core_->addWatcher(std::move(onEvent)));
    }

    std::unique_ptr<SoundRecording> record(RecordRequest request, SoundError* error) override {
        if (core_->inLoopThread()) {
            if (error) *error = SoundError::wrongThread;
            return nullptr;
        }
        auto recording = std::make_unique<PulseRecording>(core_, std::move(request));
        SoundError result = recording->start();
        if (error) *error = result;
        if (result != SoundError::none) return nullptr;
        return recording;
    }

private:
    template <class T>
    struct Collected {
        PulseCore* core;
        std::vector<T> items;
    };

    template <class T, class Info, T (*convert)(const Info&)>
    static void collect(pa_context*, const Info* info, int eol, void* userdata) {
        auto* c = static_cast<Collected<T>*>(userdata);
        if (eol == 0 && info) c->items.push_back(convert(*info));
        else c->core->signal();
    }

    template <class T, class Info, class Start, class Convert>
    std::optional<std::vector<T>> list(Start start, Convert convert) {
        if (core_->inLoopThread()) return std::nullopt;
        struct Listing {
            PulseCore* core;
            Convert* convert;
            std::vector<T> items;
        } listing{core_.get(), &convert, {}};
        auto callback = [](pa_context*, const Info* info, int eol, void* userdata) {
            auto* l = static_cast<Listing*>(userdata);
            if (eol == 0 && info) l->items.push_back((*l->convert)(*info));
            else l->core->signal();
        };
        LoopLock lock(core_->loop());
        if (!core_->await(start(core_->context(), +callback, &listing))) return std::nullopt;
        return std::move(listing.items);
    }

    template <class Start>
    SoundError command(Start start) {
        if (core_->inLoopThread()) return SoundError::wrongThread;
        LoopLock lock(core_->loop());
        struct Outcome {
            PulseCore* core;
            int success = 0;
        } outcome{core_.get()};
        auto done = [](pa_context*, int success, void* userdata) {
            auto* o = static_cast<Outcome*>(userdata);
            o->success = success;
            o->core->signal();
        };
        if (!core_->await(start(core_->context(), +done, &outcome))) return core_->failureNow();
        return outcome.success ? SoundError::none : core_->failureNow();
    }

    // Whether the server still has the module; a question that fails (no such module) says no.
    bool moduleLoaded(std::uint32_t index) {
        LoopLock lock(core_->loop());
        Collected<SoundModule> collected{core_.get(), {}};
        if (!core_->await(pa_context_get_module_info(core_->context(), index,
                                                     &collect<SoundModule, pa_module_info, &moduleOf>, &collected)))
            return false;
        return !collected.items.empty();
    }

    std::optional<SoundServerInfo> serverInfoLocked() {
        struct Answer {
            PulseCore* core;
            std::optional<SoundServerInfo> info;
        } answer{core_.get(), std::nullopt};
        auto done = [](pa_context*, const pa_server_info* i, void* userdata) {
            auto* a = static_cast<Answer*>(userdata);
            if (i) {
                a->info = SoundServerInfo{text(i->server_name), text(i->server_version), text(i->default_sink_name),
                                          text(i->default_source_name)};
            }
            a->core->signal();
        };
        if (!core_->await(pa_context_get_server_info(core_->context(), done, &answer))) return std::nullopt;
        return answer.info;
    }

    std::shared_ptr<PulseCore> core_;
};

}  // namespace

std::unique_ptr<SoundServer> SoundServer::connect(const std::string& clientName, SoundError* error) {
    auto core = std::make_shared<PulseCore>();
    if (!core->open(clientName)) {
        if (error) *error = core->accessDenied() ? SoundError::refused : SoundError::noServer;
        return nullptr;
    }
    if (error) *error = SoundError::none;
    return std::make_unique<PulseSoundServer>(std::move(core));
}

}  // namespace korvanto
