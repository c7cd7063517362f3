#include "app/KorvantoUI/panel/SetupMenus.h"

#include "app/KorvantoApp/settings/Quality.h"
#include "app/KorvantoApp/takes/TakeTexts.h"
#include "app/KorvantoUI/kit/Text.h"
#include "platform/exec/Task.h"

namespace korvanto::SetupMenus {
namespace {

MenuEntry item(const QString& title, bool checked, std::function<void()> action, const QString& id = {}) {
    return {MenuEntry::Item{title, checked, true, std::move(action), id}};
}
MenuEntry header(const QString& title) { return {MenuEntry::Header{title}}; }
MenuEntry separator() { return {MenuEntry::Separator{}}; }
MenuEntry submenu(const QString& title, std::vector<MenuEntry> entries) {
    return {MenuEntry::Submenu{title, std::move(entries)}};
}

// Runs a controller operation as a task the controller owns.
void start(RecorderModel& model, Task<void> task) { spawn(std::move(task), whileAlive(model.weak())); }

bool virtualDevice(const MicCandidate& mic) { return mic.transport == "virtual" || mic.transport == "aggregate"; }

}  // namespace

std::vector<MenuEntry> target(RecorderModel& model, AppSettings& settings, Shell& shell) {
    std::vector<MenuEntry> entries;
    switch (settings.mode()) {
        case RecordMode::display:
            for (const DisplayInfo& display : model.displays()) {
                const QString name = display.isMain ? qLf("%@ (põhiekraan)", display.name) : qs(display.name);
                const std::uint32_t id = display.id;
                entries.push_back(item(name, model.selectedDisplay() == id, [&model, id] { model.selectedDisplay.set(id); }));
            }
            break;
        case RecordMode::area:
            if (settings.photoMode()) {
                entries.push_back(item(qL("Vali ala…"), false, [&shell] { shell.takePicture(); }));
            } else {
                entries.push_back(item(qL("Vali ala uuesti…"), false, [&shell] { shell.selectArea(); }));
                if (model.area()) entries.push_back(item(qL("Unusta ala"), false, [&model] { model.area.set(std::nullopt); }));
            }
            break;
        case RecordMode::window:
            for (const WindowInfo& window : model.windows()) {
                const QString title = window.title.empty() ? qs(window.app) : qs(window.app + " – " + window.title);
                const std::uint32_t id = window.id;
                entries.push_back(item(title, model.windowID() == id, [&model, id] { model.windowID.set(id); }));
            }
            entries.push_back(separator());
            entries.push_back(item(qL("Värskenda loendit"), false, [&model] { start(model, model.loadWindows()); }));
            break;
        case RecordMode::camera:
            for (const Shell::Camera& camera : shell.cameras()) {
                const std::string uid = camera.uid;
                entries.push_back(item(qs(camera.name), settings.cameraModeUID() == uid, [&settings, &shell, uid] {
                    settings.cameraModeUID.set(uid);
                    shell.cameraChanged();
                }));
            }
            break;
        case RecordMode::audio:
            entries.push_back(item(qL("Salvesta hoopis kogu ekraan"), false, [&settings] { settings.mode.set(RecordMode::display); }));
            break;
    }
    return entries;
}

std::vector<MenuEntry> microphone(RecorderModel& model) {
    std::vector<MenuEntry> entries;
    const MicChoice choice = model.micChoice();
    entries.push_back(item(qL("Automaatne"), choice.kind == MicChoice::Kind::automatic,
                           [&model] { model.micChoice.set(MicChoice::automatic()); }, "mic.auto"));
    const bool none = choice.kind == MicChoice::Kind::none;
    if (model.systemAudio())
        entries.push_back(item(qL("Ainult arvuti heli (ilma mikrofonita)"), none, [&model] { model.chooseMacAudioOnly(); },
                               "mic.none"));
    else
        entries.push_back(item(qL("Ilma mikrofonita"), none, [&model] { model.micChoice.set(MicChoice::none()); }, "mic.none"));
    auto device = [&](const MicCandidate& mic) {
        const std::string uid = mic.uid;
        return item(qs(mic.name), choice.kind == MicChoice::Kind::device && choice.uid == uid,
                    [&model, uid] { model.micChoice.set(MicChoice::device(uid)); });
    };
    entries.push_back(header(qL("Seadmed")));
    for (const MicCandidate& mic : model.microphones())
        if (!virtualDevice(mic)) entries.push_back(device(mic));
    const auto& all = model.microphones();
    if (std::any_of(all.begin(), all.end(), virtualDevice)) {
        entries.push_back(header(qL("Virtuaalsed (mitte arvuti heli)")));
        for (const MicCandidate& mic : all)
            if (virtualDevice(mic)) entries.push_back(device(mic));
    }
    if (!model.micAuthorized()) {
        entries.push_back(separator());
        entries.push_back(item(qL("Luba mikrofon…"), false, [&model] { start(model, model.requestMicrophone()); }));
    }
    return entries;
}

std::vector<MenuEntry> systemAudio(RecorderModel& model) {
    start(model, model.refreshAudioApps());
    std::vector<MenuEntry> entries;
    entries.push_back(item(qL("Kõik rakendused"), model.systemAudio() && model.effectiveSystemAudioApps().empty(),
                           [&model] { model.chooseAllApps(); }, "apps.all"));
    entries.push_back(header(qL("Ainult valitud rakendused")));
    const auto rows = model.appMenuRows();
    for (const auto& row : rows) {
        const std::string id = row.bundleID;
        const QString title = row.running ? qs(row.name) : qLf("%@ (ei tööta)", row.name);
        entries.push_back(item(title, row.checked, [&model, id] { model.toggleApp(id); }, qs("apps.app." + id)));
    }
    if (rows.empty()) entries.push_back({MenuEntry::Item{qL("Ühtegi rakendust ei leitud"), false, false, [] {}}});
    entries.push_back(separator());
    entries.push_back(item(qL("Väljas"), !model.systemAudio(), [&model] { model.systemAudio.set(false); }, "apps.off"));
    return entries;
}

std::vector<MenuEntry> camera(AppSettings& settings, Shell& shell) {
    std::vector<MenuEntry> entries;
    const auto active = settings.activeCameraUID();
    entries.push_back(item(qL("Väljas"), !active, [&settings, &shell] {
        settings.setActiveCameraUID(std::nullopt);
        shell.cameraChanged();
    }));
    entries.push_back(header(qL("Seadmed")));
    for (const Shell::Camera& camera : shell.cameras()) {
        const std::string uid = camera.uid;
        entries.push_back(item(qs(camera.name), active == uid, [&settings, &shell, uid] {
            settings.setActiveCameraUID(uid);
            shell.cameraChanged();
        }));
    }
    entries.push_back(separator());
    std::vector<MenuEntry> shapes;
    for (BubbleShape shape : {BubbleShape::circle, BubbleShape::square})
        shapes.push_back(item(qs(label(shape)), settings.bubbleShape() == shape, [&settings, &shell, shape] {
            settings.bubbleShape.set(shape);
            shell.cameraChanged();
        }));
    entries.push_back(submenu(qL("Kuju"), std::move(shapes)));
    std::vector<MenuEntry> sizes;
    for (BubbleSize size : {BubbleSize::small, BubbleSize::medium, BubbleSize::large})
        sizes.push_back(item(qs(label(size)), settings.bubbleSize() == size, [&settings, &shell, size] {
            settings.bubbleSize.set(size);
            shell.cameraChanged();
        }));
    entries.push_back(submenu(qL("Suurus"), std::move(sizes)));
    entries.push_back(item(qL("Peegelda"), settings.bubbleMirror(), [&settings, &shell] {
        settings.bubbleMirror.set(!settings.bubbleMirror());
        shell.cameraChanged();
    }));
    entries.push_back(separator());
    entries.push_back(item(qLf("Kaamera eraldi failina („… %@.mp4“)", TakeTexts::cameraSuffix()), settings.cameraSeparateFile(),
                           [&settings] { settings.cameraSeparateFile.set(!settings.cameraSeparateFile()); }));
    return entries;
}

std::vector<MenuEntry> video(RecorderModel& model, AppSettings& settings) {
    std::vector<MenuEntry> entries;
    entries.push_back(item(qL("Pikk salvestus: väikseim fail (HEVC, 15 kaadrit)"), settings.isLongRecordingPreset(),
                           [&settings] { settings.applyLongRecordingPreset(); }, "video.long"));
    entries.push_back(separator());
    std::vector<MenuEntry> resolutions;
    for (Resolution r : {Resolution::p720, Resolution::p1080, Resolution::p1440, Resolution::full})
        resolutions.push_back(item(qs(label(r) + "   " + model.per10MinText(r, settings.quality())),
                                   model.effectiveResolution() == r, [&settings, r] { settings.resolution.set(r); }));
    entries.push_back(submenu(qL("Eraldusvõime"), std::move(resolutions)));
    std::vector<MenuEntry> qualities;
    for (Quality q : {Quality::tiny, Quality::small, Quality::normal, Quality::high})
        qualities.push_back(item(qs(label(q) + "   " + model.per10MinText(settings.resolution(), q)),
                                 settings.quality() == q, [&settings, q] { settings.quality.set(q); }));
    entries.push_back(submenu(qL("Kvaliteet"), std::move(qualities)));
    std::vector<MenuEntry> rates;
    for (std::int64_t fps : AppSettings::fpsChoices)
        rates.push_back(item(fps == 15 ? qL("15 kaadrit sekundis (slaidid, koolitus)") : qLf("%@ kaadrit sekundis", fps),
                             model.effectiveFps() == fps, [&settings, fps] { settings.fps.set(fps); },
                             QStringLiteral("video.fps.%1").arg(fps)));
    entries.push_back(submenu(qL("Kaadrisagedus"), std::move(rates)));
    std::vector<MenuEntry> formats;
    for (VideoFormat f : {VideoFormat::mp4, VideoFormat::mov})
        formats.push_back(item(f == VideoFormat::mp4 ? QStringLiteral("mp4") : QStringLiteral("mov"), settings.format() == f,
                               [&settings, f] { settings.format.set(f); }));
    entries.push_back(submenu(qL("Vorming"), std::move(formats)));
    entries.push_back(submenu(qL("Koodek"),
                              {item(qL("H.264 (sobib igale poole)"), !settings.hevc(), [&settings] { settings.hevc.set(false); }),
                               item(qL("HEVC (parem pilt sama suurusega)"), settings.hevc(),
                                    [&settings] { settings.hevc.set(true); })}));
    entries.push_back(separator());
    entries.push_back(item(qL("Näita kursorit"), settings.showCursor(),
                           [&settings] { settings.showCursor.set(!settings.showCursor()); }));
    std::vector<MenuEntry> countdowns;
    for (std::int64_t seconds : {0, 3, 5})
        countdowns.push_back(item(seconds == 0 ? qL("Väljas") : QStringLiteral("%1 s").arg(seconds),
                                  settings.countdown() == seconds, [&settings, seconds] { settings.countdown.set(seconds); },
                                  QStringLiteral("video.countdown.%1").arg(seconds)));
    entries.push_back(submenu(qL("Loendur enne algust"), std::move(countdowns)));
    return entries;
}

}  // namespace korvanto::SetupMenus
