#pragma once
// Enumerations stored by their raw text: each enumeration lists its cases and raw texts once, in
// declaration order, in a specialisation of `EnumCases`.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace korvanto {

template <class E>
struct EnumCases;  // static constexpr std::array<std::pair<E, std::string_view>, N> table

// Every case in declaration order.
template <class E>
constexpr auto allCases() {
    constexpr auto& table = EnumCases<E>::table;
    std::array<E, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i) cases[i] = table[i].first;
    return cases;
}

template <class E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [item, raw] : EnumCases<E>::table) {
        if (item == value) return raw;
    }
    return {};
}

// The case whose raw text is exactly `raw` (letter case matters), or nullopt.
template <class E>
constexpr std::optional<E> enumFromRaw(std::string_view raw) {
    for (const auto& [item, text] : EnumCases<E>::table) {
        if (text == raw) return item;
    }
    return std::nullopt;
}

}  // namespace korvanto
