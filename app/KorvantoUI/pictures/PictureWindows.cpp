#include "app/KorvantoUI/pictures/PictureWindows.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <vector>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/library/ShareMenu.h"
#include "platform/media/StillImage.h"

namespace korvanto {

namespace {

namespace fs = std::filesystem;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A dark rounded card that never takes the focus, on every desktop, above other windows.
class Card : public QWidget {
public:
    Card(QColor fill, QColor outline, int radius) : fill_(fill), outline_(outline), radius_(radius) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        painter.fillPath(path, fill_);
        painter.setPen(QPen(outline_, 1));
        painter.drawPath(path);
    }

private:
    QColor fill_, outline_;
    int radius_;
};

// Bottom right of the screen's free area, 16 pixels in.
void place(QWidget* window, QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    window->adjustSize();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    window->move(free.right() - window->width() - 16 + 1, free.bottom() - window->height() - 16 + 1);
}

void showCard(QWidget* window, QScreen* screen) {
    place(window, screen);
    window->show();
    X11::setOnAllDesktops(window);
    X11::setSkipTaskbar(window, true);
    window->raise();
    X11::flush();
}

QImage imageOf(const StillPicture& picture) {
    if (!picture || picture->format != PixelFormat::bgra || picture->planes.empty()) return {};
    // BGRA bytes are Qt's 0xffRRGGBB words on this little-endian machine.
    return QImage(picture->planes[0].data(), picture->width, picture->height, picture->strides[0],
                  QImage::Format_RGB32)
        .copy();
}

QLabel* label(const QString& text, qreal size, QFont::Weight weight, QColor colour, const char* name) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(pixelFont(size, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    if (name) l->setObjectName(name);
    return l;
}

void revealLater(fs::path item) { ShareMenu::reveal({std::move(item)}); }

}  // namespace

// ---- Toast ----

ShotToast::ShotToast() {
    hideTimer_.setSingleShot(true);
    QObject::connect(&hideTimer_, &QTimer::timeout, [this] { hide(); });
}

ShotToast::~ShotToast() { hide(); }

void ShotToast::hide() {
    hideTimer_.stop();
    if (window_) window_->close();  // deletes it
    window_ = nullptr;
}

void ShotToast::present(QWidget* content, QScreen* screen) {
    hide();
    const Palette& p = Palette::darkSet();
    auto* card = new Card(p.bg, p.line, 14);
    card->setObjectName("shotToast");
    card->setAccessibleName(QStringLiteral("shotToast"));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(content);
    window_ = card;
    showCard(card, screen);
    hideTimer_.start(showMilliseconds);
}

namespace {

struct ToastParts {
    QImage thumb;
    QString title, detail;
    std::function<void()> open, reveal;
};

QWidget* toastContent(const ToastParts& parts, const std::function<void()>& close) {
    const Palette& p = Palette::darkSet();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    if (!parts.thumb.isNull()) {
        auto* thumb = new QLabel;
        thumb->setObjectName("shotToast.thumb");
        thumb->setPixmap(QPixmap::fromImage(parts.thumb.scaled(96, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        row->addWidget(thumb, 0, Qt::AlignTop);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(label(parts.title, 13, QFont::DemiBold, p.text, "shotToast.title"));
    QColor dim = p.text;
    dim.setAlphaF(0.7);
    auto* detail = label(QFontMetrics(pixelFont(11)).elidedText(parts.detail, Qt::ElideMiddle, 440), 11,
                         QFont::Normal, dim, "shotToast.detail");
    detail->setWordWrap(true);
    detail->setMaximumWidth(220);
    column->addWidget(detail);
    if (parts.open || parts.reveal) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        if (parts.open) {
            auto* open = new PillButton(qs(L("Ava")), p.tileOn, p.onTile, 18);
            open->setObjectName("shotToast.open");
            QObject::connect(open, &QAbstractButton::clicked, [f = parts.open, close] {
                f();
                close();
            });
            buttons->addWidget(open);
        }
        if (parts.reveal) {
            auto* reveal = new PillButton(qs(L("Näita kaustas")), p.tile, p.text, 18);
            reveal->setObjectName("shotToast.reveal");
            QObject::connect(reveal, &QAbstractButton::clicked, [f = parts.reveal, close] {
                f();
                close();
            });
            buttons->addWidget(reveal);
        }
        buttons->addStretch();
        column->addLayout(buttons);
    }
    row->addLayout(column);
    auto* closeButton = new QPushButton(QStringLiteral("\u2715"));
    closeButton->setObjectName("shotToast.close");
    closeButton->setAccessibleName(qs(L("Sulge")));
    closeButton->setFlat(true);
    closeButton->setFixedSize(24, 24);
    closeButton->setFocusPolicy(Qt::NoFocus);
    QObject::connect(closeButton, &QAbstractButton::clicked, [close] { close(); });
    row->addWidget(closeButton, 0, Qt::AlignTop);
    return content;
}

}  // namespace

void ShotToast::show(const StillPicture& picture, const fs::path& file, QScreen* screen) {
    ToastParts parts{imageOf(picture), qs(L("Pilt salvestatud ja kopeeritud")), qs(file.filename().string()),
                     [file] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string()))); },
                     [file] { revealLater(file); }};
    present(toastContent(parts, [this] { hide(); }), screen);
}

void ShotToast::showError(const std::string& message, QScreen* screen) {
    ToastParts parts{{}, qs(L("Pilti ei saanud teha")), qs(message), nullptr, nullptr};
    present(toastContent(parts, [this] { hide(); }), screen);
}

void ShotToast::showSeriesEnd(const std::string& text, const std::optional<fs::path>& folder, QScreen* screen) {
    ToastParts parts{{}, qs(L("Pildisari lõppes")), qs(text), nullptr, nullptr};
    if (folder) parts.reveal = [f = *folder] { revealLater(f); };
    present(toastContent(parts, [this] { hide(); }), screen);
}

// ---- Seconds panel ----

PictureTimerHUD::~PictureTimerHUD() { hide(); }

void PictureTimerHUD::hide() {
    if (window_) window_->close();
    window_ = nullptr;
    seconds_ = nullptr;
}

void PictureTimerHUD::show(int seconds, QScreen* screen) {
    if (window_ && seconds_) {
        seconds_->setText(QString::number(seconds));
        window_->raise();
        return;
    }
    auto* card = new Card(QColor::fromRgbF(27 / 255.0, 26 / 255.0, 34 / 255.0, 0.94), QColor(255, 255, 255, 26), 14);
    card->setObjectName("pictureTimer");
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto* number = label(QString::number(seconds), 34, QFont::DemiBold, Qt::white, "pictureTimer.seconds");
    number->setMinimumWidth(44);
    row->addWidget(number);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(label(qs(L("Pildistan")), 13, QFont::DemiBold, Qt::white, nullptr));
    column->addWidget(label(qs(L("Esc tühistab")), 11.5, QFont::Normal, QColor(255, 255, 255, 178), nullptr));
    row->addLayout(column);
    auto* cancel = new PillButton(qs(L("Tühista")), QColor(255, 255, 255, 41), Qt::white, 12);
    cancel->setObjectName("pictureTimer.cancel");
    QObject::connect(cancel, &QAbstractButton::clicked, [this] {
        if (onCancel) onCancel();
    });
    row->addWidget(cancel);
    window_ = card;
    seconds_ = number;
    showCard(card, screen);
}

// ---- Clipboard ----

namespace PictureClipboard {

void put(const StillPicture& picture, const fs::path& file) {
    QByteArray png;
    if (file.extension() == ".png") {
        QFile saved(QString::fromStdString(file.string()));
        if (saved.open(QIODevice::ReadOnly)) png = saved.readAll();
    }
    if (png.isEmpty() && picture) {
        const auto bytes = encodeStill(*picture, StillFormat::png);
        png = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    auto* data = new QMimeData;
    if (!png.isEmpty()) data->setData(QStringLiteral("image/png"), png);
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace PictureClipboard

// ---- Our windows around a grab ----

namespace {

void showQuietly(const std::vector<QPointer<QWidget>>& windows) {
    for (const auto& window : windows) {
        if (!window || window->isVisible()) continue;
        const bool quiet = window->testAttribute(Qt::WA_ShowWithoutActivating);
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->show();
        window->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    }
    X11::flush();
}

// Shows windows put aside for a grab once no menu or other popup is open any more. Showing a window
// while one is open would close it: Qt closes every open popup when a window other than a tool, popup or
// tooltip shows. The status menu opened while a series took its picture closed as the picture was done,
// and the keys typed and the click made on it were lost. Tool windows wait with the others, so that none
// is raised over the menu.
class ShowWhenPopupsClose final : public QObject {
public:
    explicit ShowWhenPopupsClose(std::vector<QPointer<QWidget>> windows)
        : QObject(qApp), windows_(std::move(windows)) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Hide || !object->isWidgetType() ||
            static_cast<QWidget*>(object)->windowType() != Qt::Popup)
            return false;
        // Checked once the hiding is through: a menu closed with its submenus hides each in turn, and an
        // entry that opens another popup opens it a turn later (the windows come back before it).
        QTimer::singleShot(0, this, [this] {
            if (done_ || QApplication::activePopupWidget()) return;
            done_ = true;
            showQuietly(windows_);
            deleteLater();
        });
        return false;
    }

private:
    std::vector<QPointer<QWidget>> windows_;
    bool done_ = false;
};

}  // namespace

std::function<void()> hideOwnWindows(const std::function<bool(QWidget*)>& keep) {
    // While a menu is open every window stays: hiding and showing again the window that holds the focus
    // would close the menu. They carry the never-record mark, which the display grab leaves out.
    if (QApplication::activePopupWidget()) return {};
    std::vector<QPointer<QWidget>> hidden;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowType() == Qt::Desktop) continue;
        // The tray icon's window lives inside the tray host, which owns that place in any picture; hidden,
        // it leaves the tray, and showing it again does not dock it again.
        if (window->inherits("QSystemTrayIconSys")) continue;
        // An open menu or popup stays open: hidden, it would close under the user's pointer (the status
        // menu that stops a series, once a second). Like every window of ours it carries the never-record
        // mark, which the display grab leaves out.
        if (window->windowType() == Qt::Popup) continue;
        if (keep && keep(window)) continue;
        window->hide();
        hidden.emplace_back(window);
    }
    if (hidden.empty()) return {};
    X11::flush();
    return [hidden = std::move(hidden)] {
        // A menu opened while they were hidden (the status menu, opened during the grab) stays open and
        // keeps the keys and clicks: they come back once it has closed, without taking the focus from
        // where the user's choice in it led.
        if (QApplication::activePopupWidget()) {
            new ShowWhenPopupsClose(hidden);
            return;
        }
        for (const auto& window : hidden) {
            if (window) window->show();
        }
        X11::flush();
    };
}

}  // namespace korvanto
