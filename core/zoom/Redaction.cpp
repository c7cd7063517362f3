#include "core/zoom/Redaction.h"

#include <algorithm>
#include <cmath>

#include "core/zoom/ZoomExporter.h"
#include "platform/system/ExtendedAttributes.h"

namespace korvanto {
namespace {

// One channel of a picture: `step` bytes between neighbours in a row (1 planar, 4 in RGBA).
struct Channel {
    std::uint8_t* data;
    int stride;
    int step;
    std::uint8_t at(int x, int y) const { return data[static_cast<std::ptrdiff_t>(y) * stride + x * step]; }
    std::uint8_t& at(int x, int y) { return data[static_cast<std::ptrdiff_t>(y) * stride + x * step]; }
};

void fill(Channel c, PixelRect r, std::uint8_t value) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) c.at(x, y) = value;
}

// Box widths of three passes whose sum approximates a Gaussian of sigma.
std::vector<int> boxRadii(double sigma) {
    const int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    wl = std::max(wl, 1);
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::vector<int> radii;
    for (int i = 0; i < n; ++i) radii.push_back(((i < m ? wl : wu) - 1) / 2);
    return radii;
}

// Running-sum box blur of `count` lines, each with its ends repeated: line j's element i is
// `in[i * along + j * across]` (`across` is 1 for lines side by side, else `apart`). The lines go through
// in groups of `group`, a step of each line of a group after the other, so their sums advance side by
// side; every line is summed in the same order as on its own. `count` is a multiple of `group` (a whole
// group has a fixed number of lines, which the compiler turns into vector steps where the lines lie side
// by side).
constexpr int group = 16;

template <bool sideBySide>
void boxLines(const float* in, float* out, int n, int count, std::ptrdiff_t along, std::ptrdiff_t apart, int r) {
    const std::ptrdiff_t across = sideBySide ? 1 : apart;
    const float norm = 1.0f / static_cast<float>(2 * r + 1);
    double sum[group];
    for (int j0 = 0; j0 < count; j0 += group) {
        const float* first = in + j0 * across;
        float* target = out + j0 * across;
        for (int j = 0; j < group; ++j) sum[j] = static_cast<double>(first[j * across]) * (r + 1);
        for (int k = 1; k <= r; ++k) {
            const float* add = first + std::min(k, n - 1) * along;
            for (int j = 0; j < group; ++j) sum[j] += add[j * across];
        }
        for (int i = 0; i < n; ++i) {
            float* row = target + i * along;
            const float* add = first + std::min(i + r + 1, n - 1) * along;
            const float* drop = first + std::max(i - r, 0) * along;
            for (int j = 0; j < group; ++j) {
                row[j * across] = static_cast<float>(sum[j]) * norm;
                sum[j] += add[j * across] - drop[j * across];
            }
        }
    }
}

// Gaussian of sigma applied twice, from the region's own pixels only. The region is held in rows and
// columns rounded up to whole groups; the lines added hold zeros and are never read back.
void blur(Channel c, PixelRect r, double sigma) {
    if (r.empty() || !(sigma > 0)) return;
    const int w = r.width, h = r.height;
    const int columns = (w + group - 1) / group * group, rows = (h + group - 1) / group * group;
    const std::size_t size = static_cast<std::size_t>(columns) * rows;
    std::vector<float> image(size), scratch(size);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[static_cast<std::size_t>(y) * columns + x] = c.at(r.x + x, r.y + y);
    const auto radii = boxRadii(sigma);
    for (int twice = 0; twice < 2; ++twice) {
        for (int radius : radii) {
            boxLines<false>(image.data(), scratch.data(), w, rows, 1, columns, radius);    // the rows
            boxLines<true>(scratch.data(), image.data(), h, columns, columns, 1, radius);  // the columns
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rounded half away from zero, as lround: the values are floats, so v + 0.5 is exact in double.
            const double v = image[static_cast<std::size_t>(y) * columns + x];
            c.at(r.x + x, r.y + y) = static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
        }
}

// Blocks of `block` pixels, the grid anchored at the region's left edge and its bottom edge; each block
// takes the mean of its pixels inside the region.
void pixelate(Channel c, PixelRect r, double block) {
    if (r.empty() || !(block > 0)) return;
    const int bottom = r.y + r.height;
    auto column = [&](int x) { return static_cast<int>(std::floor((x - r.x) / block)); };
    auto row = [&](int y) { return static_cast<int>(std::floor((bottom - 1 - y) / block)); };
    const int cols = column(r.x + r.width - 1) + 1, rows = row(r.y) + 1;
    std::vector<int> columnOf(static_cast<std::size_t>(r.width));
    for (int x = 0; x < r.width; ++x) columnOf[static_cast<std::size_t>(x)] = column(r.x + x);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(cols) * rows), counts(sums.size());
    for (int y = r.y; y < bottom; ++y) {
        const std::size_t first = static_cast<std::size_t>(row(y)) * cols;
        for (int x = 0; x < r.width; ++x) {
            const auto i = first + static_cast<std::size_t>(columnOf[static_cast<std::size_t>(x)]);
            sums[i] += c.at(r.x + x, y);
            ++counts[i];
        }
    }
    std::vector<std::uint8_t> means(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i)
        if (counts[i]) means[i] = static_cast<std::uint8_t>((sums[i] + counts[i] / 2) / counts[i]);
    for (int y = r.y; y < bottom; ++y) {
        const std::uint8_t* mean = means.data() + static_cast<std::size_t>(row(y)) * cols;
        for (int x = 0; x < r.width; ++x) c.at(r.x + x, y) = mean[columnOf[static_cast<std::size_t>(x)]];
    }
}

void hide(Channel c, PixelRect r, RedactStyle style, double sigma, double block, std::uint8_t black) {
    switch (style) {
        case RedactStyle::blur: blur(c, r, sigma); break;
        case RedactStyle::pixelate: pixelate(c, r, block); break;
        case RedactStyle::box: fill(c, r, black); break;
    }
}

bool readRect(const Json& json, Rect* out) {
    if (!json.is_array() || json.size() != 2) return false;
    for (const auto& pair : json) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) return false;
    }
    *out = {json[0][0].get<double>(), json[0][1].get<double>(), json[1][0].get<double>(), json[1][1].get<double>()};
    return true;
}

}  // namespace

std::string_view redactStyleName(RedactStyle style) {
    switch (style) {
        case RedactStyle::blur: return "blur";
        case RedactStyle::pixelate: return "pixelate";
        case RedactStyle::box: return "box";
    }
    return "blur";
}

std::optional<RedactStyle> redactStyleFromName(std::string_view name) {
    for (RedactStyle s : allRedactStyles) {
        if (redactStyleName(s) == name) return s;
    }
    return std::nullopt;
}

RedactRegion RedactRegion::make(std::string id, Rect rect, double start, double end, RedactStyle style) {
    return RedactRegion{std::move(id), clamp(rect), start, end, style};
}

Rect RedactRegion::clamp(Rect r) {
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    r.width = std::isnan(r.width) ? minSide : std::min(std::max(r.width, minSide), 1.0);
    r.height = std::isnan(r.height) ? minSide : std::min(std::max(r.height, minSide), 1.0);
    r.x = std::isnan(r.x) ? 0 : std::min(std::max(r.x, 0.0), 1 - r.width);
    r.y = std::isnan(r.y) ? 0 : std::min(std::max(r.y, 0.0), 1 - r.height);
    return r;
}

bool RedactRegion::active(std::optional<double> t) const {
    if (!t) return true;
    return start <= *t + 0.000001 && end >= *t - 0.000001;
}

PixelRect RedactRegion::pixelRect(int width, int height) const {
    if (width <= 0 || height <= 0 || !std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height)) {
        return {};
    }
    const double W = width, H = height;
    const double x0 = std::max(std::floor(rect.x * W), 0.0), x1 = std::min(std::ceil((rect.x + rect.width) * W), W);
    const double y0 = std::max(std::floor(rect.y * H), 0.0), y1 = std::min(std::ceil((rect.y + rect.height) * H), H);
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

Json toJson(const RedactRegion& region) {
    Json json = Json::object();
    json["id"] = region.id;
    json["rect"] = Json::array({Json::array({jsonFinite(region.rect.x), jsonFinite(region.rect.y)}),
                                Json::array({jsonFinite(region.rect.width), jsonFinite(region.rect.height)})});
    json["start"] = jsonFinite(region.start);
    json["end"] = jsonFinite(region.end);
    json["style"] = std::string(redactStyleName(region.style));
    return json;
}

std::optional<RedactRegion> redactRegionFromJson(const Json& json, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<RedactRegion> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!json.is_object()) return fail("not an object");
    RedactRegion region;
    const Json* id = jsonMember(json, "id");
    if (!id || !id->is_string()) return fail("\"id\" is missing or not text");
    region.id = id->get<std::string>();
    const Json* rect = jsonMember(json, "rect");
    if (!rect || !readRect(*rect, &region.rect)) return fail("\"rect\" is missing or not [[x, y], [w, h]]");
    const Json* start = jsonMember(json, "start");
    const Json* end = jsonMember(json, "end");
    if (!start || !start->is_number()) return fail("\"start\" is missing or not a number");
    if (!end || !end->is_number()) return fail("\"end\" is missing or not a number");
    region.start = start->get<double>();
    region.end = end->get<double>();
    const Json* style = jsonMember(json, "style");
    std::optional<RedactStyle> parsed;
    if (style && style->is_string()) parsed = redactStyleFromName(style->get_ref<const std::string&>());
    if (!parsed) return fail("\"style\" is missing or unknown");
    region.style = *parsed;
    return region;
}

std::optional<std::vector<RedactRegion>> redactRegionsFromJson(const Json& json, std::string* error) {
    if (!json.is_array()) {
        if (error) *error = "not a list of regions";
        return std::nullopt;
    }
    std::vector<RedactRegion> regions;
    for (std::size_t i = 0; i < json.size(); ++i) {
        std::string why;
        auto region = redactRegionFromJson(json[i], &why);
        if (!region) {
            if (error) *error = "region " + std::to_string(i + 1) + ": " + why;
            return std::nullopt;
        }
        regions.push_back(std::move(*region));
    }
    return regions;
}

Json toJson(const std::vector<RedactRegion>& regions) {
    Json json = Json::array();
    for (const auto& r : regions) json.push_back(toJson(r));
    return json;
}

double Redactor::blurSigma(PixelRect region, int frameHeight) {
    const double H = frameHeight;
    return std::min(120.0, std::max(std::max(0.013 * H, 10.0), 0.18 * std::min(region.width, region.height)));
}

double Redactor::blockSize(PixelRect region, int frameHeight) {
    const double H = frameHeight;
    return std::max(std::max(0.022 * H, 12.0), std::min(region.width, region.height) / 6.0);
}

void Redactor::apply(media::VideoFrame& frame, const std::vector<RedactRegion>& regions, std::optional<double> t) {
    if (frame.empty()) return;
    const int W = frame.width(), H = frame.height();
    for (const auto& region : regions) {
        if (!region.active(t)) continue;
        const PixelRect p = region.pixelRect(W, H);
        if (p.width < 1 || p.height < 1) continue;
        const double sigma = blurSigma(p, H), block = blockSize(p, H);
        hide(Channel{frame.data(0), frame.stride(0), 1}, p, region.style, sigma, block, 16);
        // Chroma samples touched by the region at all, so no colour of a hidden edge pixel survives.
        const int cx0 = p.x / 2, cy0 = p.y / 2;
        const PixelRect cp{cx0, cy0, std::min((p.x + p.width + 1) / 2, frame.planeWidth(1)) - cx0,
                           std::min((p.y + p.height + 1) / 2, frame.planeHeight(1)) - cy0};
        for (int plane = 1; plane <= 2; ++plane) {
            hide(Channel{frame.data(plane), frame.stride(plane), 1}, cp, region.style, sigma / 2, block / 2, 128);
        }
    }
}

void Redactor::apply(RgbaImage& image, const std::vector<RedactRegion>& regions, std::optional<double> t) {
    if (!image.data || image.width <= 0 || image.height <= 0) return;
    for (const auto& region : regions) {
        if (!region.active(t)) continue;
        const PixelRect p = region.pixelRect(image.width, image.height);
        if (p.width < 1 || p.height < 1) continue;
        const double sigma = blurSigma(p, image.height), block = blockSize(p, image.height);
        for (int channel = 0; channel < 3; ++channel) {
            hide(Channel{image.data + channel, image.stride, 4}, p, region.style, sigma, block, 0);
        }
        if (region.style == RedactStyle::box) fill(Channel{image.data + 3, image.stride, 4}, p, 255);
    }
}

const std::vector<std::string>& RedactNames::suffixes() { return ZoomExporter::redactionSuffixes(); }

bool RedactNames::isRedacted(const std::filesystem::path& file) { return extendedAttribute(file, xattr, 64).has_value(); }

bool RedactNames::mark(const std::filesystem::path& file) { return setExtendedAttribute(file, xattr, "1") == 0; }

std::filesystem::path RedactNames::destination(const std::filesystem::path& source, const std::string& suffix,
                                               const std::string& fileExtension) {
    std::string ext = fileExtension;
    if (ext.empty()) {
        ext = source.extension().string();
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    }
    return ZoomExporter::freeName(source, suffix, ext, suffixes());
}

}  // namespace korvanto
