// Never-record windows under stress: rounds of short real recordings (the capture engine, display or
// area, silent) while a window marked `_LUMBREVIX_CAPTURE` = 0 changes at random instants: mapped, moved,
// resized, unmapped, restacked below other windows, and destroyed and made again under a new id (marked
// right after it is made, as Qt does). Beneath it a window that paints once and never again and one with
// a background. Every decoded frame of each recording is searched for the marked window's colour.
//
// Needs DISPLAY: run under scripts/with-test-services.sh (beside `stress-ng --cpu N` for the stress).
// Arguments: --rounds N (20), --seconds S per round (2), --compositor none|xcompmgr (xcompmgr -c, started
// here), --kind display|area, --check-search yes (the window marked 1, recorded: checks that the search
// finds it), --wm none|openbox|kwin|kwin-off|mutter|… (a window manager started here as the desktop
// tests start it, with a session bus of its own; "kwin" with its compositor, "kwin-off" without; then every
// window of the scene is framed and the marked window's moves and resizes are the window manager's).
// Prints per round the frames checked and those with a marked pixel; last line
// frames_with_marked_pixel=<count over all rounds> (target 0).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "bench/support/BenchSupport.h"
#include "testsupport/DesktopSession.h"
#include "core/capture/CaptureEngine.h"
#include "platform/screen/ScreenTypes.h"

extern char** environ;

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMarked = 0xFF00FF, kGreen = 0x00FF00, kBlue = 0x0000FF;

struct Args {
    int rounds = 20;
    double seconds = 2;
    bool compositor = false;
    bool area = false;
    bool unmarked = false;  // a check of the search itself: the window then shows in every frame it is in
    std::string windowManager;  // none when empty, else as `windowManagerStart` names it
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: never_record_stress [--rounds N] [--seconds S] [--compositor none|xcompmgr] "
                 "[--kind display|area] [--check-search yes|no] [--wm none|openbox|kwin|kwin-off|mutter|NAME]\n");
    std::exit(2);
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (arg == "--rounds") {
            a.rounds = std::atoi(value.c_str());
            if (a.rounds < 1) usage();
        } else if (arg == "--seconds") {
            a.seconds = std::atof(value.c_str());
            if (!(a.seconds > 0.2 && a.seconds < 600)) usage();
        } else if (arg == "--compositor") {
            if (value != "none" && value != "xcompmgr") usage();
            a.compositor = value == "xcompmgr";
        } else if (arg == "--check-search") {
            if (value != "yes" && value != "no") usage();
            a.unmarked = value == "yes";
        } else if (arg == "--wm") {
            a.windowManager = value == "none" ? "" : value == "kwin-off" ? "kwin --compositor=off" : value;
        } else if (arg == "--kind") {
            if (value != "display" && value != "area") usage();
            a.area = value == "area";
        } else {
            usage();
        }
    }
    return a;
}

class Client {
public:
    explicit Client(bool unmarked) : c_(xcb_connect(nullptr, nullptr)), unmarked_(unmarked) {
        if (xcb_connection_has_error(c_)) {
            std::fprintf(stderr, "no X display\n");
            std::exit(1);
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        mark_ = atom(captureMarkProperty);
    }
    ~Client() { xcb_disconnect(c_); }
    xcb_connection_t* get() const { return c_; }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_window_t window(int x, int y, int w, int h, std::optional<std::uint32_t> background) {
        const xcb_window_t id = xcb_generate_id(c_);
        const std::uint32_t values[] = {background ? *background : std::uint32_t(XCB_BACK_PIXMAP_NONE)};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                          std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          background ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP, values);
        return id;
    }
    xcb_window_t marked(int x, int y, bool map) {
        const xcb_window_t id = window(x, y, 220, 160, kMarked);
        const std::uint32_t never = unmarked_ ? 1 : 0;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, mark_, XCB_ATOM_CARDINAL, 32, 1, &never);
        if (map) xcb_map_window(c_, id);
        return id;
    }
    void fill(xcb_window_t w, int width, int height, std::uint32_t colour) {
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, w, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, std::uint16_t(width), std::uint16_t(height)};
        xcb_poly_fill_rectangle(c_, w, gc, 1, &all);
        xcb_free_gc(c_, gc);
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    xcb_atom_t mark_ = 0;
    bool unmarked_ = false;
};

// Decodes every frame of `file` (ffmpeg, no shell, as YUV 4:2:0 without conversion) and counts the frames
// with a marked pixel: the marked colour is the only one of the scene whose blue and red differences are
// both high (Cb about 214, Cr about 230; green, blue, black and the compositor's shadows stay below 160 in
// one of them, also when averaged with a neighbour, while a marked pixel sharing a chroma sample with
// three others still lifts both above 160).
struct Decoded {
    int frames = 0;
    int marked = 0;
};

Decoded decode(const fs::path& file, int width, int height) {
    Decoded d;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return d;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::vector<std::string> argv = {"ffmpeg", "-v", "fatal", "-i", file.string(), "-fps_mode", "passthrough",
                                           "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"};
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return d;
    }
    const std::size_t lumaBytes = std::size_t(width) * std::size_t(height);
    const std::size_t chromaWidth = std::size_t(width) / 2, chromaBytes = chromaWidth * (std::size_t(height) / 2);
    const std::size_t frameBytes = lumaBytes + 2 * chromaBytes;
    std::vector<unsigned char> frame(frameBytes);
    for (;;) {
        std::size_t have = 0;
        while (have < frameBytes) {
            const ssize_t n = read(out[0], frame.data() + have, frameBytes - have);
            if (n <= 0) break;
            have += std::size_t(n);
        }
        if (have < frameBytes) break;
        ++d.frames;
        const unsigned char* cb = frame.data() + lumaBytes;
        const unsigned char* cr = cb + chromaBytes;
        std::size_t found = 0, first = 0;
        for (std::size_t at = 0; at < chromaBytes; ++at)
            if (cb[at] > 160 && cr[at] > 160 && found++ == 0) first = at;
        if (found) {
            ++d.marked;
            std::printf("  frame %d: %zu marked chroma samples, the first at (%zu, %zu)\n", d.frames - 1, found,
                        2 * (first % chromaWidth), 2 * (first / chromaWidth));
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs DISPLAY: run under scripts/with-test-services.sh\n");
        return 1;
    }
    std::unique_ptr<testing::DesktopSession> desktop;
    if (!args.windowManager.empty()) {
        desktop = std::make_unique<testing::DesktopSession>(args.windowManager);
        if (!desktop->error().empty()) {
            std::fprintf(stderr, "%s\n", desktop->error().c_str());
            return 1;
        }
    }
    Client client(args.unmarked);
    xcb_connection_t* c = client.get();
    pid_t compositor = -1;
    if (args.compositor) {
        compositor = startProgram({"xcompmgr", "-c"});
        const xcb_atom_t selection = client.atom("_NET_WM_CM_S0");
        bool running = false;
        for (int i = 0; i < 500 && !running; ++i) {
            auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
            running = owner && owner->owner != XCB_NONE;
            std::free(owner);
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (compositor < 0 || !running) {
            std::fprintf(stderr, "xcompmgr did not start\n");
            return 1;
        }
    }
    // Beneath: a window painted once (no background) and one with a background.
    const xcb_window_t once = client.window(200, 200, 500, 400, std::nullopt);
    xcb_map_window(c, once);
    client.sync();
    client.fill(once, 500, 400, kGreen);
    const xcb_window_t plain = client.window(650, 300, 400, 400, kBlue);
    xcb_map_window(c, plain);
    client.sync();

    const Rect area{150, 150, 900, 600};
    const int width = args.area ? 900 : 1920, height = args.area ? 600 : 1080;
    const fs::path root = fs::temp_directory_path() / ("never_record_stress-" + std::to_string(getpid()));
    std::mt19937 random(std::random_device{}());
    long long totalFrames = 0, totalMarked = 0;
    for (int round = 0; round < args.rounds; ++round) {
        // What the last round's marked window left in the window that never repaints, after its recording
        // ended, is not this round's: painted over.
        client.fill(once, 500, 400, kGreen);
        xcb_window_t marked = client.marked(300, 250, false);
        client.sync();
        CaptureOptions options;
        options.target = args.area ? CaptureTarget::ofArea(area) : CaptureTarget::display();
        options.systemAudio = false;
        options.showsCursor = false;
        options.assembleTracksFile = false;
        const auto roundStart = std::chrono::steady_clock::now();
        CaptureEngine engine;
        const fs::path dir = root / ("round-" + std::to_string(round));
        if (auto failure = engine.start(dir, options)) {
            std::fprintf(stderr, "round %d: the recording did not start\n", round);
            return 1;
        }
        const double startSeconds = secondsSince(roundStart);
        bool mapped = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(args.seconds);
        while (std::chrono::steady_clock::now() < end) {
            const unsigned pick = random() % 6;
            if (pick == 0) {
                xcb_destroy_window(c, marked);
                marked = client.marked(200 + int(random() % 600), 180 + int(random() % 450), true);
                mapped = true;
            } else if (pick == 1) {
                if (mapped) xcb_unmap_window(c, marked); else xcb_map_window(c, marked);
                mapped = !mapped;
            } else if (pick == 2) {
                const std::uint32_t to[] = {200 + std::uint32_t(random() % 600), 180 + std::uint32_t(random() % 450)};
                xcb_configure_window(c, marked, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
            } else if (pick == 3) {
                const std::uint32_t size[] = {40 + std::uint32_t(random() % 400), 40 + std::uint32_t(random() % 300)};
                xcb_configure_window(c, marked, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            } else {
                const std::uint32_t stack[] = {XCB_STACK_MODE_ABOVE};
                xcb_configure_window(c, random() % 2 ? once : plain, XCB_CONFIG_WINDOW_STACK_MODE, stack);
            }
            xcb_flush(c);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 25000));
        }
        const auto stopAt = std::chrono::steady_clock::now();
        const auto result = engine.stop(std::nullopt, true);
        const double stopSeconds = secondsSince(stopAt);
        xcb_destroy_window(c, marked);
        client.sync();
        if (!result.mixed) {
            std::fprintf(stderr, "round %d: no recording\n", round);
            return 1;
        }
        const auto decodeAt = std::chrono::steady_clock::now();
        const Decoded d = decode(*result.mixed, width, height);
        std::printf("round %d: frames %d, with a marked pixel %d (start %.2f s, stop %.2f s, decode %.2f s)\n", round,
                    d.frames, d.marked, startSeconds, stopSeconds, secondsSince(decodeAt));
        std::fflush(stdout);
        if (d.frames == 0) {
            std::fprintf(stderr, "round %d: nothing decoded\n", round);
            return 1;
        }
        totalFrames += d.frames;
        totalMarked += d.marked;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    xcb_destroy_window(c, plain);
    xcb_destroy_window(c, once);
    client.sync();
    if (compositor > 0) stopChild(compositor);
    std::printf("frames_checked=%lld\n", totalFrames);
    std::printf("frames_with_marked_pixel=%lld\n", totalMarked);
    return 0;
}
