#include "core/zoom/ZoomPlanner.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

int ZoomPolicy::exportHeight(std::int64_t sourceHeight) {
    const std::int64_t h = std::min<std::int64_t>(std::max<std::int64_t>(sourceHeight, 2), exportRows);
    return static_cast<int>(h & ~std::int64_t{1});
}

double ZoomPolicy::sharpLimit(std::int64_t sourceHeight, std::int64_t exportHeight) {
    if (exportHeight <= 0) return 1.0;
    return std::max(static_cast<double>(sourceHeight) / static_cast<double>(exportHeight), 1.0);
}

bool ZoomPolicy::isSofter(double level, double sharpLimit) { return level > std::max(sharpLimit, 1.5) + 1e-9; }

std::string_view ZoomPlanner::densityName(Density density) {
    switch (density) {
        case Density::few: return "few";
        case Density::some: return "some";
        case Density::many: return "many";
    }
    return "some";
}

std::optional<ZoomPlanner::Density> ZoomPlanner::densityFromName(std::string_view name) {
    for (Density d : allDensities) {
        if (densityName(d) == name) return d;
    }
    return std::nullopt;
}

std::string ZoomPlanner::InputError::text() const {
    switch (kind) {
        case Kind::unsupportedMode: return "unsupported capture mode \"" + mode + "\"";
        case Kind::unreadableLog: return "the activity log cannot be read";
        case Kind::noTimeline: return "the recording's time line is unknown";
    }
    return "the activity log cannot be read";
}

std::vector<double> ZoomPlanner::seams(const ActivityTimeline& timeline) {
    std::vector<double> result;
    const auto& origin = timeline.ledger.origin();
    if (!origin) return result;
    const auto& pauses = timeline.ledger.intervals();
    for (const auto& pause : pauses) {
        // Exact host-clock arithmetic, converted to seconds once, so a seam equals the recording time
        // of an event at that pause's end.
        MediaTime seam = pause.start - *origin;
        for (const auto& other : pauses) {
            const MediaTime until = other.end ? minTime(*other.end, pause.start) : pause.start;
            const MediaTime part = until - other.start;
            if (part.isNumeric() && part > MediaTime::zero()) seam = seam - part;
        }
        if (!seam.isNumeric()) continue;
        const double s = seam.seconds();
        if (!(s > 0)) continue;
        const bool near = std::any_of(result.begin(), result.end(), [s](double r) { return std::fabs(r - s) <= 1e-6; });
        if (!near) result.push_back(s);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::variant<ZoomPlanner::Input, ZoomPlanner::InputError> ZoomPlanner::input(const ActivityLog::ReadResult& log,
                                                                             const ActivityTimeline& timeline,
                                                                             double duration) {
    using ActivityLog::Event;
    if (!log.usable() || !log.header) return InputError{InputError::Kind::unreadableLog, {}};
    const ActivityLog::Header& header = *log.header;
    if (header.mode != "display" && header.mode != "area" && header.mode != "window") {
        return InputError{InputError::Kind::unsupportedMode, header.mode};
    }
    Input in;
    in.duration = duration;
    in.seams = seams(timeline);

    const bool windowLog = header.mode == "window";
    const double startW = header.rect.size() == 4 ? header.rect[2] : 0;
    const double startH = header.rect.size() == 4 ? header.rect[3] : 0;
    bool atStart = true, resized = false;

    for (const Event& e : log.events) {
        switch (e.kind) {
            case Event::Kind::geometry: {
                const auto& g = e.geometry;
                if (windowLog) {
                    const double w = g.rect.size() == 4 ? g.rect[2] : 0;
                    const double h = g.rect.size() == 4 ? g.rect[3] : 0;
                    resized = std::fabs(w - startW) > 1 || std::fabs(h - startH) > 1;
                    atStart = g.mode == header.mode && g.window == header.window && !resized;
                } else {
                    atStart = g.mode == header.mode && g.rect == header.rect && g.display == header.display;
                }
                break;
            }
            case Event::Kind::down: {
                std::optional<double> t;
                const bool primary = e.b == 0 && !e.own;
                if (primary && atStart) t = timeline.recordingSecondsOfEvent(e.t, header);
                if (t) {
                    Click click;
                    click.t = *t;
                    click.x = std::clamp(static_cast<double>(e.x) / 65535.0, 0.0, 1.0);
                    click.y = std::clamp(static_cast<double>(e.y) / 65535.0, 0.0, 1.0);
                    click.count = std::max<std::int64_t>(e.n, 1);
                    in.clicks.push_back(click);
                } else {
                    ++in.skippedClicks;
                    if (primary && resized) ++in.resizedClicks;
                }
                break;
            }
            case Event::Kind::key: {
                using ActivityLog::KeyClass;
                if (e.cls != KeyClass::character && e.cls != KeyClass::ret && e.cls != KeyClass::back) break;
                if (auto t = timeline.recordingSecondsOfEvent(e.t, header)) in.keys.push_back(*t);
                break;
            }
            case Event::Kind::scroll:
                if (auto t = timeline.recordingSecondsOfEvent(e.t, header)) in.scrolls.push_back(*t);
                break;
            default:
                break;
        }
    }
    return in;
}

namespace {

using Click = ZoomPlanner::Click;

struct Proto {
    std::vector<Click> clicks;
    std::optional<double> typingEnd;
    double start = 0;
    double holdEnd = 0;
    double end = 0;
    double level = 1;
    Point centre{0.5, 0.5};
    bool pan = false;
};

struct Fit {
    double level;
    Point centre;
};

struct Planning {
    std::vector<double> seams;
    std::vector<double> keys;
    std::vector<double> candidates;  // largest first

    bool seamIn(double lowExclusive, double highInclusive) const {
        return std::any_of(seams.begin(), seams.end(),
                           [&](double s) { return lowExclusive < s && s <= highInclusive; });
    }

    std::optional<double> typingEnd(double t) const {
        auto it = std::upper_bound(keys.begin(), keys.end(), t);
        if (it == keys.end()) return std::nullopt;
        if (*it - t > ZoomPlanner::typingAfterClick || seamIn(t, *it)) return std::nullopt;
        int count = 1;
        double last = *it;
        for (++it; it != keys.end(); ++it) {
            if (*it - last > ZoomPlanner::burstGap || seamIn(last, *it)) break;
            last = *it;
            ++count;
        }
        if (count < ZoomPlanner::burstMinKeys) return std::nullopt;
        return last;
    }

    std::optional<Fit> fit(const std::vector<Click>& clicks) const {
        if (clicks.empty()) return std::nullopt;
        double xmin = clicks[0].x, xmax = xmin, ymin = clicks[0].y, ymax = ymin;
        for (const auto& c : clicks) {
            xmin = std::min(xmin, c.x);
            xmax = std::max(xmax, c.x);
            ymin = std::min(ymin, c.y);
            ymax = std::max(ymax, c.y);
        }
        const double pad = 2 * ZoomPlanner::padding;
        for (double level : candidates) {
            if (1 / level + 1e-9 >= (xmax - xmin) + pad && 1 / level + 1e-9 >= (ymax - ymin) + pad) {
                return Fit{level, ZoomCamera::clampCentre({(xmin + xmax) / 2, (ymin + ymax) / 2}, level)};
            }
        }
        return std::nullopt;
    }

    void splitToFit(const std::vector<Click>& clicks, std::vector<std::vector<Click>>& pieces) const {
        if (clicks.size() < 2 || fit(clicks)) {
            pieces.push_back(clicks);
            return;
        }
        std::size_t cut = 1;
        double largest = -1;
        for (std::size_t i = 1; i < clicks.size(); ++i) {
            const double gap = clicks[i].t - clicks[i - 1].t;
            if (gap > largest) {
                largest = gap;
                cut = i;
            }
        }
        splitToFit(std::vector<Click>(clicks.begin(), clicks.begin() + static_cast<std::ptrdiff_t>(cut)), pieces);
        splitToFit(std::vector<Click>(clicks.begin() + static_cast<std::ptrdiff_t>(cut), clicks.end()), pieces);
    }
};

}  // namespace

std::vector<ZoomBlock> ZoomPlanner::plan(const Input& input, Density density, double level, double maxLevel,
                                         double ramp) {
    const double d = input.duration;
    if (!std::isfinite(d) || !(d > 0)) return {};

    Planning p;
    for (double s : input.seams) {
        if (s > 0 && s < d) p.seams.push_back(s);
    }
    std::sort(p.seams.begin(), p.seams.end());

    const double cap = std::min(std::max(level, 1.0), maxLevel) + 1e-9;
    for (auto it = ZoomPolicy::levels.rbegin(); it != ZoomPolicy::levels.rend(); ++it) {
        if (*it <= cap) p.candidates.push_back(*it);
    }
    if (p.candidates.empty()) return {};

    std::vector<Click> clicks;
    for (auto c : input.clicks) {
        if (!std::isfinite(c.t) || c.t < 0 || !(c.t < d - ignoreTail)) continue;
        if (c.t == 0) c.t = 0;  // -0 counts as 0
        clicks.push_back(c);
    }
    std::stable_sort(clicks.begin(), clicks.end(), [](const Click& a, const Click& b) { return a.t < b.t; });

    std::vector<std::vector<Click>> clusters;
    for (const auto& c : clicks) {
        if (!clusters.empty()) {
            const double last = clusters.back().back().t;
            if (c.t - last <= clusterGap && !p.seamIn(last, c.t)) {
                clusters.back().push_back(c);
                continue;
            }
        }
        clusters.push_back({c});
    }

    for (double k : input.keys) {
        if (std::isfinite(k)) p.keys.push_back(k);
    }
    std::sort(p.keys.begin(), p.keys.end());

    struct Run {
        double begin, end;
    };
    std::vector<double> scrollTimes;
    for (double s : input.scrolls) {
        if (std::isfinite(s)) scrollTimes.push_back(s);
    }
    std::sort(scrollTimes.begin(), scrollTimes.end());
    std::vector<Run> runs;
    for (double s : scrollTimes) {
        if (!runs.empty() && s - runs.back().end <= scrollRunGap) {
            runs.back().end = s;
        } else {
            runs.push_back({s, s});
        }
    }

    std::vector<Proto> mainList, loneList;
    for (const auto& cluster : clusters) {
        const std::optional<double> typing = p.typingEnd(cluster.back().t);
        const bool lone = cluster.size() == 1 && cluster[0].count <= 1 && !typing && density != Density::many;
        std::vector<std::vector<Click>> pieces;
        p.splitToFit(cluster, pieces);
        for (const auto& piece : pieces) {
            const std::optional<double> pieceTyping = piece.back() == cluster.back() ? typing : std::nullopt;
            const auto fitted = p.fit(piece);
            if (!fitted) continue;
            const double first = piece.front().t, last = piece.back().t;
            const double leadIn = first - leadBeforeClick;
            double start = std::max(leadIn - ramp, 0.0);
            for (double s : p.seams) {
                if (start < s && s <= first) start = s;  // ascending: the latest wins
            }
            double hold = last + holdAfterClick;
            if (pieceTyping) hold = std::max(hold, *pieceTyping + holdAfterTyping);
            for (const auto& run : runs) {
                if (leadIn <= run.begin && run.begin <= hold && run.end - run.begin > scrollLongest) {
                    hold = std::min(hold, run.begin + scrollLongest);
                }
            }
            const double holdEnd = std::max(hold, leadIn + minHold);
            double end = std::min(holdEnd + ramp, d);
            for (double s : p.seams) {
                if (last < s && s < end) {
                    end = s;
                    break;
                }
            }
            if (end - start >= minBlock) {
                Proto proto{piece, pieceTyping, start, holdEnd, end, fitted->level, fitted->centre, false};
                (lone ? loneList : mainList).push_back(std::move(proto));
            }
        }
    }

    if (density == Density::some) {
        std::stable_sort(loneList.begin(), loneList.end(), [](const Proto& a, const Proto& b) { return a.start < b.start; });
        for (auto& lone : loneList) {
            const bool farEnough = std::all_of(mainList.begin(), mainList.end(), [&](const Proto& q) {
                return std::max(q.start - lone.end, lone.start - q.end) >= loneDistance;
            });
            if (farEnough) mainList.push_back(std::move(lone));
        }
    }

    std::stable_sort(mainList.begin(), mainList.end(), [](const Proto& a, const Proto& b) {
        if (a.start != b.start) return a.start < b.start;
        const double fa = a.clicks.empty() ? 0 : a.clicks.front().t;
        const double fb = b.clicks.empty() ? 0 : b.clicks.front().t;
        return fa < fb;
    });

    std::vector<Proto> merged;
    for (auto& proto : mainList) {
        if (merged.empty()) {
            merged.push_back(std::move(proto));
            continue;
        }
        Proto& last = merged.back();
        const bool seamBetween = std::any_of(p.seams.begin(), p.seams.end(), [&](double s) {
            return last.start + 1e-9 < s && s < proto.end - 1e-9;
        });
        if (seamBetween) {
            merged.push_back(std::move(proto));
            continue;
        }
        const double gap = proto.start - last.end;
        if (gap < mergeGap) {
            std::vector<Click> both = last.clicks;
            both.insert(both.end(), proto.clicks.begin(), proto.clicks.end());
            if (auto fitted = p.fit(both)) {
                std::stable_sort(both.begin(), both.end(), [](const Click& a, const Click& b) { return a.t < b.t; });
                last.clicks = std::move(both);
                if (proto.typingEnd) last.typingEnd = last.typingEnd ? std::max(*last.typingEnd, *proto.typingEnd) : proto.typingEnd;
                last.holdEnd = std::max(last.holdEnd, proto.holdEnd);
                last.end = std::max(last.end, proto.end);
                last.level = fitted->level;
                last.centre = fitted->centre;
                continue;
            }
        }
        if (gap < ZoomCamera::panMaxGap) {
            proto.pan = true;
            if (last.end > proto.start) last.end = std::max(proto.start, last.start + minBlock);
        }
        merged.push_back(std::move(proto));
    }

    std::vector<ZoomBlock> blocks;
    for (const auto& proto : merged) {
        if (!(proto.start < proto.end)) continue;
        std::string id = ZoomBlock::idForStart('a', proto.start);
        while (std::any_of(blocks.begin(), blocks.end(), [&](const ZoomBlock& b) { return b.id == id; })) id += "x";
        blocks.push_back(ZoomBlock::make(std::move(id), proto.start, proto.end, proto.centre, proto.level, true,
                                         ZoomBlock::Source::autoPlanned, proto.pan));
    }
    return blocks;
}

}  // namespace korvanto
