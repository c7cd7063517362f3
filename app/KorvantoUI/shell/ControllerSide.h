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

#include "app/KorvantoApp/library/LibraryStore.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoUI/shell/Application.h"

namespace korvanto {

// A mode of the command line that answers without the desktop (its exit status), or nullopt.
std::optional<int> commandLineMode(const std::vector<std::string>& args, const std::string& version);
// The repair's command-line modes (`--repair`, `--verify`, …) with their sentences in the language the
// environment asks for (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as the application's first start): the exit
// status, or nullopt when argv names none of them.
std::optional<int> repairCommandLine(int argc, const char* const* argv);

class RecorderEnvironment;
class RecorderModel;
class RecorderPanelModel;

// The recordings window's list of the controller's save folder (its storage read at each use); every
// reload prunes the controller's recovery notices.
std::unique_ptr<LibraryStore> makeLibraryStore(const std::shared_ptr<RecorderModel>& controller,
                                               LibraryStore::Services services);

// The recording controller of the process and its face to the application. Made after the QApplication
// (it installs the Qt event loop as the main executor); the controller's launch work starts with `start`.
class ControllerSide {
public:
    // The controller on the live system, with the Qt event loop as its main executor.
    explicit ControllerSide(AppSettings& settings);
    // The controller on `environment` and `storage`, on the main executor already in place (tests).
    ControllerSide(AppSettings& settings, std::shared_ptr<RecorderEnvironment> environment, Storage storage);
    ~ControllerSide();
    std::filesystem::path sessionsRoot() const;
    std::shared_ptr<RecorderModel> recorder() const { return controller_; }
    Application::ControllerSide side();
    // The controller's launch: devices, displays, output watch, screen access, microphone choice.
    void start();

private:
    AppSettings& settings_;
    std::shared_ptr<RecorderModel> controller_;
    std::unique_ptr<RecorderPanelModel> model_;
};

}  // namespace korvanto
