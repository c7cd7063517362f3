#pragma once
// The application's global shortcuts: stored `Hotkey`s held on the desktop under small ids, each with the
// action it runs. Registration runs on the main thread; a press arrives on the hot keys' own thread and
// only queues the lookup of its id on the main thread, where the action found (if any) runs.
//
// Ids: 1 record or stop, 2 pause or resume, 3 drawing, 9 Escape while the picture timer counts down, 10
// Escape while the camera latency is measured.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/KorvantoApp/settings/Hotkey.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/input/GlobalHotkeys.h"

namespace korvanto {

class HotKeyCenter {
public:
    static constexpr std::uint32_t recordId = 1, pauseId = 2, drawId = 3, cancelTimerId = 9, latencyEscapeId = 10;

    using Opener = std::function<std::unique_ptr<GlobalHotkeys>()>;
    using Poster = std::function<void(std::function<void()>)>;

    // `open` gives the desktop's hot keys on the first registration with a shortcut; `post` runs work on
    // the main thread later.
    explicit HotKeyCenter(Opener open = openGlobalHotkeys, Poster post = {});
    ~HotKeyCenter();
    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

    // The instance of the process, made on first use.
    static HotKeyCenter& shared();

    // Frees what `id` held, then holds `hotkey` (none: nothing) for `action`. Answers the problem as a
    // user text that names its cause and no error number: another program holds the shortcut, no key of
    // this keyboard gives it, the X server refused it (the error code goes to the log), or the display
    // cannot be reached (then closing and starting the program again is the way); none on success or
    // without a shortcut. A failed registration leaves the id without a shortcut.
    std::optional<LText> registerHotkey(std::uint32_t id, const std::optional<Hotkey>& hotkey,
                                        std::function<void()> action);
    // The notice of a shortcut held here whose modifier key another program keeps for itself (a window
    // manager's grab of the Super key): the key's press goes there, and the shortcut never comes here.
    // "Ctrl+Super+A ei jõua rakenduseni Lumbrevix: klahvi Super võtab endale mõni teine programm, sageli
    // aknahaldur."; none without a shortcut, when no such key is held or before the hot keys were opened.
    std::optional<LText> keptModifierNotice(const std::optional<Hotkey>& hotkey);
    void unregister(std::uint32_t id);
    void unregisterAll();

    // Whether the desktop's hot keys were opened (the first registration with a shortcut opens them).
    bool started() const { return hotkeys_ != nullptr; }

private:
    struct State {
        std::map<std::uint32_t, std::function<void()>> handlers;  // main thread only
    };

    Opener open_;
    Poster post_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::unique_ptr<GlobalHotkeys> hotkeys_;
    bool openFailed_ = false;
};

}  // namespace korvanto
