#include "app/KorvantoApp/settings/SettingsTab.h"

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

std::string label(SettingsTab tab) { return L(rawValue(tab)); }

}  // namespace korvanto
