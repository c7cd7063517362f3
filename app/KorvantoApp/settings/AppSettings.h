#pragma once
// The application's one preferences object: every lasting user choice as a published property named
// like its key in the per-user defaults store, written to the store at each assignment.
//
// The store is read only at construction and on `reloadFromDefaults`; stored values are checked when they
// are read (per-key clamps and fallbacks), not when they are assigned. Built and used on the main thread;
// takes no locks. Observers are told synchronously, on the assigning thread, before each change.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/settings/Hotkey.h"
#include "app/KorvantoApp/settings/PanelPlacement.h"
#include "app/KorvantoApp/settings/SettingsTypes.h"

namespace korvanto {

class AppSettings;

// The key-independent face of a published property.
class PublishedBase {
public:
    virtual ~PublishedBase() = default;
    const std::string& key() const { return key_; }
    // The value in the form an assignment writes (nullopt: the key is removed).
    virtual std::optional<DefaultsValue> storedForm() const = 0;

protected:
    PublishedBase(AppSettings& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    friend class AppSettings;
    // Assigns the other object's value of the same key through the ordinary setter.
    virtual void assignFrom(const PublishedBase& other) = 0;

    AppSettings& owner_;
    std::string key_;
};

// One published property. Assigning tells the owner's observers, then this property's subscribers (with
// the new value), then holds the value, then writes its stored form. Equal values still notify and write.
template <class T>
class Published final : public PublishedBase {
public:
    using Encoder = std::optional<DefaultsValue> (*)(const T&);
    using Subscriber = std::function<void(const T&)>;

    Published(AppSettings& owner, std::string key, Encoder encode, T initial)
        : PublishedBase(owner, std::move(key)), encode_(encode), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& operator()() const { return value_; }
    const T& value() const { return value_; }

    void set(T value);
    // An in-place change, written back like an assignment when `change` returns.
    template <class F>
    void modify(F&& change) {
        T copy = value_;
        change(copy);
        set(std::move(copy));
    }

    std::uint64_t subscribe(Subscriber subscriber) {
        subscribers_.emplace_back(nextSubscriber_, std::move(subscriber));
        return nextSubscriber_++;
    }
    void unsubscribe(std::uint64_t id) {
        std::erase_if(subscribers_, [id](const auto& item) { return item.first == id; });
    }

    std::optional<DefaultsValue> storedForm() const override { return encode_(value_); }

private:
    friend class AppSettings;
    void initialize(T value) { value_ = std::move(value); }
    void assignFrom(const PublishedBase& other) override { set(static_cast<const Published<T>&>(other).value_); }

    Encoder encode_;
    T value_;
    std::vector<std::pair<std::uint64_t, Subscriber>> subscribers_;
    std::uint64_t nextSubscriber_ = 1;
};

// Values of the backed-up keys, each a text or a number as stored.
using BackupValues = std::map<std::string, DefaultsValue>;
Json backupValuesToJson(const BackupValues& values);
// Every member becomes a value of its JSON kind (objects and arrays too, so that import drops them).
BackupValues backupValuesFromJson(const Json& json);

class AppSettings {
public:
    // Reads every key of `defaults`, which must outlive this object. Never fails; writes only the
    // camera-mode takeover and the three shortcut keys.
    explicit AppSettings(DefaultsStore& defaults);
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    DefaultsStore& defaults() const { return defaults_; }

    // A stored shortcut that would not do as one: it is replaced by the action's default shortcut, or by
    // none when that default is another action's shortcut.
    struct RefusedShortcut {
        enum class Cause {
            noModifier,    // no Ctrl, Alt or Super: it would take a key away from typing on the whole desktop
            reserved,      // the desktop or applications already use it
            notAShortcut,  // a stored value of a kind that holds no shortcut (a list, a map)
            unreadable,    // a text that names no shortcut ("Super", "⌘", "Ctrl+Ö")
            duplicate,     // another action's shortcut (`other` names that action's key)
        };
        std::string key;     // "hotkeyRecord", "hotkeyPause" or "hotkeyDraw"
        std::string stored;  // what was stored, as the file shows it
        Cause cause = Cause::noModifier;
        std::string use;     // for `reserved`: what the desktop does with it (a catalog key)
        std::optional<Hotkey> replacement;  // the default shortcut now in use; none when it was not free
        std::string other;   // for `duplicate`: the key of the action that keeps the shortcut
        bool operator==(const RefusedShortcut&) const = default;
    };

    // What reading the store had to set right, for the panel to say: the store's file could not be read
    // (every choice is back at its default; the old file was kept at `damagedFileKept`), the stored
    // save folder was no absolute path (the default folder is used instead), or stored shortcuts were
    // refused by the check the Hotkeys tab applies (their defaults are used instead).
    struct ReadProblems {
        std::optional<std::filesystem::path> damagedFileKept;
        std::optional<std::string> unusableSaveFolder;  // the stored text
        std::vector<RefusedShortcut> refusedShortcuts;
        bool operator==(const ReadProblems&) const = default;
    };
    const ReadProblems& readProblems() const { return readProblems_; }
    // One sentence in the UI language for each problem.
    static std::vector<std::string> readProblemTexts(const ReadProblems& problems);
    // A stored save folder as a folder: "~" and "~/…" start at the user's home; a text that is then no
    // absolute path (a bare name, a number) gives nothing rather than a folder under the working directory.
    static std::optional<std::filesystem::path> saveFolderFromText(std::string_view text);

    // While one lives, assignments change the properties at once as always but reach the store as one
    // write when it ends (a launch restoring several choices writes the file once). Within a batch
    // already running (a reload) it does nothing of its own.
    class WriteBatch {
    public:
        explicit WriteBatch(AppSettings& settings);
        ~WriteBatch();
        WriteBatch(const WriteBatch&) = delete;
        WriteBatch& operator=(const WriteBatch&) = delete;

    private:
        AppSettings& settings_;
        bool owner_;
        std::vector<DefaultsChange> writes_;
    };

    // ---- The 57 published properties, in key-table order ----
    Published<Theme> theme;
    Published<bool> panelPinned;
    Published<std::filesystem::path> saveFolder;
    Published<std::string> filePrefix;
    Published<std::string> recordingTitle;
    Published<std::string> pictureTitle;
    Published<VideoFormat> format;
    Published<std::int64_t> fps;
    Published<Resolution> resolution;
    Published<bool> hevc;
    Published<Quality> quality;
    Published<std::optional<std::int64_t>> autoStopMinutes;
    Published<std::string> language;
    Published<bool> launchAtLogin;
    Published<bool> showDockIcon;
    Published<RecordMode> mode;
    Published<bool> photoMode;
    Published<PictureFormat> pictureFormat;
    Published<std::int64_t> pictureDelay;
    Published<std::int64_t> pictureCustomDelay;
    Published<bool> pictureMarkup;
    Published<bool> shutterSound;
    Published<bool> seriesOn;
    Published<std::int64_t> seriesInterval;
    Published<SeriesStop> seriesStop;
    Published<std::int64_t> seriesCount;
    Published<std::int64_t> seriesMinutes;
    Published<bool> seriesKeepAwake;
    Published<bool> showControlBar;
    Published<bool> showCursor;
    Published<std::int64_t> countdown;
    Published<bool> rememberArea;
    Published<std::optional<SavedArea>> lastArea;
    Published<bool> rememberAudioSource;
    Published<std::string> lastMic;
    Published<bool> lastSystemAudio;
    Published<std::vector<std::string>> lastSystemAudioApps;
    Published<bool> durationInMenuBar;
    Published<bool> cameraOffAtStop;
    Published<bool> keepSeparateTracks;
    Published<bool> cameraSeparateFile;
    Published<bool> cameraFileMic;
    Published<bool> recordUnheard;
    Published<bool> activityLog;
    Published<bool> activityLogConsent;
    Published<bool> showClicks;
    Published<bool> showKeys;
    Published<bool> drawingBar;
    Published<std::int64_t> drawColor;
    Published<std::optional<std::string>> cameraUID;
    Published<std::optional<std::string>> cameraModeUID;
    Published<BubbleShape> bubbleShape;
    Published<BubbleSize> bubbleSize;
    Published<bool> bubbleMirror;
    Published<std::optional<Hotkey>> hotkeyRecord;
    Published<std::optional<Hotkey>> hotkeyPause;
    Published<std::optional<Hotkey>> hotkeyDraw;

    // The 57 keys in table order, and the 50 keys settings backups carry, in their order.
    static const std::array<std::string_view, 57>& publishedKeys();
    static const std::array<std::string_view, 50>& backupKeys();
    static constexpr std::array<std::int64_t, 4> fpsChoices = {15, 24, 30, 60};

    // The published property of a key, or nullptr.
    PublishedBase* property(std::string_view key);
    const PublishedBase* property(std::string_view key) const;

    // Observers of the object as a whole, told before every change of a published property.
    std::uint64_t addObserver(std::function<void()> observer);
    void removeObserver(std::uint64_t id);

    // Re-reads the store into a second object and assigns its values here through the ordinary setters
    // (the backed-up keys in backup order, with activityLogConsent after activityLog), written as one
    // store write. The titles, launch and Dock switches, photo mode and picture format keep their values.
    void reloadFromDefaults();
    // The stored values of the backed-up keys that are texts or numbers.
    BackupValues exportValues() const;
    // Writes the texts and numbers of `values` for the backed-up keys unchanged, removes the other
    // backed-up keys (except "saveFolder", left untouched), reloads, and returns how many it wrote.
    int importValues(const BackupValues& values);

    // Stored directly, not published, not backed up; read from the store on every access.
    std::map<std::string, std::string> lastSystemAudioAppNames() const;
    void setLastSystemAudioAppNames(const std::map<std::string, std::string>& names);
    PanelPlacementStore panelPlacement() const;
    void setPanelPlacement(const PanelPlacementStore& placement);

    // ---- Derived values ----
    // The camera of the current mode: cameraUID in the display, area and window modes, cameraModeUID
    // in the camera mode, none (and assignments ignored) in the audio mode.
    std::optional<std::string> activeCameraUID() const;
    void setActiveCameraUID(const std::optional<std::string>& uid);
    bool wantsCameraFile() const;
    bool isLongRecordingPreset() const;
    void applyLongRecordingPreset();
    // The interface language for the first preferred identifier: "et", "es", else "en".
    static std::string systemLanguage(const std::vector<std::string>& preferred);

    // ---- File names ----
    // Base names (no extension) from the title or prefix and `stamp`. User texts are trimmed, "/" and ":"
    // become "-", leading dots are dropped and an overlong text is shortened so a name with a number and
    // an extension still fits a file name.
    std::string recordingFileName(std::string_view stamp) const;
    std::string pictureFileName(std::string_view stamp) const;
    std::string seriesFolderName(std::string_view stamp) const;
    // The first of "name.ext", "name 2.ext", "name 3.ext", … that nothing in `folder` bears (a folder or
    // a dangling symbolic link of that name counts as taken). Free only at the moment of the test.
    static std::filesystem::path freeURL(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view ext);

private:
    template <class T>
    friend class Published;

    void willChange();
    void put(const std::string& key, std::optional<DefaultsValue> value);
    void readStore();

    DefaultsStore& defaults_;
    std::vector<PublishedBase*> properties_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> observers_;
    std::uint64_t nextObserver_ = 1;
    std::vector<DefaultsChange>* pendingWrites_ = nullptr;  // set while a reload batches its writes
    ReadProblems readProblems_;
};

template <class T>
void Published<T>::set(T value) {
    owner_.willChange();
    auto subscribers = subscribers_;  // a subscriber may unsubscribe while being told
    for (const auto& item : subscribers) item.second(value);
    value_ = std::move(value);
    owner_.put(key_, encode_(value_));
}

}  // namespace korvanto
