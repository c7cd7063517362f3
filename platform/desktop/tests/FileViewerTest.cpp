// The file manager: its name from the MIME database and its desktop entry, and revealing through a
// fake FileManager1 on a private bus, or by opening the folder when no such service runs.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/desktop/DBusConnection.h"
#include "platform/desktop/FileViewer.h"
#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::FakeService;
using testing::PrivateBus;

struct Shown {
    std::mutex lock;
    std::vector<std::string> uris;
    std::string startup;
};

int showItems(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* shown = static_cast<Shown*>(userdata);
    char** uris = nullptr;
    const char* startup = nullptr;
    if (sd_bus_message_read_strv(message, &uris) < 0 || sd_bus_message_read(message, "s", &startup) < 0) return -EINVAL;
    {
        std::lock_guard<std::mutex> guard(shown->lock);
        for (char** u = uris; u && *u; ++u) {
            shown->uris.emplace_back(*u);
            free(*u);
        }
        shown->startup = startup;
    }
    free(uris);
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable fileManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", showItems, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(FileViewerTest, RevealSelectsTheItemsThroughFileManager1) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    Shown shown;
    FakeService service(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                        "org.freedesktop.FileManager1", fileManagerTable, &shown);
    ASSERT_TRUE(service.ok());
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto connection = DBusConnection::open(DBusBus::session);
    ASSERT_TRUE(connection);
    EXPECT_EQ(FileViewer::reveal({"/tmp/Salvestus 1 & 2 (taastatud).mp4", "/tmp/b"}, connection.get()),
              FileViewer::Revealed::selected);
    std::lock_guard<std::mutex> guard(shown.lock);
    EXPECT_EQ(shown.uris, (std::vector<std::string>{"file:///tmp/Salvestus%201%20%26%202%20%28taastatud%29.mp4",
                                                    "file:///tmp/b"}));
    EXPECT_EQ(FileViewer::reveal({}, connection.get()), FileViewer::Revealed::nothing);
}

TEST(FileViewerTest, WithoutTheServiceTheFolderOpensAndTheHandlerIsNamed) {
    testing::TempDir temp;
    // A stand-in opener that notes its arguments, and a MIME database naming the folder handler.
    const auto bin = temp / "bin";
    std::filesystem::create_directories(bin);
    testing::writeText(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(temp / "config");
    testing::writeText(temp / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=failid.desktop\n");
    std::filesystem::create_directories(temp / "data" / "applications");
    testing::writeText(temp / "data" / "applications" / "failid.desktop",
                       "[Desktop Entry]\nType=Application\nName=Failid\nExec=true %U\nMimeType=inode/directory;\n");
    testing::ScopedEnvironment env;
    const std::string path = std::getenv("PATH");
    env.set("PATH", bin.string() + ":" + path);
    env.set("XDG_CONFIG_HOME", (temp / "config").string());
    env.set("XDG_DATA_HOME", (temp / "data").string());
    env.set("XDG_CURRENT_DESKTOP", std::nullopt);

    PrivateBus bus;  // a bus without a file manager service
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto connection = DBusConnection::open(DBusBus::session);
    ASSERT_TRUE(connection);
    std::filesystem::create_directories(temp / "parts");
    testing::writeText(temp / "parts" / "a.mp4", "x");
    EXPECT_EQ(FileViewer::reveal({temp / "parts" / "a.mp4"}, connection.get()), FileViewer::Revealed::folderOpened);
    testing::eventually([&] { return std::filesystem::exists(bin / "opened"); }, std::chrono::seconds(2));
    EXPECT_EQ(testing::readText(bin / "opened"), (temp / "parts").string() + "\n");
    EXPECT_EQ(FileViewer::folderOf(temp / "parts"), temp / "parts");
    // An opener that finds nothing for folders ends with an error, and a missing one does not start:
    // either is a failure, not an opened folder.
    testing::writeText(bin / "xdg-open", "#!/bin/sh\necho 'no method available' >&2\nexit 3\n");
    EXPECT_EQ(FileViewer::reveal({temp / "parts" / "a.mp4"}, connection.get()), FileViewer::Revealed::failed);
    std::filesystem::remove(bin / "xdg-open");
    env.set("PATH", bin.string());
    EXPECT_EQ(FileViewer::reveal({temp / "parts" / "a.mp4"}, connection.get()), FileViewer::Revealed::failed);
    env.set("PATH", bin.string() + ":" + path);

    if (korvanto::testing::runCommand({"sh", "-c", "command -v xdg-mime"}).exitCode == 0) {
        EXPECT_EQ(FileViewer::current(), (FileViewerApp{"failid.desktop", "Failid"}));
    }
    EXPECT_EQ(FileViewer::appName("unknown.app.desktop"), "unknown.app");
}

}  // namespace
}  // namespace korvanto
