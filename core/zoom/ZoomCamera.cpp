#include "core/zoom/ZoomCamera.h"

#include <algorithm>
#include <cmath>

namespace korvanto {
namespace {

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

bool readNumber(const Json& json, const char* key, double* out, std::string* error) {
    const Json* member = jsonMember(json, key);
    if (!member) {
        if (error) *error = std::string("missing \"") + key + "\"";
        return false;
    }
    if (!member->is_number()) {
        if (error) *error = std::string("\"") + key + "\" is not a number";
        return false;
    }
    *out = member->get<double>();
    return true;
}

bool readBool(const Json& json, const char* key, bool fallback, bool* out, std::string* error) {
    const Json* member = jsonMember(json, key);
    if (!member) {
        *out = fallback;
        return true;
    }
    if (!member->is_boolean()) {
        if (error) *error = std::string("\"") + key + "\" is not true or false";
        return false;
    }
    *out = member->get<bool>();
    return true;
}

}  // namespace

std::string ZoomBlock::idForStart(char prefix, double start) {
    const double ms = std::round(start * 1000);  // std::round: halves away from zero
    std::int64_t value = 0;
    if (std::isfinite(ms) && std::fabs(ms) < 9.0e18) value = static_cast<std::int64_t>(ms);
    return std::string(1, prefix) + std::to_string(value);
}

ZoomBlock ZoomBlock::make(std::optional<std::string> id, double start, double end, Point centre, double level,
                          bool enabled, Source source, bool panFromPrevious) {
    ZoomBlock block;
    block.id = id ? std::move(*id) : idForStart('b', start);
    block.start = start;
    block.end = end;
    block.centre = centre;
    block.level = level;
    block.enabled = enabled;
    block.source = source;
    block.panFromPrevious = panFromPrevious;
    return block;
}

std::string_view zoomSourceName(ZoomBlock::Source source) {
    return source == ZoomBlock::Source::autoPlanned ? "auto" : "manual";
}

std::optional<ZoomBlock::Source> zoomSourceFromName(std::string_view name) {
    if (name == "auto") return ZoomBlock::Source::autoPlanned;
    if (name == "manual") return ZoomBlock::Source::manual;
    return std::nullopt;
}

Json toJson(const ZoomBlock& block) {
    Json json = Json::object();
    json["id"] = block.id;
    json["start"] = finiteOr(block.start, 0);
    json["end"] = finiteOr(block.end, 0);
    json["centre"] = Json::array({finiteOr(block.centre.x, 0), finiteOr(block.centre.y, 0)});
    json["level"] = finiteOr(block.level, 0);
    json["enabled"] = block.enabled;
    json["source"] = std::string(zoomSourceName(block.source));
    json["panFromPrevious"] = block.panFromPrevious;
    return json;
}

std::optional<ZoomBlock> zoomBlockFromJson(const Json& json, std::string* error) {
    if (!json.is_object()) {
        if (error) *error = "not an object";
        return std::nullopt;
    }
    double start = 0, end = 0, level = 1;
    if (!readNumber(json, "start", &start, error) || !readNumber(json, "end", &end, error)) return std::nullopt;
    const Json* centre = jsonMember(json, "centre");
    if (!centre) {
        if (error) *error = "missing \"centre\"";
        return std::nullopt;
    }
    if (!centre->is_array() || centre->size() != 2 || !(*centre)[0].is_number() || !(*centre)[1].is_number()) {
        if (error) *error = "\"centre\" is not a pair of numbers";
        return std::nullopt;
    }
    if (!readNumber(json, "level", &level, error)) return std::nullopt;

    std::optional<std::string> id;
    if (const Json* member = jsonMember(json, "id")) {
        if (!member->is_string()) {
            if (error) *error = "\"id\" is not text";
            return std::nullopt;
        }
        id = member->get<std::string>();
    }
    bool enabled = true, pan = false;
    if (!readBool(json, "enabled", true, &enabled, error) || !readBool(json, "panFromPrevious", false, &pan, error)) {
        return std::nullopt;
    }
    ZoomBlock::Source source = ZoomBlock::Source::manual;
    if (const Json* member = jsonMember(json, "source")) {
        std::optional<ZoomBlock::Source> parsed;
        if (member->is_string()) parsed = zoomSourceFromName(member->get_ref<const std::string&>());
        if (!parsed) {
            if (error) *error = "unknown \"source\"";
            return std::nullopt;
        }
        source = *parsed;
    }
    level = std::isfinite(level) ? std::clamp(level, ZoomBlock::minStoredLevel, ZoomBlock::maxStoredLevel) : 1;
    return ZoomBlock::make(std::move(id), start, end, Point{(*centre)[0].get<double>(), (*centre)[1].get<double>()},
                           level, enabled, source, pan);
}

std::optional<std::vector<ZoomBlock>> zoomBlocksFromJson(const Json& json, std::string* error) {
    if (!json.is_array()) {
        if (error) *error = "not a list of blocks";
        return std::nullopt;
    }
    std::vector<ZoomBlock> blocks;
    blocks.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        std::string why;
        auto block = zoomBlockFromJson(json[i], &why);
        if (!block) {
            if (error) *error = "block " + std::to_string(i + 1) + ": " + why;
            return std::nullopt;
        }
        blocks.push_back(std::move(*block));
    }
    return blocks;
}

Json toJson(const std::vector<ZoomBlock>& blocks) {
    Json json = Json::array();
    for (const auto& block : blocks) json.push_back(toJson(block));
    return json;
}

ZoomCamera::ZoomCamera(std::vector<ZoomBlock> blocks, double ramp)
    : blocks_(std::move(blocks)), ramp_(ramp), groups_(keyframes(blocks_, ramp)) {}

std::vector<ZoomBlock> ZoomCamera::usable(const std::vector<ZoomBlock>& blocks) {
    std::vector<ZoomBlock> candidates;
    for (const auto& block : blocks) {
        if (block.enabled && std::isfinite(block.start) && std::isfinite(block.end)) candidates.push_back(block);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const ZoomBlock& a, const ZoomBlock& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end < b.end;
    });
    std::vector<ZoomBlock> taken;
    for (auto& block : candidates) {
        if (!taken.empty() && block.start < taken.back().end) block.start = taken.back().end;
        if (block.start < block.end) taken.push_back(std::move(block));
    }
    return taken;
}

std::vector<std::vector<ZoomCamera::Key>> ZoomCamera::keyframes(const std::vector<ZoomBlock>& blocks, double ramp) {
    std::vector<std::vector<Key>> groups;
    std::vector<Key> current;
    const auto used = usable(blocks);
    for (std::size_t i = 0; i < used.size(); ++i) {
        const ZoomBlock& b = used[i];
        const double level = std::isfinite(b.level) ? std::max(b.level, 1.0) : 1.0;
        const Point c = clampCentre(b.centre, b.level);
        const double u = std::max(std::min((b.end - b.start) / 2, ramp), 0.0);
        const bool pans = i > 0 && b.panFromPrevious && b.start - used[i - 1].end < panMaxGap && current.size() >= 2;
        if (pans) {
            current.resize(current.size() - 2);
            const Key last = current.back();
            current.push_back({b.start, last.inv, last.c});
            current.push_back({b.start + u, 1 / level, c});
        } else {
            if (!current.empty()) groups.push_back(std::move(current));
            current = {{b.start, 1, c}, {b.start + u, 1 / level, c}};
        }
        current.push_back({b.end - u, 1 / level, c});
        current.push_back({b.end, 1, c});
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

double ZoomCamera::smootherstep(double x) {
    if (std::isnan(x)) x = 0;
    x = std::clamp(x, 0.0, 1.0);
    return ((6 * x - 15) * x + 10) * x * x * x;
}

Point ZoomCamera::clampCentre(Point p, double level) {
    const double half = std::isfinite(level) ? 0.5 / std::max(level, 1.0) : 0.5;
    auto clampOne = [half](double v) { return std::isfinite(v) ? std::min(std::max(v, half), 1 - half) : 0.5; };
    return {clampOne(p.x), clampOne(p.y)};
}

ZoomCamera::State ZoomCamera::state(double t) const {
    State fallback;
    if (!std::isfinite(t)) return fallback;
    for (const auto& keys : groups_) {
        if (keys.empty() || t < keys.front().t || t > keys.back().t) continue;
        const std::size_t n = keys.size();
        std::size_t ia = n - 2, ib = n - 1;
        for (std::size_t k = 1; k + 1 < n; ++k) {
            if (t < keys[k].t) {
                ia = k - 1;
                ib = k;
                break;
            }
        }
        const Key& a = keys[ia];
        const Key& b = keys[ib];
        const double e = b.t > a.t ? smootherstep((t - a.t) / (b.t - a.t)) : 1;
        const double inv = a.inv + (b.inv - a.inv) * e;
        State s;
        s.z = inv <= 1e-6 ? 1'000'000 : std::max(1 / inv, 1.0);
        s.centre = s.z <= 1.000000000001 ? Point{0.5, 0.5}
                                         : Point{a.c.x + (b.c.x - a.c.x) * e, a.c.y + (b.c.y - a.c.y) * e};
        s.holding = a.inv == b.inv && a.c.x == b.c.x && a.c.y == b.c.y;
        return s;
    }
    return fallback;
}

Rect ZoomCamera::rect(double t, Size size) const {
    const State s = state(t);
    return rect(s.z, s.centre, size);
}

Rect ZoomCamera::rect(double z, Point centre, Size size) {
    const double W = size.width, H = size.height;
    const double Z = std::isfinite(z) ? std::max(z, 1.0) : 1.0;
    const double w = std::max(W / Z, std::min(minCropPixels, W));
    const double h = std::max(H / Z, std::min(minCropPixels, H));
    const double cx = std::isfinite(centre.x) ? centre.x : 0.5;
    const double cy = std::isfinite(centre.y) ? centre.y : 0.5;
    const double x = std::min(std::max(cx * W - w / 2, 0.0), W - w);
    const double y = std::min(std::max(cy * H - h / 2, 0.0), H - h);
    return {x, y, w, h};
}

}  // namespace korvanto
