#include "app/KorvantoApp/latency/CameraLatency.h"

#include <algorithm>
#include <cmath>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

namespace {

// The part of `low`…`high` nearest to `value`; `whenNaN` for a value that is not a number.
double clampOr(double value, double low, double high, double whenNaN) {
    if (std::isnan(value)) return whenNaN;
    return std::clamp(value, low, high);
}

void sortByTime(std::vector<FrameSample>& samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const FrameSample& a, const FrameSample& b) { return a.t < b.t; });
}

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// One flash's delay in ms, or nothing when the flash does not show clearly in the luma.
std::optional<double> flashDelay(double flash, const std::vector<FrameSample>& sorted, double minStep) {
    std::vector<double> baseline, window, plateau;
    for (const FrameSample& s : sorted) {
        if (s.t >= flash - 0.4 && s.t < flash) baseline.push_back(s.value);
        if (s.t >= flash && s.t <= flash + 0.8) window.push_back(s.value);
        if (s.t >= flash + 0.4 && s.t <= flash + 0.8) plateau.push_back(s.value);
    }
    if (baseline.size() < 3 || window.size() < 3 || plateau.size() < 3) return std::nullopt;
    const double base = CameraLatency::median(baseline);
    const double plateauLevel = CameraLatency::median(plateau);
    std::vector<double> deviations;
    for (double v : baseline) deviations.push_back(std::fabs(v - base));
    const double noise = CameraLatency::median(deviations);
    const double threshold = std::max(minStep, 6 * 1.4826 * noise);
    if (!(plateauLevel - base >= threshold)) return std::nullopt;

    double top = plateauLevel;
    for (std::size_t i = 0; i + 2 < window.size(); ++i)
        top = std::max(top, median3(window[i], window[i + 1], window[i + 2]));
    const double level = base + (top - base) / 2;

    std::size_t k = 0;
    while (k < sorted.size() && !(sorted[k].t >= flash && sorted[k].value >= level)) ++k;
    if (k == sorted.size() || k == 0) return std::nullopt;
    const FrameSample& p = sorted[k - 1];
    const FrameSample& q = sorted[k];
    const double fraction = q.value == p.value ? 1.0 : clampOr((level - p.value) / (q.value - p.value), 0, 1, 1);
    const double crossing = std::max(flash, p.t + (q.t - p.t) * fraction);
    return (crossing - flash) * 1000;
}

}  // namespace

long long LatencyFailure::shownNumber() const {
    if (kind == Kind::tooFewClaps) return count;
    if (!std::isfinite(value)) return 0;
    return std::llround(value);  // halves away from zero
}

std::string LatencyFailure::description() const {
    std::string key;
    switch (kind) {
        case Kind::tooFewClaps:
            key = "Kuulsin ja nägin ainult %@ plaksu. Plaksuta 3 korda selgelt kaamera ees.";
            break;
        case Kind::inconsistent:
            key = "Mõõtmised läksid liiga palju lahku (±%@ ms). Proovi uuesti.";
            break;
        case Kind::outOfRange:
            key = "Tulemus %@ ms ei ole usutav. Proovi uuesti.";
            break;
        case Kind::flashNotVisible:
            return L("Ekraani valgus ei paistnud kaamerapildis. Istu kaamera ette, hämarda tuba või mõõda plaksutades.");
    }
    return Lf(key, shownNumber());
}

double CameraLatency::median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

LatencyResult CameraLatency::finish(const std::vector<double>& perEvent, int tried, double maxSpreadMs) {
    const double m = median(perEvent);
    std::vector<double> deviations;
    for (double x : perEvent) deviations.push_back(std::fabs(x - m));
    const double limit = std::max(15.0, 3 * median(deviations));
    std::vector<double> kept;
    for (double x : perEvent)
        if (std::fabs(x - m) <= limit) kept.push_back(x);
    if (kept.empty() && !perEvent.empty()) {
        // Only values that are not numbers can be this far from the median: keep the nearest one.
        kept.push_back(*std::min_element(perEvent.begin(), perEvent.end(), [m](double a, double b) {
            return std::fabs(a - m) < std::fabs(b - m);
        }));
    }
    const double r = median(kept);
    std::vector<double> spread;
    for (double k : kept) spread.push_back(std::fabs(k - r));
    const double s = median(spread);
    if (s > maxSpreadMs) return LatencyFailure::inconsistent(s);
    if (!(r >= plausibleMinMs && r <= plausibleMaxMs)) return LatencyFailure::outOfRange(r);
    return LatencyEstimate{r, s, static_cast<int>(kept.size()), tried, perEvent};
}

LatencyResult CameraLatency::estimateFlash(const std::vector<double>& flashes, std::vector<FrameSample> luma,
                                           double minStep, double maxSpreadMs) {
    sortByTime(luma);
    std::vector<double> delays;
    for (double flash : flashes)
        if (auto delay = flashDelay(flash, luma, minStep)) delays.push_back(*delay);
    if (delays.size() < 3) return LatencyFailure::flashNotVisible();
    return finish(delays, static_cast<int>(flashes.size()), maxSpreadMs);
}

std::vector<double> CameraLatency::audioOnsets(double t0, double hop, const std::vector<float>& db, float rise) {
    std::vector<double> onsets;
    const std::size_t count = db.size();
    if (count < 11) return onsets;
    std::vector<float> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    const float floor = sorted[count / 5];
    const float trigger = floor + rise;
    const float low = floor + 10.0f;
    const double floorPower = std::pow(10.0, floor / 10.0);
    long skip = std::lround(0.25 / hop);
    if (skip < 2) skip = 1;

    std::size_t i = 0;
    while (i < count) {
        if (db[i] < trigger) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j > 0 && db[j - 1] >= low) --j;
        double onset = t0 + static_cast<double>(j) * hop;
        if (j + 1 < count) {
            const double next = std::pow(10.0, db[j + 1] / 10.0) - floorPower;
            if (next > 0) {
                const double here = std::max(std::pow(10.0, db[j] / 10.0) - floorPower, 0.0);
                onset += (1 - clampOr(here / next, 0, 1, 1)) * hop;
            }
        }
        onsets.push_back(onset);
        i += static_cast<std::size_t>(skip);
    }
    return onsets;
}

std::optional<double> CameraLatency::visualContact(double near, const std::vector<FrameSample>& motion) {
    std::optional<std::size_t> peakIndex;
    for (std::size_t i = 0; i < motion.size(); ++i) {
        if (motion[i].t < near - 0.15 || motion[i].t > near + 0.6) continue;
        if (!peakIndex || motion[i].value > motion[*peakIndex].value) peakIndex = i;
    }
    if (!peakIndex) return std::nullopt;
    const double peak = motion[*peakIndex].value;
    if (!(peak > 0)) return std::nullopt;
    std::vector<double> values;
    for (const FrameSample& s : motion) values.push_back(s.value);
    const double med = median(values);
    if (peak < std::max(3 * med, med + 1)) return std::nullopt;
    const double amp = peak - med;
    if (!(amp > 0)) return std::nullopt;

    std::size_t c = *peakIndex + 1;
    while (c < motion.size() && !(motion[c].value - med <= 0.35 * amp)) ++c;
    if (c >= motion.size() || c < 2) return std::nullopt;
    const double before = (motion[c - 1].value - med) / amp;
    if (before <= 0.9) --c;
    const double fraction = clampOr((motion[c].value - med) / amp, 0, 1, 1);
    return motion[c - 1].t + (motion[c].t - motion[c - 1].t) * fraction;
}

LatencyResult CameraLatency::estimateClaps(double audioT0, double hop, const std::vector<float>& db,
                                           std::vector<FrameSample> motion, double maxSpreadMs) {
    const std::vector<double> onsets = audioOnsets(audioT0, hop, db, 20.0f);
    sortByTime(motion);
    std::vector<double> delays;
    for (double onset : onsets)
        if (auto contact = visualContact(onset, motion)) delays.push_back((*contact - onset) * 1000);
    if (delays.size() < 2) return LatencyFailure::tooFewClaps(static_cast<int>(delays.size()));
    return finish(delays, static_cast<int>(onsets.size()), maxSpreadMs);
}

}  // namespace korvanto
