#pragma once
// The one writer of an activity log file.
//
// Logging must never slow the recording down or damage the session: `append` only encodes the line and
// adds it to a memory buffer under a short lock; a timer on the writer's own serial queue
// "korvanto.activity.io" writes the buffer to the file every flush interval and syncs the file at most
// every sync interval (and whenever `sync` or `close` asks). Past the byte ceiling cursor moves are
// dropped. A disk error or the disappearance of the session folder ends logging without disturbing the
// caller.
//
// Threads: `append`, `totalBytes` and the readers may be called from any thread. `sync` and `close`
// wait for the io queue and must not be called from it (so not from `onFailure` / `onCeiling`, which run
// there). The owner closes the writer before destroying it, and never destroys it from its callbacks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/activity/ActivityLog.h"
#include "platform/exec/SerialQueue.h"

namespace korvanto {

class ActivityLogWriter {
public:
    // The values the application's activity recorder uses.
    static constexpr double defaultFlushInterval = 1;
    static constexpr double defaultFsyncInterval = 10;
    static constexpr std::int64_t defaultCeilingBytes = 64 << 20;
    // The reason when the session folder disappears while logging.
    static constexpr const char* folderRemoved = "session folder removed";

    struct Created {
        std::unique_ptr<ActivityLogWriter> writer;
        int error = 0;  // errno of the failing open or header write when `writer` is null
    };

    // Creates the file exclusively (never reuses or overwrites one; EEXIST instead) with mode 0600,
    // writes the header line and syncs it at once, and starts the flush timer. On a failed header write
    // the file, possibly with part of the header, remains.
    static Created create(std::filesystem::path url, ActivityLog::Header header, double flushInterval,
                          double fsyncInterval, std::int64_t ceilingBytes);

    ~ActivityLogWriter();
    ActivityLogWriter(const ActivityLogWriter&) = delete;
    ActivityLogWriter& operator=(const ActivityLogWriter&) = delete;

    // Event time in milliseconds for a host-clock instant in seconds: (instant − hostT0) × 1000, rounded
    // half away from zero; a non-finite or out-of-range instant gives the nearest 64-bit value (0 for NaN).
    std::int64_t t(double hostSeconds) const;

    // Buffers the event's line, or drops it (writer closed or failed; a cursor move past the ceiling).
    // Never touches the disk.
    void append(const ActivityLog::Event& event);
    // Returns once everything appended before the call is written and the file synced.
    void sync();
    // Appends `end` at `endT` when given, writes and syncs everything, stops the timer and closes the
    // file. A second close does nothing harmful.
    void close(std::optional<std::int64_t> endT);

    // Bytes written so far (the header included) plus the buffered bytes.
    std::int64_t totalBytes() const;
    // Why writing stopped; once set, never cleared.
    std::optional<std::string> failed() const;
    std::int64_t ceilingDropped() const;
    // Events accepted into the buffer, per event type key ("m", "d", …).
    std::map<std::string, std::int64_t> counts() const;

    // Called on the io queue with the reason when a write fails (not when the folder was removed).
    void setOnFailure(std::function<void(const std::string&)> callback);
    // Called once on the io queue when the ceiling is first reached.
    void setOnCeiling(std::function<void()> callback);

    const std::filesystem::path& url() const { return url_; }
    const ActivityLog::Header& header() const { return header_; }
    std::int64_t ceilingBytes() const { return ceilingBytes_; }

private:
    ActivityLogWriter(std::filesystem::path url, ActivityLog::Header header, double fsyncInterval,
                      std::int64_t ceilingBytes);
    void flush(bool forceSync);                        // on io
    void endWriting(const std::string& reason, bool notify);  // on io

    const std::filesystem::path url_;
    const ActivityLog::Header header_;
    const std::int64_t ceilingBytes_;
    const std::chrono::steady_clock::duration fsyncInterval_;

    mutable std::mutex lock_;
    std::optional<std::string> failed_;
    std::int64_t ceilingDropped_ = 0;
    std::map<std::string, std::int64_t> counts_;
    std::function<void(const std::string&)> onFailure_;
    std::function<void()> onCeiling_;
    std::string buffer_;
    int fd_ = -1;
    std::int64_t written_ = 0;
    bool closed_ = false;
    bool ceilingHit_ = false;

    // Touched only on io.
    QueueTimer flushTimer_;
    std::chrono::steady_clock::time_point lastFsync_;

    // Declared last so it drains (and its work still sees every member) before the rest is destroyed.
    std::unique_ptr<SerialQueue> io_;
};

}  // namespace korvanto
