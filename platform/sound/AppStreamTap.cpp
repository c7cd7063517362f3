#include "platform/sound/AppStreamTap.h"

#include <pthread.h>

#include <atomic>

namespace korvanto {
namespace {

constexpr std::uint32_t kEveryStream = 0xFFFFFFFFu;  // a look at every stream playing now

std::string label(const SoundApp& app) {
    return app.name + " (" + (app.appId.empty() ? std::string("no id") : app.appId) + ", pid " +
           std::to_string(app.pid) + ")";
}

}  // namespace

AppStreamTap::AppStreamTap(SoundServer& server, AppStreamTapOptions options)
    : server_(server), options_(std::move(options)), buffers_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

AppStreamTap::~AppStreamTap() { stop(); }

void AppStreamTap::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_ || stopping_) return;
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }
    // Notices first, then the listing: a stream that starts in between is seen by one or the other.
    watch_ = server_.watch([this](const SoundEvent& event) {
        if (event.facility != SoundFacility::app) return;
        {
            std::lock_guard lock(mutex_);
            ++notices_;
        }
        enqueue(event.index);
    });
    enqueue(kEveryStream);
    settle();
}

void AppStreamTap::enqueue(std::uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        todo_.push_back(index);
    }
    wake_.notify_all();
}

void AppStreamTap::settle() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return stopping_ || (todo_.empty() && !busy_); });
}

void AppStreamTap::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        todo_.clear();
    }
    wake_.notify_all();
    settled_.notify_all();
    watch_.reset();
    if (thread_.joinable()) thread_.join();
    std::map<std::uint32_t, std::unique_ptr<SoundRecording>> recordings;
    {
        std::lock_guard lock(mutex_);
        recordings.swap(recordings_);
    }
    for (auto& [index, recording] : recordings) recording->stop();
}

void AppStreamTap::run() {
    pthread_setname_np(pthread_self(), "sound-streams");
    for (;;) {
        std::uint32_t index = 0;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            if (todo_.empty()) settled_.notify_all();
            wake_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
            if (stopping_) return;
            index = todo_.front();
            todo_.pop_front();
            busy_ = true;
        }
        if (index == kEveryStream) lookAll();
        else look(index);
    }
}

void AppStreamTap::lookAll() {
    auto apps = server_.playingApps();
    if (!apps) return;
    for (const SoundApp& app : *apps) look(app.index);
}

void AppStreamTap::look(std::uint32_t index) {
    // A recording whose stream ended or moved is let go first; a live one needs nothing.
    std::unique_ptr<SoundRecording> finished;
    bool live = false;
    {
        std::lock_guard lock(mutex_);
        auto found = recordings_.find(index);
        if (found != recordings_.end()) {
            live = !dead_.contains(index);
            if (!live) {
                finished = std::move(found->second);
                recordings_.erase(found);
                dead_.erase(index);
                paused_.erase(index);
            }
        }
    }
    if (live) {
        // A change of a recorded stream: its application may have paused it or let it play again.
        const std::optional<SoundApp> app = server_.playingApp(index);
        if (!app) return;
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            if (!recordings_.contains(index)) return;
            changed = app->corked ? paused_.insert(index).second : paused_.erase(index) > 0;
        }
        if (changed && options_.paused) options_.paused(index, app->corked);
        return;
    }
    if (finished) {
        finished->stop();
        finished.reset();
        if (options_.ended) options_.ended(index);
    }
    const std::optional<SoundApp> app = server_.playingApp(index);
    if (!app) return;  // gone (or never an application stream)
    if (app->client == 0xFFFFFFFFu || !options_.wanted || !options_.wanted(*app)) return;
    RecordRequest request;
    request.appStream = index;
    request.channels = 2;
    request.streamName = "Lumbrevix app stream " + std::to_string(index);
    request.fragment = std::chrono::milliseconds(10);
    auto deliver = options_.deliver;
    auto counter = buffers_;
    request.onBuffer = [deliver, counter, index](const SampleBuffer& b) {
        counter->fetch_add(1);
        if (deliver) deliver(index, b);
    };
    request.onError = [this, index](SoundError, const std::string&) {
        {
            std::lock_guard lock(mutex_);
            dead_.insert(index);
        }
        enqueue(index);
    };
    SoundError error = SoundError::none;
    auto recording = server_.record(std::move(request), &error);
    if (!recording) {
        // A stream that ended meanwhile is no failure.
        const bool ended = error == SoundError::noSuchDevice || !server_.playingApp(index);
        {
            std::lock_guard lock(mutex_);
            if (ended) ++endedBeforeAttach_;
            else ++attachFailures_;
        }
        if (!ended && options_.log)
            options_.log("stream " + std::to_string(index) + " (" + label(*app) +
                         ") cannot be recorded: " + std::string(soundErrorText(error)));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            recordings_[index] = std::move(recording);
            ever_.insert(label(*app));
        }
    }
    if (recording) {
        recording->stop();
        return;
    }
    if (options_.log) options_.log("recording stream " + std::to_string(index) + ": " + label(*app));
}

AppStreamTap::Summary AppStreamTap::summary() const {
    std::lock_guard lock(mutex_);
    Summary s;
    s.attachedNow = int(recordings_.size());
    s.buffers = buffers_->load();
    s.noticesSeen = notices_;
    s.attachFailures = attachFailures_;
    s.endedBeforeAttach = endedBeforeAttach_;
    s.ever.assign(ever_.begin(), ever_.end());
    return s;
}

std::vector<std::uint32_t> AppStreamTap::attached() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> out;
    for (const auto& [index, recording] : recordings_) out.push_back(index);
    return out;
}

}  // namespace korvanto
