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
#include <vector>

#include <sys/shm.h>

#include <xcb/shm.h>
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
    // Puts eight pre-rendered test pictures of `w`'s size (noise blocks, moving edges and a moving
    // gradient: real work for a video encoder) on `w` in turn, `rate` times a second, through shared memory.
    void animatePattern(xcb_window_t w, int width, int height, int rate) {
        stopAnimation();
        constexpr int kPictures = 8;
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        const int id = shmget(IPC_PRIVATE, bytes * kPictures, IPC_CREAT | 0600);
        if (id < 0) return;
        auto* data = static_cast<std::uint32_t*>(shmat(id, nullptr, 0));
        const xcb_shm_seg_t segment = xcb_generate_id(c_);
        xcb_shm_attach(c_, segment, std::uint32_t(id), 0);
        sync();
        shmctl(id, IPC_RMID, nullptr);  // gone once both sides detach
        std::uint32_t noise = 2463534242u;
        for (int f = 0; f < kPictures; ++f) {
            std::uint32_t* picture = data + std::size_t(f) * std::size_t(width) * std::size_t(height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint32_t p;
                    if ((x / 160 + y / 120) % 5 == 0) {
                        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                        p = noise & 0xFFFFFF;
                    } else if ((x + f * 24) % 240 < 4 || (y + f * 12) % 180 < 3) {
                        p = 0xFFFFFF;
                    } else {
                        p = std::uint32_t((x + f * 16) & 0xFF) << 16 | std::uint32_t((y + f * 8) & 0xFF) << 8 |
                            std::uint32_t((x + y) / 8 & 0xFF);
                    }
                    picture[std::size_t(y) * std::size_t(width) + std::size_t(x)] = p;
                }
        }
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, w, 0, nullptr);
        running_ = true;
        thread_ = std::thread([this, w, width, height, rate, gc, segment, data, bytes] {
            const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max(1, rate));
            auto next = std::chrono::steady_clock::now();
            for (std::uint32_t n = 0; running_; ++n) {
                xcb_shm_put_image(c_, w, gc, std::uint16_t(width), std::uint16_t(height), 0, 0, std::uint16_t(width),
                                  std::uint16_t(height), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment,
                                  std::uint32_t(bytes * (n % kPictures)));
                sync();
                next += period;
                std::this_thread::sleep_until(next);
            }
            xcb_shm_detach(c_, segment);
            xcb_free_gc(c_, gc);
            sync();
            shmdt(data);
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
