#include "app/KorvantoUI/markup/MarkupRenderer.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/media/StillImage.h"
#include "platform/system/Files.h"

namespace korvanto::MarkupRenderer {

namespace {

constexpr double kShadowOpacity = 0.35;
constexpr double kArrowMargin = 12.15;  // the head's half width at its largest plus half the line

QString markupText(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// One line, as the text field shows it: line breaks are blanks.
constexpr int kTextFlags = Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop;

void paintItem(QPainter& p, const MarkupItem& item) {
    const QColor ink = color(item.color);
    switch (item.tool) {
        case MarkupTool::arrow: {
            const double dx = item.end.x - item.start.x, dy = item.end.y - item.start.y;
            const double length = std::max(std::hypot(dx, dy), 1.0);
            const double ux = dx / length, uy = dy / length;
            const ArrowHead head = arrowHead(length);
            const QPointF s(item.start.x, item.start.y), e(item.end.x, item.end.y);
            QPen shaft(ink, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(shaft);
            p.setBrush(Qt::NoBrush);
            p.drawLine(s, QPointF(e.x() - ux * head.length * 0.8, e.y() - uy * head.length * 0.8));
            const QPointF base(e.x() - ux * head.length, e.y() - uy * head.length);
            const double w = head.halfWidth;
            const QPointF corners[3] = {e, QPointF(base.x() - uy * w, base.y() + ux * w),
                                        QPointF(base.x() + uy * w, base.y() - ux * w)};
            p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(ink);
            p.drawPolygon(corners, 3);
            break;
        }
        case MarkupTool::box: {
            const RectD r = MarkupDocument::spanned(item.start, item.end);
            const double radius = std::min({6.0, r.width / 2, r.height / 2});
            QPainterPath path;
            path.addRoundedRect(QRectF(r.x, r.y, r.width, r.height), radius, radius);
            p.setPen(QPen(ink, lineWidth));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            break;
        }
        case MarkupTool::text: {
            if (item.text.empty()) break;
            const SizeD size = textSize(item.text);
            p.setFont(font(textPoints));
            p.setPen(ink);
            p.drawText(QRectF(item.start.x, item.start.y, size.width, size.height), kTextFlags, markupText(item.text));
            break;
        }
    }
}

// Three box blurs in each direction approach a Gaussian of `sigma` pixels; on the alpha bytes of a
// premultiplied ARGB32 image, written back as black at `opacity`.
void blurToShadow(QImage& layer, double sigma, double opacity) {
    const int w = layer.width(), h = layer.height();
    if (w <= 0 || h <= 0) return;
    std::vector<std::uint8_t> a(std::size_t(w) * h), tmp(a.size());
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        for (int x = 0; x < w; ++x) a[std::size_t(y) * w + x] = std::uint8_t(qAlpha(row[x]));
    }
    const int radius = sigma <= 0 ? 0 : std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    if (radius > 0) {
        auto pass = [&](std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& to, int count, int length,
                        std::size_t lineStep, std::size_t step) {
            const int span = 2 * radius + 1;
            for (int line = 0; line < count; ++line) {
                const std::size_t base = line * lineStep;
                int sum = 0;
                for (int i = -radius; i <= radius; ++i)
                    if (i >= 0 && i < length) sum += from[base + i * step];
                for (int i = 0; i < length; ++i) {
                    to[base + i * step] = std::uint8_t(sum / span);
                    const int out = i - radius, in = i + radius + 1;
                    if (out >= 0) sum -= from[base + out * step];
                    if (in < length) sum += from[base + in * step];
                }
            }
        };
        for (int i = 0; i < 3; ++i) {
            pass(a, tmp, h, w, std::size_t(w), 1);
            pass(tmp, a, w, h, 1, std::size_t(w));
        }
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = qRgba(0, 0, 0, int(a[std::size_t(y) * w + x] * opacity + 0.5));
    }
}

bool validPicture(const StillPicture& picture) {
    return picture && picture->format == PixelFormat::bgra && picture->width > 0 && picture->height > 0 &&
           !picture->planes.empty() && !picture->strides.empty() && picture->strides[0] >= picture->width * 4 &&
           picture->planes[0].size() >= std::size_t(picture->strides[0]) * std::size_t(picture->height);
}

struct MarkupTempFile {
    std::filesystem::path path;
    ~MarkupTempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

SaveResult saveFailed(SaveError error, std::string detail) { return {nullptr, error, std::move(detail)}; }

}  // namespace

QColor color(const MarkupColor& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b)); }

QFont font(double size) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setStyleHint(QFont::SansSerif);
    f.setWeight(QFont::DemiBold);
    f.setPixelSize(std::max(1, int(std::lround(size))));
    return f;
}

SizeD textSize(const std::string& text) {
    static const QFont measured = font(textPoints);
    const QFontMetricsF metrics(measured);
    const QSizeF size = metrics.size(Qt::TextSingleLine, text.empty() ? QStringLiteral(" ") : markupText(text));
    return {std::ceil(size.width()), std::ceil(size.height())};
}

MarkupTextMeasure measure() { return [](const std::string& text) { return textSize(text); }; }

ArrowHead arrowHead(double length) {
    const double head = std::min(0.6 * std::max(length, 1.0), 20.25);
    return {head, head * 0.55};
}

RectD bounds(const MarkupItem& item) {
    const RectD r = MarkupDocument::spanned(item.start, item.end);
    switch (item.tool) {
        case MarkupTool::arrow: return r.outset(kArrowMargin, kArrowMargin);
        case MarkupTool::box: return r.outset(lineWidth / 2, lineWidth / 2);
        case MarkupTool::text: {
            const SizeD size = textSize(item.text);
            return {item.start.x, item.start.y, size.width, size.height};
        }
    }
    return r;
}

void draw(const std::vector<MarkupItem>& items, QPainter& painter, double shadowScale) {
    if (items.empty()) return;
    QRectF covered;
    for (const MarkupItem& item : items) {
        const RectD b = bounds(item);
        covered |= QRectF(b.x, b.y, b.width, b.height);
    }
    // The layer holds the items in device pixels where they (and their shadow) can land.
    const QTransform toDevice = painter.combinedTransform();
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double blur = 3 * shadowScale, sigma = blur / 2;
    const double margin = (3 * sigma + shadowScale + 2) / dpr;
    QRect area = toDevice.mapRect(covered).adjusted(-margin, -margin, margin, margin).toAlignedRect();
    if (painter.device()) area &= QRect(0, 0, painter.device()->width(), painter.device()->height());
    if (area.isEmpty()) return;

    QImage layer(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter on(&layer);
        on.setRenderHint(QPainter::Antialiasing);
        on.setRenderHint(QPainter::TextAntialiasing);
        on.setTransform(toDevice * QTransform::fromTranslate(-area.x(), -area.y()));
        for (const MarkupItem& item : items) paintItem(on, item);
    }
    QImage shadow = layer.copy();
    shadow.setDevicePixelRatio(dpr);
    blurToShadow(shadow, sigma, kShadowOpacity);

    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(area.x(), area.y() + shadowScale / dpr), shadow);
    painter.drawImage(QPointF(area.x(), area.y()), layer);
    painter.restore();
}

StillPicture render(const StillPicture& picture, const std::vector<MarkupItem>& items, double scale) {
    if (!validPicture(picture)) return nullptr;
    // QImage addresses its rows with int byte counts.
    const std::uint64_t bytes = std::uint64_t(picture->width) * 4 * std::uint64_t(picture->height);
    if (bytes >= std::uint64_t(std::numeric_limits<int>::max())) return nullptr;
    std::shared_ptr<VideoFrame> out;
    try {
        out = std::make_shared<VideoFrame>(VideoFrame::make(picture->width, picture->height, PixelFormat::bgra));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const int rowBytes = picture->width * 4;
    for (int y = 0; y < picture->height; ++y) {
        std::uint8_t* row = out->planes[0].data() + std::size_t(y) * rowBytes;
        std::memcpy(row, picture->planes[0].data() + std::size_t(y) * picture->strides[0], std::size_t(rowBytes));
        // Screen pictures are opaque whatever their fourth byte says.
        for (int x = 3; x < rowBytes; x += 4) row[x] = 0xff;
    }
    QImage canvas(out->planes[0].data(), out->width, out->height, rowBytes, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return nullptr;
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        draw(items, painter, scale);
    }
    return out;
}

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

SaveResult save(const StillPicture& picture, const std::vector<MarkupItem>& items, double scale,
                const std::filesystem::path& over, bool jpg, std::optional<FileIdentity> expected) {
    StillPicture rendered = render(picture, items, std::max(scale, 1.0));
    if (!rendered) return saveFailed(SaveError::render, "the picture could not be drawn");
    const std::vector<std::uint8_t> bytes = encodeStill(*rendered, jpg ? StillFormat::jpeg : StillFormat::png, 90);
    if (bytes.empty()) return saveFailed(SaveError::write, "encode");

    std::string ext = over.extension().string();
    const std::string name =
        ".markup-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ext;
    const std::filesystem::path folder = over.parent_path().empty() ? std::filesystem::path(".") : over.parent_path();
    MarkupTempFile temp;
    const std::filesystem::path tempPath = folder / name;
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return saveFailed(SaveError::write, "create: " + errnoText(errno));
    temp.path = tempPath;
    int error = writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return saveFailed(SaveError::write, "write: " + errnoText(error));

    if (expected) {
        const auto now = FileIdentity::of(over);
        if (!now) return saveFailed(SaveError::write, "the picture's file is gone");
        if (*now != *expected) return saveFailed(SaveError::write, "the picture's file was replaced");
    }
    if (::rename(tempPath.c_str(), over.c_str()) != 0) return saveFailed(SaveError::write, "rename: " + errnoText(errno));
    temp.path.clear();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {std::move(rendered), std::nullopt, {}};
}

}  // namespace korvanto::MarkupRenderer
