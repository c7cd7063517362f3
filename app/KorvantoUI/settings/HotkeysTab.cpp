// The Hotkeys tab: the three global shortcuts, each recorded by its row, the registration problems,
// and the button that restores the defaults.

#include <QApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/settings/HotkeyKeys.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/WrappedLabel.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/settings/HotkeyRow.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "platform/input/KeyCodes.h"

namespace korvanto {
namespace {

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Control:
        case Qt::Key_Shift:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
            return true;
        default:
            return false;
    }
}

}  // namespace

HotkeyRow::HotkeyRow(const Palette& p, const QString& title, Published<std::optional<Hotkey>>& value, Others others,
                     HotkeyRecorder::Hooks hooks, QWidget* parent)
    : QWidget(parent), p_(p), value_(value), others_(std::move(others)), recorder_(std::move(hooks)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new PillButton(QString(), p_.tile, p_.text, 18, this);
    button_->setObjectName("hotkey.button");
    button_->setAccessibleName(title);
    button_->setFont(QFont(QStringLiteral("monospace")));
    button_->setMinimumWidth(110);
    row_ = new SettingRow(p_, title, std::nullopt, button_, this);
    layout->addWidget(row_);
    connect(button_, &QAbstractButton::clicked, this, [this] { listening() ? stop() : start(); });
    watch(value_, [this](const std::optional<Hotkey>&) {
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    }, {false}).bindTo(this);
    refresh();
}

HotkeyRow::~HotkeyRow() { stop(); }

QAbstractButton* HotkeyRow::button() const { return button_; }

void HotkeyRow::start() {
    if (listening()) return;
    recorder_.start();
    qApp->installEventFilter(this);
    filtering_ = true;
    refresh();
}

void HotkeyRow::stop() {
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    recorder_.stop();
    if (button_) refresh();
}

void HotkeyRow::refresh() {
    const auto& value = value_();
    const QString shown = value ? qs(value->label()) : qL("puudub");
    const bool on = recorder_.listening();
    button_->setText(on ? qL("Vajuta klahve…") : shown);
    button_->setColors(on ? p_.tileOn : p_.tile, on ? p_.onTile : p_.text);
    button_->setProperty("value", shown);
    button_->setAccessibleDescription(shown);
    button_->updateGeometry();
    const auto& problem = recorder_.problem();
    row_->setWhy(problem ? std::optional<QString>(qs(problem->text())) : std::nullopt);
}

std::optional<Hotkey> HotkeyRow::hotkeyOf(const QKeyEvent& event) {
    std::uint32_t keysym = event.nativeVirtualKey();
    if (event.nativeScanCode() != 0)
        if (auto first = X11::firstGroupKeysym(event.nativeScanCode())) keysym = *first;
    if (keysym == 0) return std::nullopt;
    if (auto hotkey = hotkeyFromX11(keysym, event.nativeModifiers())) return hotkey;
    // Backspace and Delete are no shortcut keys, but they clear a row.
    const std::uint32_t code = keyCodeForKeysym(keysym);
    if (code == HotkeyRecorder::backspaceKey || code == HotkeyRecorder::forwardDeleteKey) return Hotkey(code, 0);
    return std::nullopt;
}

bool HotkeyRow::eventFilter(QObject* watched, QEvent* event) {
    if (!listening()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Taken here, so no shortcut of our windows fires; the key press follows.
            event->accept();
            return true;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (isModifierKey(key->key())) return true;
            recorder_.press(hotkeyOf(*key), others_());
            if (!listening() && filtering_) {
                qApp->removeEventFilter(this);
                filtering_ = false;
            }
            refresh();
            return true;
        }
        case QEvent::KeyRelease:
            return true;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void HotkeyRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) stop();
}

QWidget* makeHotkeysTab(const Palette& p, SettingsDeps& deps) {
    AppSettings& s = deps.settings;
    auto* tab = new QWidget;
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* intro = new WrappedLabel(qL("Kiirklahvid töötavad ka siis, kui ees on mõni teine rakendus. Muutmiseks vajuta "
                                      "nupule ja seejärel uuele kombinatsioonile; Esc tühistab, ⌫ eemaldab."),
                                   tab);
    intro->setFont(pixelFont(12));
    setTextColour(intro, p.why);
    stack->addWidget(intro);
    stack->addSpacing(8);

    auto hooks = [&deps](Published<std::optional<Hotkey>>& value) {
        HotkeyRecorder::Hooks h;
        h.releaseShortcuts = [&deps] {
            if (deps.hotkeys) deps.hotkeys->unregisterAll();
        };
        h.apply = [&deps] {
            if (deps.applyHotkeys) deps.applyHotkeys();
        };
        h.store = [&value](std::optional<Hotkey> v) { value.set(v); };
        h.beep = [] { QApplication::beep(); };
        return h;
    };
    struct RowPlan {
        const char* id;
        const char* title;
        Published<std::optional<Hotkey>>* value;
        Published<std::optional<Hotkey>>* others[2];
    };
    const RowPlan plans[] = {
        {"hotkeyRecord", "Salvesta / Lõpeta", &s.hotkeyRecord, {&s.hotkeyPause, &s.hotkeyDraw}},
        {"hotkeyPause", "Paus / Jätka", &s.hotkeyPause, {&s.hotkeyRecord, &s.hotkeyDraw}},
        {"hotkeyDraw", "Joonista / Lõpeta joonistamine", &s.hotkeyDraw, {&s.hotkeyRecord, &s.hotkeyPause}},
    };
    std::vector<HotkeyRow*> rows;
    for (const RowPlan& plan : plans) {
        auto* a = plan.others[0];
        auto* b = plan.others[1];
        auto* row = new HotkeyRow(
            p, qL(plan.title), *plan.value, [a, b] { return std::vector<std::optional<Hotkey>>{(*a)(), (*b)()}; },
            hooks(*plan.value), tab);
        row->setObjectName(QStringLiteral("hotkey.") + plan.id);
        stack->addWidget(row);
        rows.push_back(row);
    }

    auto* errors = new QWidget(tab);
    errors->setObjectName("hotkey.errors");
    auto* errorList = new QVBoxLayout(errors);
    errorList->setContentsMargins(0, 0, 0, 0);
    errorList->setSpacing(0);
    stack->addWidget(errors);
    // Under the problems, the way out of them.
    auto* way = new WrappedLabel(
        qL("Vali sellele toimingule teine kiirklahv: vajuta selle nupule ja seejärel uuele kombinatsioonile."), tab);
    way->setObjectName("hotkey.wayOut");
    way->setFont(pixelFont(12));
    setTextColour(way, p.why);
    way->setContentsMargins(0, 6, 0, 0);
    stack->addWidget(way);
    auto showErrors = [errors, errorList, way, &deps, p] {
        while (auto* item = errorList->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const std::string& text : deps.shell.hotkeyErrors()) {
            auto* line = new WrappedLabel(QStringLiteral("⚠ ") + qs(text), errors);
            line->setObjectName(qs(text));
            line->setFont(pixelFont(12));
            setTextColour(line, p.warn);
            line->setContentsMargins(0, 6, 0, 0);
            errorList->addWidget(line);
        }
        way->setVisible(!deps.shell.hotkeyErrors().empty());
    };
    showErrors();
    QObject::connect(&deps.shell, &Shell::changed, errors, [showErrors](Shell::Field field) {
        if (field == Shell::Field::hotkeyNotices) showErrors();
    });

    stack->addSpacing(12);
    auto* restore = new PillButton(qL("Taasta vaikimisi (⌃⌘A, ⌃⌘B, ⌃⌘J)"), p.tile, p.text, 18, tab);
    restore->setObjectName("hotkey.defaults");
    QObject::connect(restore, &QAbstractButton::clicked, tab, [rows, &deps, &s] {
        // A listening row first: its grab release would otherwise swallow the restored combinations.
        for (HotkeyRow* row : rows) row->stop();
        s.hotkeyRecord.set(Hotkey::defaultRecord);
        s.hotkeyPause.set(Hotkey::defaultPause);
        s.hotkeyDraw.set(Hotkey::defaultDraw);
        if (deps.applyHotkeys) deps.applyHotkeys();
    });
    auto* restoreLine = new QHBoxLayout;
    restoreLine->addWidget(restore);
    restoreLine->addStretch(1);
    stack->addLayout(restoreLine);
    stack->addSpacing(14);
    auto* note = new WrappedLabel(qL("Joonistamise kiirklahv töötab salvestamise ajal."), tab);
    note->setFont(pixelFont(12));
    setTextColour(note, p.why);
    stack->addWidget(note);
    return tab;
}

}  // namespace korvanto
