#pragma once
// The error of a media operation: what failed, and the library's own text for why.

#include <string>

namespace korvanto {

struct MediaError {
    enum class Code {
        open,       // the file could not be opened or created
        codec,      // no encoder/decoder, or it refused its settings
        encode,     // encoding a sample failed
        write,      // writing to the file failed
        read,       // reading the file failed
        injected,   // a fault injected on purpose (tests)
        cancelled,  // the writer was dropped before it finished
    };

    Code code = Code::write;
    std::string text;  // complete sentence for notes and logs, e.g. "writing packet: No space left on device"

    const std::string& describe() const { return text; }
    bool operator==(const MediaError&) const = default;
};

}  // namespace korvanto
