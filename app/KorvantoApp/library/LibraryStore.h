#pragma once
// The model behind the recordings window: the recordings list as last scanned from the save folder and
// the sessions folder, a cache of thumbnails, the recordings that have subtitle files, the window's
// message line and the state of running repairs. It carries out the window's rename, trash and repair
// actions and reports each result in its message line.
//
// Main thread only: every field is read and written there, and every signal is emitted there. Durations
// and thumbnails are made on a small worker pool (two threads) and applied on the main executor, only
// while their item is still listed; repairs run on worker threads of their own. Work still running when
// the store goes is dropped when it comes back (the store is held weakly by every job).

#include <QObject>
#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/KorvantoApp/library/RecordingItem.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/repair/ForeignRepair.h"
#include "platform/media/Thumbnail.h"

namespace korvanto {

class LibraryStore : public QObject {
    Q_OBJECT
public:
    using Path = std::filesystem::path;
    using Thumbnail = media::RgbaImage;

    // What the store asks of the outside, replaceable in tests. The worker hooks run on worker threads;
    // `askReference` runs on the main thread.
    struct Services {
        // The playable duration in seconds; nothing when the file does not open (worker).
        std::function<std::optional<double>(const Path&)> duration;
        // A video's picture at 0.5 s fitting 240 × 136 (worker).
        std::function<std::optional<Thumbnail>(const Path&)> videoThumbnail;
        // A picture fitting 480 × 480, turned upright (worker). Unset: pictures get no thumbnail.
        std::function<std::optional<Thumbnail>(const Path&)> pictureThumbnail;
        // Healthy references beside a damaged file (worker).
        std::function<std::vector<Path>(const Path&)> referenceCandidates;
        // Rescues a damaged file; throws ForeignRepair::Failure or another exception (worker).
        std::function<ForeignRepair::Outcome(const Path& damaged, const std::vector<Path>& references,
                                             const std::string& suffix, const std::function<void(double)>& progress)>
            rescue;
        // Asks the user for a healthy reference recording (modal dialog; main thread). Unset: none chosen.
        std::function<std::optional<Path>(const RecordingItem&, const ForeignRepair::Failure&)> askReference;

        // The media layer and the repair subsystem; no picture decoder and no dialog.
        static Services standard();
    };

    LibraryStore(Path root, Path sessionsRoot, std::function<Storage()> storage, Services services = Services::standard(),
                 QObject* parent = nullptr);
    ~LibraryStore() override;

    // ---- Observed state (each change is announced by the signal of the same name) ----
    const std::vector<RecordingItem>& items() const { return items_; }
    const std::map<std::string, Thumbnail>& thumbs() const { return thumbs_; }
    const std::optional<LText>& notice() const { return notice_; }
    // The rendered notice; nothing exactly when there is no notice.
    std::optional<std::string> message() const;
    const std::set<std::string>& repairing() const { return repairing_; }
    const std::map<std::string, double>& repairProgress() const { return repairProgress_; }
    const std::set<std::string>& subtitled() const { return subtitled_; }

    const Path& root() const { return root_; }
    // A new save folder; the caller reloads.
    void setRoot(Path root) { root_ = std::move(root); }
    const Path& sessionsRoot() const { return sessionsRoot_; }
    // Called at the end of every reload.
    std::function<void()> onReload;

    // Also set by the window when a subtitle job reports its end.
    void setNotice(std::optional<LText> notice);

    // ---- Actions ----
    // Rescans; keeps the measured duration of every file whose size is unchanged, measures the others,
    // refreshes the subtitle set, cuts the thumbnail cache to the listed ids and makes the missing ones.
    void reload();
    // Renames one recording (a take member: the whole take). An error goes into the notice and nothing
    // else changes; success clears the notice, drops the old thumbnail and reloads.
    void rename(const RecordingItem& item, const std::string& newName);
    // Moves the take folder holding `item` to the Trash; reports and reloads.
    void trashTake(const RecordingItem& item);
    // Moves the listed recordings among `ids` to the Trash (unfinished sessions never), with their
    // subtitles and, when no copy of the recording is left, their activity data; reports and reloads.
    void trash(const std::set<std::string>& ids);
    // An unfinished session is recovered by storage; any other item that needs it is rescued.
    void repair(const RecordingItem& item);
    // Rescues a damaged file with the automatic reference candidates, or exactly `references`. Nothing
    // happens while a repair of the same item runs. When the automatic candidates are refused, the user is
    // asked once for a reference.
    void repairForeign(const RecordingItem& item, std::optional<std::vector<Path>> references = std::nullopt);

    // For tests: jobs started on the worker pool and not yet applied.
    int pendingJobs() const { return pending_; }
    // Stores a repair's progress report (main thread): kept when it is at least 1, or at least 0.01 above
    // the stored fraction; dropped when the id is no longer being repaired.
    void applyRepairProgress(const std::string& id, double fraction);

Q_SIGNALS:
    void itemsChanged();
    void thumbsChanged();
    void noticeChanged();
    void repairingChanged();
    void subtitledChanged();

private:
    void measure(const RecordingItem& item);
    void thumbnail(const RecordingItem& item);
    // Runs `work` on the pool and `apply` with its result on the main executor while the store lives.
    template <class R>
    void offMain(std::function<R()> work, std::function<void(LibraryStore&, R)> apply);
    void finishForeign(const RecordingItem& item, bool automatic, std::optional<ForeignRepair::Outcome> outcome,
                       std::optional<ForeignRepair::Failure> failure, std::optional<std::string> otherError);

    std::vector<RecordingItem> items_;
    std::map<std::string, Thumbnail> thumbs_;
    std::optional<LText> notice_;
    std::set<std::string> repairing_;
    std::map<std::string, double> repairProgress_;
    std::set<std::string> subtitled_;
    Path root_;
    Path sessionsRoot_;
    std::function<Storage()> storage_;
    Services services_;
    std::shared_ptr<LibraryStore*> self_;  // held weakly by every job; reset when the store goes
    QThreadPool pool_;
    int pending_ = 0;
};

}  // namespace korvanto
