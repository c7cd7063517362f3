// Fuzz target: the decoder of protocol lines never crashes, and whatever it accepts encodes and decodes
// back to the same message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/recorder/RecorderProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto message = korvanto::RecorderMessage::decode(line);
    if (!message) return 0;
    auto encoded = message->encodedLine();
    if (!encoded) return 0;  // a number too large for a double reads as infinite and cannot be sent
    auto again = korvanto::RecorderMessage::decode(std::string_view(*encoded).substr(0, encoded->size() - 1));
    if (!again || !(*again == *message)) __builtin_trap();
    return 0;
}
