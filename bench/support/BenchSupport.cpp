#include "bench/support/BenchSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <xcb/shm.h>
#include <xcb/xcb.h>

extern char** environ;

namespace korvanto::bench {
namespace {

double vmHwmMegabytes(const std::string& statusFile) {
    std::ifstream status(statusFile);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// A full-screen window of its own on a fresh connection, mapped; exits the (child) process without X.
xcb_window_t fullScreenWindow(xcb_connection_t*& c, xcb_screen_t*& screen) {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) _exit(1);
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    return w;
}

void roundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double peakMegabytes() { return vmHwmMegabytes("/proc/self/status"); }

double childPeakMegabytes(pid_t pid) { return vmHwmMegabytes("/proc/" + std::to_string(pid) + "/status"); }

std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

double wallMinusHost() {
    double best = 0, bestSpan = 1e9;
    for (int i = 0; i < 5; ++i) {
        timespec m1{}, r{}, m2{};
        clock_gettime(CLOCK_MONOTONIC, &m1);
        clock_gettime(CLOCK_REALTIME, &r);
        clock_gettime(CLOCK_MONOTONIC, &m2);
        const double a = double(m1.tv_sec) + double(m1.tv_nsec) / 1e9, b = double(m2.tv_sec) + double(m2.tv_nsec) / 1e9;
        if (b - a < bestSpan) {
            bestSpan = b - a;
            best = double(r.tv_sec) + double(r.tv_nsec) / 1e9 - (a + b) / 2;
        }
    }
    return best;
}

std::optional<double> firstPacketSeconds(const std::filesystem::path& list) {
    std::ifstream in(list);
    long long num = 0, den = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#tb 0:", 0) == 0) {
            if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &num, &den) != 2) return std::nullopt;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        int stream = -1;
        long long pts = 0;
        if (std::sscanf(line.c_str(), "%d, %lld", &stream, &pts) != 2 || stream != 0 || den <= 0) return std::nullopt;
        return double(pts) * double(num) / double(den);
    }
    return std::nullopt;
}

pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(),
                                          [&](const std::string& extra) { return extra.rfind(name, 0) == 0; });
        if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, args;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (auto& a : argText) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

Ran runProgram(const std::vector<std::string>& argv) {
    Ran ran;
    if (argv.empty()) return ran;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return ran;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]), close(out[1]);
        return ran;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]), close(err[1]);
    // Both pipes are drained together so a program writing much to one of them never blocks.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&ran.output, &ran.errors};
    int open = 2;
    while (spawned && open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]), close(err[0]);
    if (!spawned) return ran;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ran.seconds = secondsSince(start);
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ran.peakMegabytes = double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
    ran.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    ran.pageFaults = usage.ru_minflt + usage.ru_majflt;
    return ran;
}

pid_t startColourPainter() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    const xcb_window_t w = fullScreenWindow(c, screen);
    for (std::uint32_t n = 0;; ++n) {
        const std::uint32_t colour[] = {(n * 0x10305u) & 0xFFFFFFu};
        xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, colour);
        xcb_clear_area(c, 0, w, 0, 0, 0, 0);
        roundTrip(c);
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
}

pid_t startPatternPainter(int width, int height, bool moving, int rate) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    const xcb_window_t w = fullScreenWindow(c, screen);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    const int frames = moving ? 8 : 1;
    const std::size_t bytes = std::size_t(width) * height * 4;
    const int id = shmget(IPC_PRIVATE, bytes * frames, IPC_CREAT | 0600);
    auto* data = static_cast<std::uint32_t*>(shmat(id, nullptr, 0));
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_shm_attach(c, segment, std::uint32_t(id), 0);
    roundTrip(c);
    shmctl(id, IPC_RMID, nullptr);
    std::uint32_t noise = 2463534242u;
    for (int f = 0; f < frames; ++f) {
        std::uint32_t* picture = data + std::size_t(f) * width * height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint32_t p;
                if ((x / 160 + y / 120) % 5 == 0) {
                    noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;  // noise blocks
                    p = noise & 0xFFFFFF;
                } else if ((x + f * 24) % 240 < 4 || (y + f * 12) % 180 < 3) {
                    p = 0xFFFFFF;  // moving edges
                } else {
                    const std::uint32_t r = (x + f * 16) & 0xFF, g = (y + f * 8) & 0xFF, b = (x + y) / 8 & 0xFF;
                    p = r << 16 | g << 8 | b;  // moving gradient
                }
                picture[std::size_t(y) * width + x] = p;
            }
    }
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max(1, rate));
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t n = 0;; ++n) {
        xcb_shm_put_image(c, w, gc, std::uint16_t(width), std::uint16_t(height), 0, 0, std::uint16_t(width),
                          std::uint16_t(height), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment,
                          std::uint32_t(bytes * (n % frames)));
        roundTrip(c);
        if (!moving) {
            for (;;) pause();
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void stopChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

bool makeTestRecording(const std::filesystem::path& file, int seconds) {
    const std::string length = std::to_string(seconds);
    std::printf("making a %d s 1080p30 recording with sound…\n", seconds);
    std::fflush(stdout);
    const Ran made = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=1920x1080:rate=30:duration=" + length, "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=" + length, "-c:v", "libx264", "-preset", "veryfast",
                                 "-b:v", "8M", "-bf", "0", "-c:a", "aac", "-shortest", file.string()});
    if (made.exitCode == 0) return true;
    std::fprintf(stderr, "ffmpeg could not make the source\n");
    return false;
}

double VideoProbe::number(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? 0 : std::atof(found->second.c_str());
}

VideoProbe probeVideo(const std::filesystem::path& file, const std::string& entries) {
    VideoProbe probe;
    const Ran ran = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                entries, "-of", "default=nw=1", file.string()});
    for (std::size_t at = 0; at < ran.output.size();) {
        const std::size_t end = ran.output.find('\n', at);
        const std::string line = ran.output.substr(at, end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) probe.values[line.substr(0, equals)] = line.substr(equals + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return probe;
}

}  // namespace korvanto::bench
