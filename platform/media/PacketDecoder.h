#pragma once
// Decodes the packets of one stream read by a MovieReader, strictly: damaged data is an error rather
// than concealed. Used to check that what a part file holds is whole, and by readers that need samples.
// One thread at a time.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/media/MediaError.h"
#include "platform/media/MovieReader.h"

namespace korvanto {

class PacketDecoder {
public:
    // nullptr with `error` set when the stream's codec cannot be decoded.
    static std::unique_ptr<PacketDecoder> open(const StreamInfo& stream, MediaError* error = nullptr);
    ~PacketDecoder();
    PacketDecoder(const PacketDecoder&) = delete;
    PacketDecoder& operator=(const PacketDecoder&) = delete;

    // Decodes one packet; the error when the packet does not decode.
    std::optional<MediaError> decode(const MoviePacket& packet);
    // Drains the decoder at the end of the stream; the error when that fails.
    std::optional<MediaError> finish();
    // Frames (video pictures or audio frames) decoded so far.
    std::int64_t framesDecoded() const;

    struct Impl;

private:
    explicit PacketDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvanto
