#include "app/KorvantoApp/settings/SettingsTypes.h"

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

std::string label(Theme value) {
    switch (value) {
        case Theme::dark: return L("Tume");
        case Theme::light: return L("Hele");
        case Theme::system: return L("Süsteemi järgi");
    }
    return {};
}

std::string_view labelKey(RecordMode value) {
    switch (value) {
        case RecordMode::display: return LK("Kogu ekraan");
        case RecordMode::area: return LK("Ala");
        case RecordMode::window: return LK("Aken");
        case RecordMode::camera: return LK("Kaamera");
        case RecordMode::audio: return LK("Ainult heli");
    }
    return {};
}

std::string label(RecordMode value) { return L(labelKey(value)); }

std::string label(Resolution value) {
    switch (value) {
        case Resolution::p720: return "720p";
        case Resolution::p1080: return "1080p";
        case Resolution::p1440: return "1440p";
        case Resolution::full: return L("Kuni 4K");
    }
    return {};
}

std::string label(PictureFormat value) { return value == PictureFormat::png ? "PNG" : "JPG"; }

std::string label(BubbleShape value) { return value == BubbleShape::circle ? L("Ring") : L("Ruut"); }

std::string label(BubbleSize value) {
    switch (value) {
        case BubbleSize::small: return L("Väike");
        case BubbleSize::medium: return L("Keskmine");
        case BubbleSize::large: return L("Suur");
    }
    return {};
}

Theme toggled(bool showingDark) { return showingDark ? Theme::light : Theme::dark; }

ResolutionLimits limits(Resolution value) {
    switch (value) {
        case Resolution::p720: return {720, 5120};
        case Resolution::p1080: return {1080, 7680};
        case Resolution::p1440: return {1440, 10240};
        case Resolution::full: return {2160, 15360};
    }
    return {1080, 7680};
}

int points(BubbleSize value) {
    switch (value) {
        case BubbleSize::small: return 140;
        case BubbleSize::medium: return 200;
        case BubbleSize::large: return 280;
    }
    return 200;
}

}  // namespace korvanto
