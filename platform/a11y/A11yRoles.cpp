#include "platform/a11y/A11yClient.h"

#include <map>

#include <atspi/atspi-constants.h>

namespace korvanto {

std::optional<std::string> axRoleName(int atspiRole) {
    static const std::map<int, const char*> table = {
        {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
        {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
        {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
        {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
        {ATSPI_ROLE_ENTRY, "AXTextField"},
        {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
        {ATSPI_ROLE_TEXT, "AXTextArea"},
        {ATSPI_ROLE_COMBO_BOX, "AXComboBox"},
        {ATSPI_ROLE_LIST, "AXList"},
        {ATSPI_ROLE_LIST_BOX, "AXList"},
        {ATSPI_ROLE_LIST_ITEM, "AXRow"},
        {ATSPI_ROLE_TABLE, "AXTable"},
        {ATSPI_ROLE_TABLE_CELL, "AXCell"},
        {ATSPI_ROLE_TABLE_ROW, "AXRow"},
        {ATSPI_ROLE_TREE, "AXOutline"},
        {ATSPI_ROLE_TREE_TABLE, "AXOutline"},
        {ATSPI_ROLE_TREE_ITEM, "AXRow"},
        {ATSPI_ROLE_MENU, "AXMenu"},
        {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
        {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
        {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem"},
        {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem"},
        {ATSPI_ROLE_PAGE_TAB, "AXRadioButton"},
        {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
        {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
        {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea"},
        {ATSPI_ROLE_SLIDER, "AXSlider"},
        {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor"},
        {ATSPI_ROLE_LABEL, "AXStaticText"},
        {ATSPI_ROLE_STATIC, "AXStaticText"},
        {ATSPI_ROLE_IMAGE, "AXImage"},
        {ATSPI_ROLE_ICON, "AXImage"},
        {ATSPI_ROLE_LINK, "AXLink"},
        {ATSPI_ROLE_HEADING, "AXHeading"},
        {ATSPI_ROLE_FRAME, "AXWindow"},
        {ATSPI_ROLE_WINDOW, "AXWindow"},
        {ATSPI_ROLE_DIALOG, "AXWindow"},
        {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
        {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
        {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
        {ATSPI_ROLE_DOCUMENT_FRAME, "AXWebArea"},
        {ATSPI_ROLE_PANEL, "AXGroup"},
        {ATSPI_ROLE_FILLER, "AXGroup"},
        {ATSPI_ROLE_GROUPING, "AXGroup"},
        {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup"},
        {ATSPI_ROLE_SEPARATOR, "AXSplitter"},
    };
    auto found = table.find(atspiRole);
    if (found == table.end()) return std::nullopt;
    return std::string(found->second);
}

}  // namespace korvanto
