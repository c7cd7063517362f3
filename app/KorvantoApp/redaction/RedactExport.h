#pragma once
// The redacted copy's two static helpers: the video plan at the source's own size, and the picture road
// (decode upright to RGBA, hide every region whatever its times with core's `Redactor`, write it in the
// picture's own type beside it under a free " (udustatud)" name, mark it). The picture road is
// synchronous on the caller's thread; pixels outside the regions keep their values (no colour
// conversion), no metadata is carried over, the final move never replaces a file, and a failure leaves
// neither the copy nor its hidden temporary file.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "app/KorvantoApp/text/Localizer.h"
#include "core/zoom/Redaction.h"
#include "core/zoom/ZoomExporter.h"

namespace korvanto {

struct RedactExport {
    // The plan with its output at the source's own size (the height made even) and its bit rate for it.
    static ZoomExporter::Plan keepSize(const ZoomExporter::Plan& plan);
    // The copy's file, or the text of why it failed (the original is never touched).
    static std::variant<std::filesystem::path, LText> picture(const std::filesystem::path& source,
                                                              const std::vector<RedactRegion>& regions,
                                                              const std::string& suffix);
};

}  // namespace korvanto
