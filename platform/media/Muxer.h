#pragma once
// Writes one finished (not fragmented) MPEG-4 or QuickTime movie from compressed packets: the export's
// own encoder output and stream-copied tracks of a source.
//
// Streams are added first (from an encoder's parameters or a source stream's), then `start` writes the
// header, packets are written with their times rescaled from their own timescale to the stream's, and
// `finish` writes the index; with fast start FFmpeg then moves the index to the front by rewriting the
// file in place (the "finishing" phase; no side files are left). One thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/MediaError.h"
#include "platform/media/MovieReader.h"

namespace korvanto::media {

class Muxer {
public:
    enum class Container { mp4, mov };

    // Creates (or replaces) the file. nullptr with `error` set when it cannot be created.
    static std::unique_ptr<Muxer> create(const std::filesystem::path& file, Container container, bool fastStart,
                                         MediaError* error = nullptr);
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // A stream with these parameters whose packets are stamped in 1/`timescale` s. `tag` forces the
    // sample entry ("hvc1" for HEVC that players accept). Returns the stream's index, or nullopt when the
    // container cannot take the codec (LPCM into mp4) or the stream cannot be added.
    std::optional<int> addStream(const CodecParameters& parameters, std::int32_t timescale, const std::string& tag = {});
    // Before `start`: players turn the stream's pictures by `clockwiseQuarterTurns` (0 to 3) to show them
    // upright (its display matrix), as a source's turn is kept for pictures copied as stored.
    void setQuarterTurns(int stream, int clockwiseQuarterTurns);
    // Writes the header. False with `error` when it fails.
    bool start();
    // Writes one packet to stream `stream`, its times in that stream's own timescale (the packet's
    // `timescale` field is ignored). False with `error` once writing failed.
    bool write(int stream, const MoviePacket& packet);
    // Writes the index (and moves it to the front with fast start) and closes the file.
    bool finish();

    const std::optional<MediaError>& error() const;

    struct Impl;

private:
    explicit Muxer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvanto::media
