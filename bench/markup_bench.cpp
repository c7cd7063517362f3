// Picture markup on a 3840 × 2160 picture (1920 × 1080 points at scale 2) with 20 items (7 arrows, 7
// rounded boxes, 6 texts):
// - saving: render, PNG encoding and the durable replace of the file (`MarkupRenderer::save`), against
//   ImageMagick's `convert` drawing the same lines, arrow-head polygons, rounded rectangles and texts
//   onto the same picture into a PNG (medians of 5 and 3 runs);
// - dragging: 200 steps of moving an arrow on the editor's canvas fitted into 1728 × 972, each until
//   painted, against a bare QWidget painting the same picture smoothly scaled (kept between paints) and
//   the items each time.
// Run it under scripts/with-test-services.sh (it needs a display) with ImageMagick installed. Prints the
// drag medians (target: ours ≤ 8 ms and at least twice as fast as the bare widget); last line
// markup_save_vs_imagemagick=<theirs/ours> (target ≥ 1.5).

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KorvantoApp/pictures/MarkupEditorModel.h"
#include "app/KorvantoUI/markup/MarkupEditor.h"
#include "app/KorvantoUI/markup/MarkupRenderer.h"
#include "bench/support/BenchSupport.h"
#include "platform/media/SampleBuffer.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace korvanto;

namespace {

constexpr int kWidth = 3840, kHeight = 2160;
constexpr double kScale = 2;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A screenshot-like picture: bands of colour with fine detail, so the PNG encoder has work to do.
StillPicture makePicture() {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(kWidth, kHeight, PixelFormat::bgra));
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = frame->planes[0].data() + static_cast<std::size_t>(y) * frame->strides[0];
        for (int x = 0; x < kWidth; ++x) {
            row[x * 4 + 0] = static_cast<std::uint8_t>((x / 7 + y / 3) & 0xff);
            row[x * 4 + 1] = static_cast<std::uint8_t>((y / 5) & 0xff);
            row[x * 4 + 2] = static_cast<std::uint8_t>(((x ^ y) >> 4) & 0xff);
            row[x * 4 + 3] = 0xff;
        }
    }
    return frame;
}

std::vector<MarkupItem> makeItems() {
    std::vector<MarkupItem> items;
    for (int i = 0; i < 7; ++i) {
        const double x = 100 + i * 250, y = 120 + (i % 3) * 40;
        items.push_back(MarkupItem::make(MarkupTool::arrow, MarkupColor::at(i), PointD{x, y}, PointD{x + 180, y + 120}));
    }
    for (int i = 0; i < 7; ++i) {
        const double x = 80 + i * 260, y = 500 + (i % 2) * 60;
        items.push_back(MarkupItem::make(MarkupTool::box, MarkupColor::at(i + 1), PointD{x, y}, PointD{x + 200, y + 140}));
    }
    for (int i = 0; i < 6; ++i) {
        items.push_back(MarkupItem::make(MarkupTool::text, MarkupColor::at(i + 2), PointD{120.0 + i * 300, 850.0}, std::nullopt,
                                         "Tere " + std::to_string(i + 1)));
    }
    return items;
}

QImage imageOf(const StillPicture& picture) {
    return QImage(picture->planes[0].data(), picture->width, picture->height, picture->strides[0],
                  QImage::Format_ARGB32)
        .copy();
}

// ImageMagick's drawing of the same items at the picture's scale.
std::vector<std::string> convertArgs(const std::vector<MarkupItem>& items, const fs::path& in, const fs::path& out) {
    std::vector<std::string> argv{"convert", in.string(), "-strokewidth", std::to_string(MarkupRenderer::lineWidth * kScale)};
    auto px = [](double v) { return std::to_string(static_cast<int>(std::lround(v * kScale))); };
    for (const MarkupItem& item : items) {
        const QColor c = MarkupRenderer::color(item.color);
        const std::string colour = c.name().toStdString();
        if (item.tool == MarkupTool::arrow) {
            const double dx = item.end.x - item.start.x, dy = item.end.y - item.start.y;
            const double length = std::hypot(dx, dy);
            const auto head = MarkupRenderer::arrowHead(length);
            const double ux = dx / length, uy = dy / length;
            const double bx = item.end.x - ux * head.length, by = item.end.y - uy * head.length;
            argv.insert(argv.end(), {"-stroke", colour, "-fill", "none", "-draw",
                                     "line " + px(item.start.x) + "," + px(item.start.y) + " " + px(bx) + "," + px(by)});
            argv.insert(argv.end(),
                        {"-stroke", "none", "-fill", colour, "-draw",
                         "polygon " + px(item.end.x) + "," + px(item.end.y) + " " + px(bx - uy * head.halfWidth) + "," +
                             px(by + ux * head.halfWidth) + " " + px(bx + uy * head.halfWidth) + "," +
                             px(by - ux * head.halfWidth)});
        } else if (item.tool == MarkupTool::box) {
            argv.insert(argv.end(), {"-stroke", colour, "-fill", "none", "-draw",
                                     "roundrectangle " + px(item.start.x) + "," + px(item.start.y) + " " + px(item.end.x) +
                                         "," + px(item.end.y) + " " + px(8) + "," + px(8)});
        } else {
            argv.insert(argv.end(), {"-stroke", "none", "-fill", colour, "-pointsize", px(MarkupRenderer::textPoints),
                                     "-draw", "text " + px(item.start.x) + "," + px(item.start.y + MarkupRenderer::textPoints) +
                                                  " '" + item.text + "'"});
        }
    }
    argv.push_back(out.string());
    return argv;
}

// The bare baseline: the picture smoothly scaled once, then painted with the items on every paint.
class BareView : public QWidget {
public:
    BareView(const QImage& picture, std::vector<MarkupItem>* items) : picture_(picture), items_(items) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double k = std::min(width() / double(kWidth / kScale), height() / double(kHeight / kScale));
        const QRectF r(0, 0, kWidth / kScale * k, kHeight / kScale * k);
        if (scaled_.size() != r.size().toSize())
            scaled_ = picture_.scaled(r.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(r, scaled_);
        p.scale(k, k);
        p.setRenderHint(QPainter::Antialiasing);
        MarkupRenderer::draw(*items_, p, k * devicePixelRatioF());
    }

private:
    QImage picture_, scaled_;
    std::vector<MarkupItem>* items_;
};

void send(QWidget* w, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("markup-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const StillPicture picture = makePicture();
    const std::vector<MarkupItem> items = makeItems();
    const QImage base = imageOf(picture);
    const fs::path basePng = dir / "base.png";
    base.save(QString::fromStdString(basePng.string()));

    // Saving.
    std::vector<double> ours, theirs;
    const fs::path target = dir / "picture.png";
    for (int run = 0; run < 5; ++run) {
        fs::copy_file(basePng, target, fs::copy_options::overwrite_existing);
        const auto start = SteadyClock::now();
        const auto saved = MarkupRenderer::save(picture, items, kScale, target, false);
        ours.push_back(msSince(start));
        if (!saved.ok()) {
            std::fprintf(stderr, "markup_bench: our save failed: %s\n", saved.detail.c_str());
            return 1;
        }
    }
    const auto convert = convertArgs(items, basePng, dir / "convert.png");
    for (int run = 0; run < 3; ++run) {
        const auto ran = bench::runProgram(convert);
        if (ran.exitCode != 0) {
            std::fprintf(stderr, "markup_bench: convert failed (is ImageMagick installed?): %s\n", ran.errors.c_str());
            return 1;
        }
        theirs.push_back(ran.seconds * 1000);
    }
    const double saveOurs = median(ours), saveTheirs = median(theirs);
    std::printf("save 3840x2160, 20 items: ours %.0f ms, ImageMagick convert %.0f ms\n", saveOurs, saveTheirs);

    // Dragging an arrow on the editor's canvas.
    MarkupEditorModel model(picture, kScale, 0);
    model.edit([&](MarkupDocument& doc) {
        for (const MarkupItem& item : items) doc.add(item);
        doc.selected.reset();
    });
    MarkupCanvas canvas(model);
    canvas.resize(1728, 972);
    canvas.show();
    for (int i = 0; i < 20; ++i) app.processEvents();
    canvas.repaint();
    const MarkupItem& first = items.front();
    QPointF at = canvas.toCanvas(PointD{(first.start.x + first.end.x) / 2, (first.start.y + first.end.y) / 2});
    send(&canvas, QEvent::MouseButtonPress, at);
    std::vector<double> canvasSteps;
    for (int step = 0; step < 200; ++step) {
        at += QPointF(step % 40 < 20 ? 2 : -2, 1);
        const auto start = SteadyClock::now();
        send(&canvas, QEvent::MouseMove, at);
        canvas.repaint();
        canvasSteps.push_back(msSince(start));
    }
    send(&canvas, QEvent::MouseButtonRelease, at);
    canvas.hide();

    std::vector<MarkupItem> bareItems = items;
    BareView bare(base, &bareItems);
    bare.resize(1728, 972);
    bare.show();
    for (int i = 0; i < 20; ++i) app.processEvents();
    bare.repaint();
    std::vector<double> bareSteps;
    for (int step = 0; step < 200; ++step) {
        const double dx = (step % 40 < 20 ? 2 : -2) / 0.9, dy = 1 / 0.9;
        const auto start = SteadyClock::now();
        bareItems.front().start.x += dx, bareItems.front().end.x += dx;
        bareItems.front().start.y += dy, bareItems.front().end.y += dy;
        bare.repaint();
        bareSteps.push_back(msSince(start));
    }
    const double dragOurs = median(canvasSteps), dragBare = median(bareSteps);
    std::printf("drag step on 1728x972: ours %.2f ms (target <= 8), bare QWidget %.2f ms (ours at least 2x faster: %s)\n",
                dragOurs, dragBare, dragOurs * 2 <= dragBare ? "yes" : "no");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::printf("markup_save_vs_imagemagick=%.2f\n", saveTheirs / saveOurs);
    return 0;
}
