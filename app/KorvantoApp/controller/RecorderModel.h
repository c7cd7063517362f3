#pragma once
// The recording controller: the one observable model that the panel, the menus, the status item, the
// overlays and the scheduler bind to. It offers the displays and microphones that can be recorded,
// builds a recording's capture options from the preferences and its own choices, and runs a recording
// from the countdown through its start, its live checks, pause and stop to the delivery of the finished
// file into the save folder.
//
// Threads: everything here runs on the main thread (the main executor: the Qt event loop in the
// application, a manual queue in tests). Asynchronous operations are main-thread tasks (`Task`), spawned
// by the caller and owned by the controller (`spawn(model->record(), whileAlive(model->weak()))`): a task
// whose controller is gone ends at its next waiting point. Blocking work (the probing microphone pick,
// the delivery, the duration measurement) runs on worker threads and is applied on the main thread in
// one step. Every wait (countdown, the 20 s start time-out, the 0.1 s tick, the 0.5 s progress poll)
// goes through the main executor's clock, so tests drive whole recordings with a fake clock.
//
// The controller owns the engine of the running recording, its timer, the keep-awake inhibit and the
// output watch; it shares the environment and the preferences with the shell.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/KorvantoApp/controller/ControllerTypes.h"
#include "app/KorvantoApp/controller/DurationCheck.h"
#include "app/KorvantoApp/controller/MicWatch.h"
#include "app/KorvantoApp/controller/QuitPolicy.h"
#include "app/KorvantoApp/backup/LibraryBackup.h"
#include "app/KorvantoApp/recovery/RecoveryNotices.h"
#include "app/KorvantoApp/engines/AppChoiceText.h"
#include "app/KorvantoApp/engines/AppSoundCheck.h"
#include "app/KorvantoApp/engines/WindowChecks.h"
#include "app/KorvantoApp/engines/LevelFeed.h"
#include "app/KorvantoApp/engines/MuteBridge.h"
#include "app/KorvantoApp/engines/RecorderEngine.h"
#include "app/KorvantoApp/engines/RecorderEnvironment.h"
#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/takes/CameraFile.h"
#include "app/KorvantoApp/takes/TakeRunner.h"
#include "app/KorvantoApp/takes/TakeSource.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Clock.h"
#include "platform/exec/Completion.h"
#include "platform/exec/Task.h"
#include "platform/sound/AudioCapturePermission.h"

namespace korvanto {

class Inhibitor;

class RecorderModel final : public ObservableModel, public std::enable_shared_from_this<RecorderModel> {
    Q_OBJECT
public:
    using Date = std::chrono::system_clock::time_point;

    // `settings` null: the controller works on throw-away preferences of its own (EphemeralDefaults.h),
    // so nothing it stores reaches the user's. `autoTick` false: no tick timer is started (the owner
    // calls `tick()` itself). Reads nothing from the system except the applications shown in a restored
    // area; starts no timer or task.
    static std::shared_ptr<RecorderModel> make(std::shared_ptr<RecorderEnvironment> env, Storage storage,
                                               AppSettings* settings, bool autoTick);
    ~RecorderModel() override;
    std::weak_ptr<RecorderModel> weak() { return weak_from_this(); }

    // ---- Published fields (setup choices are written by the views; their observers run at once) ----
    ModelField<std::vector<DisplayInfo>> displays;
    ModelField<std::optional<std::uint32_t>> selectedDisplay;
    ModelField<bool> systemAudio;
    ModelField<MicChoice> micChoice;
    ModelField<std::vector<std::string>> systemAudioApps;
    ModelField<std::vector<AudioApp>> audioApps;
    ModelField<bool> audioAppsLoaded;
    ModelField<std::optional<std::string>> outputDeviceName;
    ModelField<std::vector<MicCandidate>> microphones;
    ModelField<std::optional<MicCandidate>> autoChoice;
    ModelField<bool> autoPickRunning;
    ModelField<bool> micAuthorized;
    ModelField<std::optional<SavedArea>> area;
    ModelField<std::optional<std::uint32_t>> windowID;
    ModelField<std::vector<WindowInfo>> windows;
    ModelField<std::optional<LText>> windowsNotice;
    ModelField<std::optional<LText>> stopNotice;
    ModelField<std::optional<LText>> diskNotice;
    ModelField<std::int64_t> recordedBytes;
    ModelField<bool> autoStopped;
    ModelField<std::optional<Date>> stopAt;
    ModelField<std::optional<double>> assemblyProgress;
    ModelField<Phase> phase;
    ModelField<double> elapsed;
    ModelField<std::vector<std::string>> warnings;
    ModelField<std::optional<LText>> errorNotice;
    ModelField<bool> needsScreenPermission;
    ModelField<ScreenAccess> screenAccess;
    ModelField<std::optional<double>> diskAge;
    ModelField<std::vector<LText>> recoveryNotices;
    // What reading the preferences had to set right (a damaged file reset, an unusable save folder),
    // shown with the recovery notices until the user closes them.
    ModelField<std::vector<LText>> settingsNotices;
    ModelField<std::vector<Delivered>> recovered;
    ModelField<bool> recovering;
    ModelField<std::vector<std::filesystem::path>> keptParts;
    ModelField<std::optional<std::filesystem::path>> pendingRepair;
    ModelField<std::optional<LText>> durationNotice;
    ModelField<std::optional<std::string>> micNotice;
    ModelField<std::optional<LText>> backupNotice;
    ModelField<bool> saveFolderReady;
    ModelField<std::vector<std::string>> takeWarnings;
    ModelField<std::optional<std::string>> startWaitText;
    ModelField<std::vector<std::string>> hiddenWindowNames;
    ModelField<OutputKind> outputKind;
    ModelField<bool> fileOneMic;
    ModelField<std::vector<std::string>> appsInPicture;
    ModelField<bool> allAppsOffer;
    ModelField<std::vector<std::string>> otherAppsPlaying;
    ModelField<AudioCapturePermission> unheardPermission;
    ModelField<bool> pictureSeriesRunning;
    ModelField<bool> startQueued;
    ModelField<std::optional<BackupInfo>> lastBackup;  // the newest backup in the save folder, as last read
    ModelField<std::vector<TakeSource>> extraSources;  // the take cards' extra files, in card order

    // ---- Plain fields the shell may set ----
    bool temporaryAudioChoice = false;  // the scheduler imposes the audio choice: it is not remembered
    std::string appPath;                // the program's path, named in the permission notice
    bool startFailedScreenLocked = false;

    // Tunable durations (seconds).
    double startTimeout = 20.0;
    double muteBridgeLinger = 1.5;
    double windowWatchInterval = 2.0;
    double playingLookInterval = 3.0;
    double takeStartLead = 2.0;        // planned common start of a take without the start gate
    double takeReadyTimeout = 12.0;    // longest wait for every file of a take to be ready
    double takeSlowNoticeAfter = 3.0;  // wait after which the waiting text shows
    double takeGoMargin = 0.15;        // lead of the release instant of a gated take
    double cameraMicSilenceCheck = 4.0;

    // ---- Hooks (installed by the shell one by one; an absent one is not called) ----
    std::function<std::optional<std::uint32_t>()> cameraWindowID;
    std::function<Task<void>(double seconds)> sleeper;  // the countdown's wait; default: the clock
    std::function<void()> onWillStart;
    std::function<void(const std::filesystem::path& dir, const std::string& name, const CaptureOptions&)>
        onSessionWillStart;
    std::function<void()> beforeRecord;
    std::function<void()> onSessionStarted;
    std::function<void(bool paused)> onSessionPause;
    std::function<void(const std::filesystem::path& dir)> onSessionEnded;
    std::function<Date()> clock;  // every time stamp of the checks; default: the system time
    std::function<AudioCapturePermission()> readAudioCapturePermission;
    std::function<void(std::function<void(bool)>)> requestAudioCapturePermission;
    std::function<LText()> startTimeoutReason;
    // Silences the chosen applications from the record click until the recorder's own tap runs
    // (default: `MuteBridge::start`). A start hands its bridge back when it ends: stopped
    // `muteBridgeLinger` seconds after a recording began, at once otherwise, off the main thread.
    std::function<std::shared_ptr<MuteBridge>(const std::vector<std::string>& apps)> muteBridgeFactory;
    // The separate camera file: the camera bubble as its frame source, the maker of its recorder, and
    // the maker of its microphone (nothing when the microphone cannot be opened). Without a frame source
    // or a recorder maker no camera file is begun.
    std::shared_ptr<CameraFrameSource> cameraFrames;
    CameraFileRecorderFactory cameraFileFactory;
    std::function<std::shared_ptr<CameraMicSource>(const std::optional<std::string>& micUID)> cameraMicFactory;
    // Replaces the measurement of the delivered file's tracks (blocking; run on a worker).
    std::function<std::vector<TrackLength>(const std::filesystem::path&)> trackLengthsOverride;

    // ---- Shared members ----
    RecorderEnvironment& env() { return *env_; }
    Storage& storage() { return storage_; }
    AppSettings& settings() { return *settings_; }
    LevelFeed& levelFeed() { return *levelFeed_; }

    // The automatic stop in minutes: the preference of the same name.
    std::optional<std::int64_t> autoStopMinutes() const;
    void setAutoStopMinutes(std::optional<std::int64_t> minutes);

    // ---- Readiness and texts ----
    bool canRecord() const;
    // No file of the take (file 1 included) waits for its source to be chosen.
    bool takeReady() const;
    bool areaUsable() const;
    bool windowChosen() const;
    bool recordButtonEnabled() const;
    std::optional<std::string> recordButtonHint() const;
    bool isCountingDown() const { return phase().kind == Phase::Kind::countdown; }
    std::optional<std::string> errorMessage() const;
    std::optional<std::string> stopReason() const;
    std::optional<std::string> diskWarning() const;
    std::optional<std::string> durationWarning() const;
    std::vector<std::string> recoveryMessages() const;
    std::string permissionText() const { return permissionNotice().text(); }
    LText permissionNotice() const;
    Resolution effectiveResolution() const;
    std::int64_t effectiveFps() const;
    std::vector<std::string> effectiveSystemAudioApps() const { return systemAudioApps(); }
    bool keepsSeparateTracks() const;
    // Clears `errorNotice` unless it is the screen-permission notice.
    void clearStartError();

    // ---- Capture options and estimates ----
    // File 1's capture options; throws SetupError.
    CaptureOptions captureOptions() const;
    std::optional<MicCandidate> effectiveMic() const;
    bool hasAudio() const;
    std::pair<std::int64_t, std::int64_t> expectedOutputSize(std::optional<Resolution> resolution = {}) const;
    std::int64_t estimatedBytes(double seconds, std::optional<Resolution> resolution = {},
                                std::optional<Quality> quality = {}) const;
    std::string per10MinText(std::optional<Resolution> resolution = {}, std::optional<Quality> quality = {}) const;
    void refreshDiskCheck();
    std::vector<std::string> preStartWarnings() const;

    // ---- Launch, devices and permissions ----
    Task<void> launch();
    void refreshDisplays();
    void refreshDevices();
    void refreshOutputDevice();
    // `refreshOutputDevice`, then the default-output watch once. With no sound server to watch (not up
    // yet, or gone) and an environment whose server may come back, tries again after a short back-off
    // (0.5 s doubling up to 5 s); when the server answers again, the devices, the microphone permission
    // and pick, the output and the applications playing sound are read anew.
    void startOutputWatch();
    void setSaveFolder(const std::filesystem::path& folder) { storage_.root = folder; }
    Task<void> runAutoPick();
    Task<void> openSaveFolder();
    void refreshAppsInPicture();
    void checkScreenAccess(bool request);
    void openScreenPermissionSettings() { env_->openScreenPermissionSettings(); }
    Task<void> refreshMicPermission();
    Task<void> requestMicrophone();
    void refreshUnheardPermission();
    void askUnheardPermission();
    bool unheardWanted() const;
    bool unheardActive() const;
    // The applications a mute bridge silences at the click: the chosen ones while the system sound is on.
    std::vector<std::string> muteBridgeApps() const;
    // The system sound is recorded from chosen applications only and none of them runs.
    bool noSelectedAppRuns() const;

    // ---- The recording ----
    Task<void> record();
    Task<void> toggleRecord();
    void togglePause();
    Task<void> stop();
    void cancelStart();
    void tick();
    void startTimer();
    void setPreviewLevels(const EngineLevels& levels);
    void newRecording();
    std::optional<std::int64_t> assemblyFreeBytes();

    // ---- Windows and per-application sound (RecorderModelApps.cpp) ----
    Task<void> loadWindows();
    Task<void> refreshWindowsIfShown();
    // The first chosen window that cannot be recorded (its notice, and whether to reload the list).
    Task<std::optional<WindowChecks::Problem>> chosenWindowProblem();
    // Called by every tick: at most every `windowWatchInterval` asks the recorded windows' states.
    void watchRecordedWindows();
    Task<void> refreshAudioApps();
    std::string appName(const std::string& bundleID);
    std::string appNames(const std::vector<std::string>& bundleIDs);
    std::vector<std::string> selectedAppsNotRunning() const;
    std::string systemAudioValue();
    std::vector<std::string> shownApps() const;
    std::optional<AppSoundIssue> appSoundIssue() const;
    std::optional<std::string> appSoundWarning();
    void keepAppSoundChoice();
    // The application menu: the listed applications (checked when chosen and the system sound is on),
    // then the chosen ones that do not run, by their remembered names.
    std::vector<AppChoiceText::AppMenuRow> appMenuRows();
    // Adds the application to the chosen list or removes every occurrence of it, then turns the system
    // sound on: removing the last one records all applications again.
    void toggleApp(const std::string& bundleID);
    // System sound on, from every application (the chosen list emptied and stored).
    void chooseAllApps();
    // System sound off; the chosen list stays for when it is turned on again.
    void turnSystemAudioOff();
    // Only the computer's sound: no microphone, system sound on.
    void chooseMacAudioOnly();
    // The offer after a recording: all applications from now on, the kept warning forgotten.
    void recordAllAppsFromNow();
    // Called by the live tick while chosen applications are silent: at most one look at a time and one
    // per `playingLookInterval`, it asks which applications play and, while recording, publishes the
    // listed ones that are not recorded in `otherAppsPlaying` (and remembers them for the done notes).
    void lookForOtherPlaying(const std::vector<std::string>& chosen);
    static std::string otherAppPlayingText(const std::string& chosenNames, int count, const std::string& playingNames);

    // ---- Multi-file takes and the separate camera file (RecorderModelTakes.cpp) ----
    static constexpr const char* fileOneSourceID = "00000000-0000-0000-0000-000000000001";
    static constexpr const char* cameraSourceID = "00000000-0000-0000-0000-0000000000CA";
    // Takes are offered in the display, area and window modes.
    bool takeModeAllowed() const;
    bool canAddTakeSource() const;
    // File 1 as a source: the panel's own picture and sound; nothing while its picture is not chosen.
    std::optional<TakeSource> mainTakeSource() const;
    // File 1, the first two extra files that are not camera cards, and the separate camera file when
    // it is wanted and there is room.
    std::vector<TakeSource> takeSources() const;
    // Adds an extra file (false: no take in this mode, or the take is full).
    bool addTakeSource(const TakeSourceKind& kind);
    void removeTakeSource(const std::string& id);
    void setTakeSource(const std::string& id, const TakeSourceKind& kind);
    // False for an unknown card or an area under 4 × 4 points or off its display.
    bool setTakeArea(const std::string& id, const SavedArea& area);
    void setTakeAudio(const std::string& id, const TakeAudio& audio);
    void toggleTakeApp(const std::string& id, const std::string& bundleID);
    void setTakeMic(const std::string& id, bool on);
    // The take's files with the sound routing of each (one route per source, in order) and the routing
    // notices, applications named by `appName`.
    struct TakePlan {
        std::vector<TakeSource> sources;
        std::vector<TakeRoute> routes;
        std::vector<TakeNotice> notices;
    };
    TakePlan takePlan();
    // Switches the microphone of the file at position n of `takeSources()` off: an extra file's own flag;
    // file 1's flag in a take of two or more files; for a single file the microphone choice becomes none.
    void micOff(std::size_t takeFile);
    // Positions of the files that may record the speakers a second time through the microphone: their
    // route records both, and either names applications or the take has two or more files. Empty unless
    // the sound goes to speakers and a microphone is chosen.
    std::vector<std::size_t> echoRiskFiles();
    // The file at position n records its chosen applications while they are muted for the user.
    bool takeFileUnheard(std::size_t takeFile);
    // Bytes the files after file 1 need for that many seconds (0 for a single file).
    std::int64_t takeExtraBytes(double seconds) const;
    // The save folder lies on a removable, USB or network volume (files take longer to finish there).
    bool saveFolderIsExternal() const;
    // Whether a folder lies on an external volume; default: the volume's block device and file system.
    std::function<bool(const std::filesystem::path&)> folderIsExternal;
    // The pixel size recorded for a source, within the resolution preference.
    std::pair<std::int64_t, std::int64_t> outputSize(const TakeSourceKind& kind) const;
    // An extra file's capture options: file 1's with its own target, bit rate and sound. Throws
    // SetupError (noArea, noCamera, takeSourceUnchosen).
    CaptureOptions takeOptions(const TakeSource& source, const TakeRoute& route, const CaptureOptions& fileOne) const;
    // Prepares a take of two or more files for a start: routes file 1's sound (changing `fileOne`), names
    // the take folder and files, writes the take records, prepares the runner with the extra files and
    // sets up one common start (the start gate when every engine has it, else a planned host instant).
    // Throws the errors of `takeOptions` and of the runner's preparation; then nothing is kept.
    void prepareTake(CaptureOptions& fileOne, const std::filesystem::path& dir);
    // Waits until every file of a gated take is ready (at most `takeReadyTimeout`, showing the waiting
    // text after `takeSlowNoticeAfter`), then releases all at one host instant and warns of late files.
    // Returns without releasing when the start attempt `token` is no longer current.
    Task<void> releaseTakeWhenReady(std::shared_ptr<RecorderEngine> fileOne, std::shared_ptr<TakeRunner> runner,
                                    std::string token);
    const std::shared_ptr<TakeRunner>& takeRunner() const { return takeRunner_; }
    const std::optional<TakeFile>& takeFileOne() const { return takeFileOne_; }
    const std::shared_ptr<CameraFileRecorder>& cameraFile() const { return cameraFile_; }
    // Creates and attaches the camera file of a recording whose session folder is `screenSession`, when
    // the preferences want one and the camera runs; `mic`: file 1's microphone.
    void beginCameraFile(const std::filesystem::path& screenSession, const std::optional<std::string>& mic);
    // Detaches and drops the camera file; `discard` also deletes its session.
    void endCameraFile(bool discard);
    // Delivers the finished camera file next to the screen file (into the take's folder under the
    // take's name when it has a take record); the delivered file, or nothing.
    Task<std::optional<std::filesystem::path>> deliverCameraFile(std::shared_ptr<CameraFileRecorder> recorder,
                                                                 std::optional<std::filesystem::path> assembled,
                                                                 Delivered screen, DeliveryFormat format);

    // ---- Recovery, repair, quitting and backups (RecorderModelRecovery.cpp) ----
    // Recovers every unfinished session (but the one being recorded) on a worker and reports each.
    Task<void> recoverUnfinished();
    std::vector<std::filesystem::path> unfinishedNotLive() const;
    void pruneRecoveryNotices();
    void clearDeliveredRecoveryNotices();
    void dismissRecovery();
    // Unfinished sessions no recorder holds: what the status menu's recovery command may take.
    std::vector<std::filesystem::path> repairableSessions() const;
    Task<void> repairNow();
    void repairLater();
    Task<void> recoverOnDemand();
    // Brings the controller to rest before quitting: stops and delivers a recording, ends a countdown or
    // a start, waits for an assembly, recovery or repair.
    Task<QuitOutcome> finishForQuit();
    void refreshBackupInfo();
    Task<void> refreshBackupInfoInBackground();
    Task<void> backupNow(bool automatic);
    Task<void> autoBackupIfDue();
    void restoreBackup(const std::filesystem::path& backup);
    int deleteAllActivityLogs();

    // ---- Fixed values and texts ----
    static constexpr double silentWarningSeconds = 10.0;
    static constexpr std::int64_t lowDiskBytes = 3'000'000'000;
    static std::string micNoInputText();
    static std::string micSilentText();
    static std::string micZerosText();
    static std::string micBackText();
    static std::string noAppSoundText();
    static std::string lowDiskText();
    static std::string diskFullStopText();
    // Less free space than the stop limit (DiskGuard::stopBelow) when a recording would start: it does not.
    static std::string lowDiskStartText();
    // The recorder could not write because the disk is full: while recording (a live warning) and when
    // the stop could make no file of it (the parts are kept for recovery; %@ the session folder).
    static std::string diskFullWarningText();
    static std::string diskFullNoFileText(const std::string& freeSuffix, const std::filesystem::path& dir);
    // A delivery that failed otherwise: the step that failed and its cause in the UI language, advice that
    // fits the cause, and where the recording is kept (`dir`). The free space is said for a full disk only.
    static std::string deliveryFailureText(const StorageError& error, const std::filesystem::path& dir,
                                           std::optional<std::int64_t> freeBytes);
    // The system stopped the recording's stream (`streamError`, the recorder's English reason).
    static std::string streamStoppedText(const std::string& streamError, bool windowMode);
    static std::string recorderLostText();
    // The recorder ended before anything reached the disk: no file, nothing to recover.
    static std::string nothingRecordedText();
    static std::string silentVideoText();
    static std::string silentFileText(std::optional<std::int64_t> file, const std::optional<std::string>& apps);
    static std::string appNotRunningDoneText(std::optional<std::int64_t> file, const std::string& apps, std::size_t count);
    static std::string silentAppDoneText(std::optional<std::int64_t> file, const std::string& apps, std::size_t count);
    static std::string clockText(double seconds);  // "mm:ss", from an hour on "h:mm:ss"
    static std::string menuBarClock(double seconds);
    static std::string protectionText(std::optional<double> diskAge);
    // The user text of a failure (a SetupError, StorageError, CaptureError or another exception).
    static std::string message(const std::exception_ptr& error, bool windowMode);
    static std::string rawText(const std::exception_ptr& error);
    // `message` as a text rendered anew each time it is shown.
    static LText notice(const std::exception_ptr& error, bool windowMode);
    static std::int64_t partBytes(const std::filesystem::path& sessionDir);

private:
    RecorderModel(std::shared_ptr<RecorderEnvironment> env, Storage storage, AppSettings* settings, bool autoTick);
    void restoreChoices();
    void publishRecovery();
    WindowChecks::Input windowCheckInput() const;
    Task<void> watchOnce(std::vector<WindowChecks::RecordedWindow> copy);
    void rememberNames(const std::vector<std::string>& ids);
    Task<void> recoverThenSignal(std::shared_ptr<Completion<>> done);

    void setSelectedMonitor(std::optional<std::string> key);
    void setSessionDir(std::optional<std::filesystem::path> dir);
    // Runs `task` on the main thread after the current work, owned by this controller.
    void startTask(Task<void> task);
    void abandonStart(const std::string& token, bool timedOut);
    Task<void> failStart(std::exception_ptr error, std::filesystem::path dir);
    void soundServerLost();
    void retryOutputWatch();
    Task<void> soundServerReturned();
    // Ends the camera file and the extra files of a start that did not lead to a recording.
    void discardTake();
    static void handOverMuteBridge(std::weak_ptr<RecorderModel> owner, std::shared_ptr<MuteBridge> bridge);
    Task<void> lateSuccess(std::shared_ptr<RecorderEngine> engine, std::filesystem::path dir);
    std::optional<std::string> names(const std::optional<std::vector<std::string>>& bundleIDs);
    std::optional<std::string> hiddenWindowsNote(double clockAtEnd) const;
    std::vector<std::string> silentAppLines();
    void finishDelivery(const std::filesystem::path& dir, const Delivered& delivered, double endClock,
                        std::vector<TrackLength> tracks);

    std::shared_ptr<RecorderEnvironment> env_;
    Storage storage_;
    std::unique_ptr<DefaultsStore> ownDefaults_;  // the throw-away suite, when no preferences were given
    std::unique_ptr<AppSettings> ownSettings_;
    AppSettings* settings_;
    const bool autoTick_;
    std::unique_ptr<LevelFeed> levelFeed_;

    bool autoPickProbed_ = false;
    std::optional<std::string> selectedMonitor_;
    std::shared_ptr<void> outputWatch_;
    ClockTimer soundRetry_;          // the next try of the output watch, while no sound server answers
    double soundRetryDelay_ = 0.5;   // seconds
    bool soundServerMissed_ = false;  // a try of the output watch found no server
    std::map<std::uint32_t, Size> largestSeen_;
    bool requestedThisRun_ = false;
    std::optional<Task<void>> openingSaveFolder_;
    std::shared_ptr<bool> openingDone_;

    // The recording in progress.
    std::shared_ptr<RecorderEngine> engine_;
    std::optional<std::filesystem::path> sessionDir_;
    std::optional<std::string> startToken_;
    ClockTimer timer_;
    ClockTimer timeoutTimer_;
    std::unique_ptr<Inhibitor> stayAwake_;
    std::optional<std::string> recordingMic_;
    bool recordingSystem_ = false;
    std::optional<std::vector<std::string>> recordingApps_;
    std::string recordingSound_;  // what file 1 records, as the done view of a take names it
    bool recordingAppsNotRunning_ = false;
    RecordMode recordingMode_ = RecordMode::display;
    MicWatch micWatch_;
    double systemLastHeard_ = 0;
    bool systemEverHeard_ = false;
    struct RecordedWindow {
        std::uint32_t id = 0;
        std::string name;
        std::optional<Size> size;
    };
    std::vector<RecordedWindow> recordedWindows_;
    // The extra files of a take that record system sound: their take number (0 without one) and their
    // chosen applications; with the last recording second each was heard (its first tick until then)
    // and the numbers of those ever heard.
    struct RecordedExtra {
        std::int64_t number = 0;
        std::optional<std::vector<std::string>> apps;
    };
    std::vector<RecordedExtra> recordedExtras_;
    std::map<std::int64_t, double> extraLastHeard_;
    std::set<std::int64_t> extraEverHeard_;
    std::optional<double> fileOneLostAt_;  // recording seconds at which file 1 of a going take was lost
    std::map<std::uint32_t, double> hiddenSince_;
    std::map<std::uint32_t, double> hiddenTotal_;
    bool lowDisk_ = false;
    std::optional<LText> repairNotice_;  // the notice shown with `pendingRepair`
    std::optional<std::string> loggedStreamError_;
    std::optional<Date> lastDiskCheck_;
    std::optional<Date> lastSizeCheck_;
    std::vector<std::string> otherPlayedInTake_;
    RecoveryNotices recoveryBook_;
    bool windowWatchBusy_ = false;
    std::optional<Date> lastWindowWatch_;
    std::optional<AppSoundIssue> keptAppSoundIssue_;
    std::shared_ptr<TakeRunner> takeRunner_;
    std::optional<TakeFile> takeFileOne_;
    std::shared_ptr<CameraFileRecorder> cameraFile_;
    std::shared_ptr<CameraMicSource> cameraMic_;
    Task<void> checkCameraMic(std::shared_ptr<CameraMicSource> source, std::shared_ptr<CameraFileRecorder> recorder);
    std::optional<Date> lastPlayingLook_;
    bool playingLookBusy_ = false;
};

}  // namespace korvanto
