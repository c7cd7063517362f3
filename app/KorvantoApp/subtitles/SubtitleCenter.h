#pragma once
// The subtitles service as the recordings window sees it: the running transcription and embedding jobs
// by file path with their progress, the tasks that cancel them, the sink their end is reported to, and
// the file tests that tell which files can take part.
//
// Transcription and embedding are not built yet: no job is ever started here, so the job maps stay empty
// and `embed` does nothing. The file tests are real.
//
// `SubtitleCenter` lives on the main thread; the file tests may run on any thread.

#include <QObject>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

class SubtitleCenter : public QObject {
    Q_OBJECT
public:
    // The one service, made on first use. Main thread.
    static SubtitleCenter& shared();

    // Progress (0 to 1) of the running transcriptions and embeddings, by file path.
    const std::map<std::string, double>& jobs() const { return jobs_; }
    const std::map<std::string, double>& embedJobs() const { return embedJobs_; }
    // Cancels the job under a path; nothing when none runs.
    void cancel(const std::string& path);
    void cancelEmbed(const std::string& path);

    // Called when a job ends: its text, and whether it wrote its files. Until set, reports go nowhere.
    std::function<void(const LText&, bool)> report;

    // Starts a copy of the video with its subtitles embedded as a track (not built yet: nothing happens).
    void embed(const std::filesystem::path& video);

Q_SIGNALS:
    void jobsChanged();

private:
    std::map<std::string, double> jobs_;
    std::map<std::string, double> embedJobs_;
};

namespace Subtitles {
// The subtitle and transcript files beside a video with its base name: .srt, .vtt, .txt, those that exist.
std::vector<std::filesystem::path> existingSidecars(const std::filesystem::path& video);
}  // namespace Subtitles

namespace SubtitleEmbed {
// An mp4/mov/m4v (any case) with an .srt of its own, or of its original for a zoomed copy
// ("name (suumiga).mp4" → "name.srt"), whose base name does not already end in " (subtiitritega)" or
// " (subtitled)". Reads the file system only.
bool canEmbed(const std::filesystem::path& video);
}  // namespace SubtitleEmbed

}  // namespace korvanto
