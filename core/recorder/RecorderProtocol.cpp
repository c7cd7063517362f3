#include "core/recorder/RecorderProtocol.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "core/session/JsonText.h"

namespace korvanto {

namespace {

constexpr std::pair<CaptureError::Kind, std::string_view> plainCaptureErrors[] = {
    {CaptureError::Kind::noScreenPermission, "noScreenPermission"},
    {CaptureError::Kind::noDisplay, "noDisplay"},
    {CaptureError::Kind::alreadyRunning, "alreadyRunning"},
    {CaptureError::Kind::screenLockedOrAsleep, "screenLockedOrAsleep"},
    {CaptureError::Kind::noWindow, "noWindow"},
    {CaptureError::Kind::areaTooSmall, "areaTooSmall"},
};

bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool finite(const std::optional<float>& v) { return !v || std::isfinite(*v); }

bool optionsFinite(const CaptureOptions& o) {
    if (!finite(o.keyframeSeconds) || !finite(o.rateLimitWindowSeconds) || !finite(o.startAtHost) ||
        !std::isfinite(o.micDelaySeconds))
        return false;
    if (o.target.kind == CaptureTarget::Kind::area) {
        const Rect& r = o.target.area;
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
            return false;
    }
    return true;
}

// Reads an optional member with `read`; false when the member is present (not null) but ill-typed.
template <class T, class Read>
bool readOptional(const Json& object, std::string_view key, std::optional<T>& into, Read read) {
    const Json* member = jsonMember(object, key);
    if (!member) return true;
    auto value = read(object, key);
    if (!value) return false;
    into = std::move(*value);
    return true;
}

std::optional<float> jsonFloat(const Json& object, std::string_view key) {
    auto d = jsonDouble(object, key);
    if (!d) return std::nullopt;
    if (std::fabs(*d) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*d);
}

std::optional<double> jsonNumber(const Json& object, std::string_view key) { return jsonDouble(object, key); }

}  // namespace

// ---- RemoteError

RemoteError RemoteError::from(const CaptureError& error) {
    if (error.kind == CaptureError::Kind::captureFailed) return {error.caseName(), error.detail};
    return {error.caseName(), error.description()};
}

RemoteError RemoteError::from(const std::error_code& error) {
    return {"other", error.message() + " (" + error.category().name() + " " + std::to_string(error.value()) + ")"};
}

std::variant<CaptureError, RemoteError> RemoteError::asError() const {
    for (const auto& [k, name] : plainCaptureErrors)
        if (kind == name) return CaptureError{k, {}};
    if (kind == "captureFailed") return CaptureError::failed(message);
    return *this;
}

std::string RemoteError::userText() const {
    auto e = asError();
    if (auto* capture = std::get_if<CaptureError>(&e)) return capture->description();
    return message;
}

// ---- RecorderMessage

RecorderMessage RecorderMessage::click(std::string kind, const MediaTime& at) {
    RecorderMessage m(std::move(kind));
    m.hostValue = at.value;
    m.hostScale = at.timescale;
    return m;
}

std::optional<MediaTime> RecorderMessage::hostTime() const {
    if (!hostValue || !hostScale || *hostScale < 1) return std::nullopt;
    return MediaTime(*hostValue, *hostScale);
}

std::optional<std::string> RecorderMessage::encodedLine() const {
    if (!finite(orphanGrace) || !finite(elapsed) || !finite(elapsedAt) || !finite(system) || !finite(mic) ||
        !finite(progress) || !finite(expected))
        return std::nullopt;
    if (options && !optionsFinite(*options)) return std::nullopt;

    Json j = Json::object();
    j["kind"] = kind;
    if (dir) j["dir"] = *dir;
    if (options) j["options"] = toJson(*options);
    if (orphanGrace) j["orphanGrace"] = *orphanGrace;
    if (hostValue) j["hostValue"] = *hostValue;
    if (hostScale) j["hostScale"] = *hostScale;
    if (pid) j["pid"] = *pid;
    if (version) j["version"] = *version;
    if (error) j["error"] = Json{{"kind", error->kind}, {"message", error->message}};
    if (seq) j["seq"] = *seq;
    if (state) j["state"] = *state;
    if (elapsed) j["elapsed"] = *elapsed;
    if (elapsedAt) j["elapsedAt"] = *elapsedAt;
    if (system) j["system"] = static_cast<double>(*system);
    if (mic) j["mic"] = static_cast<double>(*mic);
    if (streamError) j["streamError"] = *streamError;
    if (progress) j["progress"] = *progress;
    if (micState) j["micState"] = *micState;
    if (tracks) j["tracks"] = *tracks;
    if (mixed) j["mixed"] = *mixed;
    if (expected) j["expected"] = *expected;
    try {
        // Strict UTF-8: a path with bytes that are not UTF-8 would otherwise arrive as another path.
        std::string line = j.dump(-1, ' ', false, Json::error_handler_t::strict);
        line += '\n';
        return line;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<RecorderMessage> RecorderMessage::decode(std::string_view line, UndecodedLine* why) {
    auto refuse = [why](std::string kind, std::string reason) -> std::optional<RecorderMessage> {
        if (why) *why = {std::move(kind), std::move(reason)};
        return std::nullopt;
    };
    auto parsed = parseJson(line);
    if (!parsed || !parsed->is_object()) return refuse({}, "not a JSON object");
    const Json& j = *parsed;
    RecorderMessage m;
    auto kind = jsonString(j, "kind");
    if (!kind) return refuse({}, "no \"kind\" text");
    m.kind = std::move(*kind);

    std::string_view wrong;  // the first member of the wrong type
    auto read = [&](std::string_view key, auto& into, auto reader) {
        if (!wrong.empty()) return;
        if (!readOptional(j, key, into, reader)) wrong = key;
    };
    read("dir", m.dir, jsonString);
    read("orphanGrace", m.orphanGrace, jsonNumber);
    read("hostValue", m.hostValue, jsonInt64);
    read("hostScale", m.hostScale, jsonInt32);
    read("pid", m.pid, jsonInt32);
    read("version", m.version, jsonInt64);
    read("seq", m.seq, jsonInt64);
    read("state", m.state, jsonString);
    read("elapsed", m.elapsed, jsonNumber);
    read("elapsedAt", m.elapsedAt, jsonNumber);
    read("system", m.system, jsonFloat);
    read("mic", m.mic, jsonFloat);
    read("streamError", m.streamError, jsonString);
    read("progress", m.progress, jsonNumber);
    read("micState", m.micState, jsonString);
    read("tracks", m.tracks, jsonString);
    read("mixed", m.mixed, jsonString);
    read("expected", m.expected, jsonNumber);
    if (!wrong.empty()) return refuse(m.kind, "\"" + std::string(wrong) + "\" is not of its type");

    if (const Json* options = jsonMember(j, "options")) {
        if (!options->is_object()) return refuse(m.kind, "\"options\" is not an object");
        std::string error;
        auto decoded = captureOptionsFromJson(*options, &error);
        if (!decoded) return refuse(m.kind, "options: " + error);
        m.options = std::move(*decoded);
    }
    if (const Json* error = jsonMember(j, "error")) {
        if (!error->is_object()) return refuse(m.kind, "\"error\" is not an object");
        auto errorKind = jsonString(*error, "kind");
        auto message = jsonString(*error, "message");
        if (!errorKind || !message) return refuse(m.kind, "\"error\" without its kind and message texts");
        m.error = RemoteError{std::move(*errorKind), std::move(*message)};
    }
    return m;
}

// ---- RecorderIPC

double RecorderIPC::hostSeconds() { return hostNowSeconds(); }

void RecorderIPC::ignoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

// ---- LineWriter

bool LineWriter::send(const RecorderMessage& message) {
    auto line = message.encodedLine();
    if (!line) return false;
    std::lock_guard guard(lock_);
    if (broken_) return false;
    const char* data = line->data();
    std::size_t left = line->size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            broken_ = true;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LineWriter::isBroken() const {
    std::lock_guard guard(lock_);
    return broken_;
}

// ---- LineReader

void LineReader::run(int fd, const OnMessage& onMessage, const OnBadLine& onBadLine) {
    std::vector<char> buffer(65536);
    std::string pending;
    bool discarding = false;  // inside an over-long line: skip up to its newline

    auto deliver = [&](std::string_view line) {
        if (line.empty()) return;
        UndecodedLine why;
        if (auto message = RecorderMessage::decode(line, &why)) {
            if (onMessage) onMessage(std::move(*message));
        } else if (onBadLine) {
            onBadLine(why);
        }
    };

    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* data = buffer.data();
        std::size_t size = static_cast<std::size_t>(n);
        std::size_t pos = 0;
        while (pos < size) {
            const void* found = std::memchr(data + pos, '\n', size - pos);
            std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
            if (!discarding) {
                if (pending.size() + (end - pos) > maxLineBytes) {
                    pending.clear();
                    pending.shrink_to_fit();
                    discarding = true;
                    if (onBadLine) onBadLine({{}, "longer than " + std::to_string(maxLineBytes) + " bytes"});
                } else {
                    pending.append(data + pos, end - pos);
                }
            }
            if (!found) break;
            if (discarding) {
                discarding = false;
            } else {
                deliver(pending);
                pending.clear();
            }
            pos = end + 1;
        }
    }
}

void LineReader::start(int fd, std::string name, OnMessage onMessage, OnEnd onEnd, bool closeAtEnd,
                       OnBadLine onBadLine) {
    std::thread([fd, name = std::move(name), onMessage = std::move(onMessage), onEnd = std::move(onEnd),
                 closeAtEnd, onBadLine = std::move(onBadLine)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        run(fd, onMessage, onBadLine);
        if (closeAtEnd) ::close(fd);
        if (onEnd) onEnd();
    }).detach();
}

}  // namespace korvanto
