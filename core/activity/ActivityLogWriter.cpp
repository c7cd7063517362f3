#include "core/activity/ActivityLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/system/Files.h"

namespace korvanto {

namespace {

std::chrono::steady_clock::duration secondsDuration(double seconds, double atLeast) {
    if (!std::isfinite(seconds) || seconds < atLeast) seconds = atLeast;
    if (seconds > 1e6) seconds = 1e6;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

bool isCursorMove(const ActivityLog::Event& e) {
    return e.kind == ActivityLog::Event::Kind::move || e.kind == ActivityLog::Event::Kind::moveOut;
}

}  // namespace

ActivityLogWriter::ActivityLogWriter(std::filesystem::path url, ActivityLog::Header header, double fsyncInterval,
                                     std::int64_t ceilingBytes)
    : url_(std::move(url)),
      header_(std::move(header)),
      ceilingBytes_(ceilingBytes),
      fsyncInterval_(secondsDuration(fsyncInterval, 0)),
      lastFsync_(std::chrono::steady_clock::now()),
      io_(std::make_unique<SerialQueue>("korvanto.activity.io")) {}

ActivityLogWriter::Created ActivityLogWriter::create(std::filesystem::path url, ActivityLog::Header header,
                                                     double flushInterval, double fsyncInterval,
                                                     std::int64_t ceilingBytes) {
    std::unique_ptr<ActivityLogWriter> writer(
        new ActivityLogWriter(std::move(url), std::move(header), fsyncInterval, ceilingBytes));
    int fd = ::open(writer->url_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {nullptr, errno};
    std::string headerBytes = ActivityLog::headerLine(writer->header_) + "\n";
    if (int error = writeAll(fd, headerBytes)) {
        ::close(fd);
        return {nullptr, error};
    }
    ::fsync(fd);
    writer->fd_ = fd;
    writer->written_ = static_cast<std::int64_t>(headerBytes.size());

    auto interval = secondsDuration(flushInterval, 0.01);
    ActivityLogWriter* self = writer.get();
    // The timer is cancelled on io before the writer goes away, so it never sees a dead writer.
    writer->io_->sync([&] {
        self->flushTimer_ = self->io_->scheduleTimer(interval, interval, std::chrono::milliseconds(100),
                                                     [self] { self->flush(false); });
    });
    return {std::move(writer), 0};
}

ActivityLogWriter::~ActivityLogWriter() {
    io_->sync([this] {
        flushTimer_.cancel();
        std::lock_guard guard(lock_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    });
}

std::int64_t ActivityLogWriter::t(double hostSeconds) const {
    double ms = std::round((hostSeconds - header_.hostT0) * 1000.0);
    if (std::isnan(ms)) return 0;
    if (ms >= 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

void ActivityLogWriter::append(const ActivityLog::Event& event) {
    std::function<void()> ceilingCallback;
    {
        std::lock_guard guard(lock_);
        if (closed_ || failed_) return;
        if (!ceilingHit_ && written_ + static_cast<std::int64_t>(buffer_.size()) >= ceilingBytes_) {
            ceilingHit_ = true;
            ceilingCallback = onCeiling_;
            if (!ceilingCallback) ceilingCallback = [] {};
        }
        if (ceilingHit_ && isCursorMove(event)) {
            ++ceilingDropped_;
        } else {
            buffer_ += ActivityLog::line(event);
            buffer_ += '\n';
            ++counts_[std::string(event.type())];
        }
    }
    if (ceilingCallback) io_->async(std::move(ceilingCallback));
}

void ActivityLogWriter::flush(bool forceSync) {
    std::string chunk;
    int fd;
    {
        std::lock_guard guard(lock_);
        chunk.swap(buffer_);
        if (failed_) return;
        fd = fd_;
    }
    if (fd < 0) return;
    if (!chunk.empty()) {
        if (int error = writeAll(fd, chunk)) {
            endWriting(errnoText(error), true);
            return;
        }
        std::lock_guard guard(lock_);
        written_ += static_cast<std::int64_t>(chunk.size());
    }
    auto now = std::chrono::steady_clock::now();
    if (forceSync || now - lastFsync_ >= fsyncInterval_) {
        ::fsync(fd);
        lastFsync_ = now;
    }
    std::filesystem::path folder = url_.has_parent_path() ? url_.parent_path() : std::filesystem::path(".");
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT) endWriting(folderRemoved, false);
}

void ActivityLogWriter::endWriting(const std::string& reason, bool notify) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard guard(lock_);
        failed_ = reason;
        buffer_.clear();
        callback = onFailure_;
    }
    flushTimer_.cancel();
    {
        std::lock_guard guard(lock_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    if (notify && callback) callback(reason);
}

void ActivityLogWriter::sync() {
    io_->sync([this] { flush(true); });
}

void ActivityLogWriter::close(std::optional<std::int64_t> endT) {
    if (endT) append(ActivityLog::Event::end(*endT));
    io_->sync([this] {
        flush(true);
        flushTimer_.cancel();
        std::lock_guard guard(lock_);
        closed_ = true;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    });
}

std::int64_t ActivityLogWriter::totalBytes() const {
    std::lock_guard guard(lock_);
    return written_ + static_cast<std::int64_t>(buffer_.size());
}

std::optional<std::string> ActivityLogWriter::failed() const {
    std::lock_guard guard(lock_);
    return failed_;
}

std::int64_t ActivityLogWriter::ceilingDropped() const {
    std::lock_guard guard(lock_);
    return ceilingDropped_;
}

std::map<std::string, std::int64_t> ActivityLogWriter::counts() const {
    std::lock_guard guard(lock_);
    return counts_;
}

void ActivityLogWriter::setOnFailure(std::function<void(const std::string&)> callback) {
    std::lock_guard guard(lock_);
    onFailure_ = std::move(callback);
}

void ActivityLogWriter::setOnCeiling(std::function<void()> callback) {
    std::lock_guard guard(lock_);
    onCeiling_ = std::move(callback);
}

}  // namespace korvanto
