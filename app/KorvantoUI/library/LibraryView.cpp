#include "app/KorvantoUI/library/LibraryView.h"

#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/KorvantoApp/subtitles/SubtitleCenter.h"
#include "app/KorvantoUI/subtitles/SubtitleSheet.h"
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/library/LibraryRow.h"
#include "app/KorvantoUI/library/ShareMenu.h"
#include "app/KorvantoUI/redaction/RedactEditorView.h"
#include "app/KorvantoUI/zoom/ZoomEditorView.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"

namespace korvanto {

using LibraryRules::Action;

namespace {

// A pill showing a symbol in place of a title.
class SymbolPill : public PillButton {
public:
    SymbolPill(QString symbol, QColor fill, QColor fg, QWidget* parent)
        : PillButton(QString(), fill, fg, 18, parent), symbol_(std::move(symbol)), fg_(std::move(fg)) {}
    QSize sizeHint() const override { return {16 + 2 * 18, PillButton::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override {
        PillButton::paintEvent(event);
        QPainter painter(this);
        painter.drawPixmap(QPoint((width() - 16) / 2, (height() - 16) / 2),
                           Symbols::pixmap(symbol_, fg_, 16, devicePixelRatioF()));
    }

private:
    QString symbol_;
    QColor fg_;
};

// One line of text cut in the middle when too long.
class MiddleElidedLine : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        elide();
    }
    QSize minimumSizeHint() const override { return {10, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }
    QString full_;
};

}  // namespace

LibraryView::LibraryView(LibraryStore& store, const Palette& p, std::set<std::string> expanded,
                         std::set<std::string> selected, QWidget* parent)
    : QWidget(parent), store_(&store), p_(p), selected_(std::move(selected)), expanded_(std::move(expanded)) {
    installLibraryAccessibility();
    setMinimumSize(720, 420);
    setAutoFillBackground(true);
    QPalette background = QWidget::palette();
    background.setColor(QPalette::Window, p_.bg);
    QWidget::setPalette(background);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 34, 16, 14);
    stack->setSpacing(10);

    tabRow_ = new QHBoxLayout;
    tabRow_->setSpacing(8);
    tabRow_->addStretch(1);
    trashButton_ = new PillButton(QString(), p_.red, Qt::white, 18, this);
    trashButton_->setObjectName("trash.selected");
    connect(trashButton_, &QAbstractButton::clicked, this, [this] {
        const auto ids = selected_;
        selected_.clear();
        if (store_) store_->trash(ids);
        refresh();
    });
    tabRow_->addWidget(trashButton_);
    auto* reload = new SymbolPill("arrow.clockwise", p_.tile, p_.text, this);
    reload->setObjectName("library.reload");
    reload->setToolTip(qL("Värskenda"));
    reload->setAccessibleName(qL("Värskenda"));
    connect(reload, &QAbstractButton::clicked, this, [this] {
        if (store_) store_->reload();
    });
    tabRow_->addWidget(reload);
    stack->addLayout(tabRow_);

    auto* folder = new MiddleElidedLine(this);
    folder->setTextFormat(Qt::PlainText);
    folder->setFont(pixelFont(11));
    folder->setStyleSheet("color:" + colourCss(p_.why));
    folderLine_ = folder;
    stack->addWidget(folderLine_);

    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(pixelFont(12));
    message_->setObjectName("library.message");
    message_->setStyleSheet("QLabel{color:" + colourCss(p_.text) + ";background:" + colourCss(p_.tile) +
                            ";border-radius:8px;padding:8px}");
    stack->addWidget(message_);

    listOrEmpty_ = new QStackedWidget(this);
    scroll_ = new QScrollArea(listOrEmpty_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    canvas_ = new QWidget;
    canvas_->setObjectName("library.list");
    scroll_->setWidget(canvas_);
    scroll_->viewport()->installEventFilter(this);
    canvas_->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
    listOrEmpty_->addWidget(scroll_);
    auto* empty = new QLabel(qL("Siin pole veel midagi."), listOrEmpty_);
    empty->setObjectName("library.empty");
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet("color:" + colourCss(p_.why));
    listOrEmpty_->addWidget(empty);
    stack->addWidget(listOrEmpty_, 1);

    // Every change of the store redraws once per event-loop turn.
    auto later = [this] { scheduleRefresh(); };
    connect(&store, &LibraryStore::itemsChanged, this, later);
    connect(&store, &LibraryStore::thumbsChanged, this, later);
    connect(&store, &LibraryStore::noticeChanged, this, later);
    connect(&store, &LibraryStore::repairingChanged, this, later);
    connect(&store, &LibraryStore::subtitledChanged, this, later);
    connect(&SubtitleCenter::shared(), &SubtitleCenter::jobsChanged, this, later);
    refresh();
}

LibraryView::~LibraryView() = default;

void LibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    revealHelp_ = ShareMenu::revealHelp();
    if (!store_) return;
    store_->reload();
    // Jobs that end while the window is closed still reach the store.
    QPointer<LibraryStore> store = store_;
    SubtitleCenter::shared().report = [store](const LText& text, bool wroteFiles) {
        if (!store) return;
        store->setNotice(text);
        if (wroteFiles && store) store->reload();
    };
    refresh();
}

void LibraryView::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void LibraryView::setTab(LibraryTab tab) {
    tab_ = tab;
    scheduleRefresh();
}

void LibraryView::setSelected(const std::string& id, bool on) {
    if (on)
        selected_.insert(id);
    else
        selected_.erase(id);
    refreshTrashButton();
}

void LibraryView::startRename(const RecordingItem& item) {
    newName_ = item.name;
    renaming_ = item.id();
    scheduleRefresh();
}

void LibraryView::cancelRename() {
    renaming_.reset();
    scheduleRefresh();
}

void LibraryView::commitRename(const RecordingItem& item, const std::string& newName) {
    newName_ = newName;
    renaming_.reset();
    if (store_) store_->rename(item, newName);
    scheduleRefresh();
}

void LibraryView::toggleTake(const std::string& folder) {
    if (!expanded_.erase(folder)) expanded_.insert(folder);
    scheduleRefresh();
}

void LibraryView::perform(Action action, const RecordingItem& item, QWidget* anchor) {
    (void)anchor;
    switch (action) {
        case Action::open:
            QDesktopServices::openUrl(QUrl::fromLocalFile(qs(std::filesystem::absolute(item.url).string())));
            return;
        case Action::reveal: ShareMenu::reveal({item.url}); return;
        case Action::share: ShareMenu::show({item.url}, nullptr); return;
        case Action::rename: startRename(item); return;
        case Action::subtitles: openSheet("subtitles", item); return;
        case Action::embed:
            if (!preferences_) {
                ownPreferences_ = std::make_unique<FileDefaultsStore>(Product::defaultsFile());
                preferences_ = ownPreferences_.get();
            }
            SubtitleCenter::shared().setPreferences(preferences_);  // the subtitle track's language
            SubtitleCenter::shared().embed(item.url);
            return;
        case Action::zoom: openSheet("zoom", item); return;
        case Action::redact: openSheet("redact", item); return;
        case Action::trash:
            if (store_) store_->trash({item.id()});
            return;
        case Action::trashTake:
            if (store_) store_->trashTake(item);
            return;
    }
}

// Opens an editor sheet over the window; the next one may open once it is closed.
void LibraryView::present(QDialog* sheet) {
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { sheet_.reset(); });
    Dialogs::keepOnScreen(sheet);
    sheet->open();
}

void LibraryView::openSheet(const std::string& kind, const RecordingItem& item) {
    if (sheet_) return;
    sheet_ = {kind, item.id()};
    if (kind == "zoom" && store_) {
        if (!preferences_) {
            ownPreferences_ = std::make_unique<FileDefaultsStore>(Product::defaultsFile());
            preferences_ = ownPreferences_.get();
        }
        auto model = std::make_unique<ZoomEditorModel>(item.url, store_->sessionsRoot());
        QPointer<LibraryStore> store = store_;
        auto* sheet = new ZoomEditorView(p_, qs(item.name), std::move(model), *preferences_,
                                         [store](const std::filesystem::path&) {
                                             if (store) store->reload();
                                         },
                                         this);
        present(sheet);
        return;
    }
    if (kind == "redact" && store_) {
        QPointer<LibraryStore> store = store_;
        auto* sheet = new RedactEditorView(p_, qs(item.name),
                                           RedactEditorView::makeModel(item.url, store_->sessionsRoot()),
                                           [store](const std::filesystem::path&) {
                                               if (store) store->reload();
                                           },
                                           this);
        present(sheet);
        return;
    }
    if (kind == "subtitles") {
        if (!preferences_) {
            ownPreferences_ = std::make_unique<FileDefaultsStore>(Product::defaultsFile());
            preferences_ = ownPreferences_.get();
        }
        SubtitleCenter::shared().setPreferences(preferences_);
        auto* sheet = new SubtitleSheet(p_, item.url, qs(item.name), this);
        present(sheet);
        return;
    }
    // An editor needs the store (its sessions folder): a view without one opens none.
    sheet_.reset();
}

LibraryRow* LibraryView::row(const std::string& id) const {
    auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second;
}

void LibraryView::refresh() {
    refreshQueued_ = false;
    if (!store_) return;
    const auto& items = store_->items();
    // The selection follows the list: ids that left it are not trashed by a later press.
    std::set<std::string> listed;
    for (const auto& item : items) listed.insert(item.id());
    std::erase_if(selected_, [&](const std::string& id) { return !listed.contains(id); });
    if (renaming_ && !listed.contains(*renaming_)) renaming_.reset();

    shown_ = LibraryRules::visible(items, tab_, expanded_);
    refreshTabs();
    refreshTrashButton();
    refreshMessage();
    static_cast<MiddleElidedLine*>(folderLine_)->setFullText(qs(store_->root().string()));
    listOrEmpty_->setCurrentIndex(shown_.empty() ? 1 : 0);
    refreshRows();
    paintPending_ = true;
    canvas_->update();
}

void LibraryView::refreshTabs() {
    std::vector<Segmented::Option> options;
    QStringList titles;
    for (LibraryTab tab : allLibraryTabs) {
        const QString title = qs(LibraryRules::tabTitle(store_->items(), tab));
        titles << title;
        options.push_back({QVariant(static_cast<int>(tab)), title});
    }
    if (tabs_ && tabs_->property("titles").toStringList() == titles) {
        tabs_->setSelection(static_cast<int>(tab_));
        return;
    }
    delete tabs_;
    tabs_ = new Segmented(p_, std::move(options), this);
    tabs_->setObjectName("library.tabs");
    tabs_->setProperty("titles", titles);
    tabs_->setSelection(static_cast<int>(tab_));
    connect(tabs_, &Segmented::chosen, this, [this](const QVariant& value) { setTab(static_cast<LibraryTab>(value.toInt())); });
    tabRow_->insertWidget(0, tabs_);
}

void LibraryView::refreshTrashButton() {
    trashButton_->setVisible(!selected_.empty());
    const QString title = qLf("Viska valitud prügikasti (%@)", static_cast<long long>(selected_.size()));
    trashButton_->setText(title);
    trashButton_->setAccessibleName(title);
    trashButton_->updateGeometry();
}

void LibraryView::refreshMessage() {
    const auto message = store_->message();
    message_->setVisible(message.has_value());
    if (message) message_->setText(qs(*message));
}

void LibraryView::refreshRows() {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < shown_.size(); ++i) index.emplace(shown_[i].id(), i);
    const int width = scroll_->viewport()->width();
    canvas_->resize(width, static_cast<int>(shown_.size()) * rowHeight);
    for (auto it = rows_.begin(); it != rows_.end();) {
        auto at = index.find(it->first);
        if (at == index.end()) {
            it->second->hide();
            it->second->deleteLater();
            it = rows_.erase(it);
            continue;
        }
        it->second->show(shown_[at->second]);
        it->second->setGeometry(0, static_cast<int>(at->second) * rowHeight, width, rowHeight);
        ++it;
    }
    placeRows();
}

void LibraryView::placeRows() {
    if (shown_.empty()) return;
    const int top = scroll_->verticalScrollBar()->value();
    const int height = std::max(scroll_->viewport()->height(), rowHeight);
    const int first = std::max(0, top / rowHeight);
    const int last = std::min(static_cast<int>(shown_.size()) - 1, (top + height) / rowHeight + 1);
    const int width = scroll_->viewport()->width();
    for (int i = first; i <= last; ++i) {
        const auto& item = shown_[static_cast<std::size_t>(i)];
        if (rows_.contains(item.id())) continue;
        auto* row = new LibraryRow(*this, canvas_);
        row->show(item);
        row->setGeometry(0, i * rowHeight, width, rowHeight);
        row->QWidget::show();
        rows_.emplace(item.id(), row);
    }
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        canvas_->resize(scroll_->viewport()->width(), canvas_->height());
        for (const auto& [id, row] : rows_) row->resize(scroll_->viewport()->width(), rowHeight);
        placeRows();
    }
    if (watched == canvas_ && event->type() == QEvent::Paint && paintPending_) {
        paintPending_ = false;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT listPainted(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvanto
