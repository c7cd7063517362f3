#include "platform/input/x11/X11GlobalHotkeys.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "platform/input/SecureInput.h"
#include "platform/screen/x11/X11Connection.h"

namespace korvanto {

std::string hotkeyErrorText(const HotkeyResult& result) {
    switch (result.error) {
        case HotkeyError::none: return "held";
        case HotkeyError::taken: return "held by another program";
        case HotkeyError::noKey: return "no key of this keyboard produces it";
        case HotkeyError::xError: return "refused by the display (X error " + std::to_string(result.code) + ")";
        case HotkeyError::noDisplay: return "the display connection is gone";
    }
    return "unknown";
}

std::unique_ptr<GlobalHotkeys> openGlobalHotkeys() { return x11::openX11GlobalHotkeys(""); }

namespace x11 {
namespace {

constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint32_t kNumLockKeysym = 0xff7f;
constexpr std::uint8_t kBadAccess = 10;

// One chord as held on the display: its grabs (key code and full modifier state).
struct Held {
    X11Shortcut shortcut;
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabs;
};

class X11GlobalHotkeys final : public GlobalHotkeys {
public:
    X11GlobalHotkeys(std::unique_ptr<Connection> connection, int wake)
        : connection_(std::move(connection)), wake_(wake) {
        loadKeyboard();
        thread_ = std::thread([this] { run(); });
    }

    ~X11GlobalHotkeys() override {
        unregisterAll();
        OwnKeyGrabs::set(this, {});
        stopping_ = true;
        signal();
        thread_.join();
        ::close(wake_);
    }

    void setHandler(Handler handler) override {
        std::lock_guard g(lock_);
        handler_ = std::move(handler);
    }

    HotkeyResult registerHotkey(int id, const KeyChord& chord) override {
        std::lock_guard g(lock_);
        releaseLocked(id);
        const auto shortcut = x11Shortcut(chord);
        if (!shortcut) return {HotkeyError::noKey};
        Held held{*shortcut, {}};
        const auto result = grabLocked(held);
        if (result.ok()) held_[id] = std::move(held);
        publishLocked();
        signal();
        return result;
    }

    void unregisterHotkey(int id) override {
        std::lock_guard g(lock_);
        releaseLocked(id);
    }

    void unregisterAll() override {
        std::lock_guard g(lock_);
        for (auto& [id, held] : held_) ungrab(held);
        held_.clear();
        publishLocked();
        xcb_flush(connection_->get());
    }

    std::uint32_t modifiersHeldElsewhere(const KeyChord& chord) override {
        std::lock_guard g(lock_);
        if (connection_->broken()) return 0;
        auto* c = connection_->get();
        // Each modifier of the chord with its X state bit and the keysyms of its keys.
        struct Modifier {
            std::uint32_t chordBit;
            std::uint16_t state;
            std::uint32_t keysyms[2];
        };
        constexpr Modifier modifiers[] = {
            {KeyChord::shift, XCB_MOD_MASK_SHIFT, {0xffe1, 0xffe2}},     // Shift_L, Shift_R
            {KeyChord::control, XCB_MOD_MASK_CONTROL, {0xffe3, 0xffe4}}, // Control_L, Control_R
            {KeyChord::option, XCB_MOD_MASK_1, {0xffe9, 0xffea}},        // Alt_L, Alt_R
            {KeyChord::command, XCB_MOD_MASK_4, {0xffeb, 0xffec}},       // Super_L, Super_R
        };
        std::uint32_t held = 0;
        for (const Modifier& m : modifiers) {
            if (!(chord.modifiers & m.chordBit)) continue;
            // The states this key may be pressed in on the way: with any of the chord's other modifiers
            // already down, and the lock keys on or off.
            std::uint16_t others = 0;
            for (const Modifier& o : modifiers)
                if (o.chordBit != m.chordBit && (chord.modifiers & o.chordBit)) others |= o.state;
            std::vector<std::uint16_t> states;
            for (std::uint16_t sub = others;; sub = static_cast<std::uint16_t>((sub - 1) & others)) {
                for (const std::uint16_t lock : {std::uint16_t(0), kLockMask, numLockMask_,
                                                 static_cast<std::uint16_t>(kLockMask | numLockMask_)})
                    states.push_back(static_cast<std::uint16_t>(sub | lock));
                if (sub == 0) break;
            }
            // A grab the server refuses with BadAccess is another client's; one it grants is let go at once.
            std::vector<std::pair<xcb_keycode_t, std::uint16_t>> tried;
            std::vector<xcb_void_cookie_t> cookies;
            for (const std::uint32_t keysym : m.keysyms)
                for (const xcb_keycode_t code : keycodesOf(keysym))
                    for (const std::uint16_t state : states) {
                        tried.emplace_back(code, state);
                        cookies.push_back(xcb_grab_key_checked(c, 1, connection_->root(), state, code,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
                    }
            for (std::size_t i = 0; i < cookies.size(); ++i) {
                Reply<xcb_generic_error_t> error(xcb_request_check(c, cookies[i]));
                if (!error)
                    xcb_ungrab_key(c, tried[i].first, connection_->root(), tried[i].second);
                else if (error->error_code == kBadAccess)
                    held |= m.chordBit;
            }
            xcb_flush(c);
        }
        return held;
    }

private:
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void releaseLocked(int id) {
        const auto it = held_.find(id);
        if (it == held_.end()) return;
        ungrab(it->second);
        held_.erase(it);
        publishLocked();
        xcb_flush(connection_->get());
    }

    // Tells the secure-input probe which grabs are ours.
    void publishLocked() {
        std::vector<OwnKeyGrab> grabs;
        for (const auto& [id, held] : held_)
            for (const auto& [code, state] : held.grabs) grabs.push_back({code, state});
        OwnKeyGrabs::set(this, std::move(grabs));
    }

    void ungrab(Held& held) {
        for (const auto& [code, state] : held.grabs) xcb_ungrab_key(connection_->get(), code, connection_->root(), state);
        held.grabs.clear();
    }

    // Grabs every key code of the chord's keysym in the four lock variants; all or nothing.
    HotkeyResult grabLocked(Held& held) {
        auto* c = connection_->get();
        if (connection_->broken()) return {HotkeyError::noDisplay};
        const auto codes = keycodesOf(held.shortcut.keysym);
        if (codes.empty()) return {HotkeyError::noKey};
        const auto base = static_cast<std::uint16_t>(held.shortcut.modifiers);
        const std::uint16_t variants[] = {base, static_cast<std::uint16_t>(base | kLockMask),
                                          static_cast<std::uint16_t>(base | numLockMask_),
                                          static_cast<std::uint16_t>(base | kLockMask | numLockMask_)};
        std::vector<std::pair<xcb_keycode_t, std::uint16_t>> tried;
        std::vector<xcb_void_cookie_t> cookies;
        for (const auto code : codes) {
            for (const auto state : variants) {
                if (std::find(tried.begin(), tried.end(), std::pair{code, state}) != tried.end()) continue;
                tried.emplace_back(code, state);
                cookies.push_back(xcb_grab_key_checked(c, 1, connection_->root(), state, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
        HotkeyResult result;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            Reply<xcb_generic_error_t> error(xcb_request_check(c, cookies[i]));
            if (!error) {
                held.grabs.push_back(tried[i]);
            } else if (result.ok()) {
                result = error->error_code == kBadAccess ? HotkeyResult{HotkeyError::taken}
                                                         : HotkeyResult{HotkeyError::xError, error->error_code};
            }
        }
        if (connection_->broken()) result = {HotkeyError::noDisplay};
        if (!result.ok()) {
            ungrab(held);
            xcb_flush(c);
        }
        return result;
    }

    std::vector<xcb_keycode_t> keycodesOf(std::uint32_t keysym) const {
        std::vector<xcb_keycode_t> codes;
        if (perCode_ == 0) return codes;
        const int levels = std::min(perCode_, 2);  // group 1, plain and shifted
        for (std::size_t i = 0; i * perCode_ < keysyms_.size(); ++i) {
            for (int l = 0; l < levels; ++l) {
                if (keysyms_[i * perCode_ + l] == keysym) {
                    codes.push_back(static_cast<xcb_keycode_t>(minCode_ + i));
                    break;
                }
            }
        }
        return codes;
    }

    // Reads the key table and which modifier Num Lock is on this keyboard.
    void loadKeyboard() {
        auto* c = connection_->get();
        const auto* setup = xcb_get_setup(c);
        minCode_ = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        keysyms_.clear();
        perCode_ = 0;
        Reply<xcb_get_keyboard_mapping_reply_t> map(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, minCode_, count), nullptr));
        if (map) {
            perCode_ = map->keysyms_per_keycode;
            const auto* syms = xcb_get_keyboard_mapping_keysyms(map.get());
            keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
        }
        numLockMask_ = XCB_MOD_MASK_2;
        const auto numLockCodes = keycodesOf(kNumLockKeysym);
        Reply<xcb_get_modifier_mapping_reply_t> mods(
            xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
        if (mods && !numLockCodes.empty()) {
            const auto* codes = xcb_get_modifier_mapping_keycodes(mods.get());
            const int per = mods->keycodes_per_modifier;
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < per; ++k)
                    if (std::find(numLockCodes.begin(), numLockCodes.end(), codes[m * per + k]) != numLockCodes.end())
                        numLockMask_ = static_cast<std::uint16_t>(1u << m);
        }
    }

    // After a keyboard mapping change the chords' keys may sit on other key codes: grab them anew.
    void regrabAll() {
        std::lock_guard g(lock_);
        for (auto& [id, held] : held_) ungrab(held);
        loadKeyboard();
        for (auto it = held_.begin(); it != held_.end();) {
            if (grabLocked(it->second).ok()) {
                ++it;
            } else {
                std::fprintf(stderr, "korvanto: hot key %d lost after a keyboard change\n", it->first);
                it = held_.erase(it);
            }
        }
        publishLocked();
        xcb_flush(connection_->get());
    }

    void pressed(xcb_keycode_t code, std::uint16_t state) {
        Handler handler;
        int id = -1;
        {
            std::lock_guard g(lock_);
            const auto stripped = static_cast<std::uint16_t>(state & ~(kLockMask | numLockMask_) & 0xff);
            for (const auto& [heldId, held] : held_) {
                for (const auto& [grabCode, grabState] : held.grabs) {
                    if (grabCode == code && (grabState & ~(kLockMask | numLockMask_)) == stripped) id = heldId;
                }
            }
            handler = handler_;
        }
        if (id >= 0 && handler) handler(id);
    }

    void run() {
        pthread_setname_np(pthread_self(), "korvanto.hotkeys");
        auto* c = connection_->get();
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stopping_) {
            while (auto* raw = xcb_poll_for_event(c)) {
                Reply<xcb_generic_event_t> event(raw);
                switch (event->response_type & 0x7f) {
                    case XCB_KEY_PRESS: {
                        // Only our grabs bring key presses here: one is active until its key is released.
                        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
                        activeKey_ = key->detail;
                        OwnKeyGrabs::setPressed(this, activeKey_);
                        pressed(key->detail, key->state);
                        break;
                    }
                    case XCB_KEY_RELEASE: {
                        const auto* key = reinterpret_cast<xcb_key_release_event_t*>(event.get());
                        if (key->detail == activeKey_) OwnKeyGrabs::setPressed(this, 0);
                        break;
                    }
                    case XCB_MAPPING_NOTIFY: {
                        const auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
                        if (m->request == XCB_MAPPING_KEYBOARD || m->request == XCB_MAPPING_MODIFIER) regrabAll();
                        break;
                    }
                    default: break;
                }
            }
            if (connection_->broken()) return;
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t n = 0;
                [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);
            }
        }
    }

    std::unique_ptr<Connection> connection_;
    int wake_;
    std::mutex lock_;
    Handler handler_;
    std::map<int, Held> held_;
    xcb_keycode_t minCode_ = 8;
    int perCode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    std::uint16_t numLockMask_ = XCB_MOD_MASK_2;
    xcb_keycode_t activeKey_ = 0;  // the key whose press activated one of our grabs; only on the thread
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> openX11GlobalHotkeys(const std::string& displayName) {
    auto connection = Connection::open(displayName);
    if (!connection) return nullptr;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return nullptr;
    return std::make_unique<X11GlobalHotkeys>(std::move(connection), wake);
}

}  // namespace x11
}  // namespace korvanto
