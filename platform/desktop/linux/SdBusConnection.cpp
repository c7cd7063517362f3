// DBusConnection on sd-bus (libsystemd).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <systemd/sd-bus.h>

#include "platform/desktop/DBusConnection.h"

namespace korvanto {
namespace {

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

int appendValue(sd_bus_message* m, const DBusValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) {
        int v = *b ? 1 : 0;
        return sd_bus_message_append_basic(m, 'b', &v);
    }
    if (const std::int32_t* i = std::get_if<std::int32_t>(&value)) return sd_bus_message_append_basic(m, 'i', i);
    if (const std::uint32_t* u = std::get_if<std::uint32_t>(&value)) return sd_bus_message_append_basic(m, 'u', u);
    if (const std::string* s = std::get_if<std::string>(&value)) return sd_bus_message_append_basic(m, 's', s->c_str());
    if (const DBusObjectPath* o = std::get_if<DBusObjectPath>(&value))
        return sd_bus_message_append_basic(m, 'o', o->path.c_str());
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        int r = sd_bus_message_open_container(m, 'a', "s");
        for (const std::string& s : *list)
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', s.c_str());
        return r < 0 ? r : sd_bus_message_close_container(m);
    }
    return -EINVAL;  // descriptors are not sent
}

// Reads the next value of the message; nullopt (and the value skipped) for a type not supported.
std::optional<DBusValue> readValue(sd_bus_message* m, char type, const char* contents) {
    switch (type) {
        case 'b': {
            int v = 0;
            if (sd_bus_message_read_basic(m, 'b', &v) < 0) return std::nullopt;
            return DBusValue(v != 0);
        }
        case 'i': {
            std::int32_t v = 0;
            if (sd_bus_message_read_basic(m, 'i', &v) < 0) return std::nullopt;
            return DBusValue(v);
        }
        case 'u': {
            std::uint32_t v = 0;
            if (sd_bus_message_read_basic(m, 'u', &v) < 0) return std::nullopt;
            return DBusValue(v);
        }
        case 's':
        case 'o': {
            const char* v = nullptr;
            if (sd_bus_message_read_basic(m, type, &v) < 0 || !v) return std::nullopt;
            if (type == 'o') return DBusValue(DBusObjectPath{v});
            return DBusValue(std::string(v));
        }
        case 'h': {
            int fd = -1;
            if (sd_bus_message_read_basic(m, 'h', &fd) < 0) return std::nullopt;
            // The message owns its descriptor: keep a copy of our own.
            const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (own < 0) return std::nullopt;
            return DBusValue(DBusFd(own));
        }
        case 'a':
            if (contents && std::string_view(contents) == "s") {
                if (sd_bus_message_enter_container(m, 'a', "s") < 0) return std::nullopt;
                std::vector<std::string> list;
                const char* s = nullptr;
                while (sd_bus_message_read_basic(m, 's', &s) > 0) list.emplace_back(s ? s : "");
                sd_bus_message_exit_container(m);
                return DBusValue(std::move(list));
            }
            break;
        case 'v': {
            if (sd_bus_message_enter_container(m, 'v', contents) < 0) return std::nullopt;
            char inner = 0;
            const char* innerContents = nullptr;
            std::optional<DBusValue> value;
            if (sd_bus_message_peek_type(m, &inner, &innerContents) > 0) value = readValue(m, inner, innerContents);
            sd_bus_message_exit_container(m);
            return value;
        }
        default:
            break;
    }
    char signature[2] = {type, 0};
    sd_bus_message_skip(m, type == 'a' || type == 'v' ? nullptr : signature);
    return std::nullopt;
}

}  // namespace

DBusFd::Owner::~Owner() {
    if (fd >= 0) ::close(fd);
}

struct DBusConnection::Impl {
    std::mutex mutex;
    sd_bus* bus = nullptr;
    ~Impl() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

DBusConnection::DBusConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DBusConnection::~DBusConnection() = default;

std::unique_ptr<DBusConnection> DBusConnection::open(DBusBus bus, std::string* error) {
    auto impl = std::make_unique<Impl>();
    const int r = bus == DBusBus::session ? sd_bus_open_user(&impl->bus) : sd_bus_open_system(&impl->bus);
    if (r < 0) {
        impl->bus = nullptr;
        if (error) *error = std::string(bus == DBusBus::session ? "session" : "system") + " bus: " + strerror(-r);
        return nullptr;
    }
    // sd-bus connects lazily; a bus that is not there shows up at the first call. Ask the bus itself.
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int ping = sd_bus_call_method(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.Peer", "Ping", &err, &reply, "");
    sd_bus_message_unref(reply);
    if (ping < 0) {
        if (error)
            *error = std::string(bus == DBusBus::session ? "session" : "system") + " bus: " +
                     (err.message ? err.message : strerror(-ping));
        sd_bus_error_free(&err);
        return nullptr;
    }
    sd_bus_error_free(&err);
    return std::unique_ptr<DBusConnection>(new DBusConnection(std::move(impl)));
}

DBusReply DBusConnection::call(const DBusCall& call, std::chrono::milliseconds timeout) {
    DBusReply result;
    std::lock_guard lock(impl_->mutex);
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(impl_->bus, &raw, call.destination.c_str(), call.path.c_str(),
                                           call.interface.c_str(), call.method.c_str());
    Message message(raw);
    for (const DBusValue& argument : call.arguments)
        if (r >= 0) r = appendValue(message.get(), argument);
    if (r < 0) {
        result.errorName = "org.freedesktop.DBus.Error.InvalidArgs";
        result.errorMessage = std::string("cannot build the call: ") + strerror(-r);
        return result;
    }
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* replyRaw = nullptr;
    r = sd_bus_call(impl_->bus, message.get(), std::uint64_t(timeout.count()) * 1000, &err, &replyRaw);
    Message reply(replyRaw);
    if (r < 0) {
        result.errorName = err.name ? err.name : "org.freedesktop.DBus.Error.Failed";
        result.errorMessage = err.message ? err.message : strerror(-r);
        sd_bus_error_free(&err);
        return result;
    }
    sd_bus_error_free(&err);
    char type = 0;
    const char* contents = nullptr;
    while (sd_bus_message_peek_type(reply.get(), &type, &contents) > 0) {
        auto value = readValue(reply.get(), type, contents);
        if (!value) break;  // values after an unsupported one keep their positions only up to it
        result.values.push_back(std::move(*value));
    }
    return result;
}

std::optional<DBusValue> DBusConnection::property(const std::string& destination, const std::string& path,
                                                  const std::string& interface, const std::string& name,
                                                  std::chrono::milliseconds timeout) {
    const DBusReply reply =
        call({destination, path, "org.freedesktop.DBus.Properties", "Get", {interface, name}}, timeout);
    if (!reply.ok() || reply.values.empty()) return std::nullopt;
    return reply.values.front();
}

bool DBusConnection::hasOwner(const std::string& name) {
    const DBusReply reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", {name}});
    return reply.get<bool>(0).value_or(false);
}

}  // namespace korvanto
