#include "app/KorvantoApp/redaction/RedactExport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "core/activity/RecordingLink.h"
#include "platform/media/Picture.h"
#include "platform/system/Files.h"

namespace korvanto {

namespace fs = std::filesystem;

ZoomExporter::Plan RedactExport::keepSize(const ZoomExporter::Plan& plan) {
    ZoomExporter::Plan out = plan;
    out.outHeight = plan.sourceHeight - plan.sourceHeight % 2;
    if (const auto size = ZoomExporter::outSize(static_cast<double>(plan.sourceWidth),
                                                static_cast<double>(plan.sourceHeight), out.outHeight))
        out.outWidth = size->first;
    out.videoBitrate = ZoomExporter::bitrate(plan.sourceVideoBitrate, out.outWidth, out.outHeight, plan.fps, plan.hevc);
    return out;
}

std::variant<fs::path, LText> RedactExport::picture(const fs::path& source, const std::vector<RedactRegion>& regions,
                                                    const std::string& suffix) {
    auto decoded = media::Picture::decode(source);
    if (!decoded) return LT("Pilti ei õnnestunud avada.");
    RgbaImage view{decoded->pixels.data(), decoded->width, decoded->height, decoded->width * 4};
    Redactor::apply(view, regions, std::nullopt);

    media::PictureType type = media::Picture::typeOf(source);
    if (type == media::PictureType::unknown) type = media::PictureType::png;
    const auto bytes = media::Picture::encode(*decoded, type, 90);
    if (bytes.empty()) return LT("Pilti ei õnnestunud udustada.");

    // A name taken between choosing it and the move gives the next free one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const fs::path destination = RedactNames::destination(source, suffix);
        const fs::path temporary = ZoomExporter::partial(destination);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return LT("Faili ei saanud luua.");
        const int written = writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const int closed = ::close(fd);
        if (written != 0 || closed != 0) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return LT("Faili ei saanud kirjutada.");
        }
        const int moved = moveNoReplace(temporary, destination);
        if (moved == EEXIST) {
            std::error_code ec;
            fs::remove(temporary, ec);
            continue;
        }
        if (moved != 0) {
            std::error_code ec;
            fs::remove(temporary, ec);
            std::fprintf(stderr, "Lumbrevix redaction: moving %s to %s: %s\n", temporary.c_str(), destination.c_str(),
                         errnoText(moved).c_str());
            return LText::deferred([moved] {
                return Lf("Udustatud pilti ei õnnestunud kausta panna: %@.", SystemErrorText::errnoText(moved));
            });
        }
        (void)RedactNames::mark(destination);
        if (const auto id = RecordingLink::readID(source)) (void)RecordingLink::writeID(*id, destination);
        return destination;
    }
    return LT("Faili ei saanud luua.");
}

}  // namespace korvanto
