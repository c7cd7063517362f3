#include "app/KorvantoUI/panel/TakeCards.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/KorvantoApp/engines/AppChoiceText.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/Quality.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/AppIcons.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

const QString kDot = QStringLiteral(" \u00B7 ");
const std::string kDash = " \u2014 ";

std::int64_t wholePoints(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

MenuEntry entry(const QString& title, bool checked, std::function<void()> action) {
    return MenuEntry{MenuEntry::Item{title, checked, true, std::move(action), {}, {}, {}}};
}
MenuEntry disabledNote(const QString& title) { return MenuEntry{MenuEntry::Item{title, false, false, {}, {}, {}, {}}}; }
MenuEntry heading(const QString& title) { return MenuEntry{MenuEntry::Header{title}}; }
MenuEntry separatorEntry() { return MenuEntry{MenuEntry::Separator{}}; }

bool showsDisplayOrArea(const TakeSourceKind& kind) {
    return kind.as<TakeSourceKind::Display>() != nullptr || kind.as<TakeSourceKind::Area>() != nullptr;
}

void paintRounded(QWidget* widget, const QColor& colour, qreal opacity, qreal radius = 9) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour;
    fill.setAlphaF(fill.alphaF() * opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

QCheckBox* checkBox(const Palette& p, const QString& title, const QString& id, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(id);
    box->setAccessibleName(title);
    box->setFont(pixelFont(12));
    setTextColour(box, p.text);
    QPalette colours = box->palette();
    colours.setColor(QPalette::ButtonText, p.text);
    box->setPalette(colours);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

// A tile of the picture choice: a symbol over a caption on a rounded tile, clickable over its whole shape.
class ChoiceTile : public QAbstractButton {
public:
    ChoiceTile(const Palette& p, QString symbol, const QString& caption, QWidget* parent)
        : QAbstractButton(parent), p_(p), symbol_(std::move(symbol)) {
        setText(caption);
        setAccessibleName(caption);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumHeight(54);
    }
    QSize sizeHint() const override { return {80, 54}; }

protected:
    void paintEvent(QPaintEvent*) override {
        paintRounded(this, p_.tile, isDown() ? 0.7 : 1.0);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPixmap symbol = Symbols::pixmap(symbol_, p_.icon, 20, devicePixelRatioF());
        const int top = (height() - (24 + 3 + 15)) / 2;
        painter.drawPixmap((width() - 20) / 2, top + 2, symbol);
        QFont font = pixelFont(11.5);
        const QRect textRect(4, top + 24 + 3, width() - 8, 15);
        // Shrinks to 80 % at most before the caption is cut.
        for (qreal size = 11.5; size >= 11.5 * 0.8; size -= 0.5) {
            font = pixelFont(size);
            if (QFontMetrics(font).horizontalAdvance(text()) <= textRect.width()) break;
        }
        painter.setFont(font);
        painter.setPen(p_.text);
        painter.drawText(textRect, Qt::AlignCenter,
                         QFontMetrics(font).elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    Palette p_;
    QString symbol_;
};

// A plain button of a symbol and a title ("Pilt…", "Heli…"), or of a symbol alone (the remove button).
class PlainButton : public QAbstractButton {
public:
    PlainButton(const Palette& p, QString symbol, const QString& title, QColor symbolColour, QWidget* parent)
        : QAbstractButton(parent), p_(p), symbol_(std::move(symbol)), symbolColour_(std::move(symbolColour)) {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFont(pixelFont(12));
    }
    QSize sizeHint() const override {
        const int textWidth = text().isEmpty() ? 0 : 4 + fontMetrics().horizontalAdvance(text());
        return {16 + textWidth + 4, 24};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isDown() ? 0.6 : 1.0);
        painter.drawPixmap(0, (height() - 16) / 2, Symbols::pixmap(symbol_, symbolColour_, 16, devicePixelRatioF()));
        if (!text().isEmpty()) {
            painter.setPen(p_.text);
            painter.drawText(QRect(20, 0, width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        }
    }

private:
    Palette p_;
    QString symbol_;
    QColor symbolColour_;
};

// The row that adds a file: a dashed rounded outline around "＋ Lisa teine video samal ajal".
class AddRow : public QAbstractButton {
public:
    AddRow(const Palette& p, QWidget* parent) : QAbstractButton(parent), p_(p) {
        setText(qL("＋ Lisa teine video samal ajal"));
        setAccessibleName(text());
        setToolTip(qL("Salvesta korraga ka teine aken või ekraan, oma faili ja oma heliga"));
        setCursor(Qt::PointingHandCursor);
        setFont(pixelFont(13.5));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {200, fontMetrics().height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(p_.line, 1);
        pen.setDashPattern({4, 3});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.setOpacity(isDown() ? 0.6 : 1.0);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter.setPen(p_.text);
        painter.drawText(rect().adjusted(10, 8, -10, -8), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Palette p_;
};

// The label of a row of the recording view: "2 · Ekraan" from the number and the title "2 Ekraan".
QString rowLabel(std::optional<int> number, const std::string& title) {
    if (!number) return qs(title);
    const auto space = title.find(' ');
    const std::string rest = space == std::string::npos ? title : title.substr(space + 1);
    return QString::number(*number) + kDot + qs(rest);
}

// The part of a file name after its last " — ": the number and label of a take file.
std::string titleOf(const std::string& name) {
    const auto at = name.rfind(kDash);
    return at == std::string::npos ? name : name.substr(at + kDash.size());
}

Task<void> afterWindowsLoaded(RecorderModel* model, std::function<void()> then) {
    auto loading = model->loadWindows();
    co_await loading;
    then();
}

Task<void> requestMicrophoneAgain(RecorderModel* model) {
    auto asking = model->requestMicrophone();
    co_await asking;
}

}  // namespace

// ---- One card ----

class TakeCard : public QWidget {
public:
    enum class Role { fileOne, camera, extra };

    TakeCard(TakeCardsView& view, Role role, std::string id, QWidget* parent)
        : QWidget(parent), view_(view), role_(role), id_(std::move(id)) {
        const Palette& p = view.p_;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 7, 10, 7);
        layout->setSpacing(4);
        header_ = textLabel({}, 13.5, p.text, this, QFont::DemiBold);
        header_->setObjectName("header");
        layout->addWidget(header_);
        sound_ = textLabel({}, 12, p.why, this);
        sound_->setWordWrap(true);
        layout->addWidget(sound_);
        switch (role_) {
            case Role::fileOne: {
                setObjectName("take.card.1");
                sound_->setObjectName("take.card.1.sound");
                mic_ = checkBox(p, qL("Mikrofon"), "take.mic.1", this);
                connect(mic_, &QAbstractButton::clicked, this, [this](bool on) { view_.model_.fileOneMic.set(on); });
                layout->addWidget(mic_);
                hint_ = symbolText("info.circle",
                                   qL("Faili 1 heli valid ülal reas „Maci heli“: märgi äpid (nt Zoom) — ainult nende heli "
                                      "läheb sellesse faili."),
                                   12, p.why, this);
                hint_->setObjectName("take.hint.1");
                layout->addWidget(hint_);
                break;
            }
            case Role::camera: {
                setObjectName("take.card.camera");
                sound_->setObjectName("take.card.camera.sound");
                mic_ = checkBox(p, qL("Ka mikrofon siia"), "take.mic.camera", this);
                connect(mic_, &QAbstractButton::clicked, this, [this](bool on) { view_.settings_.cameraFileMic.set(on); });
                layout->addWidget(mic_);
                break;
            }
            case Role::extra: {
                const QString shortID = TakeCardsView::shortID(id_);
                tiles_ = new QWidget(this);
                auto* tiles = new QHBoxLayout(tiles_);
                tiles->setContentsMargins(0, 0, 0, 0);
                tiles->setSpacing(6);
                auto* area = new ChoiceTile(p, "rectangle.dashed", qL("Ala"), tiles_);
                area->setObjectName("take.pick.area." + shortID);
                connect(area, &QAbstractButton::clicked, this, [this] { view_.pickArea(id_, std::nullopt); });
                auto* window = new ChoiceTile(p, "macwindow", qL("Aken"), tiles_);
                window->setObjectName("take.pick.window." + shortID);
                connect(window, &QAbstractButton::clicked, this, [this, window] { view_.pickWindow(id_, window); });
                auto* display = new ChoiceTile(p, "display", qL("Kogu ekraan"), tiles_);
                display->setObjectName("take.pick.display." + shortID);
                connect(display, &QAbstractButton::clicked, this, [this, display] { view_.pickDisplay(id_, display); });
                tiles->addWidget(area);
                tiles->addWidget(window);
                tiles->addWidget(display);
                tiles->addWidget(removeButton(p, shortID, tiles_), 0, Qt::AlignTop);
                layout->addWidget(tiles_);

                controls_ = new QWidget(this);
                auto* controls = new QHBoxLayout(controls_);
                controls->setContentsMargins(0, 0, 0, 0);
                controls->setSpacing(8);
                auto* picture = new PlainButton(p, "rectangle.on.rectangle", qL("Pilt…"), p.icon, controls_);
                picture->setObjectName("take.source." + shortID);
                connect(picture, &QAbstractButton::clicked, this, [this, picture] {
                    if (auto source = view_.sourceWithID(id_)) MenuPopper::pop(view_.sourceMenu(*source), picture);
                });
                auto* sound = new PlainButton(p, "speaker.wave.2", qL("Heli…"), p.icon, controls_);
                sound->setObjectName("take.sound." + shortID);
                connect(sound, &QAbstractButton::clicked, this, [this, sound] {
                    if (auto source = view_.sourceWithID(id_)) MenuPopper::pop(view_.soundMenu(*source), sound);
                });
                mic_ = checkBox(p, qL("Ka mikrofon siia"), "take.mic." + shortID, controls_);
                mic_->setToolTip(qL("Sinu hääl on siis kahes failis: kui failid kokku paned, kostab hääl kaks korda"));
                connect(mic_, &QAbstractButton::clicked, this, [this](bool on) { view_.model_.setTakeMic(id_, on); });
                controls->addWidget(picture);
                controls->addWidget(sound);
                controls->addWidget(mic_);
                controls->addStretch(1);
                controls->addWidget(removeButton(p, shortID, controls_));
                layout->addWidget(controls_);
                hint_ = symbolText("info.circle", {}, 12, p.why, this, &hintText_);
                layout->addWidget(hint_);
                break;
            }
        }
    }

    Role role() const { return role_; }

    // Shows the source at `index` of the plan with its number.
    void present(const RecorderModel::TakePlan& plan, std::size_t index, std::optional<int> number, bool micChosen) {
        const TakeSource& source = plan.sources[index];
        const TakeRoute& route = plan.routes[index];
        const QString title = qs(role_ == Role::camera ? L("Kaamera") : MultiTake::label(source.kind));
        QString sound;
        bool mic = false;
        switch (role_) {
            case Role::fileOne:
                sound = view_.soundText(plan, index);
                mic = route.mic && micChosen;
                mic_->setVisible(!view_.model_.fileOneMic());
                hint_->setVisible(source.audio.kind == TakeAudio::Kind::automatic && showsDisplayOrArea(source.kind));
                break;
            case Role::camera:
                sound = route.mic ? qL("pilt") : qL("ainult pilt");
                mic = route.mic;
                setChecked(mic_, view_.settings_.cameraFileMic());
                mic_->setEnabled(micChosen);
                mic_->setToolTip(micChosen ? qL("Kaamerafail saab oma mikrofoniraja. Hääl jääb ka faili 1: kui failid kokku "
                                                "paned, kostab see kaks korda.")
                                           : qL("Mikrofon on välja lülitatud: vali kõigepealt mikrofon"));
                break;
            case Role::extra: {
                const bool unchosen = source.kind.as<TakeSourceKind::Unchosen>() != nullptr;
                sound = unchosen ? qL("Vali kõigepealt pilt: ala, aken või kogu ekraan") : view_.soundText(plan, index);
                mic = !unchosen && route.mic && micChosen;
                tiles_->setVisible(unchosen);
                controls_->setVisible(!unchosen);
                setChecked(mic_, source.mic.value_or(false));
                const bool hint = !unchosen && source.audio.kind == TakeAudio::Kind::automatic && showsDisplayOrArea(source.kind);
                hint_->setVisible(hint);
                const int shown = number ? *number : int(index) + 1;
                hint_->setObjectName("take.hint." + QString::number(number.value_or(0)));
                setTextIfChanged(hintText_, qLf("Alal ja ekraanil pole oma äppi. Vali „Heli…“ alt, milliste äppide heli "
                                                "läheb faili %@ (nt Chrome): selles failis on ainult nende äppide heli.",
                                                std::int64_t(shown)));
                setObjectName("take.card." + QString::number(number.value_or(0)));
                sound_->setObjectName(objectName() + ".sound");
                break;
            }
        }
        const QString headerText = number ? QString::number(*number) + kDot + title : title;
        setTextIfChanged(header_, headerText);
        if (mic) sound += " + " + qL("mikrofon");
        setTextIfChanged(sound_, sound);
        setAccessibleName(headerText);
        setAccessibleDescription(sound);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintRounded(this, view_.p_.tile, 0.5); }

private:
    QWidget* removeButton(const Palette& p, const QString& shortID, QWidget* parent) {
        auto* remove = new PlainButton(p, "xmark.circle.fill", {}, p.why, parent);
        remove->setObjectName("take.remove." + shortID);
        remove->setAccessibleName(qL("Eemalda"));
        remove->setToolTip(qL("Eemalda"));
        connect(remove, &QAbstractButton::clicked, this, [this] {
            // The card goes with its source: the removal runs once this click has been handled.
            const std::string id = id_;
            RecorderModel* model = &view_.model_;
            QTimer::singleShot(0, &view_, [model, id] { model->removeTakeSource(id); });
        });
        return remove;
    }
    static void setChecked(QCheckBox* box, bool on) {
        if (box->isChecked() == on) return;
        QSignalBlocker quiet(box);
        box->setChecked(on);
    }

    TakeCardsView& view_;
    Role role_;
    std::string id_;
    QLabel* header_;
    QLabel* sound_;
    QCheckBox* mic_ = nullptr;
    QWidget* hint_ = nullptr;
    QLabel* hintText_ = nullptr;
    QWidget* tiles_ = nullptr;
    QWidget* controls_ = nullptr;
};

// ---- TakeCardsView ----

TakeCardsView::TakeCardsView(const Palette& p, RecorderModel& model, AppSettings& settings, Shell& shell, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings), shell_(shell) {
    setObjectName("TakeCardsView");
    fields_ = {model.extraSources.id(),     model.fileOneMic.id(),        model.windows.id(),
               model.displays.id(),         model.audioApps.id(),         model.micChoice.id(),
               model.micAuthorized.id(),    model.outputDeviceName.id(),  model.phase.id(),
               model.area.id(),             model.outputKind.id(),        model.selectedDisplay.id(),
               model.systemAudio.id(),      model.systemAudioApps.id(),   model.windowID.id(),
               model.pictureSeriesRunning.id(), model.unheardPermission.id(), model.microphones.id()};
    connect(&model, &ObservableModel::changed, this, &TakeCardsView::onModelField);
    QPointer<TakeCardsView> self(this);
    observer_ = settings.addObserver([self] {
        if (self) self->scheduleRefresh();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(6);

    cardsBlock_ = new QWidget(this);
    cardsLayout_ = new QVBoxLayout(cardsBlock_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(6);
    size_ = textLabel({}, 12, p.why, cardsBlock_);
    size_->setObjectName("take.size");
    cardsLayout_->addWidget(size_);
    external_ = textLabel(qL("Salvestuste kaust on välisel kettal: pärast „Lõpeta“ vajutamist võtab failide valmimine aega, "
                             "2-minutilisel salvestusel umbes pool minutit. Edenemine on näha."),
                          12, p.why, cardsBlock_);
    external_->setObjectName("take.external");
    external_->setWordWrap(true);
    cardsLayout_->addWidget(external_);
    noticesBox_ = new QWidget(cardsBlock_);
    noticesLayout_ = new QVBoxLayout(noticesBox_);
    noticesLayout_->setContentsMargins(0, 0, 0, 0);
    noticesLayout_->setSpacing(4);
    cardsLayout_->addWidget(noticesBox_);
    layout->addWidget(cardsBlock_);

    micPermission_ = new QWidget(this);
    micPermission_->setObjectName("take.micPermissionRow");
    auto* permission = new QHBoxLayout(micPermission_);
    permission->setContentsMargins(0, 0, 0, 0);
    permission->setSpacing(8);
    QLabel* permissionText = nullptr;
    permission->addWidget(symbolText("mic.slash.fill", qL("Mikrofoni luba puudub: sinu hääl ei salvestu."), 12.5, p.warn,
                                     micPermission_, &permissionText),
                          1);
    permissionText->setFont(pixelFont(12.5, QFont::DemiBold));
    permission->addSpacing(4);
    auto* allow = new PillButton(qL("Luba mikrofon…"), p.tileOn, p.onTile, 12, micPermission_);
    allow->setObjectName("take.micPermission");
    allow->setAccessibleName(qL("Luba mikrofon…"));
    connect(allow, &QAbstractButton::clicked, this, [this] {
        // Here the sound server is asked again; the desktop has no privacy page to send the user to.
        spawn(requestMicrophoneAgain(&model_), whileAlive(model_.weak()));
    });
    permission->addWidget(allow, 0, Qt::AlignVCenter);
    layout->addWidget(micPermission_);

    echo_ = new QWidget(this);
    auto* echo = new QVBoxLayout(echo_);
    echo->setContentsMargins(0, 0, 0, 0);
    echo->setSpacing(6);
    QWidget* echoLine = symbolText("speaker.wave.3.fill", {}, 12, p.warn, echo_, &echoText_);
    echoLine->setObjectName("take.echo");
    echo->addWidget(echoLine);
    echoButtons_ = new QWidget(echo_);
    auto* buttons = new QHBoxLayout(echoButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    echo->addWidget(echoButtons_);
    layout->addWidget(echo_);

    add_ = new AddRow(p, this);
    add_->setObjectName("take.add");
    connect(static_cast<QAbstractButton*>(add_), &QAbstractButton::clicked, this,
            [this] { model_.addTakeSource(TakeSourceKind::unchosen()); });
    layout->addWidget(add_);
    refresh();
}

TakeCardsView::~TakeCardsView() { settings_.removeObserver(observer_); }

QString TakeCardsView::shortID(const std::string& id) { return qs(id).toUpper().left(8); }

void TakeCardsView::onModelField(int field) {
    if (fields_.contains(field)) scheduleRefresh();
}

void TakeCardsView::scheduleRefresh() {
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
        queued_ = false;
        refresh();
    });
}

void TakeCardsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (model_.windows().empty()) spawn(model_.loadWindows(), whileAlive(model_.weak()));
}

std::optional<TakeSource> TakeCardsView::sourceWithID(const std::string& id) const {
    for (const TakeSource& s : model_.takeSources())
        if (s.id == id) return s;
    return std::nullopt;
}

void TakeCardsView::refresh() {
    const RecorderModel::TakePlan plan = model_.takePlan();
    const auto numbers = MultiTake::fileNumbers(plan.sources);
    // A card names the microphone only when one is there to record.
    const bool micChosen = model_.effectiveMic().has_value();
    const bool micWanted = model_.micChoice().kind != MicChoice::Kind::none;
    const bool cards = plan.sources.size() >= 2;

    // Cards come and go with their sources; the others stay and change in place.
    std::set<std::string> present;
    for (const TakeSource& s : plan.sources) present.insert(s.id);
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->hide();
        it->second->deleteLater();
        it = cards_.erase(it);
    }
    for (std::size_t i = 0; i < plan.sources.size(); ++i) {
        const TakeSource& s = plan.sources[i];
        auto found = cards_.find(s.id);
        if (found == cards_.end()) {
            const TakeCard::Role role = i == 0        ? TakeCard::Role::fileOne
                                        : s.isCamera() ? TakeCard::Role::camera
                                                       : TakeCard::Role::extra;
            found = cards_.emplace(s.id, new TakeCard(*this, role, s.id, cardsBlock_)).first;
        }
        TakeCard* card = found->second;
        if (cardsLayout_->indexOf(card) != int(i)) {
            cardsLayout_->removeWidget(card);
            cardsLayout_->insertWidget(int(i), card);
        }
        card->present(plan, i, numbers[i], micChosen);
        card->setVisible(true);
    }
    cardsBlock_->setVisible(cards);

    if (cards) {
        const std::int64_t bytes = model_.estimatedBytes(600, settings_.resolution(), settings_.quality()) +
                                   model_.takeExtraBytes(600);
        setTextIfChanged(size_, qLf("Kokku %@ faili · kuni %@ / 10 min", std::int64_t(plan.sources.size()),
                                    SizeEstimate::text(bytes)));
        external_->setVisible(model_.saveFolderIsExternal());
        std::vector<std::string> texts;
        for (const TakeNotice& n : plan.notices) texts.push_back(n.text());
        if (texts != noticeTexts_) {
            noticeTexts_ = texts;
            while (QLayoutItem* item = noticesLayout_->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const std::string& text : texts) {
                QWidget* line = symbolText("exclamationmark.triangle.fill", qs(text), 12, p_.warn, noticesBox_);
                line->setObjectName("take.notice");
                noticesLayout_->addWidget(line);
            }
        }
        noticesBox_->setVisible(!texts.empty());
    }

    const bool canRecord = model_.canRecord();
    const bool routeMic = std::any_of(plan.routes.begin(), plan.routes.end(), [](const TakeRoute& r) { return r.mic; });
    micPermission_->setVisible(!model_.micAuthorized() && micWanted && canRecord && routeMic);

    const std::vector<std::size_t> echoFiles = model_.echoRiskFiles();
    echo_->setVisible(!echoFiles.empty() && canRecord);
    if (!echoFiles.empty()) {
        const std::string speakers = model_.outputDeviceName().value_or(L("kõlarid"));
        setTextIfChanged(echoText_, qLf("Heli tuleb kõlaritest (%@) — mikrofon salvestab selle uuesti (kaja). Kasuta "
                                        "kõrvaklappe või lülita selle faili mikrofon välja.",
                                        speakers));
    }
    if (echoFiles != echoFiles_ || int(plan.sources.size()) != echoCount_) {
        echoFiles_ = echoFiles;
        echoCount_ = int(plan.sources.size());
        auto* buttons = static_cast<QHBoxLayout*>(echoButtons_->layout());
        while (QLayoutItem* item = buttons->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (std::size_t file : echoFiles) {
            QString title;
            if (plan.sources.size() < 2) {
                title = qL("Mikrofon välja");
            } else {
                const std::optional<int> number = file < numbers.size() ? numbers[file] : std::nullopt;
                title = qLf("Faili %@ mikrofon välja", std::int64_t(number.value_or(int(file) + 1)));
            }
            auto* off = new PillButton(title, p_.tile, p_.text, 10, echoButtons_);
            off->setObjectName("take.echo.micOff." + QString::number(file));
            off->setAccessibleName(title);
            connect(off, &QAbstractButton::clicked, this, [this, file] { model_.micOff(file); });
            buttons->addWidget(off);
        }
        buttons->addStretch(1);
    }

    add_->setVisible(plan.sources.size() <= 2 && model_.takeModeAllowed());
}

// ---- Menus ----

std::vector<MenuEntry> TakeCardsView::windowEntries(const TakeSource& source, bool header) {
    std::vector<MenuEntry> entries;
    if (header) entries.push_back(heading(qL("Aken")));
    const auto& windows = model_.windows();
    if (windows.empty()) entries.push_back(disabledNote(qL("Ühtegi akent ei leitud")));
    const auto* chosen = source.kind.as<TakeSourceKind::Window>();
    std::weak_ptr<RecorderModel> weak = model_.weak();
    for (const WindowInfo& w : windows) {
        const QString title = qs(w.title.empty() ? w.app : w.app + kDash + w.title);
        const TakeSourceKind kind = TakeSourceKind::window(w.id, w.app, w.bundleID);
        const std::uint32_t windowID = w.id;
        entries.push_back(entry(title, chosen && chosen->id == w.id, [weak, id = source.id, kind, windowID] {
            auto m = weak.lock();
            if (!m) return;
            // A window closed while the menu was open changes nothing.
            const auto& now = m->windows();
            if (std::none_of(now.begin(), now.end(), [&](const WindowInfo& x) { return x.id == windowID; })) return;
            m->setTakeSource(id, kind);
        }));
    }
    return entries;
}

std::vector<MenuEntry> TakeCardsView::displayEntries(const TakeSource& source, bool header) {
    std::vector<MenuEntry> entries;
    if (header) entries.push_back(heading(qL("Kogu ekraan")));
    const auto* chosen = source.kind.as<TakeSourceKind::Display>();
    std::weak_ptr<RecorderModel> weak = model_.weak();
    for (const DisplayInfo& d : model_.displays()) {
        const std::uint32_t displayID = d.id;
        entries.push_back(entry(qs(d.name), chosen && chosen->id && *chosen->id == d.id, [weak, id = source.id, displayID] {
            if (auto m = weak.lock()) m->setTakeSource(id, TakeSourceKind::display(displayID));
        }));
    }
    return entries;
}

std::vector<MenuEntry> TakeCardsView::sourceMenu(const TakeSource& source) {
    std::vector<MenuEntry> entries;
    std::weak_ptr<RecorderModel> weak = model_.weak();
    const auto* own = source.kind.as<TakeSourceKind::Area>();
    const std::optional<SavedArea> panelArea = model_.area();
    entries.push_back(heading(qL("Ala")));
    QPointer<TakeCardsView> self(this);
    const std::optional<SavedArea> initial = own ? std::optional<SavedArea>(own->area) : std::nullopt;
    entries.push_back(entry(qL("Lohista uus ala…"), false, [self, id = source.id, initial] {
        if (self) self->pickArea(id, initial);
    }));
    if (own && (!panelArea || !(own->area == *panelArea)))
        entries.push_back(entry(qLf("Selle kaardi ala %1$@ × %2$@ punkti", wholePoints(own->area.rect.width),
                                    wholePoints(own->area.rect.height)),
                                true, [] {}));
    if (panelArea) {
        const SavedArea chosen = *panelArea;
        entries.push_back(entry(qLf("Valitud ala %1$@ × %2$@ punkti", wholePoints(chosen.rect.width), wholePoints(chosen.rect.height)),
                                own && own->area == chosen, [weak, id = source.id, chosen] {
                                    if (auto m = weak.lock()) m->setTakeSource(id, TakeSourceKind::area(chosen));
                                }));
    }
    entries.push_back(heading(qL("Aken")));
    for (auto& e : windowEntries(source, false)) entries.push_back(std::move(e));
    entries.push_back(heading(qL("Kogu ekraan")));
    for (auto& e : displayEntries(source, false)) entries.push_back(std::move(e));
    entries.push_back(separatorEntry());
    entries.push_back(entry(qL("Värskenda loendit"), false, [weak] {
        if (auto m = weak.lock()) spawn(m->loadWindows(), whileAlive(weak));
    }));
    return entries;
}

std::vector<MenuEntry> TakeCardsView::soundMenu(const TakeSource& source) {
    std::vector<MenuEntry> entries;
    std::weak_ptr<RecorderModel> weak = model_.weak();
    const std::string id = source.id;
    const bool window = source.kind.as<TakeSourceKind::Window>() != nullptr;
    entries.push_back(entry(window ? qL("Automaatne (akna äpp)") : qL("Automaatne (ülejäänud äpid)"),
                            source.audio.kind == TakeAudio::Kind::automatic, [weak, id] {
                                if (auto m = weak.lock()) m->setTakeAudio(id, TakeAudio::automatic());
                            }));
    int number = 0;
    const auto sources = model_.takeSources();
    const auto numbers = MultiTake::fileNumbers(sources);
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i].id == id) number = numbers[i].value_or(0);
    entries.push_back(heading(qLf("Milliste äppide heli läheb faili %@?", std::int64_t(number))));
    const auto& apps = model_.audioApps();
    if (apps.empty()) entries.push_back(disabledNote(qL("Ühtegi rakendust ei leitud")));
    for (const AudioApp& app : apps) {
        const bool checked = source.audio.kind == TakeAudio::Kind::apps &&
                             std::find(source.audio.apps.begin(), source.audio.apps.end(), app.bundleID) != source.audio.apps.end();
        const std::string bundleID = app.bundleID;
        entries.push_back(MenuEntry{MenuEntry::ImageItem{qs(app.name), AppIcons::icon(app.bundleID, app.pid), checked,
                                                         [weak, id, bundleID] {
                                                             auto m = weak.lock();
                                                             if (!m) return;
                                                             // An application gone from the list meanwhile changes nothing.
                                                             const auto& now = m->audioApps();
                                                             if (std::none_of(now.begin(), now.end(), [&](const AudioApp& a) {
                                                                     return a.bundleID == bundleID;
                                                                 }))
                                                                 return;
                                                             m->toggleTakeApp(id, bundleID);
                                                         }}});
    }
    entries.push_back(separatorEntry());
    entries.push_back(entry(qL("Ilma Maci helita"), source.audio.kind == TakeAudio::Kind::none, [weak, id] {
        if (auto m = weak.lock()) m->setTakeAudio(id, TakeAudio::none());
    }));
    entries.push_back(separatorEntry());
    AppSettings* settings = &settings_;
    entries.push_back(entry(qL("Salvesta heli kuulmata (valitud äpid kõigis failides)"), settings_.recordUnheard(),
                            [weak, settings] {
                                settings->recordUnheard.set(!settings->recordUnheard());
                                if (settings->recordUnheard())
                                    if (auto m = weak.lock()) m->askUnheardPermission();
                            }));
    // The list shown now stays; the next opening shows the reloaded one.
    spawn(model_.refreshAudioApps(), whileAlive(weak));
    return entries;
}

QString TakeCardsView::soundText(const RecorderModel::TakePlan& plan, std::size_t index) {
    if (index >= plan.routes.size()) return {};
    const TakeRoute& r = plan.routes[index];
    // The microphone is added by the card, which knows whether one is there.
    return qs(AppChoiceText::fileSoundText({r.systemAudio, r.apps, r.excludedApps, r.apps && model_.takeFileUnheard(index), false},
                                           [this](const std::string& id) { return model_.appName(id); }));
}

// ---- Card actions ----

void TakeCardsView::pickArea(const std::string& id, std::optional<SavedArea> initial) {
    if (!shell_.selectTakeArea) return;
    std::weak_ptr<RecorderModel> weak = model_.weak();
    // A refused area (too small, off its display) leaves the card as it was.
    shell_.selectTakeArea(initial, [weak, id](SavedArea area) {
        if (auto m = weak.lock()) m->setTakeArea(id, area);
    });
}

void TakeCardsView::pickWindow(const std::string& id, QWidget* anchor) {
    QPointer<TakeCardsView> self(this);
    QPointer<QWidget> tile(anchor);
    spawn(afterWindowsLoaded(&model_,
                             [self, tile, id] {
                                 if (!self || !tile) return;
                                 if (auto source = self->sourceWithID(id)) MenuPopper::pop(self->windowEntries(*source, true), tile);
                             }),
          whileAlive(model_.weak()));
}

void TakeCardsView::pickDisplay(const std::string& id, QWidget* anchor) {
    const auto& displays = model_.displays();
    if (displays.size() == 1) {
        model_.setTakeSource(id, TakeSourceKind::display(displays.front().id));
        return;
    }
    if (auto source = sourceWithID(id)) MenuPopper::pop(displayEntries(*source, true), anchor);
}

// ---- TakeRecordingRows ----

TakeRecordingRows::TakeRecordingRows(const Palette& p, RecorderModel& model, QWidget* parent)
    : QWidget(parent), p_(p), model_(model) {
    setObjectName("TakeRecordingRows");
    fields_ = {model.phase.id(), model.elapsed.id(), model.takeWarnings.id()};
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 6, 0, 6);
    layout_->setSpacing(3);
    fileOne_ = makeRow();
    layout_->addWidget(fileOne_.widget);
    camera_ = makeRow();
    layout_->addWidget(camera_.widget);
    connect(&model, &ObservableModel::changed, this, [this](int field) {
        if (fields_.contains(field)) refresh();
    });
    refresh();
}

TakeRecordingRows::Row TakeRecordingRows::makeRow() {
    Row row;
    row.widget = new QWidget(this);
    auto* line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    row.mark = new QLabel(row.widget);
    row.mark->setFixedSize(10, 10);
    line->addWidget(row.mark, 0, Qt::AlignVCenter);
    row.title = textLabel({}, 12.5, p_.text, row.widget);
    line->addWidget(row.title, 0, Qt::AlignVCenter);
    line->addStretch(1);
    row.state = textLabel({}, 12, p_.why, row.widget);
    line->addWidget(row.state, 0, Qt::AlignVCenter);
    return row;
}

void TakeRecordingRows::showRow(Row& row, std::optional<int> number, const std::string& title, bool ok) {
    const QString label = rowLabel(number, title);
    setTextIfChanged(row.title, label);
    if (row.ok != int(ok)) {
        row.ok = int(ok);
        row.mark->setPixmap(Symbols::pixmap(ok ? "circle.fill" : "exclamationmark.triangle.fill", ok ? p_.red : p_.warn, 8,
                                            devicePixelRatioF()));
        row.state->setText(ok ? qL("salvestab") : qL("peatus"));
        setTextColour(row.state, ok ? p_.why : p_.warn);
    }
    row.widget->setObjectName(number ? "take.rec." + QString::number(*number) : QStringLiteral("take.rec.camera"));
    row.widget->setAccessibleName(label + ", " + row.state->text());
    row.widget->setVisible(true);
}

void TakeRecordingRows::refresh() {
    const auto& one = model_.takeFileOne();
    if (!one) {
        setVisible(false);
        for (auto& [dir, row] : members_) delete row.widget;
        members_.clear();
        return;
    }
    setVisible(true);
    showRow(fileOne_, one->number, titleOf(one->name), true);

    std::set<std::string> present;
    int position = 1;
    if (const auto& runner = model_.takeRunner()) {
        for (const TakeRunner::Member& m : runner->members) {
            const std::string key = m.dir.string();
            present.insert(key);
            auto found = members_.find(key);
            if (found == members_.end()) found = members_.emplace(key, makeRow()).first;
            if (layout_->indexOf(found->second.widget) != position) {
                layout_->removeWidget(found->second.widget);
                layout_->insertWidget(position, found->second.widget);
            }
            showRow(found->second, m.take.number, titleOf(m.take.name), !m.startError && !m.lostAt);
            ++position;
        }
    }
    for (auto it = members_.begin(); it != members_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        delete it->second.widget;
        it = members_.erase(it);
    }
    if (const auto& camera = model_.cameraFile()) {
        const std::string title = L("Kaamera") + (camera->withMic() ? " + " + L("mikrofon") : std::string());
        showRow(camera_, std::nullopt, title, true);
    } else {
        camera_.widget->setVisible(false);
    }
}

}  // namespace korvanto
