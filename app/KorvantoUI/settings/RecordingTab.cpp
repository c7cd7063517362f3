// The Recording tab: what shapes a recording while it runs and what stays of it, the place of the
// camera-latency section, and the deletion of every activity log.

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/settings/SettingsView.h"

namespace korvanto {

QWidget* makeRecordingTab(const Palette& p, SettingsDeps& deps) {
    AppSettings& s = deps.settings;
    auto* tab = new QWidget;
    QVBoxLayout* list = makeTabColumn(tab);
    auto add = [&](const QString& id, const QString& title, std::optional<QString> why, QWidget* control) {
        return addSettingRow(p, list, id, title, std::move(why), control);
    };
    auto toggle = [&](Published<bool>& property, const QString& label, const QString& id) {
        auto* sw = new Switch(p, label, tab);
        sw->setObjectName(id);
        QObject::connect(sw, &QAbstractButton::toggled, tab, [&property](bool on) { property.set(on); });
        watch(property, [sw](const bool& on) { sw->setOn(on); }).bindTo(sw);
        return sw;
    };

    add("row.showControlBar", qL("Näita juhtpaneeli salvestamise ajal"),
        qL("Väljas: paneel peitub, menüüriba ikoon toob tagasi. Paneel ei jää kunagi salvestusse."),
        toggle(s.showControlBar, qL("Näita juhtpaneeli"), "settings.showControlBar"));
    add("row.showCursor", qL("Näita kursorit"), std::nullopt,
        toggle(s.showCursor, qL("Näita kursorit"), "settings.showCursor"));

    auto* countdown = new Segmented(p, {{QVariant(qlonglong(0)), qL("Väljas")}, {QVariant(qlonglong(3)), "3 s"},
                                        {QVariant(qlonglong(5)), "5 s"}},
                                    tab);
    countdown->setObjectName("settings.countdown");
    QObject::connect(countdown, &Segmented::chosen, tab,
                     [&s](const QVariant& v) { s.countdown.set(v.toLongLong()); });
    watch(s.countdown, [countdown](const std::int64_t& v) { countdown->setSelection(QVariant(qlonglong(v))); })
        .bindTo(countdown);
    add("row.countdown", qL("Loendur enne algust"), std::nullopt, countdown);

    add("row.rememberArea", qL("Jäta valitud ala meelde"), std::nullopt,
        toggle(s.rememberArea, qL("Jäta ala meelde"), "settings.rememberArea"));
    add("row.rememberAudioSource", qL("Jäta heliallikad meelde"), std::nullopt,
        toggle(s.rememberAudioSource, qL("Jäta heliallikad meelde"), "settings.rememberAudioSource"));
    add("row.durationInMenuBar", qL("Kestus menüüribal"), std::nullopt,
        toggle(s.durationInMenuBar, qL("Kestus menüüribal"), "settings.durationInMenuBar"));
    add("row.cameraOffAtStop", qL("Lülita kaamera lõpus välja"), std::nullopt,
        toggle(s.cameraOffAtStop, qL("Lülita kaamera lõpus välja"), "settings.cameraOffAtStop"));

    // The camera-latency section's place: empty until a builder fills it.
    QWidget* latency = deps.cameraLatencySection ? deps.cameraLatencySection(p) : nullptr;
    if (!latency) {
        latency = new QWidget(tab);
        latency->setFixedHeight(0);
    }
    latency->setParent(tab);
    latency->setProperty("slot", "cameraLatency");
    list->addWidget(latency);

    add("row.cameraSeparateFile", qL("Kaamera eraldi failina"),
        qL("Kaameramull jääb ekraanile sulle näha, aga ekraanivideosse seda ei salvestata: kaamerapilt salvestub "
           "eraldi faili „… (kaamera).mp4“, sama algusajaga. Ekraani-, ala- ja aknarežiimis."),
        toggle(s.cameraSeparateFile, qL("Kaamera eraldi failina"), "settings.cameraSeparateFile"));
    add("row.keepSeparateTracks", qL("Hoia heliallikad ka eraldi failis"),
        qLf("Segatud fail tehakse alati. Lisaks: „… %@.mov“, kus mikrofon ja Maci heli on eri radadel.",
            L("(eraldi rajad)")),
        toggle(s.keepSeparateTracks, qL("Hoia heliallikad eraldi failis"), QString()));
    add("row.activityLog", qL("Salvesta tegevuste logi"),
        qL("Salvestuse ajal märgitakse üles, kus hiir liikus ja klõpsas, millal klahve vajutati (mitte mida "
           "trükiti), milline rakendus oli ees ja kus asus klõpsatud nupp või väli, et hiljem saaks videole suumid "
           "lisada – logi jääb ainult sellesse Maci ega lähe kunagi videosse."),
        toggle(s.activityLog, qL("Salvesta tegevuste logi"), "settings.activityLog"));

    auto* del = new PillButton(qL("Kustuta…"), p.tile, p.text, 18, tab);
    del->setObjectName("settings.deleteActivityLogs");
    del->setAccessibleName(qL("Kustuta kõik tegevuste logid"));
    SettingRow* delRow = add("row.deleteActivityLogs", qL("Kustuta kõik tegevuste logid"), std::nullopt, del);
    del->setEnabled(deps.model != nullptr);
    QObject::connect(del, &QAbstractButton::clicked, tab, [&deps, tab, delRow] {
        if (!deps.model || !deps.dialogs.confirm) return;
        if (!deps.dialogs.confirm(tab, qL("Kustutada kõik tegevuste logid?"),
                                  qL("Videod jäävad alles, aga juba tehtud salvestustele ei saa siis enam "
                                     "automaatseid suume lisada."),
                                  qL("Kustuta"), qL("Tühista")))
            return;
        const int cleared = deps.model->deleteAllActivityLogs();
        delRow->setWhy(cleared != 0 ? qLf("Kustutasin %@ salvestuse tegevuste logi.", cleared)
                                    : qL("Tegevuste logisid ei olnud."));
    });
    return tab;
}

}  // namespace korvanto
