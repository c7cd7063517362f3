// The zoom editor as a user reaches it in the running program: the recordings window (Ctrl+Shift+L), a
// row's "…" → "Lisa suumid", the format "mov", Return, and the copy in the list and under ffprobe.
#include <QRect>
#include <filesystem>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoApp/zoom/tests/ZoomFixture.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class ZoomDesktop : public testing::ProgramSession {
protected:
    static void click(int x, int y) {
        run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
};

TEST_F(ZoomDesktop, ARowsMoreMenuOpensTheSheetAndReturnExportsTheChosenFormat) {
    const fs::path save = home.path() / "Videos" / "Lumbrevix";
    const auto rec = testing::makeZoomRecording(save, save / ".sessions", "Talk.mp4", 6);
    ASSERT_TRUE(rec);
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::string sheet = openFromFirstRow(6, "Lisa suumid: Talk");  // "Lisa suumid…", after Ava, Näita kaustas, Jaga, Nimeta, Tee
    ASSERT_FALSE(sheet.empty()) << "no sheet";
    // Ready once the editor with its 300 px preview is laid out.
    ASSERT_TRUE(waitFor([&] { return geometry(sheet).height() > 450; }, std::chrono::seconds(20))) << "the sheet did not load";
    QThread::msleep(500);
    const QRect s = geometry(sheet);
    // The footer's format chips stand left of "Ekspordi" at the sheet's bottom right: "mov", then Return.
    click(s.right() - 154, s.bottom() - 39);
    QThread::msleep(300);
    key("Return");
    const fs::path copy = save / "Talk (suumiga).mov";
    ASSERT_TRUE(waitFor([&] { return fs::exists(copy); }, std::chrono::seconds(30))) << "no zoomed copy";
    EXPECT_FALSE(fs::exists(save / "Talk (suumiga).mp4"));
    const auto probe = testing::probeMedia(copy);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 6.0, 0.1);
    EXPECT_NE((*probe)["format"]["format_name"].get<std::string>().find("mov"), std::string::npos);
    // The choice is remembered in the preferences.
    FileDefaultsStore defaults(home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json");
    EXPECT_EQ(defaults.text("zoomExportFormat"), "mov");
    (void)app;
}

}  // namespace
}  // namespace korvanto
