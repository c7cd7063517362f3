#pragma once
// What the application takes from the recording controller: the panel's model, the quit rule and the
// finishing for a quit, the sessions root the instance lock guards, and the command-line modes that run
// without a display. Built in main, after the preferences and before the instance lock.
//
// Main thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/shell/Application.h"

namespace korvanto {

// A mode of the command line that answers without the desktop (its exit status), or nullopt.
std::optional<int> commandLineMode(const std::vector<std::string>& args, const std::string& version);

class ControllerSide {
public:
    explicit ControllerSide(AppSettings& settings);
    ~ControllerSide();
    std::filesystem::path sessionsRoot() const;
    Application::ControllerSide side();

private:
    AppSettings& settings_;
    std::unique_ptr<PanelModel> model_;
};

}  // namespace korvanto
