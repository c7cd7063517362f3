#include "app/KorvantoUI/library/LibraryRow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/library/LibraryRules.h"
#include "app/KorvantoApp/subtitles/SubtitleCenter.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/MenuPopper.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/library/LibraryView.h"

namespace korvanto {

using Kind = RecordingItem::Kind;
using LibraryRules::Action;

namespace {

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString symbolFor(Kind kind) {
    switch (kind) {
        case Kind::audio: return "waveform";
        case Kind::brokenSession: return "bandage";
        default: return "film";
    }
}

QImage imageOf(const media::RgbaImage& thumb) {
    if (thumb.width <= 0 || thumb.height <= 0) return {};
    return QImage(thumb.pixels.data(), thumb.width, thumb.height, thumb.width * 4, QImage::Format_RGBA8888).copy();
}

class MoreButtonAccessible : public QAccessibleWidget {
public:
    explicit MoreButtonAccessible(MoreButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
    QStringList actionNames() const override { return button()->namedActions(); }
    void doAction(const QString& name) override { (void)button()->runNamedAction(name); }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    MoreButton* button() const { return static_cast<MoreButton*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<MoreButton*>(object)) return new MoreButtonAccessible(button);
    return nullptr;
}

}  // namespace

void installLibraryAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}

// ---- ThumbView ----

ThumbView::ThumbView(QWidget* parent) : QWidget(parent) { setFixedSize(96, 54); }

void ThumbView::show(const Palette& p, const QImage& picture, const QString& symbol) {
    p_ = p;
    picture_ = picture;
    symbol_ = picture.isNull() ? symbol : QString();
    update();
}

void ThumbView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    painter.fillPath(clip, p_.tile);
    if (!picture_.isNull()) {
        // Scaled to fill, cut at the edges.
        const QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture_);
        return;
    }
    const QPixmap symbol = Symbols::pixmap(symbol_, p_.label, 22, devicePixelRatioF());
    painter.drawPixmap(QPoint((width() - 22) / 2, (height() - 22) / 2), symbol);
}

// ---- MoreButton ----

MoreButton::MoreButton(LibraryView& view, QWidget* parent) : QAbstractButton(parent), view_(&view) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(28, 28);
    setToolTip(qL("Toimingud"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!view_) return;
        std::vector<MenuEntry> entries;
        const auto& store = view_->store();
        for (const auto& action : LibraryRules::menu(item_, store.items(), SubtitleCenter::shared().embedJobs())) {
            if (!action) {
                entries.push_back({MenuEntry::Separator{}});
                continue;
            }
            const Action chosen = *action;
            QPointer<LibraryView> view = view_;
            const RecordingItem item = item_;
            QPointer<MoreButton> self = this;
            entries.push_back({MenuEntry::Item{qs(LibraryRules::menuTitle(chosen)), false, true, [view, item, chosen, self] {
                                                   if (view) view->perform(chosen, item, self);
                                               }}});
        }
        MenuPopper::pop(entries, this);
    });
}

void MoreButton::setItem(const RecordingItem& item) {
    item_ = item;
    setObjectName(qs("more." + item.name));
    setAccessibleName(qLf("Toimingud: %@", item.name));
}

QStringList MoreButton::namedActions() const {
    QStringList names;
    for (Action action : LibraryRules::namedActions()) names << qs(LibraryRules::actionName(action));
    return names;
}

bool MoreButton::runNamedAction(const QString& name) {
    if (!view_) return false;
    for (Action action : LibraryRules::namedActions()) {
        if (qs(LibraryRules::actionName(action)) != name) continue;
        if (LibraryRules::namedActionApplies(action, item_, SubtitleCenter::shared().embedJobs()))
            view_->perform(action, item_, this);
        return true;
    }
    return false;
}

void MoreButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour = view_ ? view_->palette().label : QColor(Qt::gray);
    const QPixmap symbol = Symbols::pixmap("ellipsis.circle", colour, 18, devicePixelRatioF());
    painter.drawPixmap(QPoint((width() - 18) / 2, (height() - 18) / 2), symbol);
}

// ---- LibraryRow ----

LibraryRow::LibraryRow(LibraryView& view, QWidget* parent) : QWidget(parent), view_(view) {
    const Palette& p = view.palette();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 9);  // the separator is painted in the last pixel
    row->setSpacing(12);

    check_ = new QCheckBox(this);
    connect(check_, &QCheckBox::toggled, this, [this](bool on) { view_.setSelected(item_.id(), on); });
    row->addWidget(check_);
    thumb_ = new ThumbView(this);
    row->addWidget(thumb_);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    nameStack_ = new QStackedWidget(this);
    auto* nameLine = new QWidget(nameStack_);
    auto* nameRow = new QHBoxLayout(nameLine);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(6);
    name_ = plainLabel(nameLine);
    name_->setFont(pixelFont(13, QFont::Medium));
    name_->setWordWrap(true);
    name_->setMaximumHeight(QFontMetrics(name_->font()).lineSpacing() * 2 + 2);
    name_->setStyleSheet("color:" + colourCss(p.text));
    nameRow->addWidget(name_, 1);
    expander_ = new QToolButton(nameLine);
    expander_->setAutoRaise(true);
    expander_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    expander_->setFont(pixelFont(11, QFont::DemiBold));
    expander_->setStyleSheet("QToolButton{border:none;color:" + colourCss(p.label) + "}");
    expander_->setToolTip(qL("Näita võtte kõiki faile"));
    connect(expander_, &QToolButton::clicked, this, [this] {
        if (item_.takeFolder) view_.toggleTake(*item_.takeFolder);
    });
    nameRow->addWidget(expander_);
    ccBadge_ = plainLabel(nameLine);
    ccBadge_->setText("CC");
    ccBadge_->setFont(pixelFont(9.5, QFont::Bold));
    ccBadge_->setStyleSheet("color:" + colourCss(p.label) + ";border:1px solid " + colourCss(p.label) +
                            ";border-radius:3px;padding:1px 4px");
    ccBadge_->setToolTip(qL("Subtiitrid on olemas (.srt, .vtt)"));
    ccBadge_->setAccessibleName(qL("Subtiitrid on olemas"));
    nameRow->addWidget(ccBadge_);
    recoveryBadge_ = plainLabel(nameLine);
    recoveryBadge_->setFont(pixelFont(10, QFont::DemiBold));
    recoveryBadge_->setStyleSheet("color:" + colourCss(p.green) + ";border:1px solid " + colourCss(p.green) +
                                  ";border-radius:8px;padding:1px 6px");
    nameRow->addWidget(recoveryBadge_);
    nameRow->addStretch(0);
    nameStack_->addWidget(nameLine);

    auto* renameLine = new QWidget(nameStack_);
    auto* renameRow = new QHBoxLayout(renameLine);
    renameRow->setContentsMargins(0, 0, 0, 0);
    renameRow->setSpacing(6);
    field_ = new QLineEdit(renameLine);
    field_->setObjectName("rename.field");
    field_->setPlaceholderText(qL("Nimi"));
    field_->setMaximumWidth(300);
    connect(field_, &QLineEdit::returnPressed, this,
            [this] { view_.commitRename(item_, field_->text().toStdString()); });
    renameRow->addWidget(field_, 1);
    auto* save = new PillButton(qL("Salvesta nimi"), p.tileOn, p.onTile, 18, renameLine);
    save->setObjectName("rename.save");
    connect(save, &QAbstractButton::clicked, this, [this] { view_.commitRename(item_, field_->text().toStdString()); });
    renameRow->addWidget(save);
    auto* cancel = new PillButton(qL("Tühista"), p.tile, p.text, 18, renameLine);
    connect(cancel, &QAbstractButton::clicked, this, [this] { view_.cancelRename(); });
    renameRow->addWidget(cancel);
    nameStack_->addWidget(renameLine);
    column->addWidget(nameStack_);

    auto* second = new QHBoxLayout;
    second->setSpacing(10);
    for (QLabel** label : {&duration_, &size_, &date_}) {
        *label = plainLabel(this);
        (*label)->setFont(pixelFont(11.5));
        (*label)->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        (*label)->setStyleSheet("color:" + colourCss(p.why));
        second->addWidget(*label);
    }
    second->addStretch(1);
    duration_->setObjectName("row.note");
    column->addLayout(second);
    row->addLayout(column, 1);

    subtitles_ = makeProgress(qL("Katkesta subtiitrid"), false);
    row->addWidget(subtitles_.group);
    embedding_ = makeProgress(qL("Katkesta põimimine"), true);
    row->addWidget(embedding_.group);

    repairProgress_ = new QWidget(this);
    auto* progressRow = new QHBoxLayout(repairProgress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    repairBar_ = new QProgressBar(repairProgress_);
    repairBar_->setRange(0, 1000);
    repairBar_->setTextVisible(false);
    repairBar_->setFixedWidth(90);
    progressRow->addWidget(repairBar_);
    repairText_ = plainLabel(repairProgress_);
    repairText_->setFont(pixelFont(11.5));
    repairText_->setStyleSheet("color:" + colourCss(p.why));
    progressRow->addWidget(repairText_);
    row->addWidget(repairProgress_);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);  // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(40);
    row->addWidget(spinner_);
    repairButton_ = new PillButton(qL("Paranda"), p.tileOn, p.onTile, 18, this);
    connect(repairButton_, &QAbstractButton::clicked, this, [this] { view_.store().repair(item_); });
    row->addWidget(repairButton_);

    more_ = new MoreButton(view, this);
    row->addWidget(more_);
    reveal_ = new PillButton(qL("Näita kaustas"), p.tile, p.text, 18, this);
    connect(reveal_, &QAbstractButton::clicked, this, [this] { view_.perform(Action::reveal, item_, reveal_); });
    row->addWidget(reveal_);
    setFixedHeight(LibraryView::rowHeight);
}

void LibraryRow::show(const RecordingItem& item) {
    item_ = item;
    const Palette& p = view_.palette();
    const std::string id = item.id();
    const LibraryStore& store = view_.store();

    {
        QSignalBlocker block(check_);
        check_->setChecked(view_.selected().contains(id));
    }
    check_->setEnabled(item.kind != Kind::brokenSession);
    check_->setObjectName(qs("select." + item.name));
    check_->setAccessibleName(qLf("Vali %@", item.name));

    auto thumb = store.thumbs().find(id);
    thumb_->show(p, thumb == store.thumbs().end() ? QImage() : imageOf(thumb->second), symbolFor(item.kind));

    const bool editing = view_.renaming() == id;
    const bool wasEditing = nameStack_->currentIndex() == 1;
    nameStack_->setCurrentIndex(editing ? 1 : 0);
    if (editing && !wasEditing) {  // typing survives updates of the entry while the field is open
        field_->setText(qs(item.name));
        field_->selectAll();
        field_->setFocus();
    }
    name_->setText(qs(item.name));
    name_->setToolTip(qs(item.url.string()));
    const auto head = LibraryRules::takeHead(item, store.items());
    expander_->setVisible(head && item.takeFolder);
    if (head && item.takeFolder) {
        const bool open = view_.expandedTakes().contains(*item.takeFolder);
        expander_->setIcon(Symbols::icon(open ? "chevron.down" : "chevron.right", p.label));
        expander_->setText(qLf("%@ faili", *head));
        expander_->setObjectName(qs("take.expand." + *item.takeFolder));
        expander_->setProperty("selected", open);
    }
    ccBadge_->setVisible(store.subtitled().contains(id));
    recoveryBadge_->setVisible(item.recovered());
    recoveryBadge_->setText(item.rescued() ? qL("päästetud") : qL("taastatud"));

    duration_->setText(qs(LibraryRules::durationText(item)));
    duration_->setStyleSheet("color:" + colourCss(item.damaged() ? p.warn : p.label));
    duration_->setProperty("value", duration_->text());
    duration_->setMinimumWidth(duration_->fontMetrics().horizontalAdvance(duration_->text()));
    size_->setText(qs(Library::size(item.bytes)));
    date_->setText(qs(Library::dateText(item.date)));

    showProgress(subtitles_, SubtitleCenter::shared().jobs(), "Subtiitrid… %@ %%", "subtitles.progress.",
                 "subtitles.cancel.");
    showProgress(embedding_, SubtitleCenter::shared().embedJobs(), "Põimin subtiitreid… %@ %%",
                 "subtitles.embed.progress.", "subtitles.embed.cancel.");

    const bool repairing = store.repairing().contains(id);
    auto progress = store.repairProgress().find(id);
    const bool showProgress = item.needsRepair() && repairing && progress != store.repairProgress().end();
    repairProgress_->setVisible(showProgress);
    if (showProgress) {
        repairBar_->setValue(static_cast<int>(progress->second * 1000));
        repairText_->setText(qLf("Päästan… %@ %%", LibraryRules::percent(progress->second)));
        repairProgress_->setObjectName(qs("repair.progress." + item.name));
        repairProgress_->setAccessibleName(repairText_->text());
    }
    spinner_->setVisible(item.needsRepair() && repairing && !showProgress);
    repairButton_->setVisible(item.needsRepair() && !repairing);
    repairButton_->setObjectName(qs("repair." + item.name));
    const QString repairHelp = item.kind == Kind::brokenSession
                                   ? QString()
                                   : qL("Taastab rikutud video sisukorra. Originaal jääb puutumata; selle kõrvale "
                                        "salvestatakse päästetud koopia „… (päästetud).mp4“.");
    repairButton_->setToolTip(repairHelp);
    repairButton_->setAccessibleDescription(repairHelp);

    const bool actions = item.kind != Kind::brokenSession;
    more_->setVisible(actions);
    reveal_->setVisible(actions);
    more_->setItem(item);
    reveal_->setToolTip(view_.revealHelp());
    // Once the layout has placed the buttons just shown or hidden.
    QTimer::singleShot(0, this, [this] { fitSecondLine(); });
}

LibraryRow::Progress LibraryRow::makeProgress(const QString& cancelLabel, bool embedding) {
    const Palette& p = view_.palette();
    Progress progress;
    progress.group = new QWidget(this);
    auto* layout = new QHBoxLayout(progress.group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    progress.bar = new QProgressBar(progress.group);
    progress.bar->setRange(0, 1000);
    progress.bar->setTextVisible(false);
    progress.bar->setFixedWidth(90);
    layout->addWidget(progress.bar);
    progress.text = plainLabel(progress.group);
    progress.text->setFont(pixelFont(11.5));
    progress.text->setStyleSheet("color:" + colourCss(p.why));
    layout->addWidget(progress.text);
    progress.cancel = new QToolButton(progress.group);
    progress.cancel->setAutoRaise(true);
    progress.cancel->setIcon(Symbols::icon("xmark.circle", p.label));
    progress.cancel->setToolTip(qL("Katkesta"));
    progress.cancel->setAccessibleName(cancelLabel);
    connect(progress.cancel, &QToolButton::clicked, this, [this, embedding] {
        if (embedding)
            SubtitleCenter::shared().cancelEmbed(item_.url.string());
        else
            SubtitleCenter::shared().cancel(item_.url.string());
    });
    layout->addWidget(progress.cancel);
    progress.group->hide();
    return progress;
}

void LibraryRow::showProgress(Progress& progress, const std::map<std::string, double>& jobs, const char* format,
                              const std::string& groupPrefix, const std::string& cancelPrefix) {
    auto job = jobs.find(item_.url.string());
    progress.group->setVisible(job != jobs.end());
    if (job == jobs.end()) return;
    progress.bar->setValue(static_cast<int>(std::clamp(job->second, 0.0, 1.0) * 1000));
    progress.text->setText(qLf(format, LibraryRules::percent(job->second)));
    progress.group->setObjectName(qs(groupPrefix + item_.name));
    progress.cancel->setObjectName(qs(cancelPrefix + item_.name));
}

QString LibraryRow::durationShown() const { return duration_->text(); }

void LibraryRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSecondLine();
}

void LibraryRow::fitSecondLine() {
    // The column ends where the first button shown on the right begins, less the row's spacing.
    constexpr int rowSpacing = 12, spacing = 10;
    int right = width();
    for (QWidget* w : {subtitles_.group, embedding_.group, repairProgress_, static_cast<QWidget*>(spinner_),
                       static_cast<QWidget*>(repairButton_), static_cast<QWidget*>(more_), static_cast<QWidget*>(reveal_)})
        if (w && !w->isHidden()) right = std::min(right, w->x() - rowSpacing);
    const int room = right - duration_->x();
    const int withSize = duration_->minimumWidth() + spacing + size_->sizeHint().width();
    size_->setVisible(withSize <= room);
    date_->setVisible(withSize + spacing + date_->sizeHint().width() <= room);
}

void LibraryRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (item_.kind != Kind::brokenSession) view_.perform(Action::open, item_);
    event->accept();
}

void LibraryRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), view_.palette().line);
}

}  // namespace korvanto
