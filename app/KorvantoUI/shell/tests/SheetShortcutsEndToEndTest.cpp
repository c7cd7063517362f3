// The program's window keys from the sheets of the recordings window in the real `lumbrevix`: with the
// zoom editor, the redaction editor or the subtitles sheet in front, Ctrl+, opens the settings, as it does
// from the panel and the recordings window.
#include <QRect>
#include <filesystem>

#include "app/KorvantoApp/zoom/tests/ZoomFixture.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class SheetShortcutsDesktop : public testing::ProgramSession {};

TEST_F(SheetShortcutsDesktop, CtrlCommaOpensTheSettingsFromEverySheet) {
    const fs::path save = home.path() / "Videos" / "Lumbrevix";
    ASSERT_TRUE(testing::makeZoomRecording(save, save / ".sessions", "Talk.mp4", 4));
    struct Sheet {
        int downs;  // to its entry of the row's "…" menu
        const char* title;
    };
    const Sheet sheets[] = {{5, "Subtiitrid — Talk"}, {6, "Lisa suumid: Talk"}, {7, "Udusta: Talk"}};
    for (const Sheet& s : sheets) {
        SCOPED_TRACE(s.title);
        launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        const std::string sheet = openFromFirstRow(s.downs, s.title);
        ASSERT_FALSE(sheet.empty());
        ASSERT_TRUE(visible("Seaded").empty());
        run({"xdotool", "windowactivate", "--sync", sheet});
        QThread::msleep(500);
        run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
        EXPECT_FALSE(shownWindow("Seaded").empty()) << "Ctrl+, opened no settings";
        stopPrograms();
    }
}

}  // namespace
}  // namespace korvanto
