#include "app/KorvantoApp/storage/Storage.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/settings/Quality.h"
#include "app/KorvantoApp/storage/InstanceLock.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "core/assembly/Assembler.h"
#include "core/session/Manifest.h"
#include "core/activity/RecordingLink.h"
#include "core/session/SessionLease.h"
#include "core/session/tests/SessionFixture.h"
#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using WallClock = std::chrono::system_clock;

// Name → size of every file in a folder: what "untouched" means for a session folder.
std::map<std::string, std::uintmax_t> listing(const std::filesystem::path& dir) {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
}

std::set<std::string> names(const std::filesystem::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) found.insert(entry.path().filename().string());
    return found;
}

// A finished session of one 2-second part with an activity log, and its mixed file kept aside so it can
// be put back before each delivery (a delivery without clean-up removes "mix.mp4").
struct FinishedSession {
    std::filesystem::path dir;
    std::filesystem::path mixBackup;

    explicit FinishedSession(const std::filesystem::path& sessionsRoot) {
        dir = testing::makeSession(sessionsRoot, {{{}, 0}});
        testing::writeText(dir / "activity.jsonl", "{}\n");
        auto mixed = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::no, 0);
        EXPECT_TRUE(mixed);
        mixBackup = sessionsRoot / "mix-backup.mp4";
        std::filesystem::copy_file(dir / "mix.mp4", mixBackup, std::filesystem::copy_options::overwrite_existing);
    }
    void restoreMix() const {
        std::filesystem::copy_file(mixBackup, dir / "mix.mp4", std::filesystem::copy_options::overwrite_existing);
    }
    Storage::DeliveryRequest request(std::string name, DeliveryFormat format = DeliveryFormat::mp4) const {
        Storage::DeliveryRequest r;
        r.mixed = dir / "mix.mp4";
        r.sessionDir = dir;
        r.name = std::move(name);
        r.cleanUp = false;
        r.format = format;
        return r;
    }
};

using testing::ScratchMount;

TEST(StorageTest, SessionAndTakeFoldersGetFreeNamesCreatedExclusively) {
    TempDir temp;
    Storage storage(temp / "Save", temp / "Videos" / ".sessions");
    const auto start = WallClock::now();
    const std::string stamp = Storage::stamp(start);
    ASSERT_EQ(stamp.size(), 19u) << stamp;

    // The first call makes the sessions root too; a plain file named like the stamp counts as taken.
    auto first = storage.newSessionDir(start);
    ASSERT_EQ(first.error, 0);
    EXPECT_EQ(first.path, storage.sessionsRoot / stamp);
    testing::writeText(storage.sessionsRoot / (stamp + " 2"), "");
    EXPECT_EQ(storage.newSessionDir(start).path.filename(), stamp + " 3");

    // Many recordings starting in the same second, some in parallel: each gets a folder of its own.
    std::vector<std::filesystem::path> made(16);
    std::vector<std::thread> threads;
    for (auto& slot : made) threads.emplace_back([&] { slot = storage.newSessionDir(start).path; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::filesystem::path>(made.begin(), made.end()).size(), made.size());

    EXPECT_EQ(storage.newTakeFolder("Take").path, "Take");
    EXPECT_EQ(storage.newTakeFolder("Take").path, "Take 2");
    EXPECT_TRUE(std::filesystem::is_directory(storage.root / "Take 2"));

    // An uncreatable parent fails with the system's error and leaves nothing behind.
    testing::writeText(temp / "file", "");
    Storage blocked(temp / "file" / "Save");
    EXPECT_EQ(blocked.newSessionDir(start).error, ENOTDIR);

    // Free file names and the media clean-up.
    testing::writeText(storage.root / "Demo.mp4", "");
    testing::writeText(storage.root / "Demo 2.mp4", "");
    EXPECT_EQ(storage.uniqueDestination("Demo", "mp4"), storage.root / "Demo 3.mp4");
    EXPECT_EQ(storage.uniqueDestination("Demo", "mp4", "Take"), storage.root / "Take" / "Demo.mp4");
    // Parts go only when the manifest lists them: "part-0003.mov" (a save that failed) stays.
    for (const char* name : {"part-0001.mov", "part-0002.mov", "part-0003.mov", "mix.mp4", "final.mp4",
                             "mix.mp4.sb-1a2b", "activity.jsonl", "part-0001.mp4", "mix.mp4.tmp"})
        testing::writeText(first.path / name, "x");
    Manifest listed;
    for (const char* name : {"part-0001.mov", "part-0002.mov"})
        listed.parts.push_back({name, 0, std::string(Manifest::Part::kOk), std::nullopt});
    ASSERT_TRUE(listed.save(first.path));
    Storage::removeMedia(first.path);
    EXPECT_EQ(names(first.path), (std::set<std::string>{"manifest.json", "activity.jsonl", "part-0001.mp4",
                                                        "mix.mp4.tmp", "part-0003.mov"}));
    // Without a manifest no part is known to be delivered: every part stays.
    testing::writeText(first.path / "part-0001.mov", "x");
    std::filesystem::remove(first.path / "manifest.json");
    Storage::removeMedia(first.path);
    EXPECT_TRUE(std::filesystem::exists(first.path / "part-0001.mov"));
}

TEST(StorageTest, ThreeDeliveriesGiveThreePlayableLinkedFiles) {
    TempDir temp;
    Storage storage(temp / "Save", temp / ".sessions");
    FinishedSession session(storage.sessionsRoot);
    const std::string id = *Manifest::load(session.dir)->recordingID;

    std::vector<std::filesystem::path> delivered;
    for (int i = 0; i < 3; ++i) {
        session.restoreMix();
        auto result = storage.deliver(session.request("Demo"));
        ASSERT_TRUE(result) << result.error->description();
        EXPECT_NEAR(result.value->seconds, 2.0, 0.2);
        EXPECT_FALSE(std::filesystem::exists(session.dir / "mix.mp4"));    // the mixed source goes
        EXPECT_TRUE(std::filesystem::exists(session.dir / "part-0001.mov"));  // the parts stay
        delivered.push_back(result.value->url);
    }
    EXPECT_EQ(delivered, (std::vector<std::filesystem::path>{storage.root / "Demo.mp4", storage.root / "Demo 2.mp4",
                                                             storage.root / "Demo 3.mp4"}));
    for (const auto& file : delivered) {
        EXPECT_NEAR(testing::probeDuration(file), 2.0, 0.2) << file;
        EXPECT_EQ(RecordingLink::readID(file), id) << file;
        auto found = RecordingLink::findSession(file, storage.sessionsRoot);
        ASSERT_TRUE(found) << file;
        EXPECT_EQ(found->dir.filename(), session.dir.filename());
    }
    EXPECT_EQ(RecordingLink::readIndex(storage.sessionsRoot).at(id), session.dir.filename().string());
    EXPECT_EQ(RecordingLink::deliveredFingerprints(session.dir).size(), 3u);
    EXPECT_EQ(testing::decodeErrors(delivered.front()), "");

}

TEST(StorageTest, SeparateTracksCopyOnlyWhenItKeepsSomethingApart) {
    TempDir temp;
    Storage storage(temp / "Save", temp / ".sessions");
    FinishedSession session(storage.sessionsRoot);
    auto manifest = *Manifest::load(session.dir);
    manifest.stats.assign(3, TrackStats{});  // video, system sound, microphone
    ASSERT_TRUE(manifest.save(session.dir));

    struct Case {
        DeliveryFormat format;
        std::optional<std::string> folder;
        std::optional<std::string> tracksCopy;  // expected file, relative to the save folder
    };
    const Case cases[] = {
        {DeliveryFormat::mp4, "Take", "Take/Demo (eraldi rajad).mov"},
        {DeliveryFormat::mp4, "Take", "Take/Demo (eraldi rajad) 2.mov"},
        {DeliveryFormat::m4a, std::nullopt, std::nullopt},  // sound only: nothing to keep apart
    };
    for (const auto& c : cases) {
        session.restoreMix();
        auto request = session.request("Demo", c.format);
        request.keepTracks = true;
        request.folder = c.folder;
        auto result = storage.deliver(request);
        ASSERT_TRUE(result) << result.error->description();
        if (!c.tracksCopy) {
            EXPECT_FALSE(result.value->tracksURL);
            continue;
        }
        ASSERT_TRUE(result.value->tracksURL);
        EXPECT_EQ(*result.value->tracksURL, storage.root / *c.tracksCopy);
        auto probe = testing::probeMedia(*result.value->tracksURL);
        ASSERT_TRUE(probe);
        EXPECT_EQ((*probe)["streams"].size(), 3u);  // video and both sound sources on their own tracks
        EXPECT_EQ(RecordingLink::readID(*result.value->tracksURL), manifest.recordingID);
    }

    // With only one sound track there is nothing to keep apart.
    manifest.stats.resize(2);
    ASSERT_TRUE(manifest.save(session.dir));
    session.restoreMix();
    auto request = session.request("Solo");
    request.keepTracks = true;
    auto solo = storage.deliver(request);
    ASSERT_TRUE(solo);
    EXPECT_FALSE(solo.value->tracksURL);

    // The other formats: a QuickTime movie with both tracks copied, an audio-only M4A; clean-up at the end.
    session.restoreMix();
    auto mov = storage.deliver(session.request("Demo", DeliveryFormat::mov));
    ASSERT_TRUE(mov) << mov.error->description();
    EXPECT_EQ(mov.value->url, storage.root / "Demo.mov");
    auto movProbe = testing::probeMedia(mov.value->url);
    ASSERT_TRUE(movProbe);
    EXPECT_EQ((*movProbe)["streams"].size(), 2u);
    EXPECT_EQ(testing::videoPackets(mov.value->url), testing::videoPackets(session.mixBackup));  // copied, not re-encoded

    session.restoreMix();
    request = session.request("Demo", DeliveryFormat::m4a);
    request.cleanUp = true;
    auto m4a = storage.deliver(request);
    ASSERT_TRUE(m4a) << m4a.error->description();
    auto m4aProbe = testing::probeMedia(m4a.value->url);
    ASSERT_TRUE(m4aProbe);
    ASSERT_EQ((*m4aProbe)["streams"].size(), 1u);
    EXPECT_EQ((*m4aProbe)["streams"][0]["codec_type"], "audio");
    EXPECT_EQ(names(session.dir), (std::set<std::string>{"manifest.json", "activity.jsonl", "delivered.json"}));
}

TEST(StorageTest, FailedDeliveriesKeepTheSessionAndTouchNoOtherFile) {
    TempDir temp;
    Storage good(temp / "Save", temp / ".sessions");
    FinishedSession session(good.sessionsRoot);
    const auto before = listing(session.dir);

    // Neither source exists.
    auto none = good.deliver(Storage::DeliveryRequest{std::nullopt, session.dir / "final.mp4", session.dir, "Demo"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error->description(),
              "Faili kokkupanek ebaõnnestus. Salvestatud osad on alles kaustas " + session.dir.string());

    // A file that does not play is removed; somebody else's file under the same name stays as it was.
    std::filesystem::create_directories(good.root);
    testing::writeText(good.root / "Demo.mp4", "not ours");
    Storage unplayable = good;
    unplayable.probeOverride = [](const std::filesystem::path&) { return std::optional<double>(); };
    auto result = unplayable.deliver(session.request("Demo"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, StorageError::Kind::unplayable);
    EXPECT_EQ(names(good.root), std::set<std::string>{"Demo.mp4"});
    EXPECT_EQ(testing::readText(good.root / "Demo.mp4"), "not ours");
    EXPECT_EQ(listing(session.dir), before);

    // A missing save folder below a file cannot be made.
    testing::writeText(temp / "plain", "");
    Storage missing(temp / "plain" / "Save", good.sessionsRoot);
    auto lost = missing.deliver(session.request("Demo"));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error->kind, StorageError::Kind::copyFailed);
    EXPECT_NE(lost.error->description().find((temp / "plain" / "Save").string()), std::string::npos);
    EXPECT_EQ(listing(session.dir), before);
}

// Path → sha256 of every file below a folder: what "untouched" means for the user's data.
std::map<std::string, std::string> contentHashes(const std::filesystem::path& dir) {
    std::map<std::string, std::string> hashes;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file())
            hashes[std::filesystem::relative(it->path(), dir).string()] =
                testing::runCommand({"sha256sum", it->path().string()}).output.substr(0, 64);
    return hashes;
}

// A delivery into a save folder that cannot take the file: the notice names the step that failed (the
// copy into the save folder) and its cause in the user's language, with advice that fits the cause,
// in Estonian, English and Spanish; no system text in English stands inside it; the session and what
// the save folder held stay byte for byte, and the session can be delivered again later.
TEST(StorageTest, FailedDeliveriesSayTheStepAndTheCauseAndTouchNothing) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    TempDir temp;
    Storage good(temp / "Save", temp / ".sessions");
    FinishedSession session(good.sessionsRoot);
    ScratchMount full(temp / "full", "1m");
    ScratchMount readOnly(temp / "ro", "1m");
    if (full.mounted()) {
        std::ofstream filler(temp / "full" / "filler", std::ios::binary);
        std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    if (readOnly.mounted()) {
        testing::writeText(temp / "ro" / "Earlier.mp4", "an earlier recording");
        ASSERT_TRUE(readOnly.makeReadOnly());
    }
    std::filesystem::create_symlink(temp / "loop-b", temp / "loop-a");
    std::filesystem::create_symlink(temp / "loop-a", temp / "loop-b");
    testing::writeText(temp / "plain", "a file where a folder should be");
    std::filesystem::create_directories(temp / "moving");
    testing::writeText(temp / "moving" / "Earlier.mp4", "an earlier recording");
    std::filesystem::create_directories(temp / "locked");
    testing::writeText(temp / "locked" / "Earlier.mp4", "an earlier recording");
    ::chmod((temp / "locked").c_str(), 0555);

    const char* spaceAdvice = "Vabasta kettal ruumi ja vajuta „Taasta kohe“.";
    const char* folderAdvice = "Vali seadetes kaust, kuhu saab kirjutada, ja vajuta „Taasta kohe“.";
    const char* linkAdvice = "Paranda link või vali seadetes teine kaust ja vajuta „Taasta kohe“.";
    const char* goneAdvice =
        "Kontrolli, kas salvestuste kaust on alles (või vali seadetes teine kaust), ja vajuta „Taasta kohe“.";
    struct Case {
        const char* name;
        std::filesystem::path root;
        int error;
        const char* advice;
        bool possible;  // the fault can be made here
        std::function<void()> duringProbe = {};
        std::filesystem::path heldAfter = {};  // where the save folder's files are afterwards
    };
    const Case cases[] = {
        {"a link loop", temp / "loop-a", ELOOP, linkAdvice, true},
        {"a file in the way", temp / "plain" / "Save", ENOTDIR, goneAdvice, true},
        {"a full disk", temp / "full", ENOSPC, spaceAdvice, full.mounted()},
        {"read-only", temp / "ro", EROFS, folderAdvice, readOnly.mounted()},
        {"no permission", temp / "locked", EACCES, folderAdvice, ::geteuid() != 0},
        {"renamed during the delivery", temp / "moving", ENOENT, goneAdvice, true,
         [&] { std::filesystem::rename(temp / "moving", temp / "moved"); }, temp / "moved"},
    };
    std::set<std::string> causes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageError error{StorageError::Kind::copyFailed, "", c.error, c.root.string()};
        if (c.possible) {
            const std::filesystem::path held = c.heldAfter.empty() ? c.root : c.heldAfter;
            const auto sessionBefore = contentHashes(session.dir);
            const auto folderBefore = contentHashes(c.root);
            Storage storage(c.root, good.sessionsRoot, [&](const std::filesystem::path& file) {
                if (c.duringProbe) c.duringProbe();
                return Storage(c.root).probeDuration(file);
            });
            auto result = storage.deliver(session.request("Demo"));
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error->kind, StorageError::Kind::copyFailed);
            EXPECT_EQ(result.error->systemError, c.error) << std::strerror(result.error->systemError);
            error = *result.error;
            EXPECT_EQ(contentHashes(session.dir), sessionBefore);
            auto folderAfter = contentHashes(held);
            if (c.duringProbe) {
                // The copy went along with the folder: whole, beside what was there.
                ASSERT_EQ(folderAfter.count("Demo.mp4"), 1u);
                EXPECT_EQ(folderAfter["Demo.mp4"], contentHashes(session.dir)["mix.mp4"]);
                folderAfter.erase("Demo.mp4");
            }
            EXPECT_EQ(folderAfter, folderBefore);
        }
        Localizer::shared().setLanguage("et");
        const std::string etCause = SystemErrorText::errnoText(c.error);
        EXPECT_TRUE(causes.insert(etCause).second) << "a cause of its own: " << etCause;
        for (const char* language : {"et", "en", "es"}) {
            SCOPED_TRACE(language);
            Localizer::shared().setLanguage(language);
            const std::string notice = RecorderModel::deliveryFailureText(error, session.dir, 123'000'000);
            const std::string step =
                Lf("Faili ei õnnestunud salvestuste kausta kopeerida: %@",
                   SystemErrorText::errnoText(c.error) + " (" + c.root.string() + ")");
            EXPECT_EQ(notice.rfind(step + ". ", 0), 0u) << notice;
            EXPECT_NE(notice.find(L(c.advice)), std::string::npos) << notice;
            EXPECT_NE(notice.find(session.dir.string()), std::string::npos) << notice;
            EXPECT_EQ(notice.find(std::strerror(c.error)), std::string::npos) << notice;
            EXPECT_EQ(notice.find(L("kettal pole piisavalt vaba ruumi")) != std::string::npos, c.error == ENOSPC)
                << notice;
            EXPECT_EQ(notice.find(L(spaceAdvice)) != std::string::npos, c.error == ENOSPC) << notice;
            EXPECT_EQ(notice.find(Lf("Vaba ruumi on %@.", SizeEstimate::text(123'000'000))) != std::string::npos,
                      c.error == ENOSPC)
                << notice;
            if (std::string_view(language) != "et") {
                EXPECT_EQ(notice.find(etCause), std::string::npos) << notice;
                EXPECT_EQ(notice.find("Taasta"), std::string::npos) << notice;
            }
        }
    }
    Localizer::shared().setLanguage("et");
    ::chmod((temp / "locked").c_str(), 0755);

    // Once the folder is back, the session is delivered whole.
    std::filesystem::rename(temp / "moved", temp / "moving");
    auto again = Storage(temp / "moving", good.sessionsRoot).deliver(session.request("Demo"));
    ASSERT_TRUE(again) << again.error->description();
    EXPECT_EQ(again.value->url, temp / "moving" / "Demo 2.mp4");

    // A save folder removed while the program runs is made anew by the delivery.
    std::filesystem::remove_all(temp / "moving");
    session.restoreMix();
    auto remade = Storage(temp / "moving", good.sessionsRoot).deliver(session.request("Demo"));
    ASSERT_TRUE(remade) << remade.error->description();
    EXPECT_EQ(remade.value->url, temp / "moving" / "Demo.mp4");
}

TEST(StorageTest, ReadOnlyAndFullSaveFoldersFailWithTheirReasonAndKeepTheSession) {
    TempDir temp;
    ScratchMount readOnly(temp / "ro", "4m");
    if (!readOnly.mounted()) GTEST_SKIP() << readOnly.why();
    ScratchMount full(temp / "full", "1m");
    ASSERT_TRUE(full.mounted());
    ASSERT_TRUE(readOnly.makeReadOnly());
    {
        // Fill the small file system to the last byte.
        std::ofstream filler(temp / "full" / "filler", std::ios::binary);
        std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    Storage good(temp / "Save", temp / ".sessions");
    FinishedSession session(good.sessionsRoot);
    const auto before = listing(session.dir);

    struct Case {
        std::filesystem::path root;
        int errnoValue;
    };
    // A save folder still to be made inside a read-only folder fails for the same reason, not as "not found".
    for (const Case& c : {Case{temp / "ro", EROFS}, Case{temp / "ro" / "Lumbrevix", EROFS}, Case{temp / "full", ENOSPC}}) {
        Storage storage(c.root, good.sessionsRoot);
        auto request = session.request("Demo");
        request.cleanUp = true;
        auto result = storage.deliver(request);
        ASSERT_FALSE(result) << c.root;
        EXPECT_EQ(result.error->kind, StorageError::Kind::copyFailed);
        EXPECT_EQ(result.error->folderRefused(), c.errnoValue == EROFS) << "more space would help only when full";
        const std::string text = result.error->description();
        EXPECT_EQ(text, "Faili ei õnnestunud salvestuste kausta kopeerida: " + SystemErrorText::errnoText(c.errnoValue) +
                            " (" + c.root.string() + ")");
        EXPECT_EQ(listing(session.dir), before) << c.root;  // parts, manifest and mixed file untouched
        EXPECT_FALSE(std::filesystem::exists(c.root / "Demo.mp4"));
    }

    // Sessions cannot begin under the read-only folder either, for that reason.
    EXPECT_EQ(Storage(temp / "ro" / "Lumbrevix").newSessionDir(std::chrono::system_clock::now()).error, EROFS);

    // Recovery into the read-only folder fails the same way and offers the session again later.
    auto failed = Storage(temp / "ro", good.sessionsRoot).recover(session.dir);
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(failed.delivered);
    auto manifest = Manifest::load(session.dir);
    EXPECT_EQ(manifest->state, Manifest::kRecording);
    EXPECT_EQ(manifest->notes.back(), "repair delivery failed: " + *failed.error);
    EXPECT_TRUE(std::filesystem::exists(session.dir / "part-0001.mov"));

    auto request = session.request("Demo");
    request.cleanUp = true;
    auto result = good.deliver(request);
    ASSERT_TRUE(result) << result.error->description();
    EXPECT_NEAR(testing::probeDuration(result.value->url), 2.0, 0.2);
}

// A disk with room for the parts but not for the file made from them: every step that runs out of room
// says so (the assembly's own writes, the recovery, a QuickTime copy into the save folder) and the panel
// tells the full disk, never a bare "could not be assembled".
TEST(StorageTest, AssemblyWithoutRoomSaysTheDiskIsFull) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    TempDir temp;
    ScratchMount small(temp / "small", "3m");
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const auto made = testing::makeSession(temp / "made", {{{}, 0}});
    const auto dir = temp / "small" / ".sessions" / made.filename();
    std::filesystem::create_directories(dir.parent_path());
    std::filesystem::copy(made, dir, std::filesystem::copy_options::recursive);
    const std::int64_t parts = Assembler::partBytes(dir);
    ASSERT_GT(parts, 64 * 1024);
    // What is left is a sixteenth of the parts: no file made from them fits.
    const auto available = [&] { return static_cast<std::int64_t>(std::filesystem::space(dir).available); };
    {
        std::ofstream filler(temp / "small" / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (available() > parts / 16 && filler.write(block.data(), block.size())) filler.flush();
    }
    ASSERT_LE(available(), parts / 16);
    const std::string diskFull = "Kettal sai ruum otsa, seepärast ei saanud valmis faili kokku panna.";

    struct Step {
        const char* name;
        std::function<bool(MediaError&)> run;  // true when it made a file
    };
    const Step steps[] = {
        {"the mixed file", [&](MediaError& e) { return Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::no, 0, {}, nullptr, &e).has_value(); }},
        {"the all-tracks file", [&](MediaError& e) { return Assembler::assemble(dir, "final.mp4", &e).has_value(); }},
        {"a recovery", [&](MediaError& e) { return Assembler::recover(dir, true, false, 1, &e).has_value(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        MediaError failure;
        EXPECT_FALSE(step.run(failure));
        EXPECT_TRUE(failure.isDiskFull()) << failure.describe();
        // A delivery of what the step made (nothing) names the cause, and the panel says the disk is full.
        Storage::DeliveryRequest request;
        request.sessionDir = dir;
        request.name = "Demo";
        request.assemblyError = failure.systemError;
        const auto delivery = Storage(temp / "Save", dir.parent_path()).deliver(request);
        ASSERT_FALSE(delivery);
        EXPECT_EQ(delivery.error->description(), "Faili kokkupanek ebaõnnestus: " + SystemErrorText::errnoText(ENOSPC) +
                                                     ". Salvestatud osad on alles kaustas " + dir.string());
        const std::string panel = RecorderModel::deliveryFailureText(*delivery.error, dir, available());
        EXPECT_EQ(panel.rfind(diskFull, 0), 0u) << panel;
    }
    // The recovery the panel's "Taasta kohe" runs.
    const auto recovered = Storage(temp / "Save", dir.parent_path()).recover(dir);
    ASSERT_TRUE(recovered.error);
    EXPECT_NE(recovered.error->find(SystemErrorText::errnoText(ENOSPC)), std::string::npos) << *recovered.error;
    EXPECT_TRUE(std::filesystem::exists(dir / "part-0001.mov"));

    // A QuickTime copy into a save folder on the full disk: the copy's cause, not "could not make".
    TempDir elsewhere;
    FinishedSession session(elsewhere / ".sessions");
    const auto copied = Storage(temp / "small" / "Save", elsewhere / ".sessions").deliver(session.request("Demo", DeliveryFormat::mov));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error->kind, StorageError::Kind::copyFailed);
    EXPECT_EQ(copied.error->systemError, ENOSPC) << copied.error->description();
    const std::string panel = RecorderModel::deliveryFailureText(*copied.error, session.dir, available());
    EXPECT_NE(panel.find("Vabasta kettal ruumi ja vajuta „Taasta kohe“."), std::string::npos) << panel;
}

TEST(StorageTest, CrashedSessionIsRecoveredOnceAsRecoveredFile) {
    TempDir temp;
    Storage storage(temp / "Save", temp / ".sessions");
    // A writer that died: manifest still "recording", the last part cut in the middle of a fragment.
    auto dir = testing::makeSession(storage.sessionsRoot, {{{}, 0}, {{}, 2, "writing"}}, "recording");
    std::filesystem::resize_file(dir / "part-0002.mov", std::filesystem::file_size(dir / "part-0002.mov") * 2 / 3);
    // A folder with nothing recorded yet whose recorder is alive, and one whose recorder is gone.
    const auto live = storage.sessionsRoot / "2026-03-14 10.00.00";
    auto lease = SessionLease::acquire(live);
    ASSERT_TRUE(lease);
    testing::writeText(live / "part-0001.mov", "");
    Manifest{}.save(live);
    const auto dead = storage.sessionsRoot / "2026-03-14 11.00.00";
    std::filesystem::create_directories(dead);
    testing::writeText(dead / "part-0001.mov", "");
    Manifest{}.save(dead);
    // One whose recorder died after writing its movie box, before its first fragment: nothing recorded
    // either. Its part is a real part cut where its first movie fragment begins.
    const auto described = testing::makeSession(storage.sessionsRoot, {{{}, 0, "writing"}}, "recording", std::nullopt,
                                                "2026-03-14 12.00.00");
    {
        const std::string bytes = testing::readText(described / "part-0001.mov");
        const auto moof = bytes.find("moof");
        ASSERT_NE(moof, std::string::npos);
        ASSERT_NE(bytes.rfind("moov", moof), std::string::npos);
        std::filesystem::resize_file(described / "part-0001.mov", moof - 4);
        ASSERT_TRUE(Assembler::holdsNoRecording(described));
    }
    EXPECT_FALSE(Assembler::holdsNoRecording(dir)) << "a part cut inside a fragment holds what came before";

    auto results = storage.recoverAll();
    std::map<std::string, Storage::RecoveryResult> by;
    for (auto& r : results) by[r.session.filename().string()] = r;
    ASSERT_TRUE(by.contains(dir.filename().string()));
    const auto& recovered = by[dir.filename().string()];
    ASSERT_TRUE(recovered.delivered) << recovered.error.value_or("");
    EXPECT_EQ(recovered.delivered->url, storage.root / "2026-03-14 09.30.05 (taastatud).mp4");
    EXPECT_TRUE(recovered.delivered->recovered);
    EXPECT_GT(testing::probeDuration(recovered.delivered->url), 2.5);
    EXPECT_EQ(testing::decodeErrors(recovered.delivered->url), "");
    EXPECT_EQ(Manifest::load(dir)->state, Manifest::kRecovered);

    if (by.contains(live.filename().string())) {
        EXPECT_TRUE(by[live.filename().string()].skipped);
    }
    EXPECT_TRUE(std::filesystem::exists(live / Manifest::kFileName));  // the live recorder keeps its folder
    EXPECT_FALSE(std::filesystem::exists(dead));                       // the empty dead one goes
    ASSERT_TRUE(by.contains(described.filename().string()));
    EXPECT_TRUE(by[described.filename().string()].empty);  // and so does the one with only its movie box
    EXPECT_FALSE(by[described.filename().string()].error) << *by[described.filename().string()].error;
    EXPECT_FALSE(std::filesystem::exists(described));

    // The next start delivers nothing more.
    for (const auto& again : storage.recoverAll()) EXPECT_FALSE(again.delivered) << again.session;
    EXPECT_EQ(names(storage.root), std::set<std::string>{"2026-03-14 09.30.05 (taastatud).mp4"});
}

TEST(StorageTest, UnfinishedSessionsOfOlderRootsAndTakes) {
    TempDir temp;
    Storage storage(temp / "Save", temp / "new" / ".sessions");
    auto unfinished = [](const std::filesystem::path& root, const std::string& name) {
        std::filesystem::create_directories(root / name);
        testing::writeText(root / name / "part-0001.mov", "bytes");
        Manifest{}.save(root / name);  // state "recording"
        return root / name;
    };
    const auto mine = unfinished(storage.sessionsRoot, "a");
    const auto older = unfinished(temp / "old" / ".sessions", "b");
    const auto leased = unfinished(temp / "old" / ".sessions", "c");
    const auto locked = unfinished(temp / "locked" / ".sessions", "d");
    auto lease = SessionLease::acquire(leased);
    ASSERT_TRUE(lease);
    InstanceLock otherCopy;
    ASSERT_TRUE(otherCopy.acquire(temp / "locked" / ".sessions"));

    storage.legacySessionsRoots = {temp / "new" / "." / ".sessions", temp / "old" / ".sessions",
                                   temp / "locked" / ".sessions"};
    EXPECT_EQ(storage.unfinishedSessions(), (std::vector<std::filesystem::path>{mine, older}));
}

TEST(StorageTest, RecoveredTakeFileLandsInItsTakeFolder) {
    TempDir temp;
    Storage storage(temp / "Save", temp / ".sessions");
    auto dir = testing::makeSession(storage.sessionsRoot, {{{}, 0}}, "recording");
    testing::writeText(dir / "take.json", R"({"takeID":"T1","folder":"Meeting","name":"Camera","number":2})");
    auto result = storage.recover(dir);
    ASSERT_TRUE(result.delivered) << result.error.value_or("");
    EXPECT_EQ(result.delivered->url, storage.root / "Meeting" / "Camera (taastatud).mp4");
    EXPECT_FALSE(result.partsKept);
    EXPECT_FALSE(std::filesystem::exists(dir / "part-0001.mov"));
    EXPECT_NE(Manifest::load(dir)->notes.back().find("parts removed: delivered "), std::string::npos);

    // A take file pointing outside the save folder is not followed: the folder's own name is used.
    auto other = testing::makeSession(storage.sessionsRoot, {{{}, 0}}, "recording", std::nullopt, "2026-03-14 12.00.00");
    testing::writeText(other / "take.json", R"({"takeID":"T2","folder":"../../escape","name":"x"})");
    auto safe = storage.recover(other);
    ASSERT_TRUE(safe.delivered);
    EXPECT_EQ(safe.delivered->url, storage.root / "2026-03-14 12.00.00 (taastatud).mp4");
}

// A real part writer recording in another process, killed with SIGKILL after about two seconds.
TEST(StorageTest, SessionOfAKilledWriterIsRecoveredAtTheNextStart) {
    TempDir temp;
    Storage storage(temp / "Save", temp / ".sessions");
    const auto session = storage.newSessionDir(WallClock::now());
    ASSERT_EQ(session.error, 0);
    std::string helper = std::string(LUMBREVIX_TEST_BIN_DIR) + "/part_writer_child";
    auto child = testing::killAfterReady({helper, session.path.string()}, std::chrono::milliseconds(2300));
    ASSERT_TRUE(child.spawned) << helper;
    ASSERT_TRUE(child.ready);

    auto first = storage.recoverAll();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].delivered) << first[0].error.value_or("");
    const auto expected = storage.root / (session.path.filename().string() + " (taastatud).mp4");
    EXPECT_EQ(first[0].delivered->url, expected);
    EXPECT_GT(testing::probeDuration(expected), 1.0);
    EXPECT_EQ(testing::decodeErrors(expected), "");

    EXPECT_TRUE(storage.recoverAll().empty());  // a second start finds nothing to recover
    EXPECT_EQ(names(storage.root), std::set<std::string>{expected.filename().string()});
}

TEST(StorageTest, RecoveryCompletenessAndNotes) {
    struct Case {
        double timeline, delivered;
        bool complete;
    };
    for (const Case& c : {Case{100, 99.2, true}, Case{300, 297.5, true}, Case{300, 296.5, false}, Case{50, 49.2, true}})
        EXPECT_EQ(Storage::coversTimeline(c.delivered, c.timeline), c.complete) << c.timeline << " " << c.delivered;
    EXPECT_FALSE(Storage::coversTimeline(10, std::nullopt));
    EXPECT_EQ(Storage::recoveryNote(true, 61.25, 61.5, {}), "parts removed: delivered 61.25 s of 61.50 s");
    EXPECT_EQ(Storage::recoveryNote(false, 3, std::nullopt, {"part-0002.mov", "part-0003.mov"}),
              "parts KEPT: delivered 3.00 s of ? s, unreadable: part-0002.mov part-0003.mov");
    EXPECT_EQ(Storage::recoveredName("Demo"), "Demo (taastatud)");
}

}  // namespace
}  // namespace korvanto
