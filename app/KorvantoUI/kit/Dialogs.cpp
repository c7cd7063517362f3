#include "app/KorvantoUI/kit/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLibraryInfo>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QScreen>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QTranslator>
#include <algorithm>
#include <memory>

#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/X11.h"

namespace korvanto::Dialogs {
namespace {

std::optional<QPalette>& savedDesktop() {
    static std::optional<QPalette> saved;
    return saved;
}

// Qt's own texts that its file dialogs and message boxes show, by their source text, for a language
// whose translation Qt does not ship: the catalog's texts of the same meaning.
class CatalogTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        static const QHash<QString, const char*> keys{
            {"QFileDialog|Look in:", "Kaust:"},
            {"QFileDialog|Directory:", "Kaust:"},
            {"QFileDialog|File &name:", "Faili nimi:"},
            {"QFileDialog|Files of type:", "Failitüüp:"},
            {"QFileDialog|&Open", "Ava"},
            {"QFileDialog|Open", "Ava"},
            {"QFileDialog|&Choose", "Vali"},
            {"QFileDialog|&Save", "Salvesta"},
            {"QFileDialog|Save As", "Salvesta"},
            {"QFileDialog|Cancel", "Tühista"},
            {"QFileDialog|Find Directory", "Vali kaust"},
            {"QFileDialog|Back", "Tagasi"},
            {"QFileDialog|Go back", "Tagasi"},
            {"QFileDialog|Forward", "Edasi"},
            {"QFileDialog|Go forward", "Edasi"},
            {"QFileDialog|Parent Directory", "Ülemkaust"},
            {"QFileDialog|Go to the parent directory", "Ülemkaust"},
            {"QFileDialog|Create New Folder", "Uus kaust"},
            {"QFileDialog|Create a New Folder", "Uus kaust"},
            {"QFileDialog|New Folder", "Uus kaust"},
            {"QFileDialog|&New Folder", "Uus kaust"},
            {"QFileDialog|List View", "Loend"},
            {"QFileDialog|Change to list view mode", "Loend"},
            {"QFileDialog|Detail View", "Üksikasjad"},
            {"QFileDialog|Change to detail view mode", "Üksikasjad"},
            {"QFileDialog|&Rename", "Nimeta ümber"},
            {"QFileDialog|&Delete", "Kustuta"},
            {"QFileDialog|Show &hidden files", "Näita peidetud faile"},
            {"QFileDialog|All Files (*)", "Kõik failid (*)"},
            {"QFileDialog|Computer", "Arvuti"},
            {"QFileDialog|My Computer", "Arvuti"},
            {"QFileDialog|Sidebar", "Kohad"},
            {"QFileDialog|List of places and bookmarks", "Kohad"},
            {"QFileSystemModel|Computer", "Arvuti"},
            {"QFileSystemModel|My Computer", "Arvuti"},
            {"QFileSystemModel|Name", "Nimi"},
            {"QFileSystemModel|Size", "Suurus"},
            {"QFileSystemModel|Type", "Tüüp"},
            {"QFileSystemModel|Date Modified", "Muudetud"},
            {"QAbstractFileIconProvider|Folder", "Kaust"},
            {"QAbstractFileIconProvider|File", "Fail"},
            {"QPlatformTheme|OK", "OK"},
            {"QPlatformTheme|Cancel", "Tühista"},
            {"QPlatformTheme|Open", "Ava"},
            {"QPlatformTheme|Save", "Salvesta"},
            {"QPlatformTheme|Close", "Sulge"},
            {"QPlatformTheme|Yes", "Jah"},
            {"QPlatformTheme|No", "Ei"},
        };
        const auto it = keys.constFind(QLatin1String(context) + QLatin1Char('|') + QLatin1String(sourceText));
        return it == keys.constEnd() ? QString() : qL(*it);
    }
    bool isEmpty() const override { return false; }
};

std::unique_ptr<QTranslator>& installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

void loadFor(const std::string& language) {
    if (auto& old = installed()) {
        QCoreApplication::removeTranslator(old.get());
        old.reset();
    }
    if (language == "en") return;
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_") + qs(language), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installed() = std::move(qt);
    } else {
        installed() = std::make_unique<CatalogTranslator>();
    }
    QCoreApplication::installTranslator(installed().get());
}

// The screen a dialog for `near` belongs to.
QScreen* screenFor(QWidget* near) {
    if (near && near->window() && near->window()->screen()) return near->window()->screen();
    return QGuiApplication::primaryScreen();
}

// A window manager's frame not seen yet: room for a usual title bar and border.
constexpr QMargins kUsualFrame{4, 32, 4, 8};

QMargins frameAround(QWidget* window) {
    if (const auto extents = X11::frameExtents(window)) return *extents;
    return X11::connection() ? kUsualFrame : QMargins();
}

// Keeps its window inside the screen's available area when it is shown or resized, and again once the
// window manager has framed and placed it.
class OnScreen : public QObject {
public:
    explicit OnScreen(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("keepOnScreen"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || (event->type() != QEvent::Show && event->type() != QEvent::Resize))
            return false;
        if (QScreen* screen = window_->screen()) {
            const QMargins frame = frameAround(window_);
            const QRect area = X11::availableArea(screen);
            window_->setMaximumSize(area.width() - frame.left() - frame.right(),
                                    area.height() - frame.top() - frame.bottom());
        }
        if (!window_->isVisible()) return false;
        keepFrameInside(window_);
        // Again once framed: the window manager may place it anew when it maps it.
        QPointer<QWidget> weak(window_);
        for (int delay : {150, 600})
            QTimer::singleShot(delay, this, [weak] {
                if (weak && weak->isVisible()) keepFrameInside(weak);
            });
        return false;
    }

private:
    QWidget* window_;
};

// Fusion, with command buttons (push buttons, combo boxes) as flat rounded boxes in the button colour,
// a hairline border, and the selection colour around the default or focused one.
class KitStyle : public QProxyStyle {
public:
    KitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_PanelButtonCommand) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QPalette& colours = option->palette;
        QColor fill = colours.color(QPalette::Button);
        if (option->state & (State_Sunken | State_On)) fill = fill.darker(115);
        const bool marked = (option->state & State_HasFocus) && (option->state & State_Enabled);
        const QColor border = marked ? colours.color(QPalette::Highlight) : colours.color(QPalette::Mid);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(border, marked ? 1.5 : 1.0));
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter->restore();
    }
};

}  // namespace

QStyle* makeStyle() { return new KitStyle; }

QPalette qtPalette(const Palette& p) {
    QPalette q;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        q.setColor(group, QPalette::Window, p.bg);
        // Disabled and placeholder texts in `label`: `why` is too faint on the tile colour.
        q.setColor(group, QPalette::WindowText, off ? p.label : p.text);
        q.setColor(group, QPalette::Base, p.dark ? p.tile : p.onTile);
        q.setColor(group, QPalette::AlternateBase, p.line);
        q.setColor(group, QPalette::ToolTipBase, p.tile);
        q.setColor(group, QPalette::ToolTipText, p.text);
        q.setColor(group, QPalette::PlaceholderText, p.label);
        q.setColor(group, QPalette::Text, off ? p.label : p.text);
        q.setColor(group, QPalette::Button, off ? p.bg : p.tile);
        q.setColor(group, QPalette::ButtonText, off ? p.label : p.text);
        q.setColor(group, QPalette::BrightText, p.onTile);
        q.setColor(group, QPalette::Highlight, off ? p.line : p.tileOn);
        q.setColor(group, QPalette::HighlightedText, off ? p.label : p.onTile);
        q.setColor(group, QPalette::Link, p.icon);
        q.setColor(group, QPalette::LinkVisited, p.icon);
        q.setColor(group, QPalette::Light, p.tile.lighter(130));
        q.setColor(group, QPalette::Midlight, p.tile.lighter(115));
        q.setColor(group, QPalette::Mid, p.line);
        q.setColor(group, QPalette::Dark, p.line.darker(140));
        q.setColor(group, QPalette::Shadow, p.dark ? QColor(0, 0, 0) : p.label);
    }
    return q;
}

void applyToApplication(const Palette& p) {
    if (!savedDesktop()) savedDesktop() = QGuiApplication::palette();
    QApplication::setPalette(qtPalette(p));
}

QPalette desktopPalette() { return savedDesktop() ? *savedDesktop() : QGuiApplication::palette(); }

void followInterfaceLanguage() {
    loadFor(Localizer::shared().language());
    static bool following = false;
    if (following) return;
    following = true;
    // Observers hear of a change before it is held: the new language one turn later.
    Localizer::shared().addObserver([] {
        QTimer::singleShot(0, qApp, [] { loadFor(Localizer::shared().language()); });
    });
}

void present(QDialog& dialog, QWidget* near) {
    // The panel may stay above other windows: the dialog stays above it.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.adjustSize();
    QSize size = dialog.size();
    if (QScreen* screen = screenFor(near)) {
        const QRect area = X11::availableArea(screen);
        size = size.boundedTo(area.size() - QSize(16, 48));
        dialog.resize(size);
        dialog.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void prepare(QMessageBox& box, QWidget* near) {
    box.setTextFormat(Qt::PlainText);
    present(box, near);
}

void prepare(QFileDialog& dialog, QWidget* near) {
    dialog.setLabelText(QFileDialog::LookIn, qL("Kaust:"));
    dialog.setLabelText(QFileDialog::FileName, dialog.fileMode() == QFileDialog::Directory ? qL("Kaust:")
                                                                                            : qL("Faili nimi:"));
    dialog.setLabelText(QFileDialog::FileType, qL("Failitüüp:"));
    dialog.setLabelText(QFileDialog::Reject, qL("Tühista"));
    present(dialog, near);
}

void keepFrameInside(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen || !window->isWindow()) return;
    const QRect v = X11::availableArea(screen);
    const QMargins extents = frameAround(window);
    // Where the server has the window (Qt's own idea may lag behind a window manager's placement).
    const QRect own = X11::geometryOnDisplay(window).value_or(window->geometry());
    const QRect frame = own.marginsAdded(extents);
    if (v.contains(frame)) return;
    const int width = std::min(frame.width(), v.width());
    const int height = std::min(frame.height(), v.height());
    const int left = std::clamp(frame.left(), v.left(), v.right() + 1 - width);
    const int top = std::clamp(frame.top(), v.top(), v.bottom() + 1 - height);
    if (width != frame.width() || height != frame.height())
        window->resize(std::max(width - extents.left() - extents.right(), window->minimumWidth()),
                       std::max(height - extents.top() - extents.bottom(), 1));
    // The window's own top-left, past the frame: Qt's idea of the frame may be out of date.
    if (QWindow* handle = window->windowHandle())
        handle->setPosition(left + extents.left(), top + extents.top());
    else
        window->move(left + extents.left(), top + extents.top());
}

void keepOnScreen(QWidget* window) {
    if (!window->findChild<QObject*>(QStringLiteral("keepOnScreen"), Qt::FindDirectChildrenOnly)) new OnScreen(window);
}

std::optional<QString> chooseFile(QWidget* near, const QString& title, const QString& folder, const QString& filter) {
    QFileDialog dialog(near, title, folder, filter.isEmpty() ? qL("Kõik failid (*)") : filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, qL("Ava"));
    prepare(dialog, near);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

std::optional<QString> chooseFolder(QWidget* near, const QString& title, const QString& folder, const QString& accept) {
    QFileDialog dialog(near, title, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, accept);
    prepare(dialog, near);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

}  // namespace korvanto::Dialogs
