#include "app/KorvantoApp/takes/CameraFileSession.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <utility>

#include "core/assembly/Assembler.h"
#include "core/session/RecordingSession.h"
#include "platform/exec/Completion.h"

namespace korvanto {
namespace {

// "1.30": C-locale digits whatever the process's locale.
std::string twoDecimals(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

std::int64_t bytesOf(const VideoFrame& picture) {
    std::int64_t bytes = 0;
    for (const auto& plane : picture.planes) bytes += std::int64_t(plane.size());
    return bytes;
}

}  // namespace

CameraFileSession::CameraFileSession(std::filesystem::path dir, int fps, std::optional<std::int64_t> bitrate,
                                     bool realTime, bool withMic)
    : dir_(std::move(dir)), fps_(clampedFps(fps)), bitrate_(bitrate), realTime_(realTime), withMic_(withMic) {}

CameraFileSession::~CameraFileSession() = default;

int CameraFileSession::clampedFps(int fps) { return std::clamp(fps, 1, 60); }

std::int64_t CameraFileSession::bitrateFor(int width, int height, int fps) {
    return std::max<std::int64_t>(1'000'000, std::int64_t(double(width) * height * fps * 0.1));
}

void CameraFileSession::note(const std::string& text) {
    queue_.async([this, text] {
        if (session_)
            session_->note(text);
        else
            pendingNotes_.push_back(text);
    });
}

void CameraFileSession::start(const MediaTime& origin) {
    queue_.async([this, origin] {
        if (origin_ || !origin.isNumeric()) return;
        origin_ = origin;
        if (session_) startIfReady();
    });
}

void CameraFileSession::click(bool pause, const MediaTime& at) {
    queue_.async([this, pause, at] {
        if (finished_) return;
        if (session_ && ledgerStarted_) {
            if (pause)
                session_->pause(at);
            else
                session_->resume(at);
        } else {
            clicks_.emplace_back(pause, at);
        }
    });
}

void CameraFileSession::append(const MediaTime& hostPTS, std::shared_ptr<const VideoFrame> picture) {
    queue_.async([this, hostPTS, picture = std::move(picture)]() mutable { takePicture(hostPTS, std::move(picture)); });
}

void CameraFileSession::appendAudio(const MediaTime& hostPTS, const SampleBuffer& buffer) {
    if (!withMic_) return;
    queue_.async([this, hostPTS, buffer] { takeAudio(hostPTS, buffer); });
}

Task<std::optional<std::filesystem::path>> CameraFileSession::finish(MediaTime at) {
    Completion<std::optional<std::filesystem::path>> done;
    queue_.async([this, at, done]() mutable { done.complete(finishOnQueue(at)); });
    co_return co_await done.wait();
}

void CameraFileSession::discard() {
    queue_.async([this] {
        finished_ = true;
        if (session_) session_->finishWriting(false);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    });
}

CameraFileSession::Counts CameraFileSession::counts() {
    return queue_.sync([this] { return counts_; });
}

// ---- On the queue ----

void CameraFileSession::takePicture(const MediaTime& at, std::shared_ptr<const VideoFrame> picture) {
    if (finished_ || !at.isNumeric() || !picture || picture->planes.empty()) return;
    if (!session_) {
        if (!makeSession(picture->width, picture->height)) return;
        heldBytesCeiling_ = std::int64_t(kHeldPictures) * bytesOf(*picture);
    }
    if (ledgerStarted_) {
        writePicture(at, picture);
        return;
    }
    pendingBytes_ += bytesOf(*picture);
    pending_.emplace_back(at, std::move(picture));
    // The newest `kHeldPictures`, and no more bytes than that many of the camera's first picture (a
    // camera that changed to a larger picture holds fewer); the newest stays whatever its size.
    std::size_t letGo = 0;
    while (letGo + 1 < pending_.size() &&
           (pending_.size() - letGo > kHeldPictures || pendingBytes_ > heldBytesCeiling_)) {
        pendingBytes_ -= bytesOf(*pending_[letGo].second);
        letGo_.push_back(pending_[letGo].first);
        ++letGo;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(letGo));
    counts_.heldBytesMost = std::max(counts_.heldBytesMost, pendingBytes_);
    startIfReady();
}

bool CameraFileSession::makeSession(int width, int height) {
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
    width -= width % 2;
    height -= height % 2;
    if (width < 16 || height < 16) return false;
    const std::int64_t bitrate = bitrate_.value_or(bitrateFor(width, height, fps_));
    WriterConfig config(width, height, bitrate, fps_, withMic_ ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{},
                        realTime_);
    config.fragmentInterval = 1.0;
    config.maxQueuedVideo = 60;
    config.ceilingHeadroomSeconds = 4;
    config.keyframeSeconds = 10;
    config.strictRateControl = false;
    config.rateLimitWindowSeconds = 1.0;
    // The camera file looks the same whatever machine made it (the encoder's threads change its slices
    // and rate control).
    config.threadsFromPicture = true;
    session_ = RecordingSession::create(dir_, config, RecordingSession::Mode::safe);
    if (!session_) return false;
    session_->note("camera file: " + std::to_string(width) + "x" + std::to_string(height) + " @ " +
                   std::to_string(fps_) + " fps, " + std::to_string(bitrate / 1000) + " kbit/s" +
                   (withMic_ ? ", microphone track" : "") + "; origin = the screen session's origin");
    counts_.size = std::make_pair(width, height);
    for (const std::string& text : pendingNotes_) session_->note(text);
    pendingNotes_.clear();
    return true;
}

void CameraFileSession::startIfReady() {
    if (ledgerStarted_ || !origin_ || !session_) return;
    const MediaTime origin = *origin_;
    session_->start(origin);
    ledgerStarted_ = true;
    for (const auto& [pause, at] : clicks_) {
        if (pause)
            session_->pause(at);
        else
            session_->resume(at);
    }
    clicks_.clear();
    if (!pending_.empty()) {
        // The anchor: the newest held picture not after the origin, else the oldest; written at the
        // origin, so the file begins with a picture. Every held picture after the origin follows at its
        // own stamp (an anchor after the origin thus twice).
        std::size_t anchor = 0;
        for (std::size_t i = 0; i < pending_.size(); ++i)
            if (pending_[i].first <= origin) anchor = i;
        counts_.anchorTakenAt = pending_[anchor].first;
        writePicture(origin, pending_[anchor].second);
        for (std::size_t i = anchor; i < pending_.size(); ++i)
            if (pending_[i].first > origin) writePicture(pending_[i].first, pending_[i].second);
        pending_.clear();
        pendingBytes_ = 0;
    }
    for (const MediaTime& at : std::exchange(letGo_, {}))
        if (at > origin) ++counts_.heldDropped;
    if (counts_.heldDropped > 0)
        session_->note("camera file: " + std::to_string(counts_.heldDropped) + " pictures after the origin let go " +
                       "before the screen recording started (the newest " + std::to_string(kHeldPictures) +
                       " are held, at most " + std::to_string(heldBytesCeiling_) + " bytes)");
    // The microphone's held buffers, in their order, as if they came now.
    for (auto& [at, buffer] : std::exchange(pendingAudio_, {})) takeAudio(at, buffer);
}

void CameraFileSession::writePicture(const MediaTime& at, const std::shared_ptr<const VideoFrame>& picture) {
    session_->deliver(0, SampleBuffer::video(picture, at));
    ++counts_.frames;
}

void CameraFileSession::takeAudio(const MediaTime& at, const SampleBuffer& buffer) {
    if (finished_ || !at.isNumeric() || !buffer.isAudio() || buffer.sampleCount() <= 0) return;
    if (!firstMicPTS_) firstMicPTS_ = at;
    if (!session_ || !ledgerStarted_) {
        // Held until the origin is known, as the pictures are.
        pendingAudio_.emplace_back(at, buffer);
        const MediaTime oldestKept = at - MediaTime(std::int64_t(kHeldSoundSeconds * 1000), 1000);
        std::size_t letGo = 0;
        while (letGo < pendingAudio_.size() && pendingAudio_[letGo].first < oldestKept) ++letGo;
        counts_.micDroppedEarly += std::int64_t(letGo);
        pendingAudio_.erase(pendingAudio_.begin(), pendingAudio_.begin() + std::ptrdiff_t(letGo));
        return;
    }
    // The first half second of the microphone (its opening pop) and everything before the origin are left out.
    if (at < *firstMicPTS_ + MediaTime(1, 2) || (origin_ && at + buffer.duration() <= *origin_)) {
        ++counts_.micDroppedEarly;
        return;
    }
    const AudioData* data = buffer.audioData();
    if (!data || data->format.sampleRate <= 0) return;
    const SampleBuffer timed = buffer.presentationTime() == at ? buffer : buffer.withTiming(at);
    if (counts_.micBuffers == 0 && origin_ && at - *origin_ > MediaTime(1, 50)) fillSilence(timed, *origin_, at);
    session_->deliver(1, timed);
    ++counts_.micBuffers;
}

void CameraFileSession::fillSilence(const SampleBuffer& first, const MediaTime& from, const MediaTime& to) {
    const AudioFormat format = first.audioData()->format;
    if (!(format.interleaved || format.channels == 1) || format.bytesPerFrame() == 0 || format.sampleRate <= 0) return;
    const double gap = (to - from).seconds();
    const std::int64_t frames = std::llround(gap * format.sampleRate);
    const std::int64_t chunk = std::max<std::int64_t>(1, std::int64_t(format.sampleRate));
    const auto rate = std::int32_t(std::llround(format.sampleRate));
    MediaTime cursor = from;
    std::int64_t remaining = frames;
    while (remaining > 0) {
        const std::int64_t n = std::min(remaining, chunk);
        auto silence = std::make_shared<const AudioData>(AudioData::silence(format, n));
        session_->deliver(1, SampleBuffer::audio(silence, cursor));
        cursor = cursor + MediaTime(n, rate);
        remaining -= n;
    }
    session_->note("camera file microphone opened " + twoDecimals(gap) + " s after the start: " +
                   twoDecimals(double(frames) / format.sampleRate) + " s of silence put before its first sound");
}

std::optional<std::filesystem::path> CameraFileSession::finishOnQueue(const MediaTime& at) {
    finished_ = true;
    if (session_ && ledgerStarted_ && counts_.frames > 0) {
        session_->pause(at);
        if (withMic_)
            session_->note("camera file microphone: " + std::to_string(counts_.micBuffers) + " buffers written, " +
                           std::to_string(counts_.micDroppedEarly) + " left out before the start/opening pop");
        session_->finishWriting(false);
        return Assembler::assemble(dir_, "final.mp4");
    }
    if (session_) session_->finishWriting(false);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    return std::nullopt;
}

}  // namespace korvanto
