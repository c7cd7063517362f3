#pragma once
// Sharing files on this desktop, in place of a platform sharing picker: a menu offering to copy the
// files (a `text/uri-list` on the clipboard, also understood by file managers as copied files), to
// attach them to a new e-mail (`xdg-email --attach`, started with an argument vector and absolute paths,
// never through a shell) and to show them in the file manager.
//
// Main thread.

#include <QString>
#include <filesystem>
#include <vector>

class QMessageBox;
class QWidget;

namespace korvanto::ShareMenu {

// The files of `files` that exist, in order.
std::vector<std::filesystem::path> existing(const std::vector<std::filesystem::path>& files);

// Pops the menu under `anchor`, or at the pointer without a visible anchor. With no existing file it only
// beeps.
void show(const std::vector<std::filesystem::path>& files, QWidget* anchor = nullptr);

// The three actions on their own.
void copyToClipboard(const std::vector<std::filesystem::path>& files);
// False when the mail helper could not be started.
bool attachToEmail(const std::vector<std::filesystem::path>& files);
// Shows the files in the file manager, off the main thread; when that fails, `revealFailed` follows.
void reveal(const std::vector<std::filesystem::path>& files);
// Says that the folder could not be shown (no file manager) and offers to copy its path; the message
// ("reveal.failed", its button "reveal.copyPath") closes itself.
QMessageBox* revealFailed(const QString& folder);

// "Näita kaustas" tooltip: "Avab faili asukoha rakenduses <file manager>".
QString revealHelp();

}  // namespace korvanto::ShareMenu
