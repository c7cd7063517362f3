#include "app/KorvantoUI/panel/SourceRows.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/AppChoiceText.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "app/KorvantoApp/takes/TakeTexts.h"
#include "app/KorvantoUI/kit/Levels.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/AppIcons.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

const QString dot = QStringLiteral(" \u00B7 ");

// Whole numbers in plain decimal digits; sizes and coordinates truncated toward zero.
std::int64_t whole(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

QString joined(const QStringList& parts, const QString& separator) { return parts.join(separator); }

MenuEntry menuItem(const QString& title, bool checked, std::function<void()> action, QString id = {}) {
    return MenuEntry{MenuEntry::Item{title, checked, true, std::move(action), std::move(id)}};
}
MenuEntry header(const QString& title) { return MenuEntry{MenuEntry::Header{title}}; }
MenuEntry menuSeparator() { return MenuEntry{MenuEntry::Separator{}}; }

QLabel* rowLabel(const QString& text, qreal size, const QColor& colour, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(pixelFont(size, weight));
    QPalette colours = result->palette();
    colours.setColor(QPalette::WindowText, colour);
    result->setPalette(colours);
    return result;
}

// An empty fixed-width space after a row's value, where other rows have their level bar.
QWidget* spacer84(QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setFixedSize(84, 1);
    return space;
}

// A choice of the application popover: a radio or check symbol, a title, the whole line clickable.
class ChoiceLine : public QAbstractButton {
public:
    ChoiceLine(const Palette& p, bool check, QWidget* parent) : QAbstractButton(parent), p_(p), check_(check) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setAppIcon(const QIcon& icon) {
        icon_ = icon;
        update();
    }
    void set(const QString& title, bool on, bool dim) {
        setText(title);
        on_ = on;
        dim_ = dim;
        setAccessibleName(title);
        setProperty("value", on ? QStringLiteral("1") : QStringLiteral("0"));
        setProperty("selected", on);
        update();
    }
    QSize sizeHint() const override { return {260, 26}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString symbol = check_ ? (on_ ? "checkmark.square.fill" : "square")
                                      : (on_ ? "largecircle.fill.circle" : "circle");
        const QPixmap mark = Symbols::pixmap(symbol, on_ ? p_.tileOn : p_.why, 14, devicePixelRatioF());
        int x = 4;
        painter.drawPixmap(x, (height() - 14) / 2, mark);
        x += 14 + 8;
        if (!icon_.isNull()) {
            painter.drawPixmap(x, (height() - 16) / 2, icon_.pixmap(16, 16));
            x += 16 + 8;
        }
        painter.setFont(pixelFont(13, on_ && !check_ ? QFont::DemiBold : QFont::Normal));
        painter.setPen(dim_ ? p_.why : p_.text);
        const QRect textRect(x, 0, width() - x - 4, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    Palette p_;
    bool check_;
    bool on_ = false;
    bool dim_ = false;
    QIcon icon_;
};

// The popover's header: a title, a flexible space and "Valmis" (also Return).
QWidget* popoverHeader(const Palette& p, const QString& title, const QString& doneID, std::function<void()> close,
                       QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rowLabel(title, 14, p.text, line, QFont::DemiBold));
    layout->addStretch();
    auto* done = new PillButton(qL("Valmis"), p.tileOn, p.onTile, 12, line);
    done->setObjectName(doneID);
    done->setShortcut(QKeySequence(Qt::Key_Return));
    QObject::connect(done, &QAbstractButton::clicked, line, [close] {
        if (close) close();
    });
    layout->addWidget(done);
    return line;
}

// Texts of the controller about recording chosen applications without hearing them.
QString unheardHint() {
    return qL("Valitud rakenduste (ka kaartide äppide) heli salvestub, aga kõlarites ja kõrvaklappides on see vait. "
              "Teisi rakendusi kuuled tavapäraselt ja need faili ei satu. Ühe rakenduse heli ei saa osadeks jagada: "
              "kui kuulad raadiot samas brauseris, kus on koolitus, läheb ka raadio faili ja jääb vait — kuula seda "
              "teises rakenduses. Ära keera rakenduse enda helitugevust nulli: kui vaigistad heli rakenduses või "
              "lehel (YouTube'i vaigistusnupp, Zoomi kõlari liugur), ei tee rakendus üldse heli ja salvestada pole "
              "midagi. Esimesel korral küsib macOS luba süsteemi heli salvestamiseks. Ilma selleta salvestan "
              "tavapäraselt ja rakendust on kuulda.");
}
QString mutedHint() {
    return qL("Salvestub ka siis, kui Maci heli on vaikseks keeratud või vaigistatud. Äpi või veebilehe enda "
              "helitugevust (nt videomängija liugurit) ära keera nulli: siis jääb vaikseks ka salvestus.");
}
QString unheardNoPermissionText() {
    return qL("„Salvesta heli kuulmata“ vajab luba „Süsteemi heli salvestamine“. Ilma selleta salvestan rakenduste "
              "heli tavapäraselt ja seda on kuulda.");
}
QString unheardDeniedText() {
    return qL("Luba puudub: System Settings → Privacy & Security → Screen & System Audio Recording → „System Audio "
              "Recording Only“ (Süsteemiseaded → Privaatsus ja turvalisus → Ekraani ja süsteemiheli salvestamine → "
              "„Ainult süsteemiheli salvestamine“) → lülita Lumbrevix sisse.");
}

}  // namespace

// ---- FollowingRow ----

FollowingRow::FollowingRow(RecorderModel* model, AppSettings* settings, Shell* shell, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    if (model) connect(model, &ObservableModel::anyChanged, this, &FollowingRow::scheduleRefresh);
    if (shell) connect(shell, &Shell::anyChanged, this, &FollowingRow::scheduleRefresh);
    if (settings) {
        QPointer<FollowingRow> self(this);
        // The preferences tell before they store: the refresh reads them a turn later.
        observer_ = settings->addObserver([self] {
            if (self) self->scheduleRefresh();
        });
    }
}

FollowingRow::~FollowingRow() {
    if (settings_) settings_->removeObserver(observer_);
}

void FollowingRow::scheduleRefresh() {
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
        queued_ = false;
        refresh();
    });
}

// ---- TargetRow ----

TargetRow::TargetRow(const Palette& p, RecorderModel& model, AppSettings& settings, Shell& shell, QWidget* parent)
    : FollowingRow(&model, &settings, &shell, parent), p_(p), model_(model), settings_(settings), shell_(shell) {
    setObjectName("TargetRow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_ = new SourceRow(p, "Ekraan", spacer84(this), {}, this);
    row_->setMenu([this] { return menu(); });
    layout->addWidget(row_);
    refresh();
}

void TargetRow::refresh() {
    const RecordMode mode = settings_.mode();
    switch (mode) {
        case RecordMode::display: {
            row_->setName("Ekraan");
            const auto& displays = model_.displays();
            const DisplayInfo* chosen = nullptr;
            if (model_.selectedDisplay())
                for (const auto& d : displays)
                    if (d.id == *model_.selectedDisplay()) {
                        chosen = &d;
                        break;
                    }
            if (!chosen) {
                row_->setValue(qL("Ekraani ei leitud"));
                row_->setWhy(std::nullopt);
                return;
            }
            row_->setValue(chosen->isMain ? qLf("%@ (põhiekraan)", chosen->name) : qs(chosen->name));
            QString why = qLf("%1$@ × %2$@ punkti", chosen->width, chosen->height);
            if (displays.size() >= 2) why += dot + qLf("%@ ekraani", static_cast<std::int64_t>(displays.size()));
            row_->setWhy(why);
            return;
        }
        case RecordMode::area: {
            row_->setName("Ala");
            if (settings_.photoMode()) {
                row_->setValue(qL("Lohista ala hiirega"));
                row_->setWhy(qL("Pilt tehakse kohe, kui hiire lahti lased"));
                return;
            }
            const auto& area = model_.area();
            const QString hint = qL("Klõpsa „Vali ala“ ja lohista hiirega üle selle, mida soovid salvestada");
            if (!area) {
                row_->setValue(qL("Ala on valimata"));
                row_->setWhy(hint);
            } else if (model_.areaUsable()) {
                row_->setValue(qLf("%1$@ × %2$@ punkti", whole(area->rect.width), whole(area->rect.height)));
                if (shell_.areaArmed()) {
                    std::string name;
                    for (const auto& d : model_.displays())
                        if (d.id == area->displayID) name = d.name;
                    row_->setWhy(qLf("%1$@ · vasakult %2$@, ülalt %3$@", name, whole(area->rect.x), whole(area->rect.y)));
                } else {
                    row_->setWhy(hint);
                }
            } else {
                row_->setValue(qL("Vana ala ei mahu enam ekraanile"));
                row_->setWhy(qL("Ekraanide paigutus muutus. Vali uus ala."), p_.warn);
            }
            return;
        }
        case RecordMode::window: {
            row_->setName("Aken");
            const auto& windows = model_.windows();
            const WindowInfo* chosen = nullptr;
            if (model_.windowID())
                for (const auto& w : windows)
                    if (w.id == *model_.windowID()) {
                        chosen = &w;
                        break;
                    }
            if (chosen)
                row_->setValue(qs(chosen->title.empty() ? chosen->app : chosen->app + " \u2014 " + chosen->title));
            else
                row_->setValue(windows.empty() ? qL("Aknaid ei leitud") : qL("Vali aken"));
            if (const auto& problem = model_.windowsNotice()) {
                row_->setWhy(qs(problem->text()), p_.warn);
            } else if (chosen) {
                row_->setWhy(model_.effectiveSystemAudioApps().empty()
                                 ? qLf("%1$@ × %2$@ punkti · ka siis, kui aken on teiste taga · Maci helist ainult selle rakenduse heli",
                                       chosen->width, chosen->height)
                                 : qLf("%1$@ × %2$@ punkti · ka siis, kui aken on teiste taga", chosen->width, chosen->height));
            } else {
                row_->setWhy(qLf("%@ akent", static_cast<std::int64_t>(windows.size())));
            }
            return;
        }
        case RecordMode::camera: {
            row_->setName("Salvestan");
            std::optional<Shell::Camera> chosen;
            if (const auto uid = settings_.cameraModeUID())
                for (const auto& camera : shell_.cameras())
                    if (camera.uid == *uid) {
                        chosen = camera;
                        break;
                    }
            row_->setValue(chosen ? qLf("Kaamera: %@", chosen->name) : qL("Kaamerat ei ole valitud"));
            if (const auto error = shell_.cameraError())
                row_->setWhy(qs(*error), p_.warn);
            else
                row_->setWhy(qL("Salvestan ainult kaamerapilti (kaamera aken), mitte ekraani"));
            return;
        }
        case RecordMode::audio:
            row_->setName("Salvestan");
            row_->setValue(qL("Ainult heli (.m4a)"));
            row_->setWhy(qL("Mikrofon ja Maci heli segatakse üheks failiks"));
            return;
    }
}

std::vector<MenuEntry> TargetRow::menu() {
    std::vector<MenuEntry> entries;
    RecorderModel* model = &model_;
    AppSettings* settings = &settings_;
    Shell* shell = &shell_;
    switch (settings_.mode()) {
        case RecordMode::display:
            for (const auto& d : model_.displays()) {
                const std::uint32_t id = d.id;
                entries.push_back(menuItem(d.isMain ? qLf("%@ (põhiekraan)", d.name) : qs(d.name),
                                       model_.selectedDisplay() == id, [model, id] { model->selectedDisplay.set(id); }));
            }
            break;
        case RecordMode::area:
            if (settings_.photoMode()) {
                entries.push_back(menuItem(qL("Vali ala…"), false, [shell] { shell->takePicture(); }));
                break;
            }
            entries.push_back(menuItem(qL("Vali ala uuesti…"), false, [shell] { shell->selectArea(); }));
            if (model_.area()) entries.push_back(menuItem(qL("Unusta ala"), false, [model] { model->area.set(std::nullopt); }));
            break;
        case RecordMode::window: {
            for (const auto& w : model_.windows()) {
                const std::uint32_t id = w.id;
                entries.push_back(menuItem(qs(w.title.empty() ? w.app : w.app + " \u2014 " + w.title), model_.windowID() == id,
                                       [model, id] { model->windowID.set(id); }));
            }
            entries.push_back(menuSeparator());
            std::weak_ptr<RecorderModel> weak = model_.weak();
            entries.push_back(menuItem(qL("Värskenda loendit"), false, [weak] {
                if (auto m = weak.lock()) spawn(m->loadWindows(), whileAlive(weak));
            }));
            break;
        }
        case RecordMode::camera:
            for (const auto& camera : shell_.cameras()) {
                const std::string uid = camera.uid;
                entries.push_back(menuItem(qs(camera.name), settings_.cameraModeUID() == uid, [settings, shell, uid] {
                    settings->cameraModeUID.set(uid);
                    shell->cameraChanged();
                }));
            }
            break;
        case RecordMode::audio:
            entries.push_back(menuItem(qL("Salvesta hoopis kogu ekraan"), false, [settings] { settings->mode.set(RecordMode::display); }));
            break;
    }
    return entries;
}

// ---- MicRow ----

MicRow::MicRow(const Palette& p, RecorderModel& model, QWidget* parent)
    : FollowingRow(&model, nullptr, nullptr, parent), p_(p), model_(model) {
    setObjectName("MicRow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    bar_ = new LevelBar(p, LevelBar::Source::mic, this);
    bar_->setFixedSize(84, 8);
    row_ = new SourceRow(p, "Mikrofon", bar_, {}, this);
    row_->setMenu([this] { return menu(); });
    layout->addWidget(row_);
    LevelFeed* feed = &model_.levelFeed();
    connect(feed, &ObservableModel::changed, this, [this, feed](int) {
        const EngineLevels levels = feed->levels();
        bar_->showLevels(MeterLevels{levels.system, levels.mic});
    });
    refresh();
}

QString MicRow::value() const {
    const MicChoice& choice = model_.micChoice();
    switch (choice.kind) {
        case MicChoice::Kind::none: return qL("Ilma mikrofonita");
        case MicChoice::Kind::device:
            for (const auto& mic : model_.microphones())
                if (mic.uid == choice.uid) return qs(mic.name);
            return qL("Seadet ei leitud");
        case MicChoice::Kind::automatic: break;
    }
    if (model_.autoPickRunning() && !model_.autoChoice()) return qL("Otsin parimat mikrofoni…");
    if (const auto mic = model_.effectiveMic()) return qLf("%@ (automaatne)", mic->name);
    return qL("Sobivat mikrofoni ei leitud");
}

std::optional<QString> MicRow::why() const {
    if (model_.micChoice().kind == MicChoice::Kind::none) {
        if (model_.systemAudio()) return qL("salvestan ainult Maci heli");
        return std::nullopt;
    }
    const auto mic = model_.effectiveMic();
    if (!mic) return std::nullopt;
    QStringList parts;
    const bool idle = model_.phase().kind == Phase::Kind::idle;
    if (!model_.micAuthorized() && idle)
        parts << qL("luba puudub: nivoo ilmub pärast „Luba mikrofon…“");
    else if (mic->transport == "bluetooth" && idle)
        parts << qL("nivoo ilmub salvestamisel (eelkuulamine viiks kõrvaklapid kõnerežiimi)");
    for (const auto& reason : CoreText::micReasons(mic->reasons)) parts << qs(reason);
    return parts.join(", ");
}

void MicRow::refresh() {
    row_->setValue(value());
    row_->setWhy(why());
    bar_->configure(p_, model_.micChoice().kind != MicChoice::Kind::none);
    const EngineLevels levels = model_.levelFeed().levels();
    bar_->showLevels(MeterLevels{levels.system, levels.mic});
}

std::vector<MenuEntry> MicRow::menu() {
    std::vector<MenuEntry> entries;
    RecorderModel* model = &model_;
    const MicChoice choice = model_.micChoice();
    entries.push_back(menuItem(qL("Automaatne"), choice.kind == MicChoice::Kind::automatic,
                           [model] { model->micChoice.set(MicChoice::automatic()); }));
    const bool none = choice.kind == MicChoice::Kind::none;
    if (model_.systemAudio())
        entries.push_back(menuItem(qL("Ainult Maci heli (ilma mikrofonita)"), none, [model] { model->chooseMacAudioOnly(); }));
    else
        entries.push_back(menuItem(qL("Ilma mikrofonita"), none, [model] { model->micChoice.set(MicChoice::none()); }));
    entries.push_back(header(qL("Seadmed")));
    auto isVirtual = [](const MicCandidate& mic) { return mic.transport == "virtual" || mic.transport == "aggregate"; };
    auto add = [&](const MicCandidate& mic) {
        const std::string uid = mic.uid;
        entries.push_back(menuItem(qs(mic.name), choice.kind == MicChoice::Kind::device && choice.uid == uid,
                               [model, uid] { model->micChoice.set(MicChoice::device(uid)); }));
    };
    for (const auto& mic : model_.microphones())
        if (!isVirtual(mic)) add(mic);
    bool anyVirtual = false;
    for (const auto& mic : model_.microphones()) anyVirtual = anyVirtual || isVirtual(mic);
    if (anyVirtual) {
        entries.push_back(header(qL("Virtuaalsed (mitte Maci heli)")));
        for (const auto& mic : model_.microphones())
            if (isVirtual(mic)) add(mic);
    }
    if (!model_.micAuthorized()) {
        entries.push_back(menuSeparator());
        std::weak_ptr<RecorderModel> weak = model_.weak();
        entries.push_back(menuItem(qL("Luba mikrofon…"), false, [weak] {
            if (auto m = weak.lock()) spawn(m->requestMicrophone(), whileAlive(weak));
        }));
    }
    return entries;
}

// ---- SystemAudioRow ----

SystemAudioRow::SystemAudioRow(const Palette& p, RecorderModel& model, AppSettings& settings, QWidget* parent)
    : FollowingRow(&model, &settings, nullptr, parent), p_(p), model_(model) {
    setObjectName("SystemAudioRow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    bar_ = new LevelBar(p, LevelBar::Source::system, this);
    bar_->setFixedSize(84, 8);
    row_ = new SourceRow(p, "Maci heli", bar_, "src.Arvuti heli", this);
    RecorderModel* m = &model_;
    AppSettings* s = &settings;
    row_->setPopover([p, m, s](std::function<void()> close) -> QWidget* {
        (void)s;
        return new AppAudioPopover(p, *m, std::move(close));
    });
    layout->addWidget(row_);
    LevelFeed* feed = &model_.levelFeed();
    connect(feed, &ObservableModel::changed, this, [this, feed](int) {
        const EngineLevels levels = feed->levels();
        bar_->showLevels(MeterLevels{levels.system, levels.mic});
    });
    refresh();
}

std::optional<std::pair<QString, bool>> SystemAudioRow::why() const {
    const auto kind = model_.phase().kind;
    if (kind == Phase::Kind::recording || kind == Phase::Kind::paused) return std::nullopt;
    if (!model_.systemAudio()) return std::nullopt;
    if (model_.noSelectedAppRuns()) return std::make_pair(qL("ükski valitud rakendus ei tööta"), true);
    QStringList parts;
    if (const auto& output = model_.outputDeviceName())
        parts << qLf("väljund: %@", *output);
    else
        parts << qL("Maci enda heli, ka kõrvaklappides; nivoo ilmub salvestamisel");
    const auto missing = model_.selectedAppsNotRunning();
    if (!missing.empty()) {
        QStringList names;
        for (const auto& id : missing) names << qs(model_.appName(id));
        parts << qLf("ei tööta: %@", names.join(", ").toStdString());
    }
    if (model_.unheardWanted() && !model_.effectiveSystemAudioApps().empty()) parts << qL("heli kuulmata: kõlarites vait");
    return std::make_pair(parts.join("; "), false);
}

void SystemAudioRow::refresh() {
    row_->setValue(qs(model_.systemAudioValue()));
    const auto reason = why();
    if (reason)
        row_->setWhy(reason->first, reason->second ? std::optional<QColor>(p_.warn) : std::nullopt);
    else
        row_->setWhy(std::nullopt);
    bar_->configure(p_, model_.systemAudio());
    const EngineLevels levels = model_.levelFeed().levels();
    bar_->showLevels(MeterLevels{levels.system, levels.mic});
}

QIcon SystemAudioRow::icon(const std::string& bundleID, std::optional<std::int32_t> pid) {
    return AppIcons::icon(bundleID, pid);
}

// ---- UnheardToggle ----

UnheardToggle::UnheardToggle(const Palette& p, RecorderModel& model, AppSettings& settings, QWidget* parent)
    : FollowingRow(&model, &settings, nullptr, parent), p_(p), model_(model), settings_(settings) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    box_ = new QCheckBox(qL("Salvesta heli kuulmata"), this);
    box_->setObjectName("apps.unheard");
    box_->setFont(pixelFont(13));
    QPalette colours = box_->palette();
    colours.setColor(QPalette::WindowText, p.text);
    box_->setPalette(colours);
    connect(box_, &QCheckBox::toggled, this, [this](bool on) { settings_.recordUnheard.set(on); });
    layout->addWidget(box_);
    hint_ = rowLabel({}, 11.5, p.why, this);
    hint_->setObjectName("apps.unheardHint");
    hint_->setWordWrap(true);
    layout->addWidget(hint_);
    permission_ = rowLabel({}, 11.5, p.warn, this);
    permission_->setObjectName("apps.unheardPermission");
    permission_->setWordWrap(true);
    layout->addWidget(permission_);
    auto* allow = new QPushButton(this);
    allow->setObjectName("apps.unheardAllow");
    allow->setFont(pixelFont(11.5));
    connect(allow, &QPushButton::clicked, this, [this] {
        model_.refreshUnheardPermission();
        // No settings page grants this here: the sound server's routing needs no permission.
        if (model_.unheardPermission() != AudioCapturePermission::denied) model_.askUnheardPermission();
    });
    allow_ = allow;
    layout->addWidget(allow, 0, Qt::AlignLeft);
    model_.refreshUnheardPermission();
    lastOn_ = settings_.recordUnheard();
    refresh();
}

void UnheardToggle::refresh() {
    const bool on = settings_.recordUnheard();
    if (on != lastOn_) {
        lastOn_ = on;
        if (on) model_.askUnheardPermission();
    }
    {
        const QSignalBlocker quiet(box_);
        box_->setChecked(on);
    }
    box_->setProperty("value", on ? "1" : "0");
    const bool allApps = model_.effectiveSystemAudioApps().empty();
    hint_->setText(on && allApps && model_.takeSources().size() < 2
                       ? qL("Toimib ainult valitud rakendustega: valikuga „Kõik rakendused“ jääb kõik kuuldavaks.")
                       : unheardHint());
    const AudioCapturePermission permission = model_.unheardPermission();
    const bool missing = on && permission != AudioCapturePermission::granted;
    permission_->setVisible(missing);
    allow_->setVisible(missing);
    const bool denied = permission == AudioCapturePermission::denied;
    permission_->setText(denied ? unheardDeniedText() : unheardNoPermissionText());
    allow_->setText(denied ? qL("Ava Süsteemiseaded…") : qL("Luba süsteemi heli salvestamine…"));
}

// ---- AppAudioPopover ----

AppAudioPopover::AppAudioPopover(const Palette& p, RecorderModel& model, std::function<void()> close, QWidget* parent)
    : FollowingRow(&model, nullptr, nullptr, parent), p_(p), model_(model) {
    setObjectName("AppAudioPopover");
    setFixedWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    layout->addWidget(popoverHeader(p, qL("Maci heli"), "apps.done", std::move(close), this));
    auto* all = new ChoiceLine(p, false, this);
    all->setObjectName("apps.all");
    connect(all, &QAbstractButton::clicked, this, [this] { model_.chooseAllApps(); });
    all_ = all;
    layout->addWidget(all);
    QLabel* subheading = rowLabel(qL("Ainult valitud rakendused"), 12, p.label, this, QFont::DemiBold);
    subheading->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(subheading);
    none_ = rowLabel(qL("Ühtegi rakendust ei leitud"), 12.5, p.why, this);
    layout->addWidget(none_);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("apps.list");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* list = new QWidget(scroll);
    apps_ = new QVBoxLayout(list);
    apps_->setContentsMargins(0, 0, 0, 0);
    apps_->setSpacing(2);
    apps_->addStretch();
    scroll->setWidget(list);
    // The scroll area fills what it hosts with the system's window colour: the popover's own ground shows
    // instead, under the palette's text colours.
    list->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget "
                                         "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll_ = scroll;
    layout->addWidget(scroll);
    layout->addWidget(divider(p, this));
    auto* off = new ChoiceLine(p, false, this);
    off->setObjectName("apps.off");
    connect(off, &QAbstractButton::clicked, this, [this] { model_.turnSystemAudioOff(); });
    off_ = off;
    layout->addWidget(off);
    layout->addWidget(new UnheardToggle(p, model, model.settings(), this));
    layout->addWidget(divider(p, this));
    QLabel* muted = rowLabel(mutedHint(), 11.5, p.why, this);
    muted->setObjectName("apps.mutedHint");
    muted->setWordWrap(true);
    layout->addWidget(muted);
    refresh();
    // The applications that play sound at the moment of opening.
    std::weak_ptr<RecorderModel> weak = model_.weak();
    QTimer::singleShot(0, this, [weak] {
        if (auto m = weak.lock()) spawn(m->refreshAudioApps(), whileAlive(weak));
    });
}

void AppAudioPopover::refresh() {
    const bool sound = model_.systemAudio();
    const auto chosen = model_.effectiveSystemAudioApps();
    static_cast<ChoiceLine*>(all_)->set(qL("Kõik rakendused"), sound && chosen.empty(), false);
    static_cast<ChoiceLine*>(off_)->set(qL("Väljas"), !sound, false);
    const auto rows = model_.appMenuRows();
    none_->setVisible(rows.empty());
    scroll_->setVisible(!rows.empty());
    // The list is rebuilt only when its applications change; their states are refreshed in place.
    bool same = rows.size() == appButtons_.size();
    for (std::size_t i = 0; same && i < rows.size(); ++i) same = appButtons_[i].first == rows[i].bundleID;
    if (!same) {
        for (auto& [id, button] : appButtons_) delete button;
        appButtons_.clear();
        for (const auto& row : rows) {
            auto* button = new ChoiceLine(p_, true, scroll_);
            button->setObjectName(qs("apps.app." + row.bundleID));
            const std::string id = row.bundleID;
            connect(button, &QAbstractButton::clicked, this, [this, id] { model_.toggleApp(id); });
            std::optional<std::int32_t> pid;
            for (const auto& app : model_.audioApps())
                if (app.bundleID == row.bundleID) pid = app.pid;
            button->setAppIcon(SystemAudioRow::icon(row.bundleID, pid));
            apps_->insertWidget(apps_->count() - 1, button);
            appButtons_.emplace_back(row.bundleID, button);
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const QString name = row.running ? qs(row.name) : qLf("%@ (ei tööta)", row.name);
        static_cast<ChoiceLine*>(appButtons_[i].second)->set(name, row.checked, !row.running);
    }
    // Up to nine rows take their full height; more scroll within 260.
    const int rowHeight = 26 + 2;
    const int full = static_cast<int>(rows.size()) * rowHeight;
    scroll_->setFixedHeight(rows.size() < 10 ? std::min(full, 260) : 260);
}

// ---- CameraRow ----

CameraRow::CameraRow(const Palette& p, AppSettings& settings, Shell& shell, QWidget* parent)
    : FollowingRow(nullptr, &settings, &shell, parent), p_(p), settings_(settings), shell_(shell) {
    setObjectName("CameraRow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_ = new SourceRow(p, "Kaamera", spacer84(this), {}, this);
    row_->setMenu([this] { return menu(); });
    layout->addWidget(row_);
    refresh();
}

void CameraRow::refresh() {
    std::optional<Shell::Camera> chosen;
    if (const auto uid = settings_.activeCameraUID())
        for (const auto& camera : shell_.cameras())
            if (camera.uid == *uid) {
                chosen = camera;
                break;
            }
    row_->setValue(chosen ? qs(chosen->name) : qL("Väljas"));
    if (const auto error = shell_.cameraError()) {
        row_->setWhy(qs(*error), p_.warn);
        return;
    }
    if (!chosen) {
        row_->setWhy(std::nullopt);
        return;
    }
    QStringList parts;
    parts << qs(label(settings_.bubbleShape())).toLower() << qs(label(settings_.bubbleSize())).toLower();
    if (settings_.bubbleMirror()) parts << qL("peegeldatud");
    if (settings_.cameraSeparateFile() && settings_.mode() != RecordMode::camera)
        parts << qLf("kaamera eraldi faili „… %@.mp4“", TakeTexts::cameraSuffix());
    else if (settings_.mode() == RecordMode::area)
        parts << qL("mull salvestub videosse, kui see on valitud alas");
    else
        parts << qL("mull salvestub videosse");
    parts << qL("lohista mulli ekraanil");
    row_->setWhy(parts.join(dot));
}

std::vector<MenuEntry> CameraRow::menu() {
    // A camera plugged in since the launch is offered at once.
    shell_.reloadCameras();
    std::vector<MenuEntry> entries;
    AppSettings* settings = &settings_;
    Shell* shell = &shell_;
    const auto active = settings_.activeCameraUID();
    entries.push_back(menuItem(qL("Väljas"), !active, [settings, shell] {
        settings->setActiveCameraUID(std::nullopt);
        shell->cameraChanged();
    }));
    entries.push_back(header(qL("Seadmed")));
    for (const auto& camera : shell_.cameras()) {
        const std::string uid = camera.uid;
        entries.push_back(menuItem(qs(camera.name), active == uid, [settings, shell, uid] {
            settings->setActiveCameraUID(uid);
            shell->cameraChanged();
        }));
    }
    entries.push_back(menuSeparator());
    MenuEntry::Submenu shapes{qL("Kuju"), {}};
    for (BubbleShape shape : {BubbleShape::circle, BubbleShape::square})
        shapes.entries.push_back(menuItem(qs(label(shape)), settings_.bubbleShape() == shape, [settings, shell, shape] {
            settings->bubbleShape.set(shape);
            shell->cameraChanged();
        }));
    entries.push_back(MenuEntry{shapes});
    MenuEntry::Submenu sizes{qL("Suurus"), {}};
    for (BubbleSize size : {BubbleSize::small, BubbleSize::medium, BubbleSize::large})
        sizes.entries.push_back(menuItem(qs(label(size)), settings_.bubbleSize() == size, [settings, shell, size] {
            settings->bubbleSize.set(size);
            shell->cameraChanged();
        }));
    entries.push_back(MenuEntry{sizes});
    entries.push_back(menuItem(qL("Peegelda"), settings_.bubbleMirror(), [settings, shell] {
        settings->bubbleMirror.set(!settings->bubbleMirror());
        shell->cameraChanged();
    }));
    entries.push_back(menuSeparator());
    entries.push_back(menuItem(qLf("Kaamera eraldi failina („… %@.mp4“)", TakeTexts::cameraSuffix()), settings_.cameraSeparateFile(),
                           [settings] { settings->cameraSeparateFile.set(!settings->cameraSeparateFile()); }));
    return entries;
}

// ---- PictureRow (the video row) ----

PictureRow::PictureRow(const Palette& p, AppSettings& settings, RecorderModel& model, QWidget* parent)
    : FollowingRow(&model, &settings, nullptr, parent), p_(p), settings_(settings), model_(model) {
    setObjectName("PictureRow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_ = new SourceRow(p, "Video", spacer84(this), "src.Video", this);
    AppSettings* s = &settings_;
    RecorderModel* m = &model_;
    row_->setPopover([p, s, m](std::function<void()> close) -> QWidget* {
        return new VideoSettingsPopover(p, *s, *m, std::move(close));
    });
    layout->addWidget(row_);
    refresh();
}

void PictureRow::refresh() {
    const QString format = settings_.format() == VideoFormat::mov ? "mov" : "mp4";
    row_->setValue(joined({qs(label(model_.effectiveResolution())), qs(label(settings_.quality())),
                           qLf("%@ kaadrit", model_.effectiveFps()), format},
                          dot));
    row_->setWhy(joined({qs(model_.per10MinText()), settings_.hevc() ? "HEVC" : "H.264",
                         settings_.showCursor() ? qL("kursor nähtav") : qL("kursor peidus"),
                         settings_.countdown() != 0 ? qLf("loendur %@ s", settings_.countdown()) : qL("loendur väljas")},
                        dot));
}

// ---- VideoSettingsPopover ----

SegmentButton* VideoSettingsPopover::chip(const QString& title, const QString& id, std::function<bool()> on,
                                          std::function<void()> action, std::function<QString()> tip) {
    SegmentButton::Style style{12, 7, 0, 8, 5, false};
    auto* button = new SegmentButton(p_, title, {}, style, this);
    button->setObjectName(id);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QAbstractButton::clicked, this, [action] { action(); });
    chips_.push_back({button, std::move(on), std::move(tip)});
    return button;
}

QWidget* VideoSettingsPopover::section(const QString& title, std::function<QString()> value,
                                       const std::vector<SegmentButton*>& chips) {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(rowLabel(title, 12, p_.label, box, QFont::DemiBold));
    QLabel* shown = rowLabel({}, 12, p_.text, box);
    shown->setObjectName("video.value." + title);
    head->addWidget(shown);
    head->addStretch();
    layout->addLayout(head);
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    for (auto* c : chips) {
        c->setParent(box);
        row->addWidget(c, 1);
    }
    layout->addLayout(row);
    sections_.push_back({shown, std::move(value)});
    return box;
}

VideoSettingsPopover::VideoSettingsPopover(const Palette& p, AppSettings& settings, RecorderModel& model,
                                           std::function<void()> close, QWidget* parent)
    : FollowingRow(&model, &settings, nullptr, parent), p_(p), settings_(settings), model_(model) {
    setObjectName("VideoSettingsPopover");
    setFixedWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(11);
    layout->addWidget(popoverHeader(p, qL("Video"), "video.done", std::move(close), this));
    AppSettings* s = &settings_;
    RecorderModel* m = &model_;

    SegmentButton* longChip = chip(qL("Pikk salvestus: väikseim fail (HEVC, 15 kaadrit)"), "video.long",
                                   [s] { return s->isLongRecordingPreset(); }, [s] { s->applyLongRecordingPreset(); });
    layout->addWidget(longChip);

    std::vector<SegmentButton*> resolutions;
    const std::vector<std::pair<Resolution, QString>> resolutionCases{
        {Resolution::p720, "p720"}, {Resolution::p1080, "p1080"}, {Resolution::p1440, "p1440"}, {Resolution::full, "full"}};
    for (const auto& [r, raw] : resolutionCases) {
        const Resolution res = r;
        resolutions.push_back(chip(qs(label(res)), "video.res." + raw, [m, res] { return m->effectiveResolution() == res; },
                                   [s, res] { s->resolution.set(res); },
                                   [m, res] { return qs(m->per10MinText(res, std::nullopt)); }));
    }
    layout->addWidget(section(qL("Eraldusvõime"), [m] { return qs(label(m->effectiveResolution())); }, resolutions));

    const std::vector<std::pair<Quality, QString>> qualityCases{
        {Quality::tiny, "tiny"}, {Quality::small, "small"}, {Quality::normal, "normal"}, {Quality::high, "high"}};
    std::vector<SegmentButton*> qualities;
    for (const auto& [q, raw] : qualityCases) {
        const Quality quality = q;
        qualities.push_back(chip(qs(label(quality)), "video.quality." + raw, [s, quality] { return s->quality() == quality; },
                                 [s, quality] { s->quality.set(quality); },
                                 [m, quality] { return qs(m->per10MinText(std::nullopt, quality)); }));
    }
    auto* qualityBox = new QWidget(this);
    auto* qualityLayout = new QVBoxLayout(qualityBox);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    qualityLayout->setSpacing(5);
    qualityLayout->addWidget(section(qL("Kvaliteet"), [s] { return qs(label(s->quality())); }, {qualities[0], qualities[1]}));
    auto* secondRow = new QHBoxLayout;
    secondRow->setSpacing(5);
    secondRow->addWidget(qualities[2], 1);
    secondRow->addWidget(qualities[3], 1);
    qualityLayout->addLayout(secondRow);
    layout->addWidget(qualityBox);

    std::vector<SegmentButton*> rates;
    for (const std::int64_t n : AppSettings::fpsChoices) {
        rates.push_back(chip(QString::number(n), "video.fps." + QString::number(n), [m, n] { return m->effectiveFps() == n; },
                             [s, n] { s->fps.set(n); },
                             [n] { return n == 15 ? qL("15 kaadrit sekundis (slaidid, koolitus)") : qLf("%@ kaadrit sekundis", n); }));
    }
    layout->addWidget(section(qL("Kaadrisagedus"), [m] { return qLf("%@ kaadrit sekundis", m->effectiveFps()); }, rates));

    auto* pair = new QHBoxLayout;
    pair->setSpacing(12);
    std::vector<SegmentButton*> formats;
    for (const auto& [f, raw] : std::vector<std::pair<VideoFormat, QString>>{{VideoFormat::mp4, "mp4"}, {VideoFormat::mov, "mov"}}) {
        const VideoFormat format = f;
        formats.push_back(chip(raw, "video.format." + raw, [s, format] { return s->format() == format; },
                               [s, format] { s->format.set(format); }));
    }
    pair->addWidget(section(qL("Vorming"), [s] { return s->format() == VideoFormat::mov ? QString("mov") : QString("mp4"); }, formats), 1, Qt::AlignTop);
    std::vector<SegmentButton*> codecs{
        chip("H.264", "video.codec.h264", [s] { return !s->hevc(); }, [s] { s->hevc.set(false); },
             [] { return qL("H.264 (sobib igale poole)"); }),
        chip("HEVC", "video.codec.hevc", [s] { return s->hevc(); }, [s] { s->hevc.set(true); },
             [] { return qL("HEVC (parem pilt sama suurusega)"); })};
    pair->addWidget(section(qL("Koodek"), [s] { return s->hevc() ? QString("HEVC") : QString("H.264"); }, codecs), 1, Qt::AlignTop);
    layout->addLayout(pair);

    auto countdownText = [](std::int64_t n) { return n != 0 ? QString::number(n) + " s" : qL("Väljas"); };
    std::vector<SegmentButton*> countdowns;
    for (const std::int64_t n : {0, 3, 5})
        countdowns.push_back(chip(countdownText(n), "video.countdown." + QString::number(n), [s, n] { return s->countdown() == n; },
                                  [s, n] { s->countdown.set(n); }));
    layout->addWidget(section(qL("Loendur enne algust"), [s, countdownText] { return countdownText(s->countdown()); }, countdowns));

    auto* cursorLine = new QHBoxLayout;
    cursorLine->addWidget(rowLabel(qL("Näita kursorit"), 13, p.text, this));
    cursorLine->addStretch();
    cursor_ = new Switch(p, qL("Näita kursorit"), this);
    cursor_->setObjectName("video.cursor");
    connect(cursor_, &QAbstractButton::toggled, this, [s](bool on) { s->showCursor.set(on); });
    cursorLine->addWidget(cursor_);
    layout->addLayout(cursorLine);
    layout->addWidget(divider(p, this));
    size_ = rowLabel({}, 11.5, p.why, this);
    size_->setObjectName("video.size");
    size_->setWordWrap(true);
    layout->addWidget(size_);
    refresh();
}

void VideoSettingsPopover::refresh() {
    for (auto& c : chips_) {
        const bool on = c.on();
        c.button->setSelected(on);
        c.button->setProperty("selected", on);
        if (c.tip) c.button->setToolTip(c.tip());
    }
    for (auto& s : sections_) s.value->setText(s.text());
    cursor_->setOn(settings_.showCursor());
    size_->setText(qs(model_.per10MinText()));
}

}  // namespace korvanto
