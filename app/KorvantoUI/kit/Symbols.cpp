#include "app/KorvantoUI/kit/Symbols.h"

#include <QByteArray>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace korvanto {
namespace {

// 24 × 24 drawings; "C" stands for the colour they are drawn in.
const QHash<QString, QByteArray>& drawings() {
    static const QHash<QString, QByteArray> table{
        {"display", R"(<rect x="2.5" y="4" width="19" height="13" rx="2" fill="none" stroke="C" stroke-width="1.8"/><path d="M8 20.5h8M12 17v3.5" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"rectangle.dashed", R"(<rect x="3" y="5" width="18" height="14" rx="2" fill="none" stroke="C" stroke-width="1.8" stroke-dasharray="3 2.4"/>)"},
        {"macwindow", R"(<rect x="2.5" y="4" width="19" height="16" rx="2.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M2.5 8.5h19" stroke="C" stroke-width="1.8"/><circle cx="5.5" cy="6.3" r="0.9" fill="C"/><circle cx="8.3" cy="6.3" r="0.9" fill="C"/>)"},
        {"web.camera", R"(<circle cx="12" cy="10" r="7" fill="none" stroke="C" stroke-width="1.8"/><circle cx="12" cy="10" r="2.6" fill="C"/><path d="M7 21h10M12 17v4" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"waveform", R"(<path d="M3 12h1.5M6.5 8v8M10 4v16M13.5 7v10M17 10v4M20.5 11.5v1" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"video", R"(<rect x="2.5" y="6" width="13" height="12" rx="2.5" fill="C"/><path d="M16.5 10.5l5-3v9l-5-3z" fill="C"/>)"},
        {"camera", R"(<path d="M3 8.5A2 2 0 0 1 5 6.5h2.5l1.5-2h6l1.5 2H19a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" fill="C"/><circle cx="12" cy="13" r="3.6" fill="none" stroke="#000" stroke-opacity="0.35" stroke-width="1.6"/>)"},
        {"sun.max", R"(<circle cx="12" cy="12" r="4.2" fill="C"/><path d="M12 1.8v3M12 19.2v3M1.8 12h3M19.2 12h3M4.8 4.8l2.1 2.1M17.1 17.1l2.1 2.1M4.8 19.2l2.1-2.1M17.1 6.9l2.1-2.1" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"moon", R"(<path d="M15.5 3.5A8.8 8.8 0 1 0 20.5 16 7.2 7.2 0 0 1 15.5 3.5z" fill="C"/>)"},
        {"pin", R"(<path d="M9 3h6l-1 6 3.5 3.5v1.5H6.5v-1.5L10 9z" fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"/><path d="M12 14v7" stroke="C" stroke-width="1.7" stroke-linecap="round"/>)"},
        {"pin.fill", R"(<path d="M9 3h6l-1 6 3.5 3.5v1.5H6.5v-1.5L10 9z" fill="C" stroke="C" stroke-width="1.7" stroke-linejoin="round"/><path d="M12 14v7" stroke="C" stroke-width="1.7" stroke-linecap="round"/>)"},
        {"chevron.down", R"(<path d="M5 9l7 7 7-7" fill="none" stroke="C" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"hourglass.circle", R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M8.5 6.5h7l-3.5 5.5 3.5 5.5h-7l3.5-5.5z" fill="C"/>)"},
        {"calendar.badge.clock", R"(<rect x="2.5" y="4.5" width="15" height="14" rx="2" fill="none" stroke="C" stroke-width="1.7"/><path d="M2.5 8.5h15M6.5 2.5v3M13.5 2.5v3" stroke="C" stroke-width="1.7"/><circle cx="17.5" cy="17.5" r="5" fill="C"/><path d="M17.5 15v2.7l1.7 1" stroke="#fff" stroke-width="1.4" stroke-linecap="round"/>)"},
        {"stop.fill", R"(<rect x="5" y="5" width="14" height="14" rx="2.5" fill="C"/>)"},
        {"stop.circle", R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><rect x="8.5" y="8.5" width="7" height="7" rx="1" fill="C"/>)"},
        {"wrench.and.screwdriver", R"(<path d="M14.5 3.5a4.5 4.5 0 0 0-4.2 6.1L3.6 16.3a1.9 1.9 0 0 0 2.7 2.7l6.7-6.7a4.5 4.5 0 0 0 6.1-4.2l-2.6 2.6-2.6-.8-.8-2.6z" fill="C"/><path d="M4 4l4.5 4.5M14 14l5.5 5.5" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"film.stack", R"(<rect x="3" y="7" width="18" height="13" rx="2" fill="C"/><path d="M5 4.5h14" stroke="C" stroke-width="1.6" stroke-linecap="round"/><path d="M6 10v7M18 10v7" stroke="#000" stroke-opacity="0.35" stroke-width="1.6"/>)"},
        {"gearshape", R"(<circle cx="12" cy="12" r="6" fill="none" stroke="C" stroke-width="3.2" stroke-dasharray="2.4 2.3"/><circle cx="12" cy="12" r="4.6" fill="none" stroke="C" stroke-width="1.8"/>)"},
        {"eye.slash", R"(<path d="M2.5 12s3.5-6 9.5-6 9.5 6 9.5 6-3.5 6-9.5 6-9.5-6-9.5-6z" fill="none" stroke="C" stroke-width="1.7"/><circle cx="12" cy="12" r="2.8" fill="C"/><path d="M4 4l16 16" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"checkmark.circle.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M7.5 12.3l3 3 6-6.3" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"info.circle", R"(<circle cx="12" cy="12" r="9.2" fill="none" stroke="C" stroke-width="1.7"/><circle cx="12" cy="7.8" r="1.3" fill="C"/><path d="M12 11v6" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"xmark.circle.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M8.5 8.5l7 7M15.5 8.5l-7 7" stroke="#fff" stroke-width="2" stroke-linecap="round"/>)"},
        {"square.and.arrow.up", R"(<path d="M8 9.5H6.5a1.5 1.5 0 0 0-1.5 1.5v8a1.5 1.5 0 0 0 1.5 1.5h11a1.5 1.5 0 0 0 1.5-1.5v-8a1.5 1.5 0 0 0-1.5-1.5H16" fill="none" stroke="C" stroke-width="1.7"/><path d="M12 14V3M8.5 6.5L12 3l3.5 3.5" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"externaldrive.badge.exclamationmark", R"(<rect x="2.5" y="9" width="14" height="8" rx="2" fill="none" stroke="C" stroke-width="1.7"/><circle cx="13" cy="13" r="1.1" fill="C"/><path d="M20 5v8" stroke="C" stroke-width="2" stroke-linecap="round"/><circle cx="20" cy="17" r="1.2" fill="C"/>)"},
        {"cursorarrow.click.2", R"(<path d="M9 8l10 4.5-4.3 1.2 3 4.6-1.8 1.2-3-4.6L10 18z" fill="C"/><path d="M5.5 4.5l1.5 1.5M3.5 9h2M9 2.5v2" stroke="C" stroke-width="1.6" stroke-linecap="round"/>)"},
        {"keyboard", R"(<rect x="2.5" y="6" width="19" height="12" rx="2" fill="none" stroke="C" stroke-width="1.7"/><path d="M6 10h1M9.5 10h1M13 10h1M16.5 10h1M8 14.5h8" stroke="C" stroke-width="1.7" stroke-linecap="round"/>)"},
        {"pencil.tip", R"(<path d="M15.5 3.5l5 5L9 20H4v-5z" fill="C"/><path d="M13.5 5.5l5 5" stroke="#000" stroke-opacity="0.35" stroke-width="1.4"/>)"},
        {"doc.on.doc", R"(<rect x="8" y="7" width="11" height="14" rx="1.8" fill="none" stroke="C" stroke-width="1.7"/><path d="M5 16V4.8A1.8 1.8 0 0 1 6.8 3H15" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round"/>)"},
        {"envelope", R"(<rect x="3" y="5.5" width="18" height="13" rx="2" fill="none" stroke="C" stroke-width="1.7"/><path d="M3.5 7l8.5 6.5L20.5 7" fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"/>)"},
        {"record.circle", R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><circle cx="12" cy="12" r="4.5" fill="C"/>)"},
        {"camera.viewfinder", R"(<path d="M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 1-2-2v-3" fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round"/><circle cx="12" cy="12" r="3.5" fill="C"/>)"},
        {"speaker.slash.fill", R"(<path d="M4 9h3.5L12 5v14l-4.5-4H4z" fill="C"/><path d="M3 3l18 18" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"exclamationmark.triangle.fill", R"(<path d="M12 2.5L22.5 20.5h-21z" fill="C"/><path d="M12 9v5.5" stroke="#000" stroke-opacity="0.55" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="17.5" r="1.2" fill="#000" fill-opacity="0.55"/>)"},
        {"photo.stack", R"(<rect x="3" y="7" width="15" height="13" rx="2" fill="C"/><path d="M6 4h13a2 2 0 0 1 2 2v10" fill="none" stroke="C" stroke-width="1.7"/>)"},
        {"folder", R"(<path d="M2.5 6a2 2 0 0 1 2-2h5l2 2.5h8a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2z" fill="C"/>)"},
        // The recordings window.
        {"film", R"(<rect x="3" y="4" width="18" height="16" rx="2" fill="none" stroke="C" stroke-width="1.8"/><path d="M7 4v16M17 4v16M3 9h4M3 15h4M17 9h4M17 15h4" stroke="C" stroke-width="1.6"/>)"},
        {"bandage", R"svg(<rect x="2" y="8.5" width="20" height="7" rx="3.5" transform="rotate(-45 12 12)" fill="none" stroke="C" stroke-width="1.8"/><circle cx="11" cy="11" r="0.9" fill="C"/><circle cx="13" cy="13" r="0.9" fill="C"/><circle cx="13" cy="11" r="0.9" fill="C"/><circle cx="11" cy="13" r="0.9" fill="C"/>)svg"},
        {"ellipsis.circle", R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><circle cx="7.5" cy="12" r="1.4" fill="C"/><circle cx="12" cy="12" r="1.4" fill="C"/><circle cx="16.5" cy="12" r="1.4" fill="C"/>)"},
        {"arrow.clockwise", R"(<path d="M19 12a7 7 0 1 1-2.1-5" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/><path d="M18.5 3v5h-5" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"chevron.right", R"(<path d="M9 5l7 7-7 7" fill="none" stroke="C" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"timer", R"(<circle cx="12" cy="13.5" r="8" fill="none" stroke="C" stroke-width="1.8"/><path d="M12 13.5V9M10 2.5h4M12 2.5v3" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"xmark.circle", R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M8.5 8.5l7 7M15.5 8.5l-7 7" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        // The choice marks of the application popover: a radio pair and a check pair.
        {"circle", R"(<circle cx="12" cy="12" r="8.5" fill="none" stroke="C" stroke-width="1.8"/>)"},
        {"largecircle.fill.circle", R"(<circle cx="12" cy="12" r="8.5" fill="none" stroke="C" stroke-width="1.8"/><circle cx="12" cy="12" r="4.6" fill="C"/>)"},
        {"square", R"(<rect x="3.5" y="3.5" width="17" height="17" rx="3.5" fill="none" stroke="C" stroke-width="1.8"/>)"},
        {"checkmark.square.fill", R"(<rect x="2.6" y="2.6" width="18.8" height="18.8" rx="4" fill="C"/><path d="M7.3 12.3l3.2 3.2 6.2-6.6" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        // The take cards and rows.
        {"circle.fill", R"(<circle cx="12" cy="12" r="9" fill="C"/>)"},
        {"rectangle.on.rectangle", R"(<rect x="6.5" y="8" width="14.5" height="11" rx="2" fill="none" stroke="C" stroke-width="1.7"/><path d="M3 15.5V6a2 2 0 0 1 2-2h11.5" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round"/>)"},
        {"speaker.wave.2", R"(<path d="M3.5 9h3.5L11.5 5v14L7 15H3.5z" fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"/><path d="M14.5 9.5a3.5 3.5 0 0 1 0 5M17 7a7 7 0 0 1 0 10" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round"/>)"},
        {"speaker.wave.3.fill", R"(<path d="M2.5 9h3.5L10.5 5v14L6 15H2.5z" fill="C"/><path d="M13.5 9.5a3.5 3.5 0 0 1 0 5M16 7a7 7 0 0 1 0 10M18.5 4.5a10.5 10.5 0 0 1 0 15" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round"/>)"},
        {"mic.slash.fill", R"(<rect x="9" y="2.5" width="6" height="11" rx="3" fill="C"/><path d="M6 11a6 6 0 0 0 12 0M12 17v4M9 21h6" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round"/><path d="M4 3l16 18" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        // The drawing bar's tools and actions.
        {"arrow.up.right", R"(<path d="M6 18L18 6M9 6h9v9" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"rectangle", R"(<rect x="3" y="5.5" width="18" height="13" rx="2.5" fill="none" stroke="C" stroke-width="1.9"/>)"},
        {"textformat", R"(<path d="M3 18L7.5 6 12 18M4.7 13.5h5.6M15 18v-7.5M15 12.5c0-1.6 1.2-2.5 2.8-2.5S20.5 11 20.5 12.6V18M20.5 15.2c-1.5-.4-5.5-.6-5.5 1.3 0 1.8 4.1 1.9 5.5-.2" fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.uturn.backward", R"(<path d="M9 14L4 9l5-5M4 9h10a6 6 0 010 12h-3" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"trash", R"(<path d="M4 6.5h16M9.5 6.5V4h5v2.5M6 6.5l1 14h10l1-14M10 10.5v6.5M14 10.5v6.5" fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"play.fill", R"(<path d="M7 4.5v15l12.5-7.5z" fill="C"/>)"},
        {"backward.frame", R"(<path d="M19 5v14l-9-7z" fill="C"/><path d="M6 5v14" stroke="C" stroke-width="2.4" stroke-linecap="round"/>)"},
        {"forward.frame", R"(<path d="M5 5v14l9-7z" fill="C"/><path d="M18 5v14" stroke="C" stroke-width="2.4" stroke-linecap="round"/>)"},
        {"xmark", R"(<path d="M6 6l12 12M18 6L6 18" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"pause.fill", R"(<rect x="6" y="4.5" width="4" height="15" rx="1" fill="C"/><rect x="14" y="4.5" width="4" height="15" rx="1" fill="C"/>)"},
        {"clock.arrow.2.circlepath", R"(<path d="M4.5 12a7.5 7.5 0 0 1 13-5.1M19.5 12a7.5 7.5 0 0 1-13 5.1" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round"/><path d="M18 3.5v3.6h-3.6M6 20.5v-3.6h3.6" fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/><path d="M12 8.5V12l2.3 1.6" fill="none" stroke="C" stroke-width="1.6" stroke-linecap="round"/>)"},
    };
    return table;
}

QByteArray svgFor(const QString& name, const QColor& color) {
    const auto it = drawings().find(name);
    if (it == drawings().end()) return {};
    QByteArray body = *it;
    // Only the stand-alone attribute value "C" is the colour; "#000" and "#fff" stay.
    body.replace("\"C\"", "\"" + color.name(QColor::HexRgb).toLatin1() + "\"");
    const QByteArray opacity = QByteArray::number(color.alphaF(), 'f', 3);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" opacity=\"" + opacity + "\">" + body +
           "</svg>";
}

}  // namespace

namespace Symbols {

bool has(const QString& name) { return drawings().contains(name); }

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr) {
    // Views repaint often and draw the same few symbols: each rendering is made once.
    const QString key = QStringLiteral("symbol:%1:%2:%3:%4").arg(name, color.name(QColor::HexArgb)).arg(size).arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    const QByteArray svg = svgFor(name, color);
    if (svg.isEmpty() || size <= 0) return {};
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    const int pixels = qRound(size * dpr);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    result.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, result);
    return result;
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    for (int size : {16, 22, 32, 48}) {
        QPixmap image = pixmap(name, color, size);
        if (!image.isNull()) result.addPixmap(image);
    }
    return result;
}

}  // namespace Symbols

}  // namespace korvanto
