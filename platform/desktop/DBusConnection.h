#pragma once
// A small D-Bus client: one connection to the session or the system bus, and blocking method calls
// with plain arguments. The desktop facilities (idle inhibit, screen lock state, file manager,
// accessibility status) are built on it.
//
// A connection may be used from any thread; calls are serialised by a lock inside. Every call blocks
// its caller for at most its time-out: keep calls off the user-interface thread where the service may
// be slow, or give a short time-out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvanto {

enum class DBusBus : std::uint8_t { session, system };

// A file descriptor received in a reply (type "h"), owned: closed when the last copy goes away.
class DBusFd {
public:
    explicit DBusFd(int fd) : fd_(std::make_shared<Owner>(fd)) {}
    int get() const { return fd_->fd; }
    bool operator==(const DBusFd& other) const { return get() == other.get(); }

private:
    struct Owner {
        explicit Owner(int f) : fd(f) {}
        ~Owner();
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        int fd;
    };
    std::shared_ptr<Owner> fd_;
};

// One argument or reply value. Arguments use the types "b", "i", "u", "s", "o" (an `ObjectPath`) and
// "as"; replies may also carry "h" (`DBusFd`); a variant ("v") in a reply is unwrapped to its content
// when the content is one of these types.
struct DBusObjectPath {
    std::string path;
    bool operator==(const DBusObjectPath&) const = default;
};
using DBusValue = std::variant<bool, std::int32_t, std::uint32_t, std::string, DBusObjectPath,
                               std::vector<std::string>, DBusFd>;

struct DBusCall {
    std::string destination;  // "org.freedesktop.ScreenSaver"
    std::string path;         // "/org/freedesktop/ScreenSaver"
    std::string interface;    // "org.freedesktop.ScreenSaver"
    std::string method;       // "Inhibit"
    std::vector<DBusValue> arguments;
};

struct DBusReply {
    std::vector<DBusValue> values;  // the reply's top-level values, in order
    std::string errorName;          // empty on success ("org.freedesktop.DBus.Error.ServiceUnknown")
    std::string errorMessage;

    bool ok() const { return errorName.empty(); }
    // The value at `index` when it has type T.
    template <class T>
    std::optional<T> get(std::size_t index) const {
        if (index >= values.size()) return std::nullopt;
        if (const T* v = std::get_if<T>(&values[index])) return *v;
        return std::nullopt;
    }
};

class DBusConnection {
public:
    // Connects to the bus (the session bus from DBUS_SESSION_BUS_ADDRESS, the system bus from
    // DBUS_SYSTEM_BUS_ADDRESS or its well-known socket). nullptr when no bus answers; `error` then says
    // why in English.
    static std::unique_ptr<DBusConnection> open(DBusBus bus, std::string* error = nullptr);
    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    // Calls a method and waits for its reply. A failure to send, a time-out or an error reply all come
    // back as a reply with `errorName` set.
    DBusReply call(const DBusCall& call, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Reads a property through org.freedesktop.DBus.Properties.Get; nullopt when the call fails or the
    // value is not one of the supported types.
    std::optional<DBusValue> property(const std::string& destination, const std::string& path,
                                      const std::string& interface, const std::string& name,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Whether a name has an owner on the bus now.
    bool hasOwner(const std::string& name);

private:
    struct Impl;
    explicit DBusConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// systemd-logind on the system bus: the session lock, idle inhibitors and the sessions themselves.
namespace logind {
inline constexpr const char* kService = "org.freedesktop.login1";
inline constexpr const char* kPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";
}  // namespace logind

}  // namespace korvanto
