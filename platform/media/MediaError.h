#pragma once
// The error of a media operation: what failed, and the library's own text for why.

#include <cerrno>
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
    // The system's error number behind a failed write or file creation (ENOSPC for a full disk); 0 when
    // none is known.
    int systemError = 0;

    // True when the file system ran out of room (no space left, or over the user's quota).
    bool isDiskFull() const;

    const std::string& describe() const { return text; }
    bool operator==(const MediaError&) const = default;
};

inline bool MediaError::isDiskFull() const { return systemError == ENOSPC || systemError == EDQUOT; }

namespace media {
// Keeps FFmpeg's own log to its errors: its encoders' statistics ("[aac @ …] Qavg") and its notes on cut
// files are not for the user's terminal. Any thread; only the first call sets the level.
void keepLibraryLogToErrors();
// No FFmpeg log at all, for programs that say in their own words what went wrong (the command line).
void silenceLibraryLog();
}  // namespace media

}  // namespace korvanto
