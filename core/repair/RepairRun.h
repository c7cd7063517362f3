#pragma once
// The repair run: rescues a damaged MP4/MOV (index missing or cut) into a new playable copy beside it,
// guided by the stream's own parameter sets or by healthy reference recordings. The damaged file is
// only read. Blocking: run it on a worker thread. Progress may be reported from the calling thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/repair/Bytes.h"
#include "core/repair/ForeignRepair.h"
#include "core/repair/LayoutModel.h"
#include "core/repair/Reference.h"
#include "core/repair/Scanner.h"
#include "core/repair/VideoFormat.h"

namespace korvanto::ForeignRepair {

// The settled picture format.
struct PictureChoice {
    Codec codec = Codec::h264;
    VideoFormat format;
    std::optional<Reference> ref;  // supplies audio tracks, layout model, frame rate, reordering
    bool fromStream = false;       // the format came from parameter sets in the damaged stream
};

// Codec and format from a probe of the first payload range (video-only scans of at most 90 frames per
// codec, decode checks of at most 45). Throws needsReference, referenceMismatch or unsupportedCodec.
PictureChoice choosePicture(const std::shared_ptr<Bytes>& bytes, Range probe, const std::vector<Reference>& references,
                            std::vector<std::string>& notes);

struct PCMTrack {
    PcmFormat format;
    std::int64_t bytesPerFrame = 0;
    std::vector<AudioPacket> chunks;
    // Where each chunk starts, in sample frames; empty: one after the other from 0. Where a chunk starts
    // after the end of the one before, silence fills the time between; where it starts earlier, its
    // first frames are left out.
    std::vector<std::int64_t> starts;
};

struct ExtractedStream {
    std::optional<LayoutModel> model;
    std::vector<std::pair<VideoFrame, double>> kept;  // decode order, with decode times (s)
    std::optional<std::vector<double>> pts;           // display times, when the stream reorders
    std::int64_t droppedFrames = 0;
    std::vector<std::pair<AudioTrackRef, std::vector<AudioPacket>>> audio;
    std::vector<PCMTrack> pcm;
    std::int64_t skipped = 0;
    bool syncUncertain = false;  // some sound after a damaged stretch could not be placed within 10 ms
};

// Scans all payloads, decodes every frame, times and orders them, and collects the audio. Throws noMedia,
// referenceMismatch or verifyFailed("no frame decodes").
ExtractedStream extractStream(const std::shared_ptr<Bytes>& bytes, const std::vector<Range>& payloads,
                              const PictureChoice& choice, const std::function<void(double)>& progress,
                              std::vector<std::string>& notes);

// The writer's texts for a stalled writer and for finishing that never ends. Muxing here is synchronous:
// every sample is written before the call returns, so neither can happen; the texts are kept for the
// application's catalog.
inline constexpr const char* kWriterStalled = "kirjutaja seisis 60 s";
inline constexpr const char* kFinishingIncomplete = "finishing did not complete";

// Writes a new movie at `to`: MP4, or a QuickTime movie when PCM tracks are given. Throws writeFailed.
void write(Bytes& bytes, const std::filesystem::path& to, const VideoFormat& format,
           const std::vector<std::pair<VideoFrame, double>>& video, const std::optional<std::vector<double>>& pts,
           const std::vector<std::pair<AudioTrackRef, std::vector<AudioPacket>>>& audio,
           const std::vector<PCMTrack>& pcm);

// The whole rescue: writes "<name> <suffix>.mp4" (".mov" for an unmixed PCM copy) beside `damaged`.
// Throws Failure; temporary files ".lumbrevix-paastmine-…" are removed on every exit.
Outcome repair(const std::filesystem::path& damaged, const std::vector<std::filesystem::path>& references,
               bool mixAudio, const std::string& suffix, const std::function<void(double)>& progress = {});

}  // namespace korvanto::ForeignRepair
