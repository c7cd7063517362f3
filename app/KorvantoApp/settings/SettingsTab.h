#pragma once
// The settings window's tabs, in the order of its tab bar. A tab's raw value is its Estonian name, which
// is also its catalog key and the tail of its button's identifier ("tab.Kiirklahvid"); `enumFromRaw`
// takes exactly one of the four names. Pure values; callable from any thread.

#include <functional>
#include <string>
#include <string_view>

#include "app/KorvantoApp/text/EnumText.h"

namespace korvanto {

enum class SettingsTab { general, recording, hotkeys, about };

template <>
struct EnumCases<SettingsTab> {
    static constexpr std::array<std::pair<SettingsTab, std::string_view>, 4> table{
        {{SettingsTab::general, "Üldine"},
         {SettingsTab::recording, "Salvestamine"},
         {SettingsTab::hotkeys, "Kiirklahvid"},
         {SettingsTab::about, "Teave"}}};
};

inline constexpr auto allSettingsTabs = allCases<SettingsTab>();

// The raw value looked up in the interface language.
std::string label(SettingsTab tab);

}  // namespace korvanto

template <>
struct std::hash<korvanto::SettingsTab> {
    std::size_t operator()(korvanto::SettingsTab tab) const {
        return std::hash<std::string_view>{}(korvanto::rawValue(tab));
    }
};
