#include "platform/desktop/AccessibilityStatus.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

extern char** environ;

namespace korvanto::AccessibilityStatus {
namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr std::uint64_t kTimeoutUsec = 1'000'000;

struct Bus {
    sd_bus* bus = nullptr;
    Bus() {
        if (sd_bus_open_user(&bus) < 0) bus = nullptr;
        if (bus) sd_bus_set_method_call_timeout(bus, kTimeoutUsec);
    }
    ~Bus() { sd_bus_flush_close_unref(bus); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
};

bool reachable(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kService, kPath, "org.a11y.Bus", "GetAddress", &error, &reply, "");
    bool ok = false;
    if (r >= 0) {
        const char* address = nullptr;
        ok = sd_bus_message_read(reply, "s", &address) >= 0 && address && *address;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return ok;
}

// The first program of the list found in PATH, with its arguments.
std::optional<std::vector<std::string>> settingsCommand() {
    const std::vector<std::vector<std::string>> candidates = {
        {"gnome-control-center", "universal-access"},
        {"systemsettings", "kcm_access"},
        {"xfce4-accessibility-settings"},
    };
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    for (const auto& candidate : candidates) {
        std::string_view rest(path);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::string folder(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (folder.empty()) continue;
            auto program = std::filesystem::path(folder) / candidate[0];
            if (access(program.c_str(), X_OK) == 0) {
                auto command = candidate;
                command[0] = program.string();
                return command;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

bool enabled() {
    Bus bus;
    if (!bus.bus || !reachable(bus.bus)) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int value = 0;
    int r = sd_bus_get_property_trivial(bus.bus, kService, kPath, "org.a11y.Status", "IsEnabled", &error, 'b', &value);
    sd_bus_error_free(&error);
    return r >= 0 && value != 0;
}

bool enable() {
    Bus bus;
    if (!bus.bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_set_property(bus.bus, kService, kPath, "org.a11y.Status", "IsEnabled", &error, "b", 1);
    sd_bus_error_free(&error);
    return r >= 0;
}

bool openSettings() {
    auto command = settingsCommand();
    if (!command) return false;
    std::vector<char*> argv;
    for (auto& argument : *command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Reaped in the background, so the caller never waits for the settings program.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace korvanto::AccessibilityStatus
