#include "app/KorvantoUI/library/ShareMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <sys/stat.h>
#include <thread>

#include "app/KorvantoUI/kit/MenuPopper.h"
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
    menu->popup(QCursor::pos());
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
    // The file manager's D-Bus call may take up to its time-out: never on the main thread.
    std::thread([absolute] { (void)FileViewer::reveal(absolute); }).detach();
}

QString revealHelp() {
    std::string name = FileViewer::current().name;
    if (name.empty()) name = L("failihaldur");
    return qLf("Avab faili asukoha rakenduses %@", name);
}

}  // namespace korvanto::ShareMenu
