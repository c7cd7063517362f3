#include "app/KorvantoApp/takes/TakeTexts.h"

#include <gtest/gtest.h>

#include "app/KorvantoApp/text/Localizer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

TEST(TakeTexts, FolderNamesAndStartTexts) {
    testing::TempDir save;
    EXPECT_EQ(TakeTexts::freeFolderName(save.path(), "Demo"), "Demo");
    std::filesystem::create_directories(save / "Demo");
    testing::writeText(save / "Demo 2", "a file takes the name too");
    EXPECT_EQ(TakeTexts::freeFolderName(save.path(), "Demo"), "Demo 3");
    EXPECT_FALSE(std::filesystem::exists(save / "Demo 3"));

    // The catalog shows this desktop's word where the key names another system's.
    Localizer::shared().setLanguage("et");
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    EXPECT_EQ(TakeTexts::waitingText({"2", "3"}), "Ootan, kuni fail 2, 3 on salvestamiseks valmis (arvuti on aeglane)…");
    Localizer::shared().load({});
    EXPECT_EQ(TakeTexts::lateFileText("2", 12.0),
              "Faili 2 salvestamine ei käivitunud 12 sekundi jooksul: faili alguses on seisev pilt, kuni salvestamine "
              "käivitub.");
    EXPECT_EQ(TakeTexts::startFailedText("?", "x"), "Faili ? salvestamine ei alanud (x). Teised failid salvestuvad.");
}

}  // namespace
}  // namespace korvanto
