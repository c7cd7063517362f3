#include "app/KorvantoUI/settings/SettingsView.h"

#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {
namespace {
constexpr int kMinimumWidth = 560 - 2 * 18;
}  // namespace

SettingsDialogs SettingsDialogs::desktop() {
    SettingsDialogs d;
    d.chooseFolder = [](QWidget* parent, const QString& message, const std::filesystem::path& start)
        -> std::optional<std::filesystem::path> {
        const auto chosen = Dialogs::chooseFolder(parent, message, QString::fromStdString(start.string()), qL("Vali"));
        if (!chosen) return std::nullopt;
        return std::filesystem::path(chosen->toStdString());
    };
    d.confirm = [](QWidget* parent, const QString& message, const QString& informative, const QString& yes,
                   const QString& no) {
        QMessageBox box(QMessageBox::NoIcon, qL("Seaded"), message, QMessageBox::NoButton, parent);
        box.setInformativeText(informative);
        box.setTextFormat(Qt::PlainText);
        QPushButton* first = box.addButton(yes, QMessageBox::AcceptRole);
        box.addButton(no, QMessageBox::RejectRole);
        box.setDefaultButton(first);
        Dialogs::prepare(box, parent);
        box.exec();
        return box.clickedButton() == first;
    };
    d.alert = [](QWidget* parent, const QString& message) {
        QMessageBox box(QMessageBox::NoIcon, qL("Seaded"), message, QMessageBox::Ok, parent);
        Dialogs::prepare(box, parent);
        box.exec();
    };
    return d;
}

SettingsView::SettingsView(const Palette& p, SettingsDeps deps, SettingsTab initial, QWidget* parent)
    : QWidget(parent), p_(p), deps_(std::make_shared<SettingsDeps>(std::move(deps))), tab_(initial) {
    setObjectName("settingsView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    bar->addStretch(1);
    for (SettingsTab tab : allSettingsTabs) {
        auto* button = new SegmentButton(p_, qs(label(tab)), {}, SegmentButton::Style{13, 8, 0, 14, 7, false}, this);
        button->setObjectName(QStringLiteral("tab.") + qs(rawValue(tab)));
        button->setAccessibleName(qs(label(tab)));
        connect(button, &QAbstractButton::clicked, this, [this, tab] { showTab(tab); });
        bar->addWidget(button);
        buttons_.push_back(button);
    }
    bar->addStretch(1);
    outer->addLayout(bar);
    outer->addSpacing(14);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("settings.scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    inner->setObjectName("settings.column");
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(0, 0, 4, 0);
    column_->setSpacing(0);
    column_->addStretch(1);
    scroll_->setWidget(inner);
    // The window's background shows through: the scroll area makes its content fill its own, which
    // painted the column's area twice.
    inner->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    inner->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    outer->addWidget(scroll_, 1);
    setMinimumSize(kMinimumWidth, 0);

    connect(&deps_->shell, &Shell::changed, this, [this](Shell::Field field) {
        if (field == Shell::Field::requestedSettingsTab) takeRequest();
    });
    // A tab asked for before the window existed is the first one shown.
    if (const auto requested = deps_->shell.requestedSettingsTab()) {
        tab_ = *requested;
        deps_->shell.setRequestedSettingsTab(std::nullopt);
    }
    showTab(tab_);
    // Told before the theme is held: looked at one turn later.
    watch(deps_->settings.theme, [this](const Theme&) {
        QMetaObject::invokeMethod(this, [this] { followTheme(); }, Qt::QueuedConnection);
    }, {false}).bindTo(this);
}

void SettingsView::followTheme() {
    const Palette& now = Palette::forTheme(deps_->settings.theme(), Dialogs::desktopPalette());
    if (now.dark == p_.dark) return;
    p_ = now;
    for (SegmentButton* button : buttons_) button->setPalette(p_);
    build(tab_);
}

SettingsView::~SettingsView() {
    // The tab goes first, while the dependencies it uses are still here.
    delete content_.data();
}

void SettingsView::takeRequest() {
    const auto requested = deps_->shell.requestedSettingsTab();
    if (!requested) return;
    showTab(*requested);
    deps_->shell.setRequestedSettingsTab(std::nullopt);
}

void SettingsView::showTab(SettingsTab tab) {
    if (content_ && tab == tab_) return;
    build(tab);
}

void SettingsView::build(SettingsTab tab) {
    tab_ = tab;
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(allSettingsTabs[i] == tab);
    delete content_.data();
    QWidget* made = nullptr;
    switch (tab) {
        case SettingsTab::general: made = makeGeneralTab(p_, *deps_); break;
        case SettingsTab::recording: made = makeRecordingTab(p_, *deps_); break;
        case SettingsTab::hotkeys: made = makeHotkeysTab(p_, *deps_); break;
        case SettingsTab::about: made = makeAboutTab(p_, *deps_); break;
    }
    made->setObjectName(QStringLiteral("settings.tab.") + qs(rawValue(tab)));
    content_ = made;
    column_->insertWidget(0, made);
    fitWidth();
    scroll_->verticalScrollBar()->setValue(0);
    measureQueued_ = false;
    measure();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
        if (!measureQueued_) {
            measureQueued_ = true;
            QPointer<SettingsView> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->measure();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sent while the window is being shown, after the layouts have placed the scroll area and before
    // the window is mapped: a growth now is the size it first appears at.
    if (shown_) return;
    shown_ = true;
    measure();
}

QVBoxLayout* makeTabColumn(QWidget* tab) {
    auto* list = new QVBoxLayout(tab);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    return list;
}

SettingRow* addSettingRow(const Palette& p, QVBoxLayout* column, const QString& id, const QString& title,
                          std::optional<QString> why, QWidget* control) {
    auto* row = new SettingRow(p, title, std::move(why), control, column->parentWidget());
    row->setObjectName(id);
    column->addWidget(row);
    return row;
}

// The rows never scroll sideways: a tab whose controls need more room than the window's width (the longer
// words of a language) widens the view and its window instead of cutting the controls off.
void SettingsView::fitWidth() {
    const int rows = scroll_->widget()->minimumSizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width();
    const int need = std::max(kMinimumWidth, rows + 2 * 18);
    setMinimumWidth(need);
    QWidget* top = window();
    if (top == this || !isVisible()) return;
    // The window's own margins around the view. A view already laid out wider than its window (its
    // minimum grew past the window's width) counts none: the window must widen to it, not give up.
    const int frame = std::max(0, top->width() - width());
    if (top->minimumWidth() < need + frame) top->setMinimumWidth(need + frame);
    if (top->width() < need + frame) top->resize(need + frame, top->height());
}

void SettingsView::measure() {
    measureQueued_ = false;
    fitWidth();
    if (!content_ || !isVisible() || !deps_->onNeededHeight) return;
    const int viewport = scroll_->viewport()->height();
    const int width = scroll_->viewport()->width();
    QLayout* layout = scroll_->widget()->layout();
    const int content = layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
    if (viewport > 0 && content > 0) deps_->onNeededHeight(content - viewport);
}

}  // namespace korvanto
