#include "app/KorvantoApp/settings/AppSettings.h"

#include <algorithm>
#include <cstdio>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoApp/text/SystemLocale.h"

namespace korvanto {
namespace {

std::optional<DefaultsValue> encodeBool(const bool& value) { return DefaultsValue(value); }
std::optional<DefaultsValue> encodeInt(const std::int64_t& value) { return DefaultsValue(value); }
std::optional<DefaultsValue> encodeText(const std::string& value) { return DefaultsValue(value); }
std::optional<DefaultsValue> encodePath(const std::filesystem::path& value) { return DefaultsValue(value.string()); }

template <class E>
std::optional<DefaultsValue> encodeEnum(const E& value) {
    return DefaultsValue(std::string(rawValue(value)));
}

std::optional<DefaultsValue> encodeOptionalInt(const std::optional<std::int64_t>& value) {
    if (!value) return std::nullopt;
    return DefaultsValue(*value);
}

std::optional<DefaultsValue> encodeOptionalText(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return DefaultsValue(*value);
}

std::optional<DefaultsValue> encodeArea(const std::optional<SavedArea>& value) {
    if (!value) return std::nullopt;
    return DefaultsValue(value->encoded());
}

std::optional<DefaultsValue> encodeList(const std::vector<std::string>& value) {
    if (value.empty()) return std::nullopt;
    std::string joined;
    for (const auto& item : value) {
        if (!joined.empty()) joined += ",";
        joined += item;
    }
    return DefaultsValue(joined);
}

// A shortcut without a value is kept as the empty text, so the key stays.
std::optional<DefaultsValue> encodeHotkey(const std::optional<Hotkey>& value) {
    return DefaultsValue(value ? value->encoded() : std::string());
}

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

}  // namespace

// ---- Keys ----

const std::array<std::string_view, 57>& AppSettings::publishedKeys() {
    static constexpr std::array<std::string_view, 57> keys = {
        "theme", "panelPinned", "saveFolder", "filePrefix", "recordingTitle", "pictureTitle", "format", "fps",
        "resolution", "hevc", "quality", "autoStopMinutes", "language", "launchAtLogin", "showDockIcon", "mode",
        "photoMode", "pictureFormat", "pictureDelay", "pictureCustomDelay", "pictureMarkup", "shutterSound",
        "seriesOn", "seriesInterval", "seriesStop", "seriesCount", "seriesMinutes", "seriesKeepAwake",
        "showControlBar", "showCursor", "countdown", "rememberArea", "lastArea", "rememberAudioSource", "lastMic",
        "lastSystemAudio", "lastSystemAudioApps", "durationInMenuBar", "cameraOffAtStop", "keepSeparateTracks",
        "cameraSeparateFile", "cameraFileMic", "recordUnheard", "activityLog", "activityLogConsent", "showClicks",
        "showKeys", "drawingBar", "drawColor", "cameraUID", "cameraModeUID", "bubbleShape", "bubbleSize",
        "bubbleMirror", "hotkeyRecord", "hotkeyPause", "hotkeyDraw"};
    return keys;
}

const std::array<std::string_view, 50>& AppSettings::backupKeys() {
    static constexpr std::array<std::string_view, 50> keys = {
        "theme", "panelPinned", "saveFolder", "filePrefix", "format", "fps", "resolution", "hevc", "quality",
        "autoStopMinutes", "language", "mode", "showControlBar", "showCursor", "countdown", "rememberArea",
        "lastArea", "rememberAudioSource", "lastMic", "lastSystemAudio", "lastSystemAudioApps",
        "durationInMenuBar", "cameraOffAtStop", "keepSeparateTracks", "cameraSeparateFile", "cameraFileMic",
        "recordUnheard", "showClicks", "showKeys", "drawingBar", "drawColor", "cameraUID", "cameraModeUID",
        "bubbleShape", "bubbleSize", "bubbleMirror", "hotkeyRecord", "hotkeyPause", "hotkeyDraw", "activityLog",
        "pictureDelay", "pictureCustomDelay", "pictureMarkup", "shutterSound", "seriesOn", "seriesInterval",
        "seriesStop", "seriesCount", "seriesMinutes", "seriesKeepAwake"};
    return keys;
}

// ---- Construction ----

AppSettings::AppSettings(DefaultsStore& store)
    : theme(*this, "theme", encodeEnum<Theme>, Theme::dark),
      panelPinned(*this, "panelPinned", encodeBool, true),
      saveFolder(*this, "saveFolder", encodePath, {}),
      filePrefix(*this, "filePrefix", encodeText, ""),
      recordingTitle(*this, "recordingTitle", encodeText, ""),
      pictureTitle(*this, "pictureTitle", encodeText, ""),
      format(*this, "format", encodeEnum<VideoFormat>, VideoFormat::mp4),
      fps(*this, "fps", encodeInt, 30),
      resolution(*this, "resolution", encodeEnum<Resolution>, Resolution::p1080),
      hevc(*this, "hevc", encodeBool, false),
      quality(*this, "quality", encodeEnum<Quality>, Quality::normal),
      autoStopMinutes(*this, "autoStopMinutes", encodeOptionalInt, std::nullopt),
      language(*this, "language", encodeText, "en"),
      launchAtLogin(*this, "launchAtLogin", encodeBool, false),
      showDockIcon(*this, "showDockIcon", encodeBool, true),
      mode(*this, "mode", encodeEnum<RecordMode>, RecordMode::display),
      photoMode(*this, "photoMode", encodeBool, false),
      pictureFormat(*this, "pictureFormat", encodeEnum<PictureFormat>, PictureFormat::png),
      pictureDelay(*this, "pictureDelay", encodeInt, 0),
      pictureCustomDelay(*this, "pictureCustomDelay", encodeInt, 15),
      pictureMarkup(*this, "pictureMarkup", encodeBool, false),
      shutterSound(*this, "shutterSound", encodeBool, true),
      seriesOn(*this, "seriesOn", encodeBool, false),
      seriesInterval(*this, "seriesInterval", encodeInt, 10),
      seriesStop(*this, "seriesStop", encodeEnum<SeriesStop>, SeriesStop::never),
      seriesCount(*this, "seriesCount", encodeInt, 100),
      seriesMinutes(*this, "seriesMinutes", encodeInt, 60),
      seriesKeepAwake(*this, "seriesKeepAwake", encodeBool, true),
      showControlBar(*this, "showControlBar", encodeBool, true),
      showCursor(*this, "showCursor", encodeBool, true),
      countdown(*this, "countdown", encodeInt, 0),
      rememberArea(*this, "rememberArea", encodeBool, true),
      lastArea(*this, "lastArea", encodeArea, std::nullopt),
      rememberAudioSource(*this, "rememberAudioSource", encodeBool, true),
      lastMic(*this, "lastMic", encodeText, "auto"),
      lastSystemAudio(*this, "lastSystemAudio", encodeBool, true),
      lastSystemAudioApps(*this, "lastSystemAudioApps", encodeList, {}),
      durationInMenuBar(*this, "durationInMenuBar", encodeBool, false),
      cameraOffAtStop(*this, "cameraOffAtStop", encodeBool, true),
      keepSeparateTracks(*this, "keepSeparateTracks", encodeBool, false),
      cameraSeparateFile(*this, "cameraSeparateFile", encodeBool, false),
      cameraFileMic(*this, "cameraFileMic", encodeBool, false),
      recordUnheard(*this, "recordUnheard", encodeBool, false),
      activityLog(*this, "activityLog", encodeBool, true),
      activityLogConsent(*this, "activityLogConsent", encodeBool, false),
      showClicks(*this, "showClicks", encodeBool, false),
      showKeys(*this, "showKeys", encodeBool, false),
      drawingBar(*this, "drawingBar", encodeBool, false),
      drawColor(*this, "drawColor", encodeInt, 0),
      cameraUID(*this, "cameraUID", encodeOptionalText, std::nullopt),
      cameraModeUID(*this, "cameraModeUID", encodeOptionalText, std::nullopt),
      bubbleShape(*this, "bubbleShape", encodeEnum<BubbleShape>, BubbleShape::circle),
      bubbleSize(*this, "bubbleSize", encodeEnum<BubbleSize>, BubbleSize::medium),
      bubbleMirror(*this, "bubbleMirror", encodeBool, true),
      hotkeyRecord(*this, "hotkeyRecord", encodeHotkey, Hotkey::defaultRecord),
      hotkeyPause(*this, "hotkeyPause", encodeHotkey, Hotkey::defaultPause),
      hotkeyDraw(*this, "hotkeyDraw", encodeHotkey, Hotkey::defaultDraw),
      defaults_(store) {
    properties_ = {&theme, &panelPinned, &saveFolder, &filePrefix, &recordingTitle, &pictureTitle, &format, &fps,
                   &resolution, &hevc, &quality, &autoStopMinutes, &language, &launchAtLogin, &showDockIcon, &mode,
                   &photoMode, &pictureFormat, &pictureDelay, &pictureCustomDelay, &pictureMarkup, &shutterSound,
                   &seriesOn, &seriesInterval, &seriesStop, &seriesCount, &seriesMinutes, &seriesKeepAwake,
                   &showControlBar, &showCursor, &countdown, &rememberArea, &lastArea, &rememberAudioSource,
                   &lastMic, &lastSystemAudio, &lastSystemAudioApps, &durationInMenuBar, &cameraOffAtStop,
                   &keepSeparateTracks, &cameraSeparateFile, &cameraFileMic, &recordUnheard, &activityLog,
                   &activityLogConsent, &showClicks, &showKeys, &drawingBar, &drawColor, &cameraUID,
                   &cameraModeUID, &bubbleShape, &bubbleSize, &bubbleMirror, &hotkeyRecord, &hotkeyPause,
                   &hotkeyDraw};
    readStore();
}

void AppSettings::readStore() {
    const DefaultsStore& store = defaults_;
    auto readBool = [&](Published<bool>& property, bool fallback) {
        property.initialize(store.object(property.key()) ? store.boolean(property.key()) : fallback);
    };
    // An Int key: the store's integer reading when an object is there, else the default; then the rule.
    auto readInt = [&](Published<std::int64_t>& property, std::int64_t fallback, auto rule) {
        std::int64_t value = store.object(property.key()) ? store.integer(property.key()) : fallback;
        property.initialize(rule(value));
    };
    auto oneOf = [](std::initializer_list<std::int64_t> kept, std::int64_t otherwise) {
        return [kept, otherwise](std::int64_t value) {
            return std::find(kept.begin(), kept.end(), value) != kept.end() ? value : otherwise;
        };
    };
    auto within = [](std::int64_t low, std::int64_t high, std::int64_t otherwise) {
        return [=](std::int64_t value) { return value >= low && value <= high ? value : otherwise; };
    };
    auto clamp = [](std::int64_t low, std::int64_t high) {
        return [=](std::int64_t value) { return std::clamp(value, low, high); };
    };
    auto readEnum = [&](auto& property, auto fallback) {
        using E = decltype(fallback);
        auto text = store.text(property.key());
        property.initialize(text ? enumFromRaw<E>(*text).value_or(fallback) : fallback);
    };
    auto readText = [&](Published<std::string>& property, std::string fallback) {
        property.initialize(store.text(property.key()).value_or(std::move(fallback)));
    };

    readEnum(theme, Theme::dark);
    readBool(panelPinned, true);
    {
        // An empty text names no folder and gives the default quietly; any other text that is no absolute
        // path would send recordings to the working directory: the default, and the panel says so.
        readProblems_ = {};
        auto text = store.text("saveFolder");
        std::optional<std::filesystem::path> folder = text ? saveFolderFromText(*text) : std::nullopt;
        if (text && !text->empty() && !folder) {
            std::fprintf(stderr, "%s settings: stored save folder \"%s\" is no absolute path; using the default\n",
                         std::string(Product::name).c_str(), text->c_str());
            readProblems_.unusableSaveFolder = *text;
        }
        saveFolder.initialize(folder ? *folder : Product::defaultFolder());
    }
    readText(filePrefix, "");
    readText(recordingTitle, "");
    readText(pictureTitle, "");
    readEnum(format, VideoFormat::mp4);
    readInt(fps, 30, oneOf({15, 24, 30, 60}, 30));
    readEnum(resolution, Resolution::p1080);
    readBool(hevc, false);
    readEnum(quality, Quality::normal);
    {
        std::int64_t minutes = store.object("autoStopMinutes") ? store.integer("autoStopMinutes") : 0;
        autoStopMinutes.initialize(minutes >= 1 && minutes <= AutoStop::maxMinutes
                                       ? std::optional<std::int64_t>(minutes)
                                       : std::nullopt);
    }
    {
        auto text = store.text("language");
        language.initialize(text ? *text : systemLanguage(systemPreferredLanguages()));
    }
    readBool(launchAtLogin, false);
    readBool(showDockIcon, true);
    readEnum(mode, RecordMode::display);
    readBool(photoMode, false);
    readEnum(pictureFormat, PictureFormat::png);
    readInt(pictureDelay, 0, within(1, 60, 0));
    readInt(pictureCustomDelay, 15, clamp(1, 60));
    readBool(pictureMarkup, false);
    readBool(shutterSound, true);
    readBool(seriesOn, false);
    readInt(seriesInterval, 10, clamp(1, 3600));
    readEnum(seriesStop, SeriesStop::never);
    readInt(seriesCount, 100, clamp(1, 99999));
    readInt(seriesMinutes, 60, clamp(1, 10080));
    readBool(seriesKeepAwake, true);
    readBool(showControlBar, true);
    readBool(showCursor, true);
    readInt(countdown, 0, oneOf({3, 5}, 0));
    readBool(rememberArea, true);
    {
        auto text = store.text("lastArea");
        lastArea.initialize(text ? SavedArea::decode(*text) : std::nullopt);
    }
    readBool(rememberAudioSource, true);
    readText(lastMic, "auto");
    readBool(lastSystemAudio, true);
    {
        auto text = store.text("lastSystemAudioApps");
        lastSystemAudioApps.initialize(text ? splitList(*text) : std::vector<std::string>{});
    }
    readBool(durationInMenuBar, false);
    readBool(cameraOffAtStop, true);
    readBool(keepSeparateTracks, false);
    readBool(cameraSeparateFile, false);
    readBool(cameraFileMic, false);
    readBool(recordUnheard, false);
    readBool(activityLog, true);
    readBool(activityLogConsent, false);
    readBool(showClicks, false);
    readBool(showKeys, false);
    readBool(drawingBar, false);
    readInt(drawColor, 0, within(0, 7, 0));

    // Camera-mode takeover: a camera chosen before the camera mode had its own key moves to that key.
    if (!store.object("cameraModeUID") && store.text("mode") == std::optional<std::string>("camera")) {
        if (auto camera = store.text("cameraUID")) {
            defaults_.apply({{"cameraModeUID", DefaultsValue(*camera)}, {"cameraUID", std::nullopt}});
        }
    }
    cameraUID.initialize(store.text("cameraUID"));
    cameraModeUID.initialize(store.text("cameraModeUID"));
    readEnum(bubbleShape, BubbleShape::circle);
    readEnum(bubbleSize, BubbleSize::medium);
    readBool(bubbleMirror, true);

    // The shortcuts are written back at once, so the store always holds all three keys. A stored one is
    // read in the spellings a person writes ("Ctrl+Super+A") and passes the check a recorded one passes:
    // a text that names no shortcut, a bare key (a number such as 5 reads as the key 5), a key the desktop
    // uses or another action's shortcut gives the action's default, said on the panel. The empty text is
    // no shortcut, as the Hotkeys tab's Backspace chose.
    struct Reading {
        Published<std::optional<Hotkey>>* property;
        std::optional<Hotkey> value;  // none while refused, until its replacement is chosen
        std::optional<RefusedShortcut> refused;
    };
    std::array<Reading, 3> readings = {{{&hotkeyRecord, {}, {}}, {&hotkeyPause, {}, {}}, {&hotkeyDraw, {}, {}}}};
    auto defaultOf = [](const Reading& reading) { return *reading.property->value(); };  // set at construction
    auto refuse = [](Reading& reading, RefusedShortcut::Cause cause, std::string stored, std::string use = {}) {
        reading.refused = RefusedShortcut{reading.property->key(), std::move(stored), cause, std::move(use), {}, {}};
        reading.value.reset();
    };
    for (Reading& reading : readings) {
        const std::string& key = reading.property->key();
        const std::optional<DefaultsValue> stored = store.object(key);
        const std::optional<std::string> text = store.text(key);
        if (!stored) {
            reading.value = defaultOf(reading);
        } else if (!text) {
            refuse(reading, RefusedShortcut::Cause::notAShortcut, stored->toJson().dump());
        } else if (text->empty()) {
            reading.value.reset();
        } else {
            const std::string shown = stored->kind() == DefaultsValue::Kind::text ? *text : stored->toJson().dump();
            const std::optional<Hotkey> value = Hotkey::read(*text);
            if (!value)
                refuse(reading, RefusedShortcut::Cause::unreadable, shown);
            else if ((value->modifiers & (Hotkey::command | Hotkey::control | Hotkey::option)) == 0)
                refuse(reading, RefusedShortcut::Cause::noModifier, shown);
            else if (auto hit = Hotkey::reserved().find(*value); hit != Hotkey::reserved().end())
                refuse(reading, RefusedShortcut::Cause::reserved, shown, hit->second);
            else
                reading.value = value;
        }
    }
    // One shortcut for two actions would reach only one of them. The record shortcut keeps its key; of
    // the other two, one that is its action's default keeps it before one that is not (the written-back
    // default was there first), else the pause shortcut before the drawing one.
    std::array<Reading*, 3> order = {&readings[0], &readings[1], &readings[2]};
    if (readings[2].value == defaultOf(readings[2]) && readings[1].value != defaultOf(readings[1]))
        std::swap(order[1], order[2]);
    for (std::size_t i = 1; i < order.size(); ++i) {
        for (std::size_t j = 0; j < i && order[i]->value; ++j) {
            if (order[i]->value != order[j]->value) continue;
            const std::string stored = store.text(order[i]->property->key()).value_or(std::string());
            const std::string keeper = order[j]->property->key();
            refuse(*order[i], RefusedShortcut::Cause::duplicate, stored.empty() ? defaultOf(*order[i]).encoded() : stored);
            order[i]->refused->other = keeper;
        }
    }
    // A refused shortcut gives the action's default unless another action holds that one.
    for (Reading& reading : readings) {
        if (!reading.refused) continue;
        const Hotkey fallback = defaultOf(reading);
        const bool free = std::none_of(readings.begin(), readings.end(),
                                       [&](const Reading& other) { return other.value == fallback; });
        if (free) reading.value = fallback;
        reading.refused->replacement = reading.value;
        std::fprintf(stderr, "%s settings: stored shortcut %s \"%s\" refused; using %s\n",
                     std::string(Product::name).c_str(), reading.refused->key.c_str(), reading.refused->stored.c_str(),
                     reading.value ? ("the default " + reading.value->encoded()).c_str() : "none");
        readProblems_.refusedShortcuts.push_back(*reading.refused);
    }
    std::vector<DefaultsChange> writeBack;
    for (Reading& reading : readings) {
        reading.property->initialize(reading.value);
        writeBack.push_back({reading.property->key(), reading.property->storedForm()});
    }
    defaults_.apply(writeBack);
    // A damaged file is moved aside at the store's first write (the one above at the latest).
    readProblems_.damagedFileKept = defaults_.damagedFileKept();
}

std::optional<std::filesystem::path> AppSettings::saveFolderFromText(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::filesystem::path folder;
    if (text == "~") {
        folder = Product::userHome();
    } else if (text.rfind("~/", 0) == 0) {
        folder = Product::userHome() / std::filesystem::path(text.substr(2));
    } else {
        folder = std::filesystem::path(text);
    }
    if (!folder.is_absolute()) return std::nullopt;
    return folder;
}

std::vector<std::string> AppSettings::readProblemTexts(const ReadProblems& problems) {
    std::vector<std::string> texts;
    if (problems.damagedFileKept)
        texts.push_back(Lf("Seadeid ei õnnestunud lugeda (seadete fail on rikutud või loetamatu), seepärast on kõik seaded algväärtustel: salvestuste kaust, kiirklahvid, suurus ja muu. Vana seadete fail on alles: %@",
                           problems.damagedFileKept->string()));
    if (problems.unusableSaveFolder)
        texts.push_back(Lf("Salvestuste kaust „%1$@“ ei ole täielik tee, seepärast salvestan vaikimisi kausta %2$@. Vali kaust seadetes.",
                           *problems.unusableSaveFolder, Product::defaultFolder().string()));
    auto actionName = [](const std::string& key) {
        return key == "hotkeyPause"  ? L("Paus / Jätka")
               : key == "hotkeyDraw" ? L("Joonista / Lõpeta joonistamine")
                                     : L("Salvesta / Lõpeta");
    };
    for (const RefusedShortcut& refused : problems.refusedShortcuts) {
        std::string cause;
        switch (refused.cause) {
            case RefusedShortcut::Cause::noModifier:
                cause = L("sellel pole Ctrl-, Alt- ega Super-klahvi ja see võtaks klahvi kogu töölaual trükkimise eest ära");
                break;
            case RefusedShortcut::Cause::reserved: cause = Lf("see on juba kasutusel (%@)", L(refused.use)); break;
            case RefusedShortcut::Cause::notAShortcut: cause = L("see ei ole kiirklahv"); break;
            case RefusedShortcut::Cause::unreadable:
                cause = L("see ei nimeta ühtki kiirklahvi (kirjuta näiteks „Ctrl+Super+A“)");
                break;
            case RefusedShortcut::Cause::duplicate:
                cause = Lf("see on juba toimingu „%@“ kiirklahv", actionName(refused.other));
                break;
        }
        if (refused.replacement)
            texts.push_back(Lf("Salvestatud kiirklahv „%1$@“ toimingule „%2$@“ ei sobi: %3$@. Selle asemel kehtib vaikimisi %4$@; muuda seda seadete kaardil Kiirklahvid.",
                               refused.stored, actionName(refused.key), cause, refused.replacement->label()));
        else
            texts.push_back(Lf("Salvestatud kiirklahv „%1$@“ toimingule „%2$@“ ei sobi: %3$@. Ka selle vaikimisi kiirklahv on teise toimingu oma, seega pole sellel toimingul praegu kiirklahvi; vali see seadete kaardil Kiirklahvid.",
                               refused.stored, actionName(refused.key), cause));
    }
    return texts;
}

// ---- Properties and observers ----

PublishedBase* AppSettings::property(std::string_view key) {
    for (auto* property : properties_) {
        if (property->key() == key) return property;
    }
    return nullptr;
}

const PublishedBase* AppSettings::property(std::string_view key) const {
    return const_cast<AppSettings*>(this)->property(key);
}

std::uint64_t AppSettings::addObserver(std::function<void()> observer) {
    observers_.emplace_back(nextObserver_, std::move(observer));
    return nextObserver_++;
}

void AppSettings::removeObserver(std::uint64_t id) {
    std::erase_if(observers_, [id](const auto& item) { return item.first == id; });
}

void AppSettings::willChange() {
    auto observers = observers_;
    for (const auto& item : observers) item.second();
}

AppSettings::WriteBatch::WriteBatch(AppSettings& settings) : settings_(settings), owner_(!settings.pendingWrites_) {
    if (owner_) settings_.pendingWrites_ = &writes_;
}

AppSettings::WriteBatch::~WriteBatch() {
    if (!owner_) return;
    settings_.pendingWrites_ = nullptr;
    if (!writes_.empty()) settings_.defaults_.apply(writes_);
}

void AppSettings::put(const std::string& key, std::optional<DefaultsValue> value) {
    if (pendingWrites_) {
        pendingWrites_->push_back({key, std::move(value)});
    } else {
        defaults_.apply({{key, std::move(value)}});
    }
}

// ---- Reload, export, import ----

void AppSettings::reloadFromDefaults() {
    defaults_.refresh();
    AppSettings fresh(defaults_);
    std::vector<DefaultsChange> writes;
    std::vector<DefaultsChange>* outer = pendingWrites_;
    pendingWrites_ = &writes;
    for (auto key : backupKeys()) {
        property(key)->assignFrom(*fresh.property(key));
        if (key == "activityLog") activityLogConsent.assignFrom(fresh.activityLogConsent);
    }
    pendingWrites_ = outer;
    if (outer)
        outer->insert(outer->end(), writes.begin(), writes.end());
    else
        defaults_.apply(writes);
}

BackupValues AppSettings::exportValues() const {
    BackupValues values;
    for (auto key : backupKeys()) {
        auto value = defaults_.object(key);
        if (value && (value->isNumber() || value->kind() == DefaultsValue::Kind::text)) {
            values.emplace(std::string(key), std::move(*value));
        }
    }
    return values;
}

int AppSettings::importValues(const BackupValues& values) {
    std::vector<DefaultsChange> writes;
    int written = 0;
    for (auto key : backupKeys()) {
        auto it = values.find(std::string(key));
        if (it != values.end() && (it->second.isNumber() || it->second.kind() == DefaultsValue::Kind::text)) {
            writes.push_back({std::string(key), it->second});
            ++written;
        } else if (key != "saveFolder") {
            writes.push_back({std::string(key), std::nullopt});
        }
    }
    defaults_.apply(writes);
    reloadFromDefaults();
    return written;
}

Json backupValuesToJson(const BackupValues& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key] = value.toJson();
    return object;
}

BackupValues backupValuesFromJson(const Json& json) {
    BackupValues values;
    if (!json.is_object()) return values;
    for (const auto& [key, item] : json.items()) {
        if (auto value = DefaultsValue::fromJson(item)) values.emplace(key, std::move(*value));
    }
    return values;
}

// ---- Directly stored values ----

std::map<std::string, std::string> AppSettings::lastSystemAudioAppNames() const {
    std::map<std::string, std::string> names;
    auto dictionary = defaults_.dictionary("lastSystemAudioAppNames");
    if (!dictionary) return names;
    for (const auto& [key, value] : *dictionary) {
        const auto* text = value.get<std::string>();
        if (!text) return {};
        names.emplace(key, *text);
    }
    return names;
}

void AppSettings::setLastSystemAudioAppNames(const std::map<std::string, std::string>& names) {
    if (names.empty()) {
        defaults_.remove("lastSystemAudioAppNames");
        return;
    }
    DefaultsValue::Dictionary dictionary;
    for (const auto& [key, value] : names) dictionary.emplace(key, DefaultsValue(value));
    defaults_.set("lastSystemAudioAppNames", DefaultsValue(std::move(dictionary)));
}

PanelPlacementStore AppSettings::panelPlacement() const {
    return PanelPlacementStore::decode(defaults_.text("panelPlacement")).value_or(PanelPlacementStore{});
}

void AppSettings::setPanelPlacement(const PanelPlacementStore& placement) {
    defaults_.set("panelPlacement", DefaultsValue(placement.encoded()));
}

// ---- Derived values ----

std::optional<std::string> AppSettings::activeCameraUID() const {
    switch (mode()) {
        case RecordMode::display:
        case RecordMode::area:
        case RecordMode::window: return cameraUID();
        case RecordMode::camera: return cameraModeUID();
        case RecordMode::audio: return std::nullopt;
    }
    return std::nullopt;
}

void AppSettings::setActiveCameraUID(const std::optional<std::string>& uid) {
    switch (mode()) {
        case RecordMode::display:
        case RecordMode::area:
        case RecordMode::window: cameraUID.set(uid); break;
        case RecordMode::camera: cameraModeUID.set(uid); break;
        case RecordMode::audio: break;
    }
}

bool AppSettings::wantsCameraFile() const {
    const RecordMode m = mode();
    return cameraSeparateFile() && cameraUID().has_value() &&
           (m == RecordMode::display || m == RecordMode::area || m == RecordMode::window);
}

bool AppSettings::isLongRecordingPreset() const {
    return quality() == Quality::tiny && fps() == 15 && hevc();
}

void AppSettings::applyLongRecordingPreset() {
    quality.set(Quality::tiny);
    fps.set(15);
    hevc.set(true);
}

std::string AppSettings::systemLanguage(const std::vector<std::string>& preferred) {
    if (preferred.empty()) return "en";
    const std::string code = languageCode(preferred.front());
    if (code == "et" || code == "es") return code;
    return "en";
}

}  // namespace korvanto
