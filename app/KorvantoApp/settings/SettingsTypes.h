#pragma once
// The enumerations the preferences store by their raw text, with their labels and members.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/KorvantoApp/text/EnumText.h"
#include "app/KorvantoApp/settings/Quality.h"

namespace korvanto {

enum class Theme { dark, light, system };
enum class RecordMode { display, area, window, camera, audio };
enum class Resolution { p720, p1080, p1440, full };
enum class VideoFormat { mp4, mov };
enum class PictureFormat { png, jpg };
enum class SeriesStop { never, count, minutes };
enum class BubbleShape { circle, square };
enum class BubbleSize { small, medium, large };

template <>
struct EnumCases<Theme> {
    static constexpr std::array<std::pair<Theme, std::string_view>, 3> table{
        {{Theme::dark, "dark"}, {Theme::light, "light"}, {Theme::system, "system"}}};
};
template <>
struct EnumCases<RecordMode> {
    static constexpr std::array<std::pair<RecordMode, std::string_view>, 5> table{
        {{RecordMode::display, "display"},
         {RecordMode::area, "area"},
         {RecordMode::window, "window"},
         {RecordMode::camera, "camera"},
         {RecordMode::audio, "audio"}}};
};
template <>
struct EnumCases<Resolution> {
    static constexpr std::array<std::pair<Resolution, std::string_view>, 4> table{
        {{Resolution::p720, "p720"}, {Resolution::p1080, "p1080"}, {Resolution::p1440, "p1440"}, {Resolution::full, "full"}}};
};
template <>
struct EnumCases<VideoFormat> {
    static constexpr std::array<std::pair<VideoFormat, std::string_view>, 2> table{
        {{VideoFormat::mp4, "mp4"}, {VideoFormat::mov, "mov"}}};
};
template <>
struct EnumCases<PictureFormat> {
    static constexpr std::array<std::pair<PictureFormat, std::string_view>, 2> table{
        {{PictureFormat::png, "png"}, {PictureFormat::jpg, "jpg"}}};
};
template <>
struct EnumCases<SeriesStop> {
    static constexpr std::array<std::pair<SeriesStop, std::string_view>, 3> table{
        {{SeriesStop::never, "never"}, {SeriesStop::count, "count"}, {SeriesStop::minutes, "minutes"}}};
};
template <>
struct EnumCases<BubbleShape> {
    static constexpr std::array<std::pair<BubbleShape, std::string_view>, 2> table{
        {{BubbleShape::circle, "circle"}, {BubbleShape::square, "square"}}};
};
template <>
struct EnumCases<BubbleSize> {
    static constexpr std::array<std::pair<BubbleSize, std::string_view>, 3> table{
        {{BubbleSize::small, "small"}, {BubbleSize::medium, "medium"}, {BubbleSize::large, "large"}}};
};

// Localized labels ("Tume", "Kogu ekraan", "Kuni 4K", "Ring", "Väike", …); the picture formats in capitals
// and the sizes "720p"… without localization.
std::string label(Theme value);
std::string label(RecordMode value);
std::string label(Resolution value);
std::string label(PictureFormat value);
std::string label(BubbleShape value);
std::string label(BubbleSize value);

// `light` while the interface shows dark, else `dark`.
Theme toggled(bool showingDark);
// The Estonian source text of a mode's label.
std::string_view labelKey(RecordMode value);

struct ResolutionLimits {
    std::optional<std::int64_t> maxHeight;
    std::int64_t maxWidth = 0;
    bool operator==(const ResolutionLimits&) const = default;
};
ResolutionLimits limits(Resolution value);

// The bubble's side in display points: 140, 200, 280.
int points(BubbleSize value);

}  // namespace korvanto
