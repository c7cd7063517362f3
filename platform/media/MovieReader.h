#pragma once
// Reads the packets of a movie file in decoding order without decoding them.
//
// Made for part files that may have been cut short by a crash: a packet whose bytes do not all lie inside
// the file is never handed out (the demuxer would return a partial last packet of a cut fragment), and
// packets flagged corrupt are skipped. A reader is used from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

// Codec parameters of a stream, opaque outside the FFmpeg implementation (a copy that lives as long as
// any holder). Writers that copy streams take it as it is.
struct CodecParameters;

enum class StreamKind : std::uint8_t { video, audio, other };

struct StreamInfo {
    int index = 0;
    StreamKind kind = StreamKind::other;
    std::int32_t timescale = 0;      // ticks per second of the stream's packet times
    std::string codecName;           // "h264", "hevc", "aac", …
    int width = 0, height = 0;       // video
    int sampleRate = 0, channels = 0;  // audio
    MediaTime duration;              // as the container declares it; invalid when unknown
    std::shared_ptr<const CodecParameters> parameters;
};

// One compressed sample. Times are in the stream's timescale; `pts` may be unknown (nullopt).
class MoviePacket {
public:
    struct Handle;  // owns the library's packet

    int stream = 0;
    std::optional<std::int64_t> pts;
    std::optional<std::int64_t> dts;
    std::int64_t duration = 0;
    bool keyframe = false;
    std::int32_t timescale = 0;
    std::int64_t filePosition = -1;

    std::span<const std::uint8_t> bytes() const;
    const std::shared_ptr<Handle>& handle() const { return handle_; }

    // Presentation time (falls back to the decoding time) as a MediaTime; invalid when neither is known.
    MediaTime presentationTime() const;

    std::shared_ptr<Handle> handle_;
};

class MovieReader {
public:
    // Opens a movie; nullptr with `error` set when it cannot be opened or parsed.
    static std::unique_ptr<MovieReader> open(const std::filesystem::path& file, MediaError* error = nullptr);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    const std::vector<StreamInfo>& streams() const;
    // The first stream of that kind, or nullptr.
    const StreamInfo* firstStream(StreamKind kind) const;

    // Reads only the listed streams from now on (all by default). Skipped streams cost no reading.
    void selectStreams(const std::vector<int>& indices);

    // Moves to the last sample of stream `stream` presented at or before `ticks` (in its timescale), or
    // its first sample when there is none; the other selected streams follow from that place in the file.
    // False, reading state unchanged, when the file cannot seek there.
    bool seek(int stream, std::int64_t ticks);
    // The next whole packet; nullopt at the end. `error` (when given) is set when reading stopped on an
    // error other than the end of the file; `failed()` says the same.
    std::optional<MoviePacket> next();
    bool failed() const;
    const std::optional<MediaError>& error() const;

    // Number of video samples in the file's first video track, counted without decoding: 0 when the
    // file has no video track, nullopt when it cannot be opened or reading fails before its end.
    static std::optional<std::int64_t> videoSampleCount(const std::filesystem::path& file);

    struct Impl;

private:
    explicit MovieReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvanto
