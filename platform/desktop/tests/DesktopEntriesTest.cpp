#include "platform/desktop/DesktopEntries.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(DesktopEntries, ParsesTheMainGroupAndSkipsWhatIsNotAnApplication) {
    const std::string browser =
        "# comment\n[Desktop Entry]\nType=Application\nName=Browser\nName[et]=Veebilehitseja\n"
        "Name[et_EE]=Brauser\nExec=env GDK_BACKEND=x11 /usr/bin/browser-bin --new %U\n"
        "StartupWMClass=BrowserWin\n[Desktop Action new]\nName=New window\nExec=other\n";
    auto entry = parseDesktopEntry(browser, "com.example.Browser", "");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Browser");
    EXPECT_EQ(entry->executable, "browser-bin");
    EXPECT_EQ(entry->startupWMClass, "BrowserWin");
    EXPECT_EQ(parseDesktopEntry(browser, "x", "et")->name, "Veebilehitseja");
    EXPECT_EQ(parseDesktopEntry(browser, "x", "et_EE")->name, "Brauser");
    EXPECT_EQ(parseDesktopEntry(browser, "x", "fi_FI")->name, "Browser");

    struct Case {
        const char* what;
        std::string text;
    };
    const Case refused[] = {
        {"a link", "[Desktop Entry]\nType=Link\nName=Site\n"},
        {"hidden", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n"},
        {"no name", "[Desktop Entry]\nType=Application\nExec=x\n"},
        {"no main group", "[Other]\nType=Application\nName=X\n"},
        {"oversized", "[Desktop Entry]\nType=Application\nName=X\n#" + std::string(kMaxDesktopFileBytes, 'x')},
    };
    for (const auto& c : refused) EXPECT_FALSE(parseDesktopEntry(c.text, "x", "")) << c.what;

    // Outside text: a bad byte is repaired, control characters dropped, quoted programs read whole.
    auto odd = parseDesktopEntry("[Desktop Entry]\r\nType=Application\r\nName=Pla\xff\x01yer\r\n"
                                 "Exec=\"/opt/My Player/player\" %f\r\nNoDisplay=true\r\n",
                                 "player", "");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->name, "Pla\xEF\xBF\xBDyer");
    EXPECT_EQ(odd->executable, "player");
    EXPECT_TRUE(odd->noDisplay);
}

TEST(DesktopEntries, IndexFindsRunningApplicationsByIdClassOrProgram) {
    testing::TempDir dir;
    const auto home = dir / "home-apps", system = dir / "system-apps";
    write(home / "org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=My Editor\nExec=editor\n");
    write(system / "org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n");
    write(system / "kde" / "konsole.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\n");
    write(system / "debian-xterm.desktop",
          "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n");
    write(system / "xterm-helper.desktop", "[Desktop Entry]\nType=Application\nName=Helper\nExec=xterm\nNoDisplay=true\n");
    write(system / "notes.txt", "not an entry");

    const auto index = DesktopEntryIndex::load({home, system, dir / "missing"}, "");
    ASSERT_EQ(index.entries().size(), 4u);
    EXPECT_EQ(index.byId("org.example.Editor")->name, "My Editor") << "the earlier folder wins";
    EXPECT_EQ(index.byId("KDE-Konsole")->name, "Konsole") << "subfolders join the id with a dash";
    EXPECT_EQ(index.find("xterm")->name, "XTerm") << "the program of an entry shown in menus";
    EXPECT_EQ(index.find("unknown", "xterm")->name, "XTerm") << "the window class";
    EXPECT_EQ(index.find("unknown", "", "konsole")->name, "Konsole");
    EXPECT_EQ(index.find("nothing", "Nothing", "nothing"), nullptr);
}

}  // namespace
}  // namespace korvanto
