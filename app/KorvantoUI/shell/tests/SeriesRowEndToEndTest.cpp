// The panel's picture series row in the real `lumbrevix` under openbox, as a user meets it with the
// mouse and the keyboard: Return in the open list of the series' end rule chooses there and starts no
// series, while Return on the panel itself starts one. The list is found through the accessibility bus,
// as a screen reader would find it.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class SeriesRowDesktop : public testing::AccessibleProgramSession {
protected:
    fs::path defaultsFile() const {
        return home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
    }
    fs::path videos() const { return home.path() / "Videos" / "Lumbrevix"; }
    SeriesStop storedStop() const {
        FileDefaultsStore store(defaultsFile());
        return AppSettings(store).seriesStop();
    }
    // Series folders ("Pildisari …") in the save folder.
    std::size_t seriesFolders() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(videos(), error))
            count += entry.path().filename().string().rfind("Pildisari ", 0) == 0;
        return count;
    }
};

TEST_F(SeriesRowDesktop, ReturnInTheEndListChoosesThereAndStartsNothing) {
    {
        fs::create_directories(defaultsFile().parent_path());
        FileDefaultsStore store(defaultsFile());
        AppSettings settings(store);
        settings.photoMode.set(true);
        settings.seriesOn.set(true);
        settings.seriesInterval.set(1);
        settings.seriesStop.set(SeriesStop::never);
    }
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const auto list = shownCentreOf(app, "lõpetan ise", ATSPI_ROLE_COMBO_BOX);
    ASSERT_TRUE(list) << "no end rule on the accessibility bus";

    // The list opens under the pointer; Down and Return choose its second entry and close it.
    ASSERT_TRUE(clickOpensMenu(list->x(), list->y(), 1)) << "the end list did not open";
    const std::size_t withList = programWindows();
    run({"xdotool", "key", "--delay", "80", "Down", "Return"});
    EXPECT_TRUE(waitFor([&] { return programWindows() < withList; })) << "the list stayed open";
    EXPECT_TRUE(waitFor([&] { return storedStop() == SeriesStop::count; })) << "the choice did not change";
    // No series in the seconds a 1 s series takes its first pictures in, and the panel stays.
    QThread::msleep(3000);
    EXPECT_EQ(seriesFolders(), 0u) << "Return in the list started a series";
    EXPECT_FALSE(panel().empty()) << "the panel stepped aside as for a series";

    // Return on the panel starts one (with its new end rule).
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitFor([&] { return seriesFolders() == 1; }, std::chrono::seconds(15))) << "Return on the panel started nothing";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

}  // namespace
}  // namespace korvanto
