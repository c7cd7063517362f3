#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"

#include <cstdio>

#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/settings/HotkeyKeys.h"
#include "app/KorvantoApp/text/Product.h"

namespace korvanto {

HotKeyCenter::HotKeyCenter(Opener open, Poster post) : open_(std::move(open)), post_(std::move(post)) {
    if (!post_) post_ = [](std::function<void()> work) { watch_detail::postToMain(std::move(work)); };
}

HotKeyCenter::~HotKeyCenter() {
    // The hot keys' thread ends before the state it posts lookups for.
    hotkeys_.reset();
}

HotKeyCenter& HotKeyCenter::shared() {
    static HotKeyCenter center;
    return center;
}

std::optional<LText> HotKeyCenter::registerHotkey(std::uint32_t id, const std::optional<Hotkey>& hotkey,
                                                  std::function<void()> action) {
    unregister(id);
    if (!hotkey) return std::nullopt;
    if (!hotkeys_ && !openFailed_) {
        hotkeys_ = open_();
        openFailed_ = !hotkeys_;
        if (hotkeys_) {
            std::weak_ptr<State> weak = state_;
            hotkeys_->setHandler([weak, post = post_](int pressed) {
                post([weak, pressed] {
                    const auto state = weak.lock();
                    if (!state) return;
                    const auto it = state->handlers.find(static_cast<std::uint32_t>(pressed));
                    if (it == state->handlers.end()) return;
                    const auto run = it->second;  // the action may re-register its own id
                    run();
                });
            });
        }
    }
    const auto result = hotkeys_ ? hotkeys_->registerHotkey(static_cast<int>(id), keyChord(*hotkey))
                                 : HotkeyResult{HotkeyError::noDisplay};
    if (!result.ok())
        std::fprintf(stderr, "%s: shortcut %s not held: %s\n", std::string(Product::name).c_str(),
                     hotkey->encoded().c_str(), hotkeyErrorText(result).c_str());
    switch (result.error) {
        case HotkeyError::none: break;
        case HotkeyError::taken: return LT("%@ on juba mõne teise rakenduse kasutuses.", hotkey->label());
        case HotkeyError::noKey: return LT("%@ ei saa töötada: sellel klaviatuuril pole sellist klahvi.", hotkey->label());
        case HotkeyError::xError:
            return LT("%@ ei õnnestunud kasutusele võtta: X-server ei lubanud seda kiirklahvi.", hotkey->label());
        case HotkeyError::noDisplay:
            return LT("%1$@ ei õnnestunud kasutusele võtta: ühendus X-serveriga on katkenud. Sulge %2$@ ja käivita see uuesti.",
                      hotkey->label(), std::string(Product::name));
    }
    state_->handlers[id] = std::move(action);
    return std::nullopt;
}

std::optional<LText> HotKeyCenter::keptModifierNotice(const std::optional<Hotkey>& hotkey) {
    if (!hotkey || !hotkeys_) return std::nullopt;
    const std::uint32_t kept = hotkeys_->modifiersHeldElsewhere(keyChord(*hotkey));
    if (kept == 0) return std::nullopt;
    return LT("%1$@ ei jõua rakenduseni %2$@: klahvi %3$@ võtab endale mõni teine programm, sageli aknahaldur.",
              hotkey->label(), std::string(Product::name), Hotkey::modifierNames(kept));
}

void HotKeyCenter::unregister(std::uint32_t id) {
    state_->handlers.erase(id);
    if (hotkeys_) hotkeys_->unregisterHotkey(static_cast<int>(id));
}

void HotKeyCenter::unregisterAll() {
    state_->handlers.clear();
    if (hotkeys_) hotkeys_->unregisterAll();
}

}  // namespace korvanto
