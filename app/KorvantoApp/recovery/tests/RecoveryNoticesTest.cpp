#include "app/KorvantoApp/recovery/RecoveryNotices.h"

#include <gtest/gtest.h>

#include "core/session/Manifest.h"
#include "core/session/SessionBusy.h"
#include "core/session/tests/SessionFixture.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> texts(const RecoveryNotices& book) {
    std::vector<std::string> out;
    for (const auto& n : book.notices) out.push_back(n.text());
    return out;
}

TEST(RecoveryNotices, AnInterruptedSessionIsDeliveredAndReportedWithItsSeconds) {
    testing::TempDir temp;
    Storage storage(temp / "Save", temp / ".sessions");
    fs::create_directories(storage.root);
    const auto dir = testing::makeSession(storage.sessionsRoot, {{{4.0}, 0}}, "recording");
    RecoveryNotices book;
    book.apply(storage.recoverAll());
    ASSERT_EQ(book.recovered.size(), 1u);
    EXPECT_EQ(book.recovered[0].url, storage.root / (dir.filename().string() + " (taastatud).mp4"));
    EXPECT_TRUE(fs::exists(book.recovered[0].url));
    EXPECT_EQ(texts(book), std::vector<std::string>{"Taastasin katkenud salvestuse (4 s)"});
    EXPECT_TRUE(book.keptParts.empty());
}

class RecoveryBook : public ::testing::Test {
protected:
    fs::path session(const std::string& name, bool withParts = true) {
        const fs::path dir = temp / ".sessions" / name;
        fs::create_directories(dir);
        if (withParts) testing::writeText(dir / "part-0001.mov", std::string(100, 'x'));
        Manifest{}.save(dir);
        return dir;
    }
    Storage::RecoveryResult delivered(const fs::path& dir, double seconds, bool partsKept = false) {
        Storage::RecoveryResult r;
        r.session = dir;
        r.delivered = Delivered{temp / "Save" / "x.mp4", seconds, true};
        r.partsKept = partsKept;
        return r;
    }
    Storage::RecoveryResult failed(const fs::path& dir) {
        Storage::RecoveryResult r;
        r.session = dir;
        r.error = "no parts";
        return r;
    }
    testing::TempDir temp;
    RecoveryNotices book;
};

TEST_F(RecoveryBook, SuccessKeptPartsAndFailureNoticesFollowTheirSessions) {
    const auto a = session("a"), b = session("b"), c = session("c");
    Storage::RecoveryResult empty;
    empty.session = c;
    empty.empty = true;
    book.apply({delivered(a, 12.5, true), failed(b), empty});
    const std::string failure = "Katkenud salvestust ei õnnestunud taastada. Osad on alles kaustas " + b.string();
    // The folder that held nothing recorded (and was removed) is named.
    const std::string nothing = "Katkenud salvestusse ei jõudnud midagi salvestuda, seega polnud midagi taastada. "
                                "Eemaldasin selle kausta " + c.string() + ".";
    EXPECT_EQ(texts(book), (std::vector<std::string>{"Taastasin katkenud salvestuse (13 s)",
                                                     RecoveryNotices::keptPartsText().text(), failure, nothing}));
    EXPECT_EQ(book.recovered.size(), 1u);
    EXPECT_EQ(book.keptParts, std::vector<fs::path>{a});

    // A new recording: the success notice and recovered file go; the failure and kept-parts stay.
    EXPECT_TRUE(book.clearDelivered());
    EXPECT_EQ(texts(book), (std::vector<std::string>{RecoveryNotices::keptPartsText().text(), failure}));
    EXPECT_TRUE(book.recovered.empty());
    EXPECT_FALSE(book.clearDelivered());

    // The failed session repaired later (through a link to its folder): its failure notice is replaced.
    fs::create_directory_symlink(b, temp / "link-to-b");
    book.report(delivered(temp / "link-to-b", 3), *delivered(b, 3).delivered);
    EXPECT_EQ(texts(book), (std::vector<std::string>{RecoveryNotices::keptPartsText().text(),
                                                     "Taastasin katkenud salvestuse (3 s)"}));
    book.dismiss();
    EXPECT_TRUE(book.notices.empty() && book.recovered.empty() && book.keptParts.empty() && book.sessionNotices().empty());
}

TEST_F(RecoveryBook, NoticesOfSessionsThatNeedNothingMoreArePruned) {
    const auto waiting = session("waiting"), deleted = session("deleted"), recovered = session("recovered"),
               busy = session("busy"), unreadable = session("unreadable");
    for (const auto& dir : {waiting, deleted, recovered, busy, unreadable}) book.addSessionNotice(RecoveryNotices::failedText(dir), dir);
    fs::remove(deleted / "part-0001.mov");
    fs::remove(busy / "part-0001.mov");
    Manifest done;
    done.state = std::string(Manifest::kRecovered);
    done.save(recovered);
    testing::writeText(unreadable / "manifest.json", "{");
    SessionBusy::Scope inUse(busy);
    book.prune({waiting});
    std::vector<fs::path> left;
    for (const auto& n : book.sessionNotices()) left.push_back(n.dir);
    EXPECT_EQ(left, (std::vector<fs::path>{waiting, busy, unreadable}));
    EXPECT_EQ(book.notices.size(), 3u);
}

TEST(RecoveryTexts, RepairFailureNamesSizesAndAnUnknownFreeSpaceAsAQuestionMark) {
    const auto known = RecoveryNotices::repairFailedText(2'000'000'000, 1'000'000'000, "/s/x").text();
    EXPECT_NE(known.find("2,0 GB"), std::string::npos) << known;
    EXPECT_NE(known.find("1,0 GB"), std::string::npos) << known;
    EXPECT_NE(known.find("/s/x"), std::string::npos);
    const auto unknown = RecoveryNotices::repairFailedText(2'000'000'000, std::nullopt, "/s/x").text();
    EXPECT_NE(unknown.find("vaba ruumi on ?;"), std::string::npos) << unknown;
    EXPECT_EQ(RecoveryNotices::nothingToRecoverText().text(), "Katkenud salvestusi ei ole.");
}

}  // namespace
}  // namespace korvanto
