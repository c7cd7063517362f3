#pragma once
// The notices of the recovery box: which notice belongs to which unfinished session folder, the files
// recovery delivered, the folders whose parts were kept, and when notices go. Recovery at launch, repair
// and recovery on demand report here; the recording controller publishes the three lists.
//
// A value-like object of the main thread; the file checks of `prune` (part bytes, manifest state) are
// quick reads of one folder each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

class RecoveryNotices {
public:
    // What the recovery box shows, oldest first.
    std::vector<LText> notices;
    // Files delivered by recovery or repair.
    std::vector<Delivered> recovered;
    // Session folders whose parts were kept although a file was delivered.
    std::vector<std::filesystem::path> keptParts;

    struct SessionNotice {
        LText text;
        std::filesystem::path dir;
    };
    const std::vector<SessionNotice>& sessionNotices() const { return sessionNotices_; }

    // A recovery or repair delivered a file: the session's earlier notices go, the success notice (and
    // the kept-parts notice) come.
    void report(const Storage::RecoveryResult& result, const Delivered& delivered);
    // A notice that belongs to a session folder (replacing that folder's earlier ones).
    void addSessionNotice(LText text, const std::filesystem::path& dir);
    void dropSessionNotices(const std::filesystem::path& dir);
    // The results of a recovery of every unfinished session, in order: a folder left alone is skipped, one
    // that held nothing recorded (and was removed) becomes the notice that says so, naming it, and a
    // result without a file becomes the failure notice naming its folder.
    void apply(const std::vector<Storage::RecoveryResult>& results);
    // Drops the notices of sessions that need no recovery any more: not in `unfinished`, not busy in this
    // process, and either without part bytes or with a manifest in state "recovered".
    void prune(const std::vector<std::filesystem::path>& unfinished);
    // A new recording starts: success notices and recovered files go; failure notices of waiting sessions
    // and, while parts are kept, the kept-parts notice stay. True when `notices` changed.
    bool clearDelivered();
    // The user closed the box.
    void dismiss();

    // Folders compared by their path with symbolic links resolved and made standard.
    static bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

    // The texts.
    static LText recoveredText(double seconds);
    static LText keptPartsText();
    static LText failedText(const std::filesystem::path& session);
    static LText repairFailedText(std::int64_t partBytes, std::optional<std::int64_t> freeBytes,
                                  const std::filesystem::path& session);
    static LText repairLaterText();
    static LText nothingToRecoverText();
    static LText nothingRecordedText(const std::filesystem::path& session);

private:
    std::vector<SessionNotice> sessionNotices_;
};

}  // namespace korvanto
