#pragma once
// User texts for the widgets: the localization helpers returning QString.

#include <QString>
#include <string_view>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline QString qL(std::string_view key) { return qs(L(key)); }
template <class... A>
QString qLf(std::string_view key, A&&... args) {
    return qs(Lf(key, std::forward<A>(args)...));
}

}  // namespace korvanto
