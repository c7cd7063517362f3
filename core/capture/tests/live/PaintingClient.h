#pragma once
// A small X client for capture tests: creates windows in known colours and keeps one of them redrawn
// every 10 ms on a thread of its own, in a colour that is a function of the host clock, so that a test
// knows which colour the screen showed at any host instant.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include "platform/media/MediaTime.h"

namespace korvanto {

class PaintingClient {
public:
    PaintingClient() : c_(xcb_connect(nullptr, nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~PaintingClient() {
        stopAnimation();
        xcb_disconnect(c_);
    }
    PaintingClient(const PaintingClient&) = delete;
    PaintingClient& operator=(const PaintingClient&) = delete;

    // The colour of the animation at a host instant: one of six clear colours, changing every `period` s.
    static std::uint32_t colourAt(double hostSeconds, double period) {
        static constexpr std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
        const auto index = static_cast<long long>(std::floor(hostSeconds / period));
        return colours[((index % 6) + 6) % 6];
    }

    // `captureMark`: the value of the capture mark property (`_LUMBREVIX_CAPTURE`) set before mapping;
    // negative: none.
    xcb_window_t createWindow(int x, int y, int width, int height, std::uint32_t colour, int captureMark = -1) {
        const xcb_window_t w = xcb_generate_id(c_);
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (captureMark >= 0) {
            constexpr char name[] = "_LUMBREVIX_CAPTURE";
            auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
            const std::uint32_t mark = std::uint32_t(captureMark);
            if (atom) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &mark);
            std::free(atom);
        }
        xcb_map_window(c_, w);
        sync();
        return w;
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        sync();
    }
    // Redraws `w` every 10 ms: in colourAt(now - epoch, period), or in `fixed` when `period` is 0 (the
    // picture stays the same but every redraw counts as a change).
    void animate(xcb_window_t w, double period, std::uint32_t fixed = 0, double epoch = 0) {
        stopAnimation();
        running_ = true;
        thread_ = std::thread([this, w, period, fixed, epoch] {
            while (running_) {
                const std::uint32_t colour = period > 0 ? colourAt(hostNowSeconds() - epoch, period) : fixed;
                const std::uint32_t values[] = {colour};
                xcb_change_window_attributes(c_, w, XCB_CW_BACK_PIXEL, values);
                xcb_clear_area(c_, 0, w, 0, 0, 0, 0);
                sync();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // Redraws `w` every 10 ms in `before` until the host instant `at` (seconds), then in `after`. The
    // switch is drawn at `at` itself, not at the next 10 ms tick; flashDrawn() tells when the server had
    // handled it and flashSent() when it was asked for (NaN until then).
    void flashAt(xcb_window_t w, std::uint32_t before, std::uint32_t after, double at) {
        stopAnimation();
        running_ = true;
        flashDrawn_ = NAN;
        flashSent_ = NAN;
        thread_ = std::thread([this, w, before, after, at] {
            bool flashed = false;
            while (running_) {
                const double now = hostNowSeconds();
                if (!flashed && now + 0.010 >= at) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, at - now)));
                    flashSent_ = hostNowSeconds();
                    paint(w, after);
                    flashDrawn_ = hostNowSeconds();
                    flashed = true;
                } else {
                    paint(w, flashed ? after : before);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    double flashDrawn() const { return flashDrawn_.load(); }
    double flashSent() const { return flashSent_.load(); }
    void stopAnimation() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Starts (true) or ends (false) the screen saver, which counts as a locked screen.
    void forceScreenSaver(bool on) {
        xcb_force_screen_saver(c_, on ? XCB_SCREEN_SAVER_ACTIVE : XCB_SCREEN_SAVER_RESET);
        sync();
    }
    // Waits until the server has handled every request so far.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    void paint(xcb_window_t w, std::uint32_t colour) {
        const std::uint32_t values[] = {colour};
        xcb_change_window_attributes(c_, w, XCB_CW_BACK_PIXEL, values);
        xcb_clear_area(c_, 0, w, 0, 0, 0, 0);
        sync();
    }

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    std::atomic<bool> running_{false};
    std::atomic<double> flashDrawn_{NAN};
    std::atomic<double> flashSent_{NAN};
    std::thread thread_;
};

}  // namespace korvanto
