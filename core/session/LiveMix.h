#pragma once
// The recorder's live mix: the audio tracks of a recording, as the session places them on the recording's
// time line, mixed the way the mixed file mixes them (AudioMix: every source at full volume, a mono
// source — the microphone — on both channels and delayed by the microphone delay; one PeakLimiter over
// the sum) into the samples of the part files' mixed track. The mixed file then copies that track
// instead of mixing and encoding the sources when the recording stops or is recovered.
//
// Sources are aligned by their places on the time line. A stretch of the mix is handed out once every
// source has delivered it, or once the time line has come `kWaitSeconds` past it (as far as the furthest
// source reached): a source that late counts as silence there (its own track still keeps its samples),
// and what it delivers for a stretch already handed out is left out of the mix. A source that starts
// late, stops, or never delivers is silent where it has nothing.
//
// A value without a thread of its own: its owner (the recording session, on its queue) serialises every
// call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/AudioTools.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

class LiveMix {
public:
    // Above the longest a source's sound may lag behind the others: the system sound mixed from the
    // applications' streams waits up to 6 s for a stream's late buffers before it is handed on.
    static constexpr double kWaitSeconds = 7;

    // `sourceChannels`: the channel count of every source (the recording's audio tracks, in order); the
    // mono ones are delayed by `micDelaySeconds` (clamped to 0 ... 1 s).
    LiveMix(std::vector<int> sourceChannels, double micDelaySeconds);

    // Source `source`'s samples placed at `at` (frames of the mix rate on the time line, before the
    // delay): interleaved float with the source's channel count, or nullptr for silence.
    void add(std::size_t source, std::int64_t at, const float* samples, std::int64_t frames);
    // The mix from where the last block ended up to where it is ready (limited, interleaved stereo float
    // at AudioMix::kSampleRate, timed on the time line); nothing until at least 1024 new frames are.
    std::optional<SampleBuffer> take();
    // The rest of the mix, up to where the sources that delivered anything end; a delayed source counts
    // only up to `videoEnd` (frames) when given, as the mixed file cuts it at the video's end.
    std::optional<SampleBuffer> finish(std::optional<std::int64_t> videoEnd);

    // The mix is handed out up to here (frames on the time line).
    std::int64_t handedOut() const { return handedOut_; }
    // What the limiter did so far: the largest sum before limiting, and the frames it turned down.
    float inputPeak() const { return limiter_.inputPeak; }
    std::int64_t limitedFrames() const { return limiter_.limitedFrames; }

private:
    struct Source {
        int channels = 1;
        std::int64_t delay = 0;  // frames
        std::int64_t reach = 0;  // delivered up to here on the mix's time line (delay included)
        bool delivered = false;
    };
    std::optional<SampleBuffer> handOutUntil(std::int64_t until);

    std::vector<Source> sources_;
    std::vector<float> pending_;  // the sum from handedOut_ on, interleaved stereo
    std::int64_t handedOut_ = 0;
    PeakLimiter limiter_;
};

// The handler name that marks a part file's mixed track, with the microphone delay it was mixed with.
std::string liveMixHandlerName(double micDelaySeconds);
// The microphone delay of a mixed track's handler name; nullopt for the name of any other track.
std::optional<double> liveMixDelay(std::string_view handlerName);

}  // namespace korvanto
