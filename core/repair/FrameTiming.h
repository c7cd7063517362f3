#pragma once
// Which frames a real decoder accepts, at what time each frame is shown, and in which order: the decode
// check, the frame clocks and the picture order of the frames a scan found. Blocking, on the caller's
// thread; never throw.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/repair/Bytes.h"
#include "core/repair/Scanner.h"
#include "core/repair/VideoFormat.h"

namespace korvanto::ForeignRepair {

// One flag per frame: a picture came out of the decoder for it, uncorrupted. `progress` receives i ÷ n
// after every 500th frame (0, 500, …). All false when the decoder refuses the format.
std::vector<bool> decode(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& format,
                         const std::function<void(double)>& progress = {});

// The list is not empty, its first frame decodes and at least 0.9 × its length decode.
bool decodeOK(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& format);

// One presentation time in seconds per frame of the scan: a constant frame duration, else the reference's
// video chunk duration spread over each chunk, else chunks paced by the audio found between them.
std::vector<double> frameTimes(const Scanner& scanner, double fps, std::optional<double> constant,
                               std::optional<double> chunkDuration);

// Where the chunks of one PCM track start, in sample frames of the rescued file. Chunks run on from the
// first one at 0 until sound was lost (`resumes`); each later stretch is placed by the picture's clock:
// where the stretch's chunks sit between the frames (`mark`, timed by `times`) fits how the first stretch's
// chunks sit between theirs. A lone chunk between two losses is left out (`keep`). `uncertain` counts the
// stretches that could not be placed within 10 ms.
struct PcmPlacement {
    std::vector<std::int64_t> starts;
    std::vector<bool> keep;
    std::int64_t resumed = 0;
    std::int64_t uncertain = 0;
};
PcmPlacement placePcm(const std::vector<std::int64_t>& frameCounts, const std::vector<Scanner::PcmPlace>& places,
                      const std::vector<double>& times, double frameDuration, double sampleRate);

// Display-order keys from the picture order counts of the frames (in decode order); nullopt when the
// frames are already in display order or the order cannot be read.
std::optional<std::vector<std::int64_t>> pictureOrder(Bytes& bytes, const std::vector<VideoFrame>& frames,
                                                      const VideoFormat& format, Codec codec);

// Picture order counts made increasing across IDR pictures.
std::vector<std::int64_t> acrossIDRs(const std::vector<std::int64_t>& values, const std::vector<bool>& idr);

}  // namespace korvanto::ForeignRepair
