#pragma once
// What the library store needs from the desktop side: picture thumbnails read by Qt's image readers
// (turned upright by their orientation tag, decoded at a size fitting 480 × 480) and the dialog that asks
// for a healthy reference recording when a rescue needs one.

#include <filesystem>
#include <optional>

#include "app/KorvantoApp/library/LibraryStore.h"

namespace korvanto::LibraryServices {

// The store's standard services with the two above added.
LibraryStore::Services forDesktop();

// A picture fitting `max` × `max`, upright; nothing when it cannot be read. Any thread.
std::optional<media::RgbaImage> pictureThumbnail(const std::filesystem::path& file, int max = 480);

// The reference dialog (modal; main thread). Nothing when cancelled.
std::optional<std::filesystem::path> askReference(const RecordingItem& item, const ForeignRepair::Failure& failure);

}  // namespace korvanto::LibraryServices
