// The controller and the self-check on the live system: the test display (Xvfb, RandR monitors) and the
// test sound server (PulseAudio) that scripts/with-test-services.sh starts.
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/HelperEngine.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "platform/desktop/AccessibilityStatus.h"
#include "testsupport/DesktopSession.h"
#include "core/session/Manifest.h"
#include "platform/media/Composition.h"
#include "platform/media/MovieReader.h"
#include "app/KorvantoApp/controller/livetests/RealTimeWait.h"
#include "platform/exec/Executor.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// Runs a command line of fixed words (no outside input) and answers its exit status and output.
std::pair<int, std::string> shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

const std::string kProgram = std::string(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix";

// python3's json module is the outside judge: it reads the line and lists the keys in their order.
std::string judge(const std::string& file) {
    return shell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                 "print(list(d) == sorted(d), \",\".join(k for k in d if k != \"autoChoiceWithoutProbe\")); print(\",\".join(sorted(d[\"displays\"][0])) if d[\"displays\"] else \"-\"); "
                 "print(len(d[\"displays\"]), len(d[\"microphones\"]), d[\"phase\"], d[\"microphonePermission\"])' " +
                 file)
        .second;
}

class SelfCheckTest : public ::testing::Test {
protected:
    testing::TempDir home;
    korvanto::testing::ScopedEnvironment environment;
    void SetUp() override {
        environment.set("HOME", home.path().string());
        environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    }
};

TEST_F(SelfCheckTest, OneJsonLineWithTheKeysInOrder) {
    const std::string out = (home.path() / "report.json").string();
    const auto [status, text] = shell("'" + kProgram + "' --self-check > '" + out + "'; echo $?");
    EXPECT_EQ(text, "0\n");
    std::ifstream in(out);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(line.find("null"), std::string::npos);
    EXPECT_EQ(line.find("\\/"), std::string::npos);
    // The automatic choice is named only when some microphone may be chosen automatically.
    EXPECT_EQ(judge(out),
              "True app,bundleID,containerHome,displays,elementDetection,helperFound,"
              "keysPermission,keysVia,masBuild,microphonePermission,microphones,moviesWritable,ok,phase,sandboxed,"
              "screenPermission,seconds,storageRoot,storageRootExists,unfinishedSessions,userHome,version\n"
              "height,id,isMain,monitorKey,name,pixelWidth,width\n"
              "1 1 idle authorized\n")
        << line;
}

TEST_F(SelfCheckTest, WithoutDisplayOrSoundServerStillReports) {
    const std::string out = (home.path() / "report.json").string();
    const auto [status, text] =
        shell("env -u DISPLAY PULSE_SERVER=unix:/nonexistent/native '" + kProgram + "' --self-check > '" + out +
              "'; echo $?");
    EXPECT_EQ(text, "0\n");
    EXPECT_EQ(judge(out).substr(judge(out).find('\n') + 1), "-\n0 0 idle restricted\n");
}

// keysPermission says whether keys and elements can be read here: not without a display, not with the
// accessibility bus switched off, and yes with the display's raw input and the bus on.
TEST_F(SelfCheckTest, KeysPermissionAnswersForTheDisplayAndTheAccessibilityBus) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
    testing::DesktopSession desktop(false);
    ASSERT_TRUE(desktop.error().empty()) << desktop.error();
    auto keys = [&](const std::string& prefix) {
        const std::string out = (home.path() / "keys.json").string();
        shell(prefix + " '" + kProgram + "' --self-check > '" + out + "'");
        return shell("python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"keysPermission\"])' " + out).second;
    };
    EXPECT_EQ(keys("env -u DISPLAY"), "False\n");
    EXPECT_EQ(keys(""), "False\n") << "the new session's accessibility bus is off";
    ASSERT_TRUE(AccessibilityStatus::enable());
    EXPECT_EQ(keys(""), "True\n");
    EXPECT_EQ(keys("env -u DISPLAY"), "False\n");
}

class LiveControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::shared_ptr<LiveEnvironment> environment = std::make_shared<LiveEnvironment>();
    std::shared_ptr<RecorderModel> model = RecorderModel::make(environment, Storage(dir.path() / "save"), &settings, false);

    void run(Task<void> task) {
        auto spawned = spawn(std::move(task), whileAlive(model->weak()));
        EXPECT_TRUE(main->runUntil([&] { return spawned.isDone(); }, std::chrono::seconds(20)));
    }
};

TEST_F(LiveControllerTest, LaunchReadsDisplaysMicrophonesAndFollowsTheDefaultOutput) {
    shell("pactl load-module module-null-sink sink_name=lumbrevix_ctl_a sink_properties=device.description=Kõlarid");
    run(model->launch());
    ASSERT_EQ(model->displays().size(), 1u);
    const DisplayInfo& d = model->displays().front();
    EXPECT_EQ(d.name, "Ekraan 1");
    EXPECT_TRUE(d.isMain);
    EXPECT_EQ(d.width, 1920);
    EXPECT_EQ(d.height, 1080);
    EXPECT_EQ(d.monitorKey, "0:0:0");
    EXPECT_EQ(model->selectedDisplay(), d.id);
    EXPECT_FALSE(model->microphones().empty());
    EXPECT_TRUE(model->micAuthorized());
    EXPECT_EQ(model->outputDeviceName(), "TestOutput");

    // The default output changes outside the program: the controller follows without being asked.
    shell("pactl set-default-sink lumbrevix_ctl_a");
    EXPECT_TRUE(main->runUntil([&] { return model->outputDeviceName() == "Kõlarid"; }, std::chrono::seconds(10)));
    shell("pactl set-default-sink lumbrevix_test_out; pactl unload-module module-null-sink 2>/dev/null; "
          "pactl load-module module-null-sink sink_name=lumbrevix_test_out "
          "sink_properties=device.description=TestOutput >/dev/null 2>&1; pactl set-default-sink lumbrevix_test_out");
}

TEST_F(LiveControllerTest, AMonitorAddedByHandIsListedAtTheNextRefresh) {
    model->refreshDisplays();
    ASSERT_EQ(model->displays().size(), 1u);
    shell("xrandr --setmonitor lumbrevix-side 800/200x600/150+1920+0 none");
    model->refreshDisplays();
    shell("xrandr --delmonitor lumbrevix-side");
    ASSERT_EQ(model->displays().size(), 2u);
    EXPECT_EQ(model->displays()[1].name, "Ekraan 2");
    EXPECT_EQ(model->displays()[1].width, 800);
    EXPECT_TRUE(model->displays()[0].isMain);
    // Both monitors lack an EDID and share "0:0:0": the selection stays on the main display by id.
    EXPECT_EQ(model->selectedDisplay(), model->displays()[0].id);
}

}  // namespace
}  // namespace korvanto

namespace korvanto {
namespace {

// A whole recording on the live display and sound server, through the recorder helper beside the test.
class LiveRecordingTest : public LiveControllerTest {
protected:
    void SetUp() override {
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        model->trackLengthsOverride = nullptr;
        model->refreshDevices();
    }
    Delivered recordFor(double seconds) {
        auto starting = spawn(model->record(), whileAlive(model->weak()));
        EXPECT_TRUE(main->runUntil([&] { return starting.isDone(); }, std::chrono::seconds(30)));
        EXPECT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
        main->runUntil([] { return false; }, std::chrono::milliseconds(int(seconds * 1000)));
        run(model->stop());
        EXPECT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
        return model->phase().delivered.value_or(Delivered{});
    }
    // Waits until `done`, for at most `seconds` of real time. The take's start polls on the main executor's
    // clock: it follows real time while waiting; `ticking`: the controller's tick runs every 0.1 s of it
    // meanwhile.
    bool waitFor(const std::function<bool()>& done, double seconds) { return waitReal(done, seconds, false); }
    bool waitReal(const std::function<bool()>& done, double seconds, bool ticking) {
        return testing::followRealTime(*main, done, seconds, ticking ? std::function<void()>([this] { model->tick(); }) : nullptr);
    }
    std::vector<std::string> sessionFiles() {
        std::vector<std::string> names;
        for (const auto& session : std::filesystem::directory_iterator(model->storage().sessionsRoot))
            for (const auto& file : std::filesystem::directory_iterator(session.path()))
                names.push_back(file.path().filename().string());
        return names;
    }
};

TEST_F(LiveRecordingTest, TheDisplayIsDeliveredIntoTheSaveFolderWithTheDurationNote) {
    model->micChoice.set(MicChoice::none());
    const Delivered delivered = recordFor(2.0);
    ASSERT_FALSE(delivered.url.empty());
    EXPECT_EQ(delivered.url.parent_path(), dir.path() / "save");
    // Named after the session folder's stamp.
    const auto session = *std::filesystem::directory_iterator(model->storage().sessionsRoot);
    EXPECT_EQ(delivered.url.filename().string(), session.path().filename().string() + ".mp4");
    for (const std::string& name : sessionFiles()) EXPECT_NE(name.rfind("part-", 0), 0u) << name;
    const auto manifest = Manifest::load(session.path());
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(std::any_of(manifest->notes.begin(), manifest->notes.end(),
                            [](const std::string& n) { return n.rfind("duration check: clock ", 0) == 0; }));
    const auto probe = testing::probeMedia(delivered.url);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["codec_type"], "video");
    EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.0);
}

TEST_F(LiveRecordingTest, SoundOnlyIsDeliveredAsM4aWithoutASeparateTracksFile) {
    settings.mode.set(RecordMode::audio);
    settings.keepSeparateTracks.set(true);
    model->micChoice.set(MicChoice::none());
    model->systemAudio.set(true);
    const Delivered delivered = recordFor(1.5);
    EXPECT_EQ(delivered.url.extension(), ".m4a");
    EXPECT_FALSE(delivered.tracksURL);
    const auto probe = testing::probeMedia(delivered.url);
    ASSERT_TRUE(probe);
    for (const auto& stream : (*probe)["streams"]) EXPECT_EQ(stream["codec_type"], "audio");
}

TEST_F(LiveRecordingTest, ADisplayAndAreaTakeGivesTwoFilesThatBeginAndEndTogether) {
    model->micChoice.set(MicChoice::none());
    model->systemAudio.set(false);
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(SavedArea{*model->selectedDisplay(), {100, 100, 640, 360}})));
    auto starting = spawn(model->record(), whileAlive(model->weak()));
    ASSERT_TRUE(waitFor([&] { return starting.isDone(); }, 30)) << model->startWaitText().value_or("");
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    EXPECT_TRUE(model->takeWarnings().empty()) << model->takeWarnings().front();
    waitFor([] { return false; }, 2.5);
    auto stopping = spawn(model->stop(), whileAlive(model->weak()));
    ASSERT_TRUE(waitFor([&] { return stopping.isDone(); }, 60));
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
    const Delivered delivered = *model->phase().delivered;
    ASSERT_TRUE(delivered.takeFolder);
    ASSERT_EQ(delivered.takeFiles.size(), 1u);
    EXPECT_EQ(delivered.url.parent_path(), *delivered.takeFolder);
    EXPECT_EQ(delivered.takeFiles[0].parent_path(), *delivered.takeFolder);
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(*delivered.takeFolder))
        names.push_back(file.path().filename().string());
    EXPECT_EQ(names.size(), 2u);

    // ffprobe judges: both files are pictures of their own size, of one length.
    const auto screen = testing::probeMedia(delivered.url);
    const auto area = testing::probeMedia(delivered.takeFiles[0]);
    ASSERT_TRUE(screen && area);
    EXPECT_EQ((*area)["streams"][0]["width"], 640);
    EXPECT_EQ((*area)["streams"][0]["height"], 360);
    EXPECT_EQ((*screen)["streams"][0]["width"], 1920);
    const double a = std::stod((*screen)["format"]["duration"].get<std::string>());
    const double b = std::stod((*area)["format"]["duration"].get<std::string>());
    std::printf("take durations: display %.3f s, area %.3f s\n", a, b);
    EXPECT_GT(a, 1.5);
    EXPECT_NEAR(a, b, 0.1);

    // Every session of the take keeps its take record, with one take id.
    std::set<std::string> ids;
    for (const auto& session : std::filesystem::directory_iterator(model->storage().sessionsRoot)) {
        const auto record = TakeFile::load(session.path());
        ASSERT_TRUE(record) << session.path();
        ids.insert(record->takeID);
    }
    EXPECT_EQ(ids.size(), 1u);
}

// The recorder helpers this process started and that still run.
std::vector<pid_t> helperChildren() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != 'Z' && line.substr(open + 1, close - open - 1).rfind("lumbrevix-reco", 0) == 0)
            pids.push_back(std::stoi(entry.path().filename().string()));
    }
    return pids;
}

// One file's recorder helper killed mid-take, file 2's or file 1's: the warning names that file, the other
// file goes on recording to the stop and is delivered whole.
class LiveTakeLossTest : public LiveRecordingTest {
protected:
    void killDuringTake(const int killed) {
    model->micChoice.set(MicChoice::none());
    model->systemAudio.set(false);
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(SavedArea{*model->selectedDisplay(), {100, 100, 640, 360}})));
    const bool ticking = true;  // the controller's tick, as the running program has it
    auto waitFor = [&](const std::function<bool()>& done, double seconds) { return waitReal(done, seconds, ticking); };
    {
        auto starting = spawn(model->record(), whileAlive(model->weak()));
        ASSERT_TRUE(waitFor([&] { return starting.isDone(); }, 30)) << model->startWaitText().value_or("");
        ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
        ASSERT_TRUE(model->takeRunner() && model->takeRunner()->members.size() == 1u);
        auto* second = dynamic_cast<HelperEngine*>(model->takeRunner()->members[0].engine.get());
        ASSERT_TRUE(second && second->helperPid()) << "file 2 is not recorded by a helper";
        // Beside the two recording helpers, the one waiting for the next start.
        const auto& standby = environment->helperStandby();
        ASSERT_TRUE(waitFor([&] { return standby->waitingPid().has_value(); }, 20));
        auto helpers = helperChildren();
        std::erase(helpers, *standby->waitingPid());
        ASSERT_EQ(helpers.size(), 2u);
        const pid_t victim = killed == 2 ? *second->helperPid() : (helpers[0] == *second->helperPid() ? helpers[1] : helpers[0]);
        waitFor([] { return false; }, 2.0);

        ASSERT_EQ(::kill(victim, SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return !model->takeWarnings().empty(); }, 20)) << phaseName(model->phase());
        ASSERT_EQ(model->takeWarnings().size(), 1u);
        EXPECT_EQ(model->takeWarnings()[0].rfind("Faili " + std::to_string(killed) + " salvestamine peatus", 0), 0u)
            << model->takeWarnings()[0];
        // The other file records on: the clock keeps moving and nothing stops the recording.
        const double before = model->elapsed();
        waitFor([] { return false; }, 2.0);
        EXPECT_EQ(model->phase(), Phase::recording()) << (model->stopNotice() ? "a stop notice is set" : "");
        EXPECT_GT(model->elapsed(), before + 1.0);

        auto stopping = spawn(model->stop(), whileAlive(model->weak()));
        ASSERT_TRUE(waitFor([&] { return stopping.isDone(); }, 60));
        // The going file is delivered whole into the save folder. The lost one is delivered from its parts,
        // or, when its last part was still open, kept for repair with the user told where (file 1's loss
        // then ends the stop with that text instead of the done panel).
        if (model->phase().kind != Phase::Kind::done) {
            EXPECT_NE(model->errorMessage().value_or("").find("Taasta"), std::string::npos) << phaseName(model->phase());
        }
        std::vector<std::filesystem::path> movies;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "save"))
            if (entry.path().extension() == ".mp4" && entry.path().string().find("/.sessions/") == std::string::npos)
                movies.push_back(entry.path());
        ASSERT_FALSE(movies.empty());
        double longest = 0;
        for (const auto& movie : movies)
            if (const auto probe = testing::probeMedia(movie))
                longest = std::max(longest, std::stod((*probe)["format"]["duration"].get<std::string>()));
        EXPECT_GT(longest, 3.5);
    }
    }
};

TEST_F(LiveTakeLossTest, KillingFileTwosHelperLeavesFileOneRecording) { killDuringTake(2); }
TEST_F(LiveTakeLossTest, KillingFileOnesHelperLeavesFileTwoRecording) { killDuringTake(1); }

// The live system, except that the disk is said to have plenty of room: the recording starts on a small
// file system and fills it.
class RoomyEnvironment final : public LiveEnvironment {
public:
    std::optional<std::int64_t> freeBytes(const std::filesystem::path&) override { return 50'000'000'000; }
};

// Fills the file system holding `folder` until a write fails; the filler file is returned.
std::filesystem::path fillDisk(const std::filesystem::path& folder) {
    const std::filesystem::path filler = folder / "filler";
    std::ofstream out(filler, std::ios::binary);
    const std::string block(64 * 1024, 'x');
    for (std::size_t size = block.size(); size > 0;)
        if (!out.write(block.data(), static_cast<std::streamsize>(size)).flush()) {
            out.clear();
            size /= 2;
        }
    return filler;
}

// A disk that fills during a recording, through the controller and its helper: the panel says the disk is
// full in its own words, the stop keeps the session for recovery, and "Recover now" with room again
// delivers what was written.
TEST_F(LiveRecordingTest, AFullDiskKeepsTheRecordingForRecovery) {
    testing::ScratchMount disk(dir.path() / "save", "24m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    model = RecorderModel::make(std::make_shared<RoomyEnvironment>(), Storage(dir.path() / "save"), &settings, false);
    model->trackLengthsOverride = nullptr;
    model->refreshDevices();
    model->micChoice.set(MicChoice::none());
    model->systemAudio.set(false);
    auto starting = spawn(model->record(), whileAlive(model->weak()));
    ASSERT_TRUE(main->runUntil([&] { return starting.isDone(); }, std::chrono::seconds(30)));
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    // A busy machine may take a while to encode the first seconds: the disk fills once they are on it.
    const std::filesystem::path session = *std::filesystem::directory_iterator(model->storage().sessionsRoot);
    auto secondsOnDisk = [&] { return movieDurationSeconds(session / "part-0001.mov").value_or(0); };
    for (int i = 0; i < 300 && secondsOnDisk() < 1.5; ++i)
        main->runUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_GE(secondsOnDisk(), 1.5) << "nothing reached the disk";
    const std::filesystem::path filler = fillDisk(dir.path() / "save");

    auto warned = [&] {
        model->tick();
        const auto& w = model->warnings();
        return std::count(w.begin(), w.end(), RecorderModel::diskFullWarningText()) == 1;
    };
    bool sawWarning = false;
    for (int i = 0; i < 200 && !sawWarning; ++i) {
        main->runUntil([] { return false; }, std::chrono::milliseconds(100));
        sawWarning = warned();
    }
    EXPECT_TRUE(sawWarning) << "the panel never said the disk is full";
    for (const auto& line : model->warnings()) EXPECT_EQ(line.find("the disk is full"), std::string::npos) << line;

    auto stopping = spawn(model->stop(), whileAlive(model->weak()));
    ASSERT_TRUE(main->runUntil([&] { return stopping.isDone(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model->phase(), Phase::idle());
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(model->errorMessage()->rfind("Kettal sai ruum otsa, seepärast ei saanud valmis faili kokku panna.", 0), 0u)
        << *model->errorMessage();
    ASSERT_TRUE(model->pendingRepair());

    // With room again, "Recover now" delivers every second the parts hold.
    std::filesystem::remove(filler);
    std::int64_t picturesOnDisk = 0;
    for (const auto& file : std::filesystem::directory_iterator(*model->pendingRepair()))
        if (file.path().extension() == ".mov") picturesOnDisk += MovieReader::videoSampleCount(file.path()).value_or(0);
    EXPECT_GT(picturesOnDisk, 1);
    run(model->repairNow());
    EXPECT_FALSE(model->pendingRepair()) << model->errorMessage().value_or("");
    std::vector<std::filesystem::path> delivered;
    for (const auto& file : std::filesystem::directory_iterator(dir.path() / "save"))
        if (file.path().extension() == ".mp4") delivered.push_back(file.path());
    ASSERT_EQ(delivered.size(), 1u);
    const auto probe = testing::probeMedia(delivered[0]);
    ASSERT_TRUE(probe);
    EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.0);
    EXPECT_EQ(MovieReader::videoSampleCount(delivered[0]), picturesOnDisk);
}

}  // namespace
}  // namespace korvanto
