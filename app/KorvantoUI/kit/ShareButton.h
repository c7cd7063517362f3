#pragma once
// The share button of one file: a pill with the share symbol (and, unless icon-only, its title) whose
// menu copies the file to the clipboard (as a file list and as its path), writes an e-mail with the
// file attached (through the desktop's `xdg-email`), and shows the file in its folder. Disabled while
// there is no file.
//
// Main thread.

#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoUI/kit/Controls.h"

class QMimeData;

namespace korvanto {

class ShareButton : public PillButton {
    Q_OBJECT
public:
    // `title` is the accessible label (and, unless `iconOnly`, the visible title); `id` the identifier.
    ShareButton(const Palette& p, std::optional<std::filesystem::path> url, const QString& title, const QString& id,
                bool iconOnly, QWidget* parent = nullptr);
    void setFile(std::optional<std::filesystem::path> url);
    const std::optional<std::filesystem::path>& file() const { return url_; }
    // Shows a file in its folder; the owner sets it (the file manager's reveal).
    std::function<void(const std::filesystem::path&)> reveal;
    // The menu the button pops (empty without a file).
    std::vector<MenuEntry> menuEntries() const;

    // The clipboard's content for a file: its URL as text/uri-list, its path as text.
    static QMimeData* clipboardData(const std::filesystem::path& file);
    // The program and arguments that open a new e-mail with the file attached: an argument vector, so no
    // file name is ever read by a shell.
    static std::pair<QString, QStringList> mailCommand(const std::filesystem::path& file);

private:
    void refresh();
    std::optional<std::filesystem::path> url_;
};

}  // namespace korvanto
