#include "app/KorvantoUI/library/ShareMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <sys/stat.h>
#include <thread>

#include "app/KorvantoUI/kit/MenuPopper.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Text.h"
#include "platform/desktop/FileViewer.h"

namespace korvanto::ShareMenu {

namespace fs = std::filesystem;

namespace {

std::vector<MenuEntry> entries(const std::vector<fs::path>& files) {
    std::vector<MenuEntry> rows;
    rows.push_back({MenuEntry::Item{qL("Kopeeri"), false, true, [files] { copyToClipboard(files); }, "share.copy"}});
    rows.push_back(
        {MenuEntry::Item{qL("Saada e-kirjaga…"), false, true, [files] { (void)attachToEmail(files); }, "share.email"}});
    rows.push_back({MenuEntry::Item{qL("Näita kaustas"), false, true, [files] { reveal(files); }, "share.reveal"}});
    return rows;
}

}  // namespace

std::vector<fs::path> existing(const std::vector<fs::path>& files) {
    std::vector<fs::path> kept;
    for (const auto& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) kept.push_back(fs::absolute(file));
    }
    return kept;
}

void show(const std::vector<fs::path>& files, QWidget* anchor) {
    const auto kept = existing(files);
    if (kept.empty()) {
        QApplication::beep();
        return;
    }
    if (anchor && anchor->isVisible()) {
        MenuPopper::pop(entries(kept), anchor);
        return;
    }
    QMenu* menu = MenuPopper::build(entries(kept));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    MenuPopper::popInside(menu, QCursor::pos());
}

void copyToClipboard(const std::vector<fs::path>& files) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QByteArray copied = "copy";
    for (const auto& file : files) {
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(fs::absolute(file).string())));
        copied += "\n" + QByteArray::fromStdString(FileViewer::fileUri(fs::absolute(file)));
    }
    data->setUrls(urls);
    data->setData("x-special/gnome-copied-files", copied);
    QApplication::clipboard()->setMimeData(data);
}

bool attachToEmail(const std::vector<fs::path>& files) {
    QStringList args;
    for (const auto& file : files) args << "--attach" << QString::fromStdString(fs::absolute(file).string());
    return QProcess::startDetached("xdg-email", args);
}

void reveal(const std::vector<fs::path>& files) {
    std::vector<fs::path> absolute;
    for (const auto& file : files) absolute.push_back(fs::absolute(file));
    if (absolute.empty()) return;
    // The file manager's D-Bus call and the opener's first moments: never on the main thread. A failure
    // comes back to it as the message that offers the folder's path.
    std::thread([absolute] {
        if (FileViewer::reveal(absolute) != FileViewer::Revealed::failed) return;
        const QString folder = QString::fromStdString(FileViewer::folderOf(absolute.front()).string());
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [folder] { revealFailed(folder); }, Qt::QueuedConnection);
    }).detach();
}

QMessageBox* revealFailed(const QString& folder) {
    auto* box = new QMessageBox(QMessageBox::Warning, qs(Product::name),
                                qL("Kausta ei saanud näidata: failihaldurit ei leitud."), QMessageBox::NoButton,
                                QApplication::activeWindow());
    box->setObjectName("reveal.failed");
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(folder);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* copy = box->addButton(qL("Kopeeri asukoht"), QMessageBox::AcceptRole);
    copy->setObjectName("reveal.copyPath");
    box->addButton(qL("Sulge"), QMessageBox::RejectRole);
    QObject::connect(copy, &QPushButton::clicked, box, [folder] { QGuiApplication::clipboard()->setText(folder); });
    box->show();
    return box;
}

QString revealHelp() {
    std::string name = FileViewer::current().name;
    if (name.empty()) name = L("failihaldur");
    return qLf("Avab faili asukoha rakenduses %@", name);
}

}  // namespace korvanto::ShareMenu
