#pragma once
// Finding the newest recording worth sharing in a folder: the newest video or audio file (take members one
// level down included, pictures and unfinished sessions never) that holds a video or an audio track.
//
// `latest` blocks: it scans the folder and probes media files one at a time, newest first, stopping at the
// first that qualifies. Call it off the main thread; `latestAsync` does that for main-thread callers.

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/exec/Task.h"

namespace korvanto::Share {

// Whether a file holds a video or an audio track (the media prober's answer; unreadable: false).
using TrackProbe = std::function<bool(const std::filesystem::path&)>;
bool hasTracks(const std::filesystem::path& file);

// The newest shareable recording of `folder`, or nothing. Any thread but the main one.
std::optional<std::filesystem::path> latest(const std::filesystem::path& folder, const TrackProbe& probe = hasTracks);

// `latest` on a worker thread, resumed on the main executor. Main thread.
Task<std::optional<std::filesystem::path>> latestAsync(std::filesystem::path folder);

}  // namespace korvanto::Share
