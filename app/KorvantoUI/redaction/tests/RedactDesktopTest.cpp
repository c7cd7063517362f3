// The redaction editor as a user reaches it in the running program: the recordings window (Ctrl+Shift+L),
// a row's "…" → "Udusta…", N for a region in the middle of the picture, Ctrl+Return to export, and the
// "(udustatud)" copy judged against the original by its decoded pictures: changed inside the region,
// the same outside it.
#include <QRect>
#include <cstdlib>
#include <filesystem>

#include "app/KorvantoApp/zoom/tests/ZoomFixture.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class RedactDesktop : public testing::ProgramSession {
protected:
    // The 32 × 32 square at (x, y) of the picture at `seconds`, as RGB bytes.
    static std::string squareAt(const fs::path& file, double seconds, int x, int y) {
        return run({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", file.string(), "-frames:v", "1", "-vf",
                    "crop=32:32:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    }
    // The mean difference of the colour values of two such squares (255 where one is missing).
    static double difference(const std::string& a, const std::string& b) {
        if (a.size() != 32 * 32 * 3 || a.size() != b.size()) return 255;
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
        return sum / double(a.size());
    }
};

TEST_F(RedactDesktop, ARowsMoreMenuOpensTheEditorAndCtrlReturnExportsTheRegion) {
    const fs::path save = home.path() / "Videos" / "Lumbrevix";
    const auto rec = testing::makeZoomRecording(save, save / ".sessions", "Talk.mp4", 6);
    ASSERT_TRUE(rec);
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::string sheet = openFromFirstRow(7, "Udusta: Talk");  // "Udusta…", after Ava, Näita kaustas, Jaga, Nimeta, Tee, Lisa
    ASSERT_FALSE(sheet.empty()) << "no redaction editor";
    // Ready once the preview is laid out and the file loaded.
    ASSERT_TRUE(waitFor([&] { return geometry(sheet).height() > 400; }, std::chrono::seconds(20))) << "the editor did not load";
    QThread::msleep(2000);
    run({"xdotool", "windowactivate", "--sync", sheet});
    key("n");
    QThread::msleep(500);
    key("ctrl+Return");
    const fs::path copy = save / "Talk (udustatud).mp4";
    ASSERT_TRUE(waitFor([&] { return fs::exists(copy) && fs::file_size(copy) > 0; }, std::chrono::seconds(60))) << "no redacted copy";
    // The copy is whole once the export says so; give it the moment its last write takes.
    ASSERT_TRUE(waitFor([&] { return testing::probeMedia(copy).has_value(); }, std::chrono::seconds(30)));
    const auto probe = testing::probeMedia(copy);
    EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 6.0, 0.2);
    const int width = (*probe)["streams"][0]["width"].get<int>(), height = (*probe)["streams"][0]["height"].get<int>();
    const fs::path original = save / "Talk.mp4";
    // The new region sits in the middle of the picture; the corners are outside it.
    const double middle = difference(squareAt(original, 3, width / 2 - 16, height / 2 - 16),
                                     squareAt(copy, 3, width / 2 - 16, height / 2 - 16));
    const double corner = difference(squareAt(original, 3, 0, 0), squareAt(copy, 3, 0, 0));
    std::printf("redacted copy %dx%d: middle changed by %.1f, corner by %.1f\n", width, height, middle, corner);
    EXPECT_LT(corner, 8) << "the picture outside the region changed";
    EXPECT_GT(middle, corner + 15) << "the region is not hidden";
    (void)app;
}

}  // namespace
}  // namespace korvanto
