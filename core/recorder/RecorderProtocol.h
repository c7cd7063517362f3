#pragma once
// The application-helper protocol: one message type for both directions (RecorderMessage), the error
// record that crosses the pipe (RemoteError), and the whole-line transport over POSIX descriptors
// (LineWriter, LineReader).
//
// Wire format: one compact JSON object per line, keys sorted at every level, slashes unescaped, absent
// fields left out (never null), one "\n" at the end. Host-clock instants travel as the integer pair
// hostValue/hostScale. Protocol version 1.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/capture/CaptureOptions.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

// An error carried over the protocol: the kind name and a text for a person.
struct RemoteError {
    std::string kind;
    std::string message;

    bool operator==(const RemoteError&) const = default;

    // A capture error: its case name; the message is its user text, except for captureFailed, whose
    // message is the carried text itself (the receiver frames it again).
    static RemoteError from(const CaptureError& error);
    // Any other failure: kind "other", message "<text> (<category> <code>)".
    static RemoteError from(const std::error_code& error);

    // What a received error stands for: one of the six plain capture errors by name (message dropped),
    // captureFailed carrying `message`, or this record itself (its user text is `message`).
    std::variant<CaptureError, RemoteError> asError() const;
    // The text a person sees: the capture error's description, or `message`.
    std::string userText() const;
};

// Why a line did not decode: the kind it names (empty when it names none, or is no JSON object) and
// what is wrong with it ("\"dir\" is not of its type", "options: wrong type for \"fps\"").
struct UndecodedLine {
    std::string kind;
    std::string reason;
};

// One protocol line. Every field but `kind` is optional; which kinds use which fields is fixed by the
// protocol (commands: expect, start, go, pause, resume, stop, abort; events: hello, ready, started,
// startFailed, status, stopped). "expect" carries in `options` the settings the next "start" will likely
// use, so that a waiting helper prepares for them; it may come any number of times before "start".
struct RecorderMessage {
    static constexpr std::int64_t protocolVersion = 1;

    std::string kind;
    std::optional<std::string> dir;
    std::optional<CaptureOptions> options;
    std::optional<double> orphanGrace;
    std::optional<std::int64_t> hostValue;
    std::optional<std::int32_t> hostScale;
    std::optional<std::int32_t> pid;
    std::optional<std::int64_t> version;
    std::optional<RemoteError> error;
    std::optional<std::int64_t> seq;
    std::optional<std::string> state;
    std::optional<double> elapsed;
    std::optional<double> elapsedAt;
    std::optional<float> system;
    std::optional<float> mic;
    std::optional<std::string> streamError;
    std::optional<double> progress;
    std::optional<std::string> micState;
    std::optional<std::string> tracks;
    std::optional<std::string> mixed;
    std::optional<double> expected;

    bool operator==(const RecorderMessage&) const = default;

    RecorderMessage() = default;
    explicit RecorderMessage(std::string kind_) : kind(std::move(kind_)) {}

    // A message of `kind` carrying the instant `at` (its value and timescale), nothing else.
    static RecorderMessage click(std::string kind, const MediaTime& at);

    // The instant, when hostValue and hostScale are both present and hostScale >= 1.
    std::optional<MediaTime> hostTime() const;

    // The line, "\n" included; nullopt when a floating value is NaN or infinite or a text is not UTF-8.
    std::optional<std::string> encodedLine() const;
    // The message of one line (without its newline); nullopt when the line is undecodable, and then
    // `why`, when given, says what was wrong.
    static std::optional<RecorderMessage> decode(std::string_view line, UndecodedLine* why = nullptr);
};

namespace RecorderIPC {
// The host clock in seconds (CLOCK_MONOTONIC, the same in every process of the machine).
double hostSeconds();
// SIGPIPE ignored for the whole process: a write to a vanished reader fails with EPIPE.
void ignoreSigpipe();
}  // namespace RecorderIPC

// Writes whole message lines to one descriptor from any thread; lines never interleave. After the first
// write error the writer is broken for good. Does not own the descriptor.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // True when the whole line was written. False when the message cannot be encoded (the writer stays
    // usable), the writer is broken, or the write fails now (the writer becomes broken). Blocks while
    // the pipe is full.
    bool send(const RecorderMessage& message);
    bool isBroken() const;

private:
    const int fd_;
    mutable std::mutex lock_;
    bool broken_ = false;
};

// Reads message lines from one descriptor on a thread of its own.
class LineReader {
public:
    // Longest line kept: a line that grows beyond this without a newline is dropped up to its newline
    // (the reader does not buffer without bound on input that never ends a line).
    static constexpr std::size_t maxLineBytes = std::size_t{16} << 20;

    using OnMessage = std::function<void(RecorderMessage)>;
    using OnEnd = std::function<void()>;
    // Called for every line that is not empty and does not decode (after it was skipped), with what was
    // wrong with it; an over-long line comes without a kind.
    using OnBadLine = std::function<void(const UndecodedLine&)>;

    // Starts a detached thread named `name` (cut to 15 bytes) that reads `fd` until end of input or a
    // read error, hands every decoded line to `onMessage` in order and then calls `onEnd` once. An
    // unfinished last line is dropped. With `closeAtEnd` the thread closes `fd` when it ends; otherwise
    // the descriptor stays with its owner (who must keep it open until the end was reported).
    static void start(int fd, std::string name, OnMessage onMessage, OnEnd onEnd, bool closeAtEnd = false,
                      OnBadLine onBadLine = nullptr);

    // The read loop itself, on the calling thread (what the thread of `start` runs).
    static void run(int fd, const OnMessage& onMessage, const OnBadLine& onBadLine);
};

}  // namespace korvanto
