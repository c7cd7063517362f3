// PackageKit on sd-bus: a transaction is created, its signals watched (Package, ErrorCode, Finished, the
// Percentage property), its method called, and the bus served until Finished arrives or PackageKit
// leaves the bus.
#include "platform/desktop/PackageKit.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include <systemd/sd-bus.h>

namespace korvanto {

std::string PackageKitError::text() const {
    std::string sentence;
    switch (kind) {
        case Kind::absent: sentence = "PackageKit is not available"; break;
        case Kind::notFound: sentence = "the package is not in the package lists or is installed already"; break;
        case Kind::refused: sentence = "PackageKit was not allowed to install the package"; break;
        case Kind::failed: sentence = "PackageKit could not install the package"; break;
        case Kind::vanished: sentence = "PackageKit stopped before the installation ended"; break;
    }
    return detail.empty() ? sentence : sentence + " (" + detail + ")";
}

namespace packagekit {

namespace {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// What one transaction said.
struct Heard {
    std::vector<std::string> packages;  // ids from Package signals of available packages
    std::optional<std::uint32_t> errorCode;
    std::string errorDetails;
    std::optional<std::uint32_t> exit;
    bool vanished = false;
    double lastProgress = -1;
    std::function<void(double)> progress;
};

bool serviceMissing(const sd_bus_error& error) {
    return sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
           sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
           sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit");
}

std::string busError(const sd_bus_error& error, int r) {
    if (error.name) return std::string(error.name) + (error.message ? std::string(": ") + error.message : "");
    return strerror(-r);
}

int onTransactionSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* heard = static_cast<Heard*>(userdata);
    const char* member = sd_bus_message_get_member(m);
    if (!member) return 0;
    if (std::strcmp(member, "Package") == 0) {
        std::uint32_t info = 0;
        const char* id = nullptr;
        const char* summary = nullptr;
        if (sd_bus_message_read(m, "uss", &info, &id, &summary) >= 0 && id && info == kInfoAvailable)
            heard->packages.emplace_back(id);
    } else if (std::strcmp(member, "ErrorCode") == 0) {
        std::uint32_t code = 0;
        const char* details = nullptr;
        if (sd_bus_message_read(m, "us", &code, &details) >= 0) {
            heard->errorCode = code;
            heard->errorDetails = details ? details : "";
        }
    } else if (std::strcmp(member, "Finished") == 0) {
        std::uint32_t exit = 0, runtime = 0;
        if (sd_bus_message_read(m, "uu", &exit, &runtime) >= 0) heard->exit = exit;
    }
    return 0;
}

// PropertiesChanged of the transaction: its Percentage (101 while unknown).
int onProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* heard = static_cast<Heard*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || !interface || std::strcmp(interface, kTransaction) != 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return 0;
        std::uint32_t percentage = kPercentageUnknown;
        if (name && std::strcmp(name, "Percentage") == 0 && sd_bus_message_read(m, "v", "u", &percentage) >= 0) {
            const double share = percentage / 100.0;
            if (percentage <= 100 && share > heard->lastProgress && heard->progress) {
                heard->lastProgress = share;
                heard->progress(share);
            }
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return 0;
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return 0;
}

int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name) return 0;
    if (std::strcmp(name, kService) == 0 && (!after || !*after)) static_cast<Heard*>(userdata)->vanished = true;
    return 0;
}

// One PackageKit transaction: `call` fills in the method call on the transaction object.
std::variant<Heard, PackageKitError> transact(const char* method, const std::function<int(sd_bus_message*)>& arguments,
                                               std::function<void(double)> progress, std::chrono::seconds limit) {
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_open_system(&raw); r < 0) return PackageKitError{PackageKitError::Kind::absent, strerror(-r)};
    Bus bus(raw);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* replyRaw = nullptr;
    int r = sd_bus_call_method(bus.get(), kService, kPath, kInterface, "CreateTransaction", &error, &replyRaw, "");
    Message reply(replyRaw);
    if (r < 0) {
        const PackageKitError failure{serviceMissing(error) || !error.name ? PackageKitError::Kind::absent
                                                                          : PackageKitError::Kind::failed,
                                      busError(error, r)};
        sd_bus_error_free(&error);
        return failure;
    }
    const char* pathRaw = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &pathRaw) < 0 || !pathRaw)
        return PackageKitError{PackageKitError::Kind::failed, "CreateTransaction gave no transaction"};
    const std::string path = pathRaw;

    // The service's own connection: signals are taken from it alone.
    replyRaw = nullptr;
    r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error, &replyRaw, "s", kService);
    reply.reset(replyRaw);
    const char* ownerRaw = nullptr;
    if (r < 0 || sd_bus_message_read(reply.get(), "s", &ownerRaw) < 0 || !ownerRaw) {
        sd_bus_error_free(&error);
        return PackageKitError{PackageKitError::Kind::vanished, "no owner of " + std::string(kService)};
    }
    const std::string owner = ownerRaw;

    Heard heard;
    heard.progress = std::move(progress);
    sd_bus_slot* slots[3] = {};
    r = sd_bus_match_signal(bus.get(), &slots[0], owner.c_str(), path.c_str(), kTransaction, nullptr,
                            onTransactionSignal, &heard);
    if (r >= 0)
        r = sd_bus_match_signal(bus.get(), &slots[1], owner.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", onProperties, &heard);
    if (r >= 0)
        r = sd_bus_match_signal(bus.get(), &slots[2], "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", onOwnerChanged, &heard);
    const Slot kept[3] = {Slot(slots[0]), Slot(slots[1]), Slot(slots[2])};
    if (r < 0) return PackageKitError{PackageKitError::Kind::failed, std::string("cannot watch the transaction: ") + strerror(-r)};

    // Authorisation may ask the user: say so, and give PackageKit the user's language.
    const char* lang = std::getenv("LANG");
    const std::string locale = std::string("locale=") + (lang && *lang ? lang : "C");
    replyRaw = nullptr;
    sd_bus_call_method(bus.get(), kService, path.c_str(), kTransaction, "SetHints", nullptr, nullptr, "as", 2,
                       "interactive=true", locale.c_str());

    sd_bus_message* callRaw = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &callRaw, kService, path.c_str(), kTransaction, method);
    Message call(callRaw);
    if (r >= 0) r = arguments(call.get());
    if (r < 0) return PackageKitError{PackageKitError::Kind::failed, std::string("cannot build ") + method + ": " + strerror(-r)};
    r = sd_bus_call(bus.get(), call.get(), 0, &error, &replyRaw);
    reply.reset(replyRaw);
    if (r < 0) {
        const PackageKitError failure{serviceMissing(error) ? PackageKitError::Kind::vanished : PackageKitError::Kind::failed,
                                      busError(error, r)};
        sd_bus_error_free(&error);
        return failure;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!heard.exit && !heard.vanished) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) return PackageKitError{PackageKitError::Kind::vanished, std::string("the bus closed: ") + strerror(-r)};
        if (r > 0) continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return PackageKitError{PackageKitError::Kind::failed, std::string(method) + " did not finish in time"};
        r = sd_bus_wait(bus.get(), std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
        if (r < 0) return PackageKitError{PackageKitError::Kind::vanished, std::string("the bus closed: ") + strerror(-r)};
    }
    // Finished may have been queued behind the owner's change.
    while (!heard.exit && sd_bus_process(bus.get(), nullptr) > 0) {
    }
    if (!heard.exit) return PackageKitError{PackageKitError::Kind::vanished, std::string(method) + " left unfinished"};
    return heard;
}

// The error a finished transaction ended with; nothing when it succeeded.
std::optional<PackageKitError> failure(const Heard& heard) {
    if (*heard.exit == kExitSuccess && !heard.errorCode) return std::nullopt;
    const std::string detail = "exit " + std::to_string(*heard.exit) +
                               (heard.errorCode ? ", error " + std::to_string(*heard.errorCode) + ": " + heard.errorDetails
                                                : std::string());
    const bool refused = *heard.exit == kExitCancelled || heard.errorCode == kErrorNotAuthorized ||
                         heard.errorCode == kErrorTransactionCancelled;
    return PackageKitError{refused ? PackageKitError::Kind::refused : PackageKitError::Kind::failed, detail};
}

// The id of the package to install, from a Resolve among the packages not installed.
std::variant<std::string, PackageKitError> resolve(const std::string& package) {
    auto done = transact(
        "Resolve",
        [&](sd_bus_message* m) {
            const int r = sd_bus_message_append(m, "t", kFilterNotInstalled | kFilterArch | kFilterNewest);
            return r < 0 ? r : sd_bus_message_append(m, "as", 1, package.c_str());
        },
        nullptr, std::chrono::minutes(2));
    if (auto* error = std::get_if<PackageKitError>(&done)) return *error;
    const Heard& heard = std::get<Heard>(done);
    if (auto error = failure(heard)) return *error;
    if (heard.packages.empty()) return PackageKitError{PackageKitError::Kind::notFound, package};
    return heard.packages.front();
}

}  // namespace

std::optional<PackageKitError> checkInstallable(const std::string& package) {
    auto found = resolve(package);
    if (auto* error = std::get_if<PackageKitError>(&found)) return *error;
    return std::nullopt;
}

std::optional<PackageKitError> install(const std::string& package, const std::function<void(double)>& progress) {
    auto found = resolve(package);
    if (auto* error = std::get_if<PackageKitError>(&found)) return *error;
    const std::string id = std::get<std::string>(found);
    auto done = transact(
        "InstallPackages",
        [&](sd_bus_message* m) {
            const int r = sd_bus_message_append(m, "t", kFlagOnlyTrusted);
            return r < 0 ? r : sd_bus_message_append(m, "as", 1, id.c_str());
        },
        progress, std::chrono::minutes(30));
    if (auto* error = std::get_if<PackageKitError>(&done)) return *error;
    const Heard& heard = std::get<Heard>(done);
    if (auto error = failure(heard)) return error;
    if (progress && heard.lastProgress < 1.0) progress(1.0);
    return std::nullopt;
}

}  // namespace packagekit

}  // namespace korvanto
