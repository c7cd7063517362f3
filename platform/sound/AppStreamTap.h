#pragma once
// The sound of application streams, each recorded on its own where it plays, without moving anything.
//
// An `AppStreamTap` records every wanted application stream (sink input) through the server's
// per-stream monitor: one recording stream per application stream, on the monitor of the sink it plays
// on, so the user hears everything as before and nothing is rerouted. It follows the server's notices:
// a stream that appears is attached at once (a short sound is recorded from its first samples when the
// attachment wins the race with the sink's next block, which it does within a few milliseconds); a
// stream that moves to another sink is attached again there; a stream that ends is let go. The
// buffers go, tagged with their stream's index, to `deliver` on the connection's delivery thread; the
// caller mixes them (`StreamMix`).
//
// Every attachment runs on the tap's own thread ("sound-streams"), never on the notice or delivery
// thread. Streams that end before they can be attached, bursts of notices and streams listed twice
// are taken in stride: each stream is attached at most once at a time and counted once.
//
// Thread-safe. The server must outlive the tap.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/SoundServer.h"

namespace korvanto {

struct AppStreamTapOptions {
    // Which streams to record (streams of modules are never recorded).
    std::function<bool(const SoundApp&)> wanted;
    // A buffer of one stream (48 kHz stereo float on the host clock), on the delivery thread.
    std::function<void(std::uint32_t stream, const SampleBuffer&)> deliver;
    // A stream's recording ended (the stream ended or moved); on any thread but the caller's.
    std::function<void(std::uint32_t stream)> ended;
    // A recorded stream was paused by its application (true: it sends nothing from now on) or plays
    // again (false); on the tap's thread.
    std::function<void(std::uint32_t stream, bool paused)> paused;
    // One line per stream attached (and per failure to attach a live stream); on the tap's thread.
    std::function<void(const std::string&)> log;
};

class AppStreamTap {
public:
    AppStreamTap(SoundServer& server, AppStreamTapOptions options);
    ~AppStreamTap();  // stops
    AppStreamTap(const AppStreamTap&) = delete;
    AppStreamTap& operator=(const AppStreamTap&) = delete;

    // Follows the server's notices and attaches every wanted stream playing now; returns once those are
    // attached. Does nothing the second time.
    void start();
    // Ends every recording and the notices. Safe more than once; not from a delivery callback.
    void stop();
    // Waits until every notice received so far has been handled (for tests and the stop).
    void settle();

    struct Summary {
        int attachedNow = 0;
        std::int64_t buffers = 0;
        std::int64_t noticesSeen = 0;
        int attachFailures = 0;      // live streams that could not be attached
        int endedBeforeAttach = 0;   // streams gone before they could be attached
        std::vector<std::string> ever;  // every stream recorded, as "name (app id, pid N)", sorted
    };
    Summary summary() const;
    // Indices of the streams recorded now.
    std::vector<std::uint32_t> attached() const;

private:
    void run();
    void look(std::uint32_t index);
    void lookAll();
    void enqueue(std::uint32_t index);

    SoundServer& server_;
    const AppStreamTapOptions options_;
    std::unique_ptr<SoundWatch> watch_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::deque<std::uint32_t> todo_;
    bool busy_ = false;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::map<std::uint32_t, std::unique_ptr<SoundRecording>> recordings_;
    std::set<std::uint32_t> dead_;  // recordings that ended, to be let go
    std::set<std::uint32_t> paused_;  // recorded streams their applications paused
    std::set<std::string> ever_;
    std::int64_t notices_ = 0;
    int attachFailures_ = 0;
    int endedBeforeAttach_ = 0;
    std::shared_ptr<std::atomic<std::int64_t>> buffers_;
};

}  // namespace korvanto
