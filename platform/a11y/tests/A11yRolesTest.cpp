// AT-SPI roles named the way the activity log stores element roles.

#include "platform/a11y/A11yClient.h"

#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

namespace korvanto {
namespace {

TEST(A11yRoles, TheTableNamesCommonControlsAndLeavesTheRestUnnamed) {
    struct Case {
        int role;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},  {ATSPI_ROLE_ENTRY, "AXTextField"},
        {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"}, {ATSPI_ROLE_TEXT, "AXTextArea"},
        {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},  {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
        {ATSPI_ROLE_LINK, "AXLink"},           {ATSPI_ROLE_FRAME, "AXWindow"},
        {ATSPI_ROLE_INVALID, std::nullopt},    {ATSPI_ROLE_REDUNDANT_OBJECT, std::nullopt},
        {-1, std::nullopt},                    {100000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(axRoleName(c.role), c.name) << c.role;
}

}  // namespace
}  // namespace korvanto
