#include "app/KorvantoUI/kit/ShareButton.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <cstdio>

#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {

ShareButton::ShareButton(const Palette& p, std::optional<std::filesystem::path> url, const QString& title,
                         const QString& id, bool iconOnly, QWidget* parent)
    : PillButton(iconOnly ? QString() : title, p.tileOn, p.onTile, iconOnly ? 12 : 18, parent), url_(std::move(url)) {
    setObjectName(id);
    setAccessibleName(title);
    setSymbol("square.and.arrow.up");
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (url_) MenuPopper::pop(menuEntries(), this);
    });
    refresh();
}

void ShareButton::setFile(std::optional<std::filesystem::path> url) {
    url_ = std::move(url);
    refresh();
}

void ShareButton::refresh() {
    setEnabled(url_.has_value());
    setToolTip(url_ ? qLf("Jaga faili %@ – e-post, lõikelaud, kaust…", url_->filename().string())
                    : qL("Salvestusi veel ei ole"));
}

QMimeData* ShareButton::clipboardData(const std::filesystem::path& file) {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    data->setText(QString::fromStdString(file.string()));
    return data;
}

std::pair<QString, QStringList> ShareButton::mailCommand(const std::filesystem::path& file) {
    return {QStringLiteral("xdg-email"), {QStringLiteral("--attach"), QString::fromStdString(file.string())}};
}

std::vector<MenuEntry> ShareButton::menuEntries() const {
    if (!url_) return {};
    const std::filesystem::path file = *url_;
    std::vector<MenuEntry> entries;
    entries.push_back({MenuEntry::Item{qL("Kopeeri"), false, true,
                                       [file] { QApplication::clipboard()->setMimeData(clipboardData(file)); },
                                       "share.copy"}});
    entries.push_back({MenuEntry::Item{qL("Saada e-postiga"), false, true,
                                       [file] {
                                           const auto [program, arguments] = mailCommand(file);
                                           if (!QProcess::startDetached(program, arguments))
                                               std::fprintf(stderr, "Lumbrevix: %s could not be started\n",
                                                            qPrintable(program));
                                       },
                                       "share.mail"}});
    const auto show = reveal;
    entries.push_back({MenuEntry::Item{qL("Näita kaustas"), false, bool(show),
                                       [show, file] {
                                           if (show) show(file);
                                       },
                                       "share.reveal"}});
    return entries;
}

}  // namespace korvanto
