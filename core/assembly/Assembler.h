#pragma once
// Turns a session folder's part files into deliverable files in the same folder — the all-tracks file
// "final.mp4" (every track copied, never re-encoded) and the mixed file "mix.mp4" (video copied, every
// audio track mixed into one limited 48 kHz stereo AAC track) — and finds and recovers folders whose
// writer died before it assembled them.
//
// Static operations without state of their own: every call reads the folder afresh and reports failures
// by its result plus, where said, a note appended to the manifest. Every operation blocks its caller
// (assembly up to 600 s, recovery up to 30 s more waiting for a recorder's lease): call them from a
// background thread or the recorder's stop path, never from a UI thread. Callers make sure no writer
// is active in the folder.
//
// Where an operation takes `failure` (optional): when it makes no file because writing failed, that holds
// why (MediaError::isDiskFull for a disk or quota that ran out of room, from any step: the library's
// writes, the rename into place), a failure for want of room kept over a later one of another kind.
//
// Outputs are written under a temporary name beginning with the output name + ".sb-" and renamed over
// the output only when complete, so a failed run never destroys a good earlier file and never leaves a
// partial file under the final name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Composition.h"

namespace korvanto::Assembler {

// Whether the mixed file's movie header goes to the front (fast start).
enum class FastStart : std::uint8_t { no, yes, undecided };

// The composition of the folder's parts (the manifest's and any part file it misses, see
// ManifestRebuild::partsWithUnlisted), each placed at its start: key 0 the parts' first video
// track, key k the k-th audio track of every part, each key one track (video first). Mono audio tracks
// (the microphone) are shifted by `micDelay` seconds when it is above 0 and then cut at the video's end.
// A part's live mix (the track its handler name marks as mixed, LiveMix) is never one of its audio
// tracks here. Runs the part repair first. nullopt when the manifest does not load or no part has a track.
std::optional<Composition> composition(const std::filesystem::path& dir, double micDelay);

// The parts' video and their live mix: key 0 as above, key 1 the live mix of every part. nullopt unless
// every part with audio holds a live mix made with `micDelay` that covers its audio tracks (from their
// start to their end, a delayed microphone up to the video's end; a part not closed — cut by a kill —
// may end up to 1 s short), or when no part has audio. Runs the part repair first.
std::optional<Composition> liveMixComposition(const std::filesystem::path& dir, double micDelay);

// Copies every track of the composition (no delay) into `to`. True when the export completed; on failure
// the manifest gets the note "export failed: <why>" and an existing `to` is left as it was.
bool exportTracks(const std::filesystem::path& dir, const std::filesystem::path& to,
                  MovieContainer container = MovieContainer::mp4, MediaError* failure = nullptr);

// The all-tracks MP4 `outName` in the folder; sets the manifest's `finalFile`. nullopt on failure.
std::optional<std::filesystem::path> assemble(const std::filesystem::path& dir, const std::string& outName,
                                              MediaError* failure = nullptr);

// The mixed file `outName` in the folder: video copied, audio mixed, limited (PeakLimiter) and encoded as
// AAC 192 kbit/s. When the parts hold a live mix that stands for their audio (liveMixComposition), that
// is copied instead (the recorder made the same mix while recording); otherwise, or when copying it
// fails (noted), the audio tracks are mixed and encoded here. `micDelay` is clamped to 0 ... 1 s.
// `progress` (optional) gets fractions 0 ... 1 on the calling thread. Notes: the limiter's work when it
// limited anything, "mix failed: …" on failure.
std::optional<std::filesystem::path> assembleMixed(const std::filesystem::path& dir, const std::string& outName,
                                                   FastStart fastStart, double micDelay,
                                                   const std::function<void(double)>& progress = {},
                                                   MixStats* stats = nullptr, MediaError* failure = nullptr);

// Length of the folder's composition in seconds; nullopt when there is none or it is empty.
std::optional<double> timelineSeconds(const std::filesystem::path& dir);

// Whether the folder's volume has room for a fast-start rewrite: 2 × the bytes of its "part-*" files
// + 1.5 GB below the space available.
bool roomForFastStart(const std::filesystem::path& dir);

// The fast-start rule itself: 2 × partBytes + 1,500,000,000 strictly below the available bytes.
bool fastStartFits(std::int64_t partBytes, double availableBytes);

// The manifest note on the limiter's work in a mix: the mixed peak in dBFS and the limited time.
std::string limiterNote(float inputPeak, std::int64_t limitedFrames);

// Total size of the folder's files named "part-….mov"; 0 when it cannot be listed.
std::int64_t partBytes(const std::filesystem::path& dir);

// Whether nothing was recorded into the folder: none of its "part-….mov" files holds a sample for sure
// (each is empty, or holds only the movie's description: no movie fragment, no media data). A part
// that cannot be read, or holds bytes that are no box, counts as holding something.
bool holdsNoRecording(const std::filesystem::path& dir);

// ---- Unfinished sessions and recovery ----

// Session folders under `root` that need recovery, sorted by path: state "recording"; state "finished"
// with part data, nothing delivered, not busy here and no recorder lease; or a manifest that does not
// decode in a folder that `ManifestRebuild::needsRebuild` accepts.
std::vector<std::filesystem::path> unfinishedSessions(const std::filesystem::path& root);

// Sets the state "recording" (unfinished) / "recovered" and appends the note; true when saved.
bool markUnfinished(const std::filesystem::path& dir, const std::string& note);
bool markRecovered(const std::filesystem::path& dir, const std::string& note);
// Appends a note when the manifest loads.
void addNote(const std::filesystem::path& dir, const std::string& note);

// Names of the folder's part files (listed or not) that hold data but no readable audio or video track.
std::vector<std::string> unreadableParts(const std::filesystem::path& dir);

// Recovers a folder: waits up to 30 s for a recorder's lease to go (nullopt, folder untouched, when it
// stays held), rebuilds a manifest that does not load, marks "writing" parts "interrupted", lists the
// part files the manifest missed (ManifestRebuild::partsWithUnlisted) and notes them, notes listed parts
// whose file is gone and "recovered <date>", and makes "mix.mp4" (`mixedOnly`) or "final.mp4". No file
// made: state "recording"; a file made and `markRecovered`: state "recovered". The folder is held (busy here, and through the
// lease for other processes) while it is recovered.
// How long `recover` waits for a recorder to let go of the folder.
inline constexpr double recoveryLeaseWaitSeconds = 30;

std::optional<std::filesystem::path> recover(const std::filesystem::path& dir, bool mixedOnly, bool markRecovered,
                                             double leaseWaitSeconds = recoveryLeaseWaitSeconds,
                                             MediaError* failure = nullptr);
// The longest an export or mix may take.
inline constexpr double assemblyTimeoutSeconds = 600;

}  // namespace korvanto::Assembler
