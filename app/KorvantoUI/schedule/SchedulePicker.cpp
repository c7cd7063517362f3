#include "app/KorvantoUI/schedule/SchedulePicker.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPixmap>
#include <QIcon>
#include <QPainter>
#include <QTimeEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cmath>

#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoApp/schedule/SchedulePower.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "platform/desktop/AppOpener.h"

namespace korvanto {
namespace {

constexpr int indent = 26;
constexpr const char* leadKey = "scheduleOpenLead";
constexpr const char* windowKey = "scheduleRecordWindow";
constexpr qint64 entryLimit = 1 << 20;

QLabel* wrapped(const QString& text, qreal size, const QColor& colour, QWidget* parent, const char* id = nullptr,
                QFont::Weight weight = QFont::Normal) {
    QLabel* label = textLabel(text, size, colour, parent, weight);
    label->setWordWrap(true);
    if (id) label->setObjectName(id);
    return label;
}

// Adds `last` to `row` after `before` (the row's first widgets) when they fit the picker's width beside
// each other, else on a line of its own under the row, in `column`.
void placeAfterOrUnder(QHBoxLayout* row, std::initializer_list<QWidget*> before, QWidget* last, QVBoxLayout* column) {
    int needed = last->sizeHint().width();
    for (QWidget* widget : before) needed += widget->sizeHint().width() + row->spacing();
    if (needed <= SchedulePicker::layoutWidth - indent) {
        row->insertWidget(int(before.size()), last);
        return;
    }
    auto* own = new QHBoxLayout;
    own->addWidget(last);
    own->addStretch(1);
    column->addLayout(own);
}

QWidget* indented(QWidget* parent, QBoxLayout** inner, int spacing = 6) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(indent, 0, 0, 0);
    layout->setSpacing(spacing);
    *inner = layout;
    return box;
}

QPushButton* disclosure(const Palette& p, const char* id, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(id);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(pixelFont(12, QFont::Medium));
    button->setStyleSheet(QString("QPushButton { text-align: left; border: none; padding: 2px 0; color: %1; }")
                              .arg(colourCss(p.text)));
    return button;
}

// The guide toggle's symbols, drawn (no font has to hold them): the disclosure chevron, turned down while
// open, and a question mark in a circle.
QIcon guideToggleIcon(const Palette& p, bool open, qreal ratio) {
    QPixmap picture(QSize(32, 14) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(p.text, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const QPolygonF chevron = open ? QPolygonF({QPointF(2, 5), QPointF(5.5, 8.5), QPointF(9, 5)})
                                   : QPolygonF({QPointF(4, 3.5), QPointF(7.5, 7), QPointF(4, 10.5)});
    painter.drawPolyline(chevron);
    painter.setPen(QPen(p.text, 1.2));
    painter.drawEllipse(QRectF(15.5, 1.5, 11, 11));
    QFont font = pixelFont(9, QFont::DemiBold);
    painter.setFont(font);
    painter.drawText(QRectF(15.5, 1.5, 11, 11), Qt::AlignCenter, QStringLiteral("?"));
    return QIcon(picture);
}

QPushButton* chip(const Palette& p, const QString& title, const char* id, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(id);
    button->setAccessibleName(title);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(pixelFont(12));
    button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 7px; "
                                  "padding: 5px 9px; }")
                              .arg(colourCss(p.tile), colourCss(p.text)));
    return button;
}

// "30 s", "2 min": the units read the same in every language of the program.
QString leadTitle(double seconds) {
    const auto whole = static_cast<std::int64_t>(seconds);
    return whole < 60 ? QString::number(whole) + " s" : QString::number(whole / 60) + " min";
}

// A desktop entry the scheduler may launch: a readable, modest, UTF-8 file of a visible application.
bool usableEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > entryLimit) return false;
    const QByteArray bytes = file.read(entryLimit + 1);
    if (bytes.size() > entryLimit || QString::fromUtf8(bytes).toUtf8() != bytes) return false;
    return AppOpener::isLaunchableEntry(path.toStdString());
}

}  // namespace

SchedulePicker::SchedulePicker(const Palette& p, AppSettings& settings, ScheduleCenter& center, QWidget* parent)
    : QWidget(parent), p_(p), settings_(settings), center_(center) {
    setObjectName("SchedulePicker");
    desktop_.clipboardText = [] () -> std::optional<QString> {
        const QString text = QGuiApplication::clipboard()->text();
        if (text.isEmpty()) return std::nullopt;
        return text;
    };
    desktop_.chooseApp = [](QWidget* parent) -> std::optional<QString> {
        return Dialogs::chooseFile(parent, qL("Vali rakendus…"), "/usr/share/applications", "*.desktop");
    };
    desktop_.chooseFile = [](QWidget* parent) -> std::optional<QString> {
        return Dialogs::chooseFile(parent, qL("Vali fail…"));
    };
    desktop_.onBattery = [] { return SchedulePower::onBattery(); };
    desktop_.zoomInstalled = [] { return SchedulePower::zoomAppInstalled(); };
    desktop_.openGuide = [](const std::string& url) {
        const auto opened = AppOpener::openUri(url);
        if (!opened.ok) std::fprintf(stderr, "Lumbrevix schedule: opening the guide failed: %s\n", opened.error.c_str());
    };
    build();

    QPointer<SchedulePicker> self(this);
    watches_.push_back(watch(center_.at, [self](const std::optional<ScheduleDate>& at) {
        if (!self) return;
        if (!at) {
            // The schedule started, was given up or cancelled: a fresh form.
            self->offerFresh();
            self->setProblem(std::nullopt);
        }
        self->refresh();
    }, {false}));
    for (auto* field : {&center_.endAt, &center_.openedAt})
        watches_.push_back(watch(*field, [self](const std::optional<ScheduleDate>&) {
            if (self) self->refresh();
        }, {false}));
    watches_.push_back(watch(center_.plan, [self](const std::optional<SchedulePlan>&) {
        if (self) self->refresh();
    }, {false}));
    watches_.push_back(watch(center_.noteText, [self](const std::optional<LText>&) {
        if (self) self->refresh();
    }, {false}));
    settingsObserver_ = followSettings(settings_, this, [this] { refresh(); });
    statusTimer_.setInterval(10'000);
    connect(&statusTimer_, &QTimer::timeout, this, &SchedulePicker::refreshStatus);
    offerFresh();
    refresh();
}

SchedulePicker::~SchedulePicker() { settings_.removeObserver(settingsObserver_); }

void SchedulePicker::setDesktop(Desktop desktop) {
    desktop_ = std::move(desktop);
    offerFresh();
    refresh();
}

double SchedulePicker::lead() const {
    const auto stored = settings_.defaults().object(leadKey);
    double value = ScheduleOpen::defaultLead;
    if (stored) {
        if (const auto* real = stored->get<double>()) value = *real;
        else if (const auto* whole = stored->get<std::int64_t>()) value = double(*whole);
    }
    if (!std::isfinite(value)) value = ScheduleOpen::defaultLead;
    return std::clamp(value, 0.0, 300.0);
}

bool SchedulePicker::recordWindow() const {
    const auto stored = settings_.defaults().object(windowKey);
    if (stored)
        if (const auto* flag = stored->get<bool>()) return *flag;
    return true;
}

void SchedulePicker::setLead(double seconds) { settings_.defaults().set(leadKey, seconds); }
void SchedulePicker::setRecordWindow(bool on) { settings_.defaults().set(windowKey, on); }

void SchedulePicker::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // Header: the symbol beside the title and the lines about the schedule.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    icon->setPixmap(Symbols::pixmap("calendar.badge.clock", p_.label, 16, devicePixelRatioF()));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->addWidget(textLabel(qL("Ajastamine"), 13, p_.text, this));
    subtitle_ = wrapped(qL("Salvestus algab ise valitud kellaajal"), 11, p_.why, this);
    words->addWidget(subtitle_);
    status_ = wrapped({}, 11.5, p_.green, this, "schedule.status", QFont::Medium);
    openStatus_ = wrapped({}, 11.5, p_.text, this, "schedule.open.status");
    openDetail_ = wrapped({}, 11, p_.why, this);
    endStatus_ = wrapped({}, 11.5, p_.text, this, "schedule.end.status", QFont::Medium);
    awake_ = wrapped({}, 11, p_.why, this);
    for (QLabel* line : {status_, openStatus_, openDetail_, endStatus_, awake_}) words->addWidget(line);
    header->addLayout(words, 1);
    layout->addLayout(header);

    // Editing: the time row, the end row and the open-before-recording disclosure.
    auto* editing = new QWidget(this);
    editingPage_ = editing;
    auto* form = new QVBoxLayout(editing);
    form->setContentsMargins(indent, 0, 0, 0);
    form->setSpacing(6);
    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(6);
    std::vector<Segmented::Option> dayOptions;
    for (ScheduleDay day : allScheduleDays) dayOptions.push_back({QVariant(int(day)), qs(label(day))});
    days_ = new Segmented(p_, dayOptions, editing);
    days_->setObjectName("schedule.day");
    connect(days_, &Segmented::chosen, this, [this](const QVariant& value) {
        day_ = static_cast<ScheduleDay>(value.toInt());
        setProblem(std::nullopt);
    });
    timeRow->addWidget(days_);
    const QLocale locale(QString::fromStdString(Localizer::shared().locale()));
    auto timeField = [&](const char* id, const QString& name, QWidget* parent) {
        auto* edit = new QTimeEdit(parent);
        edit->setObjectName(id);
        edit->setAccessibleName(name);
        edit->setLocale(locale);
        edit->setDisplayFormat("HH:mm");
        edit->setWrapping(true);
        edit->setFont(pixelFont(12));
        return edit;
    };
    time_ = timeField("schedule.time", qL("Kellaaeg"), editing);
    time_->installEventFilter(this);
    connect(time_, &QTimeEdit::timeChanged, this, [this] { timeEdited(); });
    timeRow->addWidget(time_);
    set_ = new PillButton(qL("Ajasta"), p_.tileOn, p_.onTile, 18, editing);
    set_->setObjectName("schedule.set");
    connect(set_, &QAbstractButton::clicked, this, &SchedulePicker::submit);
    timeRow->addStretch(1);
    form->addLayout(timeRow);
    // "Ajasta" stands after the time where the day names leave room for it, else under them.
    placeAfterOrUnder(timeRow, {days_, time_}, set_, form);

    auto* endRow = new QHBoxLayout;
    endRow->setSpacing(6);
    endOn_ = new QCheckBox(qL("Lõpeta kell"), editing);
    endOn_->setObjectName("schedule.end.toggle");
    endOn_->setFont(pixelFont(12));
    endTime_ = timeField("schedule.end.time", qL("Lõpuaeg"), editing);
    endTime_->setEnabled(false);
    connect(endOn_, &QCheckBox::toggled, this, [this](bool on) {
        endTime_->setEnabled(on);
        if (!quiet_) setProblem(std::nullopt);
    });
    connect(endTime_, &QTimeEdit::timeChanged, this, [this] {
        if (!quiet_) setProblem(std::nullopt);
    });
    endRow->addWidget(endOn_);
    endRow->addWidget(endTime_);
    endRow->addStretch(1);
    form->addLayout(endRow);
    form->addWidget(buildOpenSection(editing));
    layout->addWidget(editing);

    // Pending: the cancel button, and with a plan its warnings and the guide.
    auto* pending = new QWidget(this);
    pendingPage_ = pending;
    auto* pendingLayout = new QVBoxLayout(pending);
    pendingLayout->setContentsMargins(indent, 0, 0, 0);
    pendingLayout->setSpacing(6);
    auto* cancel = new PillButton(qL("Tühista ajastus"), p_.tile, p_.text, 18, pending);
    cancel->setObjectName("schedule.cancel");
    connect(cancel, &QAbstractButton::clicked, this, [this] { center_.cancel(false); });
    pendingLayout->addWidget(cancel, 0, Qt::AlignLeft);
    pendingPreflight_ = buildPreflight(pending, &pendingBattery_, &pendingKindLine_, "schedule.pending");
    pendingLayout->addWidget(pendingPreflight_);
    pendingGuide_ = buildGuide(pending);
    pendingLayout->addWidget(pendingGuide_);
    pending->hide();
    layout->addWidget(pending);

    QBoxLayout* problemBox = nullptr;
    auto* problemRow = indented(this, &problemBox);
    problemLabel_ = wrapped({}, 11.5, p_.warn, problemRow, "schedule.problem");
    problemBox->addWidget(problemLabel_);
    layout->addWidget(problemRow);

    noteRow_ = new QWidget(this);
    auto* noteLayout = new QHBoxLayout(noteRow_);
    noteLayout->setContentsMargins(indent, 0, 0, 0);
    noteLayout->setSpacing(6);
    note_ = wrapped({}, 11.5, p_.why, noteRow_, "schedule.note");
    noteLayout->addWidget(note_, 1);
    auto* dismiss = new QPushButton(noteRow_);
    dismiss->setObjectName("schedule.note.dismiss");
    dismiss->setAccessibleName(qL("Peida teade"));
    dismiss->setFlat(true);
    dismiss->setIcon(QIcon(Symbols::pixmap("xmark.circle.fill", p_.why, 14, devicePixelRatioF())));
    dismiss->setStyleSheet("QPushButton { border: none; }");
    connect(dismiss, &QPushButton::clicked, this, [this] { center_.dismissNote(); });
    noteLayout->addWidget(dismiss, 0, Qt::AlignVCenter);
    layout->addWidget(noteRow_);
}

QWidget* SchedulePicker::buildOpenSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    openToggle_ = disclosure(p_, "schedule.open.toggle", section);
    connect(openToggle_, &QPushButton::clicked, this, [this] {
        showOpen_ = !showOpen_;
        refreshOpen();
    });
    column->addWidget(openToggle_);

    openContent_ = new QWidget(section);
    auto* content = new QVBoxLayout(openContent_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);
    content->addWidget(buildGuide(openContent_));

    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(6);
    link_ = new QLineEdit(openContent_);
    link_->setObjectName("schedule.open.link");
    link_->setPlaceholderText(qL("Zoomi, Meeti, Teamsi või veebilehe link"));
    link_->setAccessibleName(link_->placeholderText());
    link_->setFont(pixelFont(12));
    link_->setMaxLength(4096);
    connect(link_, &QLineEdit::textEdited, this, [this] { applyLink(false); });
    connect(link_, &QLineEdit::returnPressed, this, [this] { applyLink(true); });
    linkRow->addWidget(link_, 1);
    auto* paste = new PillButton(qL("Kleebi"), p_.tile, p_.text, 18, openContent_);
    paste->setObjectName("schedule.open.paste");
    connect(paste, &QAbstractButton::clicked, this, [this] {
        const auto text = desktop_.clipboardText ? desktop_.clipboardText() : std::nullopt;
        if (!text) return;
        link_->setText(text->left(4096));
        applyLink(true);
    });
    linkRow->addWidget(paste);
    content->addLayout(linkRow);

    auto* choosers = new QHBoxLayout;
    choosers->setSpacing(4);
    auto* app = chip(p_, qL("Vali rakendus…"), "schedule.open.app", openContent_);
    connect(app, &QPushButton::clicked, this, [this] { chooseTarget(true); });
    auto* file = chip(p_, qL("Vali fail…"), "schedule.open.file", openContent_);
    connect(file, &QPushButton::clicked, this, [this] { chooseTarget(false); });
    clear_ = chip(p_, qL("Eemalda"), "schedule.open.clear", openContent_);
    connect(clear_, &QPushButton::clicked, this, [this] {
        target_.reset();
        link_->clear();
        linkProblem_.reset();
        refreshOpen();
    });
    choosers->addWidget(app);
    choosers->addWidget(file);
    choosers->addStretch(1);
    content->addLayout(choosers);
    // "Eemalda" follows the choosers where their names leave room for it, else it stands under them.
    placeAfterOrUnder(choosers, {app, file}, clear_, content);
    linkProblemLabel_ = wrapped({}, 11.5, p_.warn, openContent_, "schedule.open.problem");
    content->addWidget(linkProblemLabel_);

    targetRows_ = new QWidget(openContent_);
    auto* rows = new QVBoxLayout(targetRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows->addWidget(textLabel(qL("Kui palju varem avada:"), 12, p_.label, targetRows_));
    std::vector<Segmented::Option> leadOptions;
    for (double seconds : ScheduleOpen::leads) leadOptions.push_back({QVariant(seconds), leadTitle(seconds)});
    leads_ = new Segmented(p_, leadOptions, targetRows_);
    leads_->setObjectName("schedule.open.lead");
    connect(leads_, &Segmented::chosen, this, [this](const QVariant& value) { setLead(value.toDouble()); });
    rows->addWidget(leads_, 0, Qt::AlignLeft);
    auto* windowRow = new QHBoxLayout;
    auto* windowWords = new QVBoxLayout;
    windowWords->setSpacing(1);
    windowWords->addWidget(textLabel(qL("Salvesta see aken"), 12.5, p_.text, targetRows_));
    windowDetail_ = wrapped({}, 11, p_.why, targetRows_);
    windowWords->addWidget(windowDetail_);
    windowRow->addLayout(windowWords, 1);
    windowRow->addSpacing(8);
    window_ = new Switch(p_, qL("Salvesta see aken"), targetRows_);
    window_->setObjectName("schedule.open.window");
    connect(window_, &QAbstractButton::toggled, this, [this](bool on) { setRecordWindow(on); });
    windowRow->addWidget(window_, 0, Qt::AlignTop);
    rows->addLayout(windowRow);
    preflight_ = buildPreflight(targetRows_, &battery_, &kindLine_, "schedule.open");
    rows->addWidget(preflight_);
    content->addWidget(targetRows_);
    column->addWidget(openContent_);
    return section;
}

QWidget* SchedulePicker::buildPreflight(QWidget* parent, QLabel** battery, QLabel** kindLine, const char* prefix) {
    auto* box = new QWidget(parent);
    const QString name(prefix);
    box->setObjectName(name + ".preflight");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    *battery = wrapped(qL("Mac töötab praegu akult — ühenda laadija."), 11, p_.warn, box);
    (*battery)->setObjectName(name + ".battery");
    *kindLine = wrapped({}, 11, p_.warn, box);
    (*kindLine)->setObjectName(name + ".kind");
    column->addWidget(*battery);
    column->addWidget(*kindLine);
    return box;
}

QWidget* SchedulePicker::buildGuide(QWidget* parent) {
    auto* guide = new QWidget(parent);
    auto* column = new QVBoxLayout(guide);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* toggle = disclosure(p_, "schedule.how.toggle", guide);
    connect(toggle, &QPushButton::clicked, this, [this] {
        showHow_ = !showHow_;
        refreshOpen();
    });
    howToggles_.push_back(toggle);
    column->addWidget(toggle);
    auto* tips = new QWidget(guide);
    tips->setObjectName("schedule.how");
    auto* tipColumn = new QVBoxLayout(tips);
    tipColumn->setContentsMargins(0, 0, 0, 0);
    tipColumn->setSpacing(5);
    const std::string product(Product::folderName);
    const std::pair<QString, QString> lines[] = {
        {"1.", qLf("Mac peab olema sisse lülitatud, kasutaja sisse logitud ja ekraan lukustamata — lukus ekraani macOS "
                   "salvestada ei lase. Kaas lahti või väline ekraan, laadija soovitatav. %@ hoiab Maci ise ärkvel.",
                   product)},
        {"", qL("Lumbrevix ei saa kontrollida, kas Mac küsib parooli, kui ta ärkab unerežiimist või ekraanisäästjast: "
                "vaata System Settings → Lock Screen (Süsteemiseaded → Lukustuskuva).")},
        {"2.", qL("Zoom: lülita sisse „Automatically join audio by computer“ (Settings → Audio) ja välja „Always show "
                  "video preview dialog“ (Settings → Video). Muidu jääb Zoom klõpsu ootama.")},
        {"3.", qL("YouTube ja brauser: kui sa pole seda saiti varem kasutanud, ei pruugi brauser heliga videot ise "
                  "käivitada. Pane see enne korraks mängima.")},
        {"4.", qL("Kleebi link otse e-kirjast või kalendrikutsest.")},
    };
    for (const auto& [number, text] : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        auto* marker = textLabel(number, 11, p_.label, tips, QFont::DemiBold);
        marker->setFixedWidth(14);
        row->addWidget(marker, 0, Qt::AlignTop);
        row->addWidget(wrapped(text, 11, p_.why, tips), 1);
        tipColumn->addLayout(row);
    }
    // The longer guide: the installed help page of the user's language.
    auto* more = new QPushButton(qL("Täpsem juhend"), tips);
    more->setObjectName("schedule.how.guide");
    more->setAccessibleName(qL("Täpsem juhend"));
    more->setFlat(true);
    more->setCursor(Qt::PointingHandCursor);
    more->setFont(pixelFont(11.5));
    more->setStyleSheet(QString("QPushButton { text-align: left; border: none; padding: 0 0 0 14px; color: %1; "
                                "text-decoration: underline; }")
                            .arg(colourCss(p_.label)));
    more->setVisible(ScheduleOpen::guideURL(Localizer::shared().language()).has_value());
    connect(more, &QPushButton::clicked, this, [this] {
        const auto url = ScheduleOpen::guideURL(Localizer::shared().language());
        if (url && desktop_.openGuide) desktop_.openGuide(*url);
    });
    tipColumn->addWidget(more, 0, Qt::AlignLeft);
    column->addWidget(tips);
    guides_.push_back(tips);
    return guide;
}

bool SchedulePicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == time_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            submit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SchedulePicker::setTimeQuietly(QTimeEdit* edit, ScheduleDate instant) {
    const auto [hour, minute] = ScheduleMath::hourMinute(instant, desktop_.zone());
    const bool was = quiet_;
    quiet_ = true;
    edit->setTime(QTime(hour, minute));
    quiet_ = was;
}

void SchedulePicker::offerFresh() {
    const ScheduleDate now = desktop_.now();
    const QTimeZone zone = desktop_.zone();
    const auto fresh = ScheduleMath::freshChoice(ScheduleMath::defaultTime(now, zone), now, zone);
    setTimeQuietly(time_, fresh.time);
    setTimeQuietly(endTime_, fresh.time + std::chrono::hours(1));
    day_ = fresh.day;
    days_->setSelection(QVariant(int(day_)));
    const bool was = quiet_;
    quiet_ = true;
    endOn_->setChecked(false);
    quiet_ = was;
}

void SchedulePicker::timeEdited() {
    if (quiet_) return;
    const QTime start = time_->time();
    day_ = ScheduleMath::suggestedDay(start.hour(), start.minute(), desktop_.now(), desktop_.zone());
    days_->setSelection(QVariant(int(day_)));
    setProblem(std::nullopt);
    const QTime end = endTime_->time();
    if (start.hour() * 60 + start.minute() >= end.hour() * 60 + end.minute()) {
        const bool was = quiet_;
        quiet_ = true;
        endTime_->setTime(QTime((start.hour() + 1) % 24, start.minute()));
        quiet_ = was;
    }
}

void SchedulePicker::submit() {
    const ScheduleDate now = desktop_.now();
    const QTimeZone zone = desktop_.zone();
    const QTime start = time_->time();
    if (auto problem = ScheduleMath::problem(day_, start.hour(), start.minute(), now, zone)) {
        setProblem(problem);
        return;
    }
    const auto at = ScheduleMath::date(day_, start.hour(), start.minute(), now, zone);
    if (!at) {
        setProblem(LT("Vali kellaaeg."));
        return;
    }
    std::optional<ScheduleDate> end;
    if (endOn_->isChecked()) {
        const QTime endClock = endTime_->time();
        end = ScheduleMath::endDate(*at, endClock.hour(), endClock.minute(), zone);
        if (auto problem = ScheduleMath::endProblem(*at, end, zone)) {
            setProblem(problem);
            return;
        }
    }
    setProblem(std::nullopt);
    std::optional<SchedulePlan> plan;
    if (target_) plan = SchedulePlan(*target_, lead(), recordWindow());
    center_.schedule(*at, std::move(plan), end);
}

void SchedulePicker::setProblem(std::optional<LText> problem) {
    problem_ = std::move(problem);
    problemLabel_->setText(problem_ ? qs(problem_->text()) : QString());
    problemLabel_->parentWidget()->setVisible(problem_.has_value());
}

void SchedulePicker::applyLink(bool final) {
    const std::string text = link_->text().trimmed().toStdString();
    if (!text.empty()) {
        if (auto url = ScheduleOpen::parse(text)) {
            target_ = ScheduleTarget{ScheduleTarget::Kind::link, *url};
            linkProblem_.reset();
        } else if (final) {
            linkProblem_ = LT("Seda linki ei saa avada. Kleebi terve link (https://…), näiteks kutsest.");
        }
    } else {
        if (target_ && target_->kind == ScheduleTarget::Kind::link) target_.reset();
        linkProblem_.reset();
    }
    refreshOpen();
}

void SchedulePicker::chooseTarget(bool app) {
    const auto& choose = app ? desktop_.chooseApp : desktop_.chooseFile;
    const auto file = choose ? choose(this) : std::nullopt;
    if (!file) return;
    if (app && !usableEntry(*file)) {
        linkProblem_ = LT("Seda linki ei saa avada. Kleebi terve link (https://…), näiteks kutsest.");
        refreshOpen();
        return;
    }
    const std::string url = QUrl::fromLocalFile(QFileInfo(*file).absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString();
    target_ = ScheduleTarget{app ? ScheduleTarget::Kind::app : ScheduleTarget::Kind::link, url};
    link_->clear();
    linkProblem_.reset();
    refreshOpen();
}

void SchedulePicker::refresh() {
    const bool pending = center_.at().has_value();
    if (pendingPage_->isHidden() == pending) {
        editingPage_->setVisible(!pending);
        pendingPage_->setVisible(pending);
        // The window holding the picker (the tools popover) takes the new height at once.
        QTimer::singleShot(0, this, [this] {
            if (window()->isVisible()) window()->adjustSize();
        });
    }
    subtitle_->setVisible(!pending);
    if (pending) {
        if (!statusTimer_.isActive()) statusTimer_.start();
    } else {
        statusTimer_.stop();
    }
    refreshStatus();
    const auto note = center_.note();
    noteRow_->setVisible(note.has_value());
    note_->setText(qs(note.value_or("")));
    setProblem(problem_);
    refreshOpen();
}

void SchedulePicker::refreshStatus() {
    const auto at = center_.at();
    const ScheduleDate now = desktop_.now();
    const QTimeZone zone = desktop_.zone();
    status_->setVisible(at.has_value());
    awake_->setVisible(at.has_value());
    if (at) {
        const double left = std::chrono::duration<double>(*at - now).count();
        status_->setText(qLf("Salvestus algab %@", ScheduleMath::label(*at, now, zone)) + " · " +
                         qs(ScheduleMath::until(left)));
        QString awake = qLf("%@ peab töötama; Mac ja ekraan jäävad seniks ärkvel.", Product::folderName);
        if (const auto minutes = settings_.autoStopMinutes())
            awake += " " + qLf("Lõpetab ise %@ järel.", AutoStop::label(*minutes));
        awake_->setText(awake);
    }
    const auto plan = center_.plan();
    const auto openTime = center_.openTime();
    const bool opening = at && plan && openTime;
    openStatus_->setVisible(opening);
    openDetail_->setVisible(opening);
    if (opening) {
        const std::string name = ScheduleOpen::name(plan->target);
        openStatus_->setText(center_.openedAt() ? qLf("Avasin: %@", name)
                                                : qLf("Avan kell %2$@: %1$@", name, ScheduleMath::hm(*openTime, zone)));
        openDetail_->setText(plan->recordWindow ? qL("Salvestan selle akna ja selle rakenduse heli.")
                                                : qLf("Salvestan valitud režiimis: %@.", label(settings_.mode())));
    }
    const auto end = center_.endAt();
    endStatus_->setVisible(at && end);
    if (at && end) endStatus_->setText(qLf("Lõpetab ise kell %@.", ScheduleMath::hm(*end, zone)));
}

void SchedulePicker::refreshPreflight(QWidget* box, QLabel* battery, QLabel* kindLine,
                                      std::optional<ScheduleOpen::Kind> kind) {
    box->setVisible(kind.has_value());
    if (!kind) return;
    battery->setVisible(desktop_.onBattery && desktop_.onBattery());
    QString line;
    QColor colour = p_.warn;
    switch (*kind) {
        case ScheduleOpen::Kind::zoom:
            if (!desktop_.zoomInstalled || !desktop_.zoomInstalled())
                line = qL("Zoomi rakendust selles Macis ei ole: link avaneb brauseris ja võib jääda klõpsu ootama.");
            break;
        case ScheduleOpen::Kind::teams:
        case ScheduleOpen::Kind::meet:
            line = qL("Meet ja Teams võivad enne liitumist oodata „Liitu“ klõpsu. Proovi enne lahkumist, kas link viib "
                      "sind otse koosolekule.");
            break;
        case ScheduleOpen::Kind::file:
            line = qL("Fail avaneb oma rakenduses; video ei pruugi ise mängima hakata.");
            colour = p_.why;
            break;
        default:
            break;
    }
    kindLine->setText(line);
    setTextColour(kindLine, colour);
    kindLine->setVisible(!line.isEmpty());
}

void SchedulePicker::refreshOpen() {
    const QString arrow = showOpen_ ? QStringLiteral("▾  ") : QStringLiteral("▸  ");
    openToggle_->setText(arrow + (target_ ? qLf("Avan enne: %@", ScheduleOpen::name(*target_))
                                          : qL("Ava enne salvestust (Zoom, link, fail)…")));
    openToggle_->setAccessibleName(openToggle_->text().mid(3));
    openContent_->setVisible(showOpen_);
    for (QPushButton* toggle : howToggles_) {
        toggle->setIcon(guideToggleIcon(p_, showHow_, toggle->devicePixelRatioF()));
        toggle->setIconSize(QSize(32, 14));
        toggle->setText(qL("Kuidas see töötab"));
        toggle->setAccessibleName(qL("Kuidas see töötab"));
    }
    for (QWidget* guide : guides_) guide->setVisible(showHow_);
    clear_->setVisible(target_.has_value());
    linkProblemLabel_->setVisible(linkProblem_.has_value());
    linkProblemLabel_->setText(linkProblem_ ? qs(linkProblem_->text()) : QString());
    targetRows_->setVisible(target_.has_value());
    const double stored = lead();
    leads_->setSelection(QVariant(stored));
    window_->setOn(recordWindow());
    windowDetail_->setText(recordWindow()
                               ? qL("Ootan avanevat akent kuni 2 min; heli ainult sellest rakendusest. Kui akent ei "
                                    "avane, salvestan kogu ekraani.")
                               : qLf("Salvestan valitud režiimis: %@.", label(settings_.mode())));
    refreshPreflight(preflight_, battery_, kindLine_,
                     target_ ? std::optional(ScheduleOpen::kind(*target_)) : std::nullopt);
    const auto plan = center_.plan();
    refreshPreflight(pendingPreflight_, pendingBattery_, pendingKindLine_,
                     plan ? std::optional(ScheduleOpen::kind(plan->target)) : std::nullopt);
    pendingGuide_->setVisible(plan.has_value());
}

}  // namespace korvanto
