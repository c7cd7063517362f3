// The General tab: theme, save folder with its free space, file prefix, container, frame rate,
// resolution, the long-recording preset, quality, the size table, HEVC, language, start at login, the
// taskbar entry and the backup row.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/InfoDot.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "platform/desktop/Autostart.h"
#include "platform/exec/Executor.h"
#include "platform/system/Files.h"
#include "platform/system/VolumeSpace.h"

namespace korvanto {
namespace {

// A segmented choice bound both ways to a preference of enumeration type `T`.
template <class T>
Segmented* boundSegmented(const Palette& p, const QString& id, Published<T>& property,
                          const std::vector<std::pair<T, QString>>& options, QWidget* owner) {
    std::vector<Segmented::Option> items;
    for (const auto& [value, title] : options) items.push_back({QVariant(static_cast<qlonglong>(value)), title});
    auto* seg = new Segmented(p, items, owner);
    seg->setObjectName(id);
    QObject::connect(seg, &Segmented::chosen, seg, [&property](const QVariant& v) {
        property.set(static_cast<T>(v.toLongLong()));
    });
    watch(property, [seg](const T& value) { seg->setSelection(QVariant(static_cast<qlonglong>(value))); })
        .bindTo(seg);
    return seg;
}

// A text choice ("et", "en", "es") bound both ways.
Segmented* boundTextSegmented(const Palette& p, const QString& id, Published<std::string>& property,
                              const std::vector<std::pair<std::string, QString>>& options, QWidget* owner) {
    std::vector<Segmented::Option> items;
    for (const auto& [value, title] : options) items.push_back({QVariant(qs(value)), title});
    auto* seg = new Segmented(p, items, owner);
    seg->setObjectName(id);
    QObject::connect(seg, &Segmented::chosen, seg,
                     [&property](const QVariant& v) { property.set(v.toString().toStdString()); });
    watch(property, [seg](const std::string& value) { seg->setSelection(QVariant(qs(value))); }).bindTo(seg);
    return seg;
}


QWidget* group(QWidget* owner, std::initializer_list<QWidget*> parts) {
    auto* box = new QWidget(owner);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (QWidget* part : parts) layout->addWidget(part, 0, Qt::AlignVCenter);
    return box;
}

QString saveFolderWhy(const std::filesystem::path& folder, std::optional<std::int64_t> free) {
    QString text = qs(folder.string());
    if (free) text += QStringLiteral(" · ") + qLf("vaba %@", Library::size(*free));
    return text;
}

std::optional<std::int64_t> freeAt(const std::filesystem::path& folder) {
    const auto space = volumeSpace(folder);
    if (!space || space->freeBytes <= 0) return std::nullopt;
    return space->freeBytes;
}

}  // namespace

QWidget* makeGeneralTab(const Palette& p, SettingsDeps& deps) {
    AppSettings& s = deps.settings;
    auto* tab = new QWidget;
    QVBoxLayout* list = makeTabColumn(tab);
    auto add = [&](const QString& id, const QString& title, std::optional<QString> why, QWidget* control) {
        return addSettingRow(p, list, id, title, std::move(why), control);
    };

    add("row.theme", qL("Teema"), qL("Vaikimisi tume"),
        boundSegmented<Theme>(p, "settings.theme", s.theme,
                              {{Theme::dark, qs(label(Theme::dark))},
                               {Theme::light, qs(label(Theme::light))},
                               {Theme::system, qs(label(Theme::system))}},
                              tab));

    // Save folder: its path at once, and its free space measured off the main thread (a network or
    // sleeping disk may take its time to answer) when shown and when the folder changes.
    auto* change = new PillButton(qL("Muuda…"), p.tile, p.text, 18, tab);
    change->setObjectName("settings.saveFolder");
    SettingRow* folderRow = add("row.saveFolder", qL("Salvestuste kaust"), QString(), change);
    auto asked = std::make_shared<std::filesystem::path>();
    watch(s.saveFolder, [folderRow, asked](const std::filesystem::path& folder) {
        *asked = folder;
        folderRow->setWhy(saveFolderWhy(folder, std::nullopt));
        QPointer<SettingRow> row(folderRow);
        std::weak_ptr<std::filesystem::path> latest = asked;
        std::thread([folder, row, latest, main = MainExecutor::get()] {
            const auto free = freeAt(folder);
            if (!main || !free) return;
            main->post([folder, row, latest, free] {
                // Only the answer for the folder shown now.
                const auto current = latest.lock();
                if (row && current && *current == folder) row->setWhy(saveFolderWhy(folder, free));
            });
        }).detach();
    }).bindTo(folderRow);
    QObject::connect(change, &QAbstractButton::clicked, tab, [&deps, tab] {
        if (!deps.dialogs.chooseFolder) return;
        const auto chosen = deps.dialogs.chooseFolder(tab, qL("Salvestuste kaust"), deps.settings.saveFolder());
        if (chosen && *chosen != deps.settings.saveFolder()) deps.settings.saveFolder.set(*chosen);
    });

    auto* prefix = new QLineEdit(tab);
    prefix->setObjectName("settings.filePrefix");
    prefix->setFixedWidth(160);
    prefix->setPlaceholderText(qL("ilma"));
    prefix->setAccessibleName(qL("Failinime algus"));
    QObject::connect(prefix, &QLineEdit::textEdited, tab,
                     [&s](const QString& text) { s.filePrefix.set(text.toStdString()); });
    watch(s.filePrefix, [prefix](const std::string& value) {
        if (prefix->text() != qs(value)) prefix->setText(qs(value));
    }).bindTo(prefix);
    add("row.filePrefix", qL("Failinime algus"), qL("Näiteks „Kõne“ → „Kõne 2026-11-12 10.31.21.mp4“"), prefix);

    add("row.format", qL("Vorming"), std::nullopt,
        boundSegmented<VideoFormat>(p, "settings.format", s.format,
                                    {{VideoFormat::mp4, "mp4"}, {VideoFormat::mov, "mov"}}, tab));

    std::vector<std::pair<std::int64_t, QString>> fps;
    for (std::int64_t choice : AppSettings::fpsChoices) fps.push_back({choice, QString::number(choice)});
    add("row.fps", qL("Kaadrisagedus"), std::nullopt,
        group(tab, {boundSegmented<std::int64_t>(p, "settings.fps", s.fps, fps, tab)}));

    std::vector<std::pair<Resolution, QString>> resolutions;
    for (Resolution r : allCases<Resolution>()) resolutions.push_back({r, qs(label(r))});
    add("row.resolution", qL("Eraldusvõime"), qL("Suurem kui ekraan ise ei tule kunagi"),
        group(tab, {boundSegmented<Resolution>(p, "settings.resolution", s.resolution, resolutions, tab),
                    new InfoDot(p,
                            qL("Parima suumi jaoks salvesta „Kuni 4K“. Nii saab salvestada ka HD-ekraanilt. Vali "
                               "vähemalt 1080p."),
                            "settings.resolution.info", tab)}));

    // The long-recording preset: "Valitud" and disabled while quality, frame rate and codec match it.
    auto* preset = new QPushButton(tab);
    preset->setObjectName("settings.longPreset");
    preset->setAccessibleName(qL("Pika salvestuse seaded"));
    auto refreshPreset = [preset, &s] {
        const bool on = s.isLongRecordingPreset();
        preset->setText(on ? qL("Valitud") : qL("Vali need seaded"));
        preset->setEnabled(!on);
    };
    QObject::connect(preset, &QPushButton::clicked, tab, [&s] { s.applyLongRecordingPreset(); });
    // Told before the value is held: refresh one turn later.
    auto queuedPreset = [preset, refreshPreset](const auto&) {
        QMetaObject::invokeMethod(preset, refreshPreset, Qt::QueuedConnection);
    };
    watch(s.quality, queuedPreset, {false}).bindTo(preset);
    watch(s.fps, queuedPreset, {false}).bindTo(preset);
    watch(s.hevc, queuedPreset, {false}).bindTo(preset);
    refreshPreset();
    add("row.longPreset", qL("Pikk salvestus"),
        qL("Väikseim fail pika salvestuse jaoks: HEVC, 15 kaadrit, väikseim kvaliteet. 3 tundi ≈ 1 GB"), preset);

    std::vector<std::pair<Quality, QString>> qualities;
    for (Quality q : allCases<Quality>()) qualities.push_back({q, qs(label(q))});
    add("row.quality", qL("Kvaliteet"), qL("Suurem kvaliteet = suurem fail"),
        boundSegmented<Quality>(p, "settings.quality", s.quality, qualities, tab));

    if (deps.model) list->addWidget(makeSizeTable(p, deps));

    auto* hevc = new Switch(p, "HEVC", tab);
    hevc->setObjectName("settings.hevc");
    QObject::connect(hevc, &QAbstractButton::toggled, tab, [&s](bool on) { s.hevc.set(on); });
    watch(s.hevc, [hevc](const bool& on) { hevc->setOn(on); }).bindTo(hevc);
    add("row.hevc", "HEVC", qL("Sama suuruse juures parem pilt; vanemad mängijad ei pruugi avada"), hevc);

    add("row.language", qL("Keel"), std::nullopt,
        boundTextSegmented(p, "settings.language", s.language,
                           {{"et", "Eesti"}, {"en", "English"}, {"es", "Español"}}, tab));

    // Start at login: the autostart entry is written or removed first; a refusal puts the switch back
    // and shows the system's reason under the title.
    auto* login = new Switch(p, qL("Käivita sisselogimisel"), tab);
    login->setObjectName("settings.launchAtLogin");
    SettingRow* loginRow = add("row.launchAtLogin", qL("Käivita sisselogimisel"), std::nullopt, login);
    watch(s.launchAtLogin, [login](const bool& on) { login->setOn(on); }).bindTo(login);
    QObject::connect(login, &QAbstractButton::toggled, tab, [&deps, login, loginRow](bool on) {
        const int error = setAutostart(Product::bundleID, Product::name, deps.programPath, on);
        if (error == 0) {
            deps.settings.launchAtLogin.set(on);
            loginRow->setWhy(std::nullopt);
        } else {
            login->setOn(deps.settings.launchAtLogin());
            std::fprintf(stderr, "%s: autostart entry: %s\n", std::string(Product::name).c_str(), errnoText(error).c_str());
            loginRow->setWhy(qLf("macOS ei lubanud: %@", SystemErrorText::errnoText(error)));
        }
    });

    // The taskbar entry: the panel follows the stored value (the tray icon stays either way).
    auto* taskbar = new Switch(p, qL("Näita ikooni Dockis"), tab);
    taskbar->setObjectName("settings.showDockIcon");
    QObject::connect(taskbar, &QAbstractButton::toggled, tab, [&s](bool on) { s.showDockIcon.set(on); });
    watch(s.showDockIcon, [taskbar](const bool& on) { taskbar->setOn(on); }).bindTo(taskbar);
    add("row.showDockIcon", qL("Näita ikooni Dockis"), qL("Muidu ainult menüüribal"), taskbar);

    if (deps.model) list->addWidget(makeBackupRow(p, deps));
    return tab;
}

}  // namespace korvanto
