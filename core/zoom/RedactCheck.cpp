#include "core/zoom/RedactCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/zoom/RedactZoom.h"
#include "core/zoom/Redaction.h"
#include "core/zoom/ZoomRenderer.h"
#include "platform/media/FrameReader.h"

namespace korvanto {
namespace {

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The shortest decimal that reads back as the same double, with ".0" for whole numbers.
std::string shortest(double value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    std::string s(text, ec == std::errc() ? end : text);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

enum class Check { passed, unseen, skipped, failed };

// Instants looked at per region, in a zoomed copy more.
constexpr int count = 3;
constexpr int zoomedCount = 7;

struct FrameCheck {
    Check check;
    std::string reason;
};

}  // namespace

std::optional<RedactCheck::Stats> RedactCheck::stats(const media::VideoFrame& picture, Rect rect) {
    const int W = picture.width(), H = picture.height();
    if (W < 3 || H < 3) return std::nullopt;
    double x = rect.x * W, y = rect.y * H, w = rect.width * W, h = rect.height * H;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    x += 0.12 * w;
    y += 0.12 * h;
    w -= 0.24 * w;
    h -= 0.24 * h;
    const int x0 = static_cast<int>(std::max(std::floor(x), 0.0)), y0 = static_cast<int>(std::max(std::floor(y), 0.0));
    const int x1 = static_cast<int>(std::min(std::ceil(x + w), static_cast<double>(W)));
    const int y1 = static_cast<int>(std::min(std::ceil(y + h), static_cast<double>(H)));
    const int aw = x1 - x0, ah = y1 - y0;
    if (aw < 3 || ah < 3) return std::nullopt;
    auto grey = [&](int px, int py) {
        const int v = picture.data(0)[static_cast<std::ptrdiff_t>(py) * picture.stride(0) + px];
        return std::clamp((v - 16) * 255.0 / 219.0, 0.0, 255.0);
    };
    double sum = 0, detail = 0, energy = 0;
    std::int64_t counted = 0;
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const double p = grey(px, py);
            sum += p;
            if (px + 1 < x1 && py + 1 < y1) {
                const double right = p - grey(px + 1, py), below = p - grey(px, py + 1);
                detail += std::fabs(right) + std::fabs(below);
                energy += right * right + below * below;
                ++counted;
            }
        }
    }
    const double pairs = counted ? static_cast<double>(counted) : 1;
    return Stats{detail / pairs, sum / (static_cast<double>(aw) * ah), energy / pairs};
}

std::optional<std::string> RedactCheck::judge(RedactStyle style, Stats source, Stats output, Stats expected) {
    if (style == RedactStyle::box) {
        if (output.mean <= 40 && output.detail <= 4) return std::nullopt;
        return format("black box not dark (mean %.0f, detail %.1f)", output.mean, output.detail);
    }
    // The encoder's own noise in a flat area stays below an energy of 16 (differences of about 3 levels).
    constexpr double noise = 16;
    if (output.energy <= std::max(noise, 2 * expected.energy)) return std::nullopt;
    if (source.energy <= noise) return format("detail %.1f appeared", output.energy);
    return std::string(redactStyleName(style)) + format(" kept detail %.1f of %.1f", output.energy, source.energy);
}

std::vector<double> RedactCheck::instants(const RedactRegion& region, double duration, int count) {
    const double last = std::min(duration - 0.05, region.end);
    const double first = std::max(region.start, 0.0);
    if (!(last >= first)) return {};
    if (last - first < 0.2) return {first};
    if (count < 4) return {first + 0.05, (first + last) / 2, last};
    std::vector<double> result;
    for (int i = 0; i < count; ++i) result.push_back(first + 0.05 + i * (last - first - 0.05) / (count - 1));
    return result;
}

std::vector<double> RedactCheck::allInstants(const std::vector<RedactRegion>& regions, double duration, bool zoomed) {
    std::vector<double> all;
    for (const auto& region : regions) {
        const auto times = instants(region, duration, zoomed ? zoomedCount : count);
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

std::optional<std::string> RedactCheck::verifyVideo(const std::filesystem::path& source,
                                                    const std::filesystem::path& output,
                                                    const std::vector<RedactRegion>& regions, double duration,
                                                    const ZoomCamera* camera, const RedactSourcePictures* known) {
    std::unique_ptr<media::FrameGrabber> sourceFrames;
    bool sourceOpened = false;
    auto sourceAt = [&](double t) -> std::optional<media::VideoFrame> {
        if (known) {
            if (const auto found = known->shown.find(t); found != known->shown.end()) return found->second;
        }
        if (!sourceOpened) {
            sourceOpened = true;
            sourceFrames = media::FrameGrabber::open(source);
        }
        return sourceFrames ? sourceFrames->frame(t) : std::nullopt;
    };
    auto outputFrames = media::FrameGrabber::open(output, "mp4");
    // The copy's pictures at every first instant, read in time order: instants of different regions
    // between the same two keyframes share their decoding (up to the kept pictures' limit; the rest, and
    // the retries, are read when asked for).
    std::map<double, media::VideoFrame> outputAt;
    if (outputFrames) {
        std::size_t bytes = 0;
        for (double t : allInstants(regions, duration, camera != nullptr)) {
            auto frame = outputFrames->frame(t);
            if (!frame) continue;
            bytes += RedactSourcePictures::bytesOf(*frame);
            if (bytes > RedactSourcePictures::byteLimit) break;
            outputAt.emplace(t, std::move(*frame));
        }
    }
    ZoomRenderer renderer;
    std::int64_t passed = 0, unseen = 0;
    bool anyInstants = false;

    auto frameCheck = [&](const RedactRegion& region, double t) -> FrameCheck {
        std::optional<media::VideoFrame> out;
        if (const auto found = outputAt.find(t); found != outputAt.end()) out = found->second;
        else if (outputFrames) out = outputFrames->frame(t);
        if (!out) return {Check::failed, "no output frame at " + shortest(t) + " s"};
        std::optional<media::VideoFrame> src = sourceAt(t);
        if (!src) return {Check::skipped, {}};
        Rect area = region.rect;
        media::VideoFrame compared = *src;
        // The source hidden as the region asks, the way the exporter does it (before the zoom).
        media::VideoFrame expected = src->writableCopy();
        if (expected.empty()) return {Check::skipped, {}};
        Redactor::apply(expected, {region}, std::nullopt);
        const Size size{static_cast<double>(src->width()), static_cast<double>(src->height())};
        Rect view{0, 0, size.width, size.height};
        bool holding = false;
        if (camera) {
            const auto mapped = RedactZoomMap::toOutput(region.rect, t, *camera, size);
            if (!mapped) return {Check::unseen, {}};
            area = *mapped;
            const auto state = camera->state(t);
            view = ZoomCamera::rect(state.z, state.centre, size);
            holding = state.holding;
        }
        // Compared at the copy's size: fine detail per pixel grows with a smaller picture.
        if (camera || out->width() != src->width() || out->height() != src->height()) {
            compared = media::VideoFrame::allocate(out->width(), out->height());
            auto scaledExpected = media::VideoFrame::allocate(out->width(), out->height());
            if (compared.empty() || scaledExpected.empty()) return {Check::skipped, {}};
            renderer.render(*src, view, compared, holding);
            renderer.render(expected, view, scaledExpected, holding);
            expected = std::move(scaledExpected);
        }
        const auto s = stats(compared, area);
        const auto o = stats(*out, area);
        const auto e = stats(expected, area);
        if (!s || !o || !e) return {Check::skipped, {}};
        if (auto reason = judge(region.style, *s, *o, *e)) return {Check::failed, *reason};
        return {Check::passed, {}};
    };

    for (std::size_t n = 0; n < regions.size(); ++n) {
        const RedactRegion& region = regions[n];
        const auto times = instants(region, duration, camera ? zoomedCount : count);
        if (times.empty()) continue;
        anyInstants = true;
        const double mid = (region.start + std::min(duration, region.end)) / 2;
        std::int64_t regionSeen = 0;
        for (double t : times) {
            const FrameCheck first = frameCheck(region, t);
            if (first.check == Check::passed || first.check == Check::unseen) {
                (first.check == Check::passed ? passed : unseen) += 1;
                ++regionSeen;
                continue;
            }
            if (first.check == Check::skipped) continue;
            const double retry = t <= mid ? t + 1.0 / 15 : t - 1.0 / 15;
            if (frameCheck(region, retry).check == Check::passed) {
                ++passed;
                ++regionSeen;
                continue;
            }
            return "region " + std::to_string(n + 1) + " at " + format("%.2f", t) + " s: " + first.reason;
        }
        if (regionSeen == 0) return "region " + std::to_string(n + 1) + ": no frame could be checked";
    }
    if (passed > 0 || unseen > 0) return std::nullopt;
    if (anyInstants) return std::string("no frame could be checked");
    return std::nullopt;
}

}  // namespace korvanto
