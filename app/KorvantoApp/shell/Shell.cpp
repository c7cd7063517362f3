#include "app/KorvantoApp/shell/Shell.h"

namespace korvanto {

std::optional<std::string> Shell::cameraError() const {
    if (!cameraNotice_) return std::nullopt;
    return cameraNotice_->text();
}

std::optional<std::string> Shell::screenshotMessage() const {
    if (!screenshotNotice_) return std::nullopt;
    return screenshotNotice_->text();
}

std::vector<std::string> Shell::hotkeyErrors() const {
    std::vector<std::string> texts;
    for (const auto& notice : hotkeyNotices_) texts.push_back(notice.text());
    return texts;
}

}  // namespace korvanto
