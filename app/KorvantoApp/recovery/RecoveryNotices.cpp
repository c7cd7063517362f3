#include "app/KorvantoApp/recovery/RecoveryNotices.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/KorvantoApp/settings/Quality.h"
#include "core/assembly/Assembler.h"
#include "core/session/Manifest.h"
#include "core/session/SessionBusy.h"

namespace korvanto {
namespace {

std::filesystem::path compared(const std::filesystem::path& p) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(p, ec);
    return (ec ? p : resolved).lexically_normal();
}

}  // namespace

bool RecoveryNotices::sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return compared(a) == compared(b);
}

LText RecoveryNotices::recoveredText(double seconds) {
    return LT("Taastasin katkenud salvestuse (%@ s)", std::int64_t(std::llround(seconds)));
}

LText RecoveryNotices::keptPartsText() {
    return LT("Taastatud faili ei saanud täielikuks kinnitada, seepärast jätsin salvestuse algsed osad alles. Vaata "
              "fail üle; kui see on korras, võid osade kausta kustutada.");
}

LText RecoveryNotices::failedText(const std::filesystem::path& session) {
    return LT("Katkenud salvestust ei õnnestunud taastada. Osad on alles kaustas %@", session.string());
}

LText RecoveryNotices::repairFailedText(std::int64_t partBytes, std::optional<std::int64_t> freeBytes,
                                        const std::filesystem::path& session) {
    const LText parts = LText::deferred([partBytes] { return SizeEstimate::text(partBytes); });
    const LText free = LText::deferred([freeBytes] { return freeBytes ? SizeEstimate::text(*freeBytes) : std::string("?"); });
    return LT("Kokkupanek ei õnnestunud ka nüüd. Salvestuse osad võtavad %1$@, vaba ruumi on %2$@; kokkupanekuks on vaja "
              "umbes sama palju lisaruumi. Osad on alles kaustas %3$@.",
              parts, free, session.string());
}

LText RecoveryNotices::repairLaterText() {
    return LT("Salvestuse osad on alles. Panen need kokku järgmisel käivitusel või kui valid menüüribal „Taasta katkenud "
              "salvestus…“.");
}

LText RecoveryNotices::nothingToRecoverText() { return LT("Katkenud salvestusi ei ole."); }

LText RecoveryNotices::nothingRecordedText(const std::filesystem::path& session) {
    return LT("Katkenud salvestusse ei jõudnud midagi salvestuda, seega polnud midagi taastada. Eemaldasin selle kausta %@.",
              session.string());
}

void RecoveryNotices::report(const Storage::RecoveryResult& result, const Delivered& delivered) {
    dropSessionNotices(result.session);
    recovered.push_back(delivered);
    notices.push_back(recoveredText(delivered.seconds));
    if (result.partsKept) {
        keptParts.push_back(result.session);
        notices.push_back(keptPartsText());
    }
}

void RecoveryNotices::addSessionNotice(LText text, const std::filesystem::path& dir) {
    dropSessionNotices(dir);
    sessionNotices_.push_back({text, dir});
    notices.push_back(std::move(text));
}

void RecoveryNotices::dropSessionNotices(const std::filesystem::path& dir) {
    std::vector<SessionNotice> dropped;
    std::erase_if(sessionNotices_, [&](const SessionNotice& n) {
        if (!sameFolder(n.dir, dir)) return false;
        dropped.push_back(n);
        return true;
    });
    for (const SessionNotice& n : dropped) {
        auto found = std::find(notices.begin(), notices.end(), n.text);
        if (found != notices.end()) notices.erase(found);
    }
}

void RecoveryNotices::apply(const std::vector<Storage::RecoveryResult>& results) {
    for (const auto& result : results) {
        if (result.skipped) continue;
        if (result.empty) {
            // Not a notice of its folder: that is gone, and pruning would take the notice with it.
            notices.push_back(nothingRecordedText(result.session));
            continue;
        }
        if (result.delivered) report(result, *result.delivered);
        else addSessionNotice(failedText(result.session), result.session);
    }
}

void RecoveryNotices::prune(const std::vector<std::filesystem::path>& unfinished) {
    if (sessionNotices_.empty()) return;
    std::set<std::filesystem::path> waiting;
    for (const auto& dir : unfinished) waiting.insert(compared(dir));
    const auto snapshot = sessionNotices_;
    for (const SessionNotice& n : snapshot) {
        if (waiting.contains(compared(n.dir)) || SessionBusy::contains(n.dir)) continue;
        bool gone = Assembler::partBytes(n.dir) < 1;
        if (!gone) {
            const auto manifest = Manifest::load(n.dir);
            gone = manifest && manifest->state == Manifest::kRecovered;
        }
        if (gone) dropSessionNotices(n.dir);
    }
}

bool RecoveryNotices::clearDelivered() {
    if (notices.empty() && recovered.empty()) return false;
    std::vector<LText> kept;
    for (const LText& text : notices) {
        const bool ofSession = std::any_of(sessionNotices_.begin(), sessionNotices_.end(),
                                           [&](const SessionNotice& n) { return n.text == text; });
        if (ofSession || (!keptParts.empty() && text == keptPartsText())) kept.push_back(text);
    }
    const bool changed = kept != notices;
    if (changed) notices = std::move(kept);
    recovered.clear();
    return changed;
}

void RecoveryNotices::dismiss() {
    notices.clear();
    recovered.clear();
    keptParts.clear();
    sessionNotices_.clear();
}

}  // namespace korvanto
