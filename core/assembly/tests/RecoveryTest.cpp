#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/assembly/Assembler.h"
#include "core/assembly/ManifestRebuild.h"
#include "core/session/SessionBusy.h"
#include "core/session/SessionLease.h"
#include "core/session/tests/SessionFixture.h"

namespace korvanto {
namespace {

using namespace korvanto::testing;

// Offset of the last top-level "moof" box of a fragmented movie.
std::uint64_t lastFragmentOffset(const std::filesystem::path& file) {
    std::string bytes = readText(file);
    std::uint64_t at = 0, last = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = (std::uint64_t(std::uint8_t(bytes[at])) << 24) | (std::uint64_t(std::uint8_t(bytes[at + 1])) << 16) |
                             (std::uint64_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint64_t(std::uint8_t(bytes[at + 3]));
        if (bytes.compare(at + 4, 4, "moof") == 0) last = at;
        if (size < 8) break;
        at += size;
    }
    return last;
}

int fragmentCount(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::file_size(file, error) < 8 || error) return 0;
    std::string bytes = readText(file);
    int count = 0;
    for (std::size_t at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4)) ++count;
    return count;
}

// A part file written by an ffmpeg process in real time and killed with SIGKILL once `fragments` complete
// fragments (of 1 s) are in the file, while it writes the next one.
void writeKilledPart(const std::filesystem::path& file, int fragments) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("ffmpeg", "ffmpeg", "-v", "error", "-y", "-re", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
                 "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t):s=48000:c=stereo", "-f", "lavfi", "-i",
                 "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:c=mono", "-map", "0", "-map", "1", "-map", "2", "-c:v",
                 "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 "-avoid_negative_ts", "disabled", "-flush_packets", "1", "-f", "mov", "-movflags",
                 "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000", file.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fragmentCount(file) < fragments && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void cutMidFragment(const std::filesystem::path& file) {
    const std::uint64_t size = std::filesystem::file_size(file);
    const std::uint64_t last = lastFragmentOffset(file);
    ASSERT_GT(last, 0u);
    std::filesystem::resize_file(file, last + (size - last) / 2);
}

enum class ManifestDamage { none, deleted, garbage };

struct CrashedSession {
    std::filesystem::path dir;
    double recordedSeconds = 0;
};

// A session whose recorder died during part 2: manifest "recording", part 2 "writing".
CrashedSession crashedSession(const std::filesystem::path& root, ManifestDamage damage) {
    PartKind kind{.seconds = 2};
    const double first = *movieDurationSeconds(partFile(kind));
    CrashedSession s;
    s.dir = makeSession(root, {{kind, 0}}, "recording", 0.0);
    auto manifest = *Manifest::load(s.dir);
    manifest.parts.push_back({"part-0002.mov", first, "writing", std::nullopt});
    EXPECT_TRUE(manifest.save(s.dir));
    static TempDir cache;
    static const std::filesystem::path killed = [] {
        writeKilledPart(cache / "killed.mov", 3);
        return cache / "killed.mov";
    }();
    std::filesystem::copy_file(killed, s.dir / "part-0002.mov");
    s.recordedSeconds = first + movieDurationSeconds(s.dir / "part-0002.mov").value_or(0);
    cutMidFragment(s.dir / "part-0002.mov");
    if (damage == ManifestDamage::deleted) std::filesystem::remove(s.dir / "manifest.json");
    if (damage == ManifestDamage::garbage) writeText(s.dir / "manifest.json", std::string("\x01\xff{{\"state\": [", 14));
    return s;
}

class KilledWriter : public ::testing::TestWithParam<ManifestDamage> {};

TEST_P(KilledWriter, FolderIsListedAndRecovered) {
    const ManifestDamage damage = GetParam();
    TempDir root;
    CrashedSession s = crashedSession(root.path(), damage);
    const std::string garbage = damage == ManifestDamage::garbage ? readText(s.dir / "manifest.json") : "";
    EXPECT_GT(s.recordedSeconds, 4.5);
    EXPECT_EQ(Assembler::unfinishedSessions(root.path()), std::vector<std::filesystem::path>{s.dir});

    auto mix = Assembler::recover(s.dir, true, true);
    ASSERT_TRUE(mix);
    EXPECT_EQ(*mix, s.dir / "mix.mp4");
    EXPECT_EQ(decodeErrors(*mix), "");
    EXPECT_GE(probeDuration(*mix), s.recordedSeconds - 1.5);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "final.mp4"));

    auto manifest = Manifest::load(s.dir);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->state, "recovered");
    ASSERT_EQ(manifest->parts.size(), 2u);
    EXPECT_EQ(manifest->parts[1].status, "interrupted");
    EXPECT_FALSE(manifest->finalFile);
    EXPECT_EQ(manifest->reconstructed.value_or(false), damage != ManifestDamage::none);
    if (damage == ManifestDamage::garbage) {
        EXPECT_EQ(readText(s.dir / "manifest.json.unreadable"), garbage);
    }
    bool noted = false;
    for (const auto& note : manifest->notes) noted = noted || note.rfind("recovered 20", 0) == 0;
    EXPECT_TRUE(noted);
    EXPECT_TRUE(Assembler::unfinishedSessions(root.path()).empty());
    EXPECT_FALSE(SessionLease::isHeld(s.dir));
    EXPECT_FALSE(SessionBusy::contains(s.dir));
}

INSTANTIATE_TEST_SUITE_P(Recovery, KilledWriter,
                         ::testing::Values(ManifestDamage::none, ManifestDamage::deleted, ManifestDamage::garbage),
                         [](const auto& info) {
                             switch (info.param) {
                                 case ManifestDamage::none: return std::string("ManifestIntact");
                                 case ManifestDamage::deleted: return std::string("ManifestDeleted");
                                 case ManifestDamage::garbage: return std::string("ManifestGarbage");
                             }
                             return std::string();
                         });

TEST(Recovery, AllTracksRecoveryKeepsStateWhenAsked) {
    TempDir root;
    PartKind kind{.seconds = 1};
    auto dir = makeSession(root.path(), {{kind, 0}, {kind, 1.0, "writing"}}, "recording");
    auto final = Assembler::recover(dir, false, false);
    ASSERT_TRUE(final);
    EXPECT_EQ(decodeErrors(*final), "");
    auto manifest = Manifest::load(dir);
    EXPECT_EQ(manifest->state, "recording");
    EXPECT_EQ(manifest->finalFile, "final.mp4");
    EXPECT_EQ(manifest->parts[1].status, "interrupted");

    // Nothing can be made from a folder whose part holds no readable track: it goes back to "recording"
    // and is listed again.
    auto broken = makeSession(root.path(), {}, "finished", std::nullopt, "2026-03-14 09.30.09");
    writeText(broken / "part-0001.mov", std::string("\0\0\0\x14" "ftypqt  ", 12) + std::string(4000, 'x'));
    auto brokenManifest = *Manifest::load(broken);
    brokenManifest.parts.push_back({"part-0001.mov", 0, "ok", std::nullopt});
    brokenManifest.save(broken);
    EXPECT_FALSE(Assembler::recover(broken, true, true));
    EXPECT_EQ(Manifest::load(broken)->state, "recording");
    EXPECT_EQ(Assembler::unreadableParts(broken), std::vector<std::string>{"part-0001.mov"});
    EXPECT_FALSE(std::filesystem::exists(broken / "mix.mp4"));
}

TEST(Recovery, LeavesForeignAndLeasedFoldersAlone) {
    TempDir root;
    PartKind kind{.seconds = 1};
    // Not a session folder of ours: an unknown file next to the parts, and a folder that is not named
    // like a session. Both have an unreadable manifest.
    auto strayFile = makeSession(root.path(), {{kind, 0}}, "recording", std::nullopt, "2026-03-14 09.30.06");
    writeText(strayFile / "notes.txt", "mine");
    auto strayName = makeSession(root.path(), {{kind, 0}}, "recording", std::nullopt, "holiday videos");
    for (const auto& dir : {strayFile, strayName}) writeText(dir / "manifest.json", "not json");
    EXPECT_TRUE(Assembler::unfinishedSessions(root.path()).empty());
    for (const auto& dir : {strayFile, strayName}) {
        EXPECT_FALSE(Assembler::recover(dir, true, true));
        EXPECT_EQ(readText(dir / "manifest.json"), "not json");
        EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json.unreadable"));
        EXPECT_FALSE(std::filesystem::exists(dir / "mix.mp4"));
        EXPECT_FALSE(std::filesystem::exists(dir / ".recorder.lease"));
    }
    EXPECT_FALSE(Assembler::recover(root / "2026-03-14 09.31.00", true, true));
    EXPECT_FALSE(std::filesystem::exists(root / "2026-03-14 09.31.00"));

    // A recorder in another process holds the lease: a damaged or finished folder is not listed, a
    // "recording" one is, and recovery gives up after its wait without touching anything.
    TempDir leased;
    auto recording = makeSession(leased.path(), {{kind, 0}}, "recording", std::nullopt, "2026-03-14 09.30.07");
    auto finished = makeSession(leased.path(), {{kind, 0}}, "finished", std::nullopt, "2026-03-14 09.30.08");
    auto damaged = makeSession(leased.path(), {{kind, 0}}, "finished", std::nullopt, "2026-03-14 09.30.09");
    writeText(damaged / "manifest.json", "{");
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        auto a = SessionLease::acquire(recording), b = SessionLease::acquire(finished),
             c = SessionLease::acquire(damaged);
        char ok = a && b && c ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        (void)!::read(release[0], &ok, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(Assembler::unfinishedSessions(leased.path()), std::vector<std::filesystem::path>{recording});
    const std::string before = readText(recording / "manifest.json");
    EXPECT_FALSE(Assembler::recover(recording, true, true, 0.3));
    EXPECT_FALSE(Assembler::recover(damaged, true, true, 0.3));
    EXPECT_EQ(readText(recording / "manifest.json"), before);
    EXPECT_EQ(readText(damaged / "manifest.json"), "{");
    EXPECT_FALSE(std::filesystem::exists(recording / "mix.mp4"));
    (void)!::write(release[1], &ok, 1);
    ::waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    // Once the recorder is gone, the finished and damaged folders are listed again.
    EXPECT_EQ(Assembler::unfinishedSessions(leased.path()),
              (std::vector<std::filesystem::path>{recording, finished, damaged}));
}

bool hasNote(const Manifest& manifest, const std::string& note) {
    return std::find(manifest.notes.begin(), manifest.notes.end(), note) != manifest.notes.end();
}

// Offset of the first top-level box of a type, or 0.
std::uint64_t boxOffset(const std::filesystem::path& file, const char* type) {
    std::string bytes = readText(file);
    std::uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = (std::uint64_t(std::uint8_t(bytes[at])) << 24) | (std::uint64_t(std::uint8_t(bytes[at + 1])) << 16) |
                             (std::uint64_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint64_t(std::uint8_t(bytes[at + 3]));
        if (bytes.compare(at + 4, 4, type) == 0) return at;
        if (size < 8) break;
        at += size;
    }
    return 0;
}

// Three parts of 1 s at 0, 1 and 2 s, whose files and manifest disagree in one way each: what recovery
// delivers is what the folder holds, and the manifest lists every part file afterwards.
TEST(Recovery, TakesEveryPartFileTheFolderHolds) {
    enum class Fault { unlistedPart, missingPart, emptyPart, typeBoxOnly, cutInMovieBox, cutInFragment };
    struct Case {
        const char* name;
        Fault fault;
        double seconds;     // the recovered file's length
        bool unreadable;    // part 2 is listed as unreadable after recovery
    };
    const Case cases[] = {
        {"manifest misses a present part", Fault::unlistedPart, 3.0, false},
        {"manifest lists a missing part", Fault::missingPart, 3.0, false},
        {"part cut to nothing", Fault::emptyPart, 3.0, false},
        {"part cut after its type box", Fault::typeBoxOnly, 3.0, true},
        {"part cut in its movie box", Fault::cutInMovieBox, 3.0, true},
        {"part cut in its fragment", Fault::cutInFragment, 3.0, false},
    };
    PartKind kind{.seconds = 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        auto dir = makeSession(root.path(), {{kind, 0}, {kind, 1}, {kind, 2}}, "recording", 0.0);
        const std::filesystem::path second = dir / "part-0002.mov";
        switch (c.fault) {
            case Fault::unlistedPart: {
                // The save after part 3 was opened failed: the manifest knows parts 1 and 2 only.
                auto manifest = *Manifest::load(dir);
                manifest.parts.pop_back();
                ASSERT_TRUE(manifest.save(dir));
                break;
            }
            case Fault::missingPart: std::filesystem::remove(second); break;
            case Fault::emptyPart: std::filesystem::resize_file(second, 0); break;
            case Fault::typeBoxOnly: std::filesystem::resize_file(second, 20); break;
            case Fault::cutInMovieBox: {
                const std::uint64_t moov = boxOffset(second, "moov");
                ASSERT_GT(moov, 0u);
                std::filesystem::resize_file(second, moov + 40);
                break;
            }
            case Fault::cutInFragment: {
                const std::uint64_t moof = boxOffset(second, "moof");
                ASSERT_GT(moof, 0u);
                std::filesystem::resize_file(second, moof + (std::filesystem::file_size(second) - moof) / 2);
                break;
            }
        }
        EXPECT_EQ(Assembler::unfinishedSessions(root.path()), std::vector<std::filesystem::path>{dir});
        auto mix = Assembler::recover(dir, true, true);
        ASSERT_TRUE(mix);
        EXPECT_EQ(decodeErrors(*mix), "");
        // Part 3 stays at 2 s whatever happened to part 2 (a gap where its seconds are missing).
        EXPECT_NEAR(probeDuration(*mix), c.seconds, 0.1);
        auto manifest = Manifest::load(dir);
        ASSERT_TRUE(manifest);
        std::vector<std::string> listed;
        for (const auto& part : manifest->parts) listed.push_back(part.file);
        EXPECT_EQ(listed, (std::vector<std::string>{"part-0001.mov", "part-0002.mov", "part-0003.mov"}));
        EXPECT_NEAR(manifest->parts[2].startSeconds, 2.0, 0.05);
        EXPECT_EQ(hasNote(*manifest, "part-0003.mov: part file not in the manifest, taken in"),
                  c.fault == Fault::unlistedPart);
        EXPECT_EQ(hasNote(*manifest, "part-0002.mov: listed part file is missing"), c.fault == Fault::missingPart);
        EXPECT_EQ(Assembler::unreadableParts(dir),
                  c.unreadable ? std::vector<std::string>{"part-0002.mov"} : std::vector<std::string>{});
    }
}

TEST(Recovery, ListingFollowsStateDeliveryAndBusySet) {
    TempDir root;
    PartKind kind{.seconds = 1};
    auto recovered = makeSession(root.path(), {{kind, 0}}, "recovered", std::nullopt, "2026-03-14 09.30.01");
    auto delivered = makeSession(root.path(), {{kind, 0}}, "finished", std::nullopt, "2026-03-14 09.30.02");
    writeText(delivered / "delivered.json", "{}");
    auto busy = makeSession(root.path(), {{kind, 0}}, "finished", std::nullopt, "2026-03-14 09.30.03");
    auto empty = makeSession(root.path(), {}, "finished", std::nullopt, "2026-03-14 09.30.04");
    writeText(empty / "part-0001.mov", "");
    auto finished = makeSession(root.path(), {{kind, 0}}, "finished", std::nullopt, "2026-03-14 09.30.05");
    writeText(root / "stray file", "x");
    SessionBusy::Scope hold(busy);
    EXPECT_EQ(Assembler::unfinishedSessions(root.path()), std::vector<std::filesystem::path>{finished});
    EXPECT_TRUE(Assembler::unfinishedSessions(root / "missing").empty());

    EXPECT_TRUE(Assembler::markUnfinished(recovered, "again"));
    EXPECT_EQ(Assembler::unfinishedSessions(root.path()).size(), 2u);
    EXPECT_TRUE(Assembler::markRecovered(recovered, "done"));
    EXPECT_EQ(Manifest::load(recovered)->notes, (std::vector<std::string>{"again", "done"}));
    EXPECT_FALSE(Assembler::markRecovered(root / "missing", "x"));
}

}  // namespace
}  // namespace korvanto
