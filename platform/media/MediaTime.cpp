#include "platform/media/MediaTime.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <numeric>

namespace korvanto {
namespace {

__extension__ using Wide = __int128;

constexpr Wide kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr Wide kInt64Max = std::numeric_limits<std::int64_t>::max();

// numerator / denominator rounded half away from zero; denominator > 0.
Wide divideRounded(Wide numerator, Wide denominator) {
    Wide quotient = numerator / denominator;
    Wide remainder = numerator % denominator;
    Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice >= denominator) quotient += numerator < 0 ? -1 : 1;
    return quotient;
}

int rank(MediaTime::Flag flag) {
    switch (flag) {
        case MediaTime::Flag::invalid: return 0;
        case MediaTime::Flag::negativeInfinity: return 1;
        case MediaTime::Flag::valid: return 2;
        case MediaTime::Flag::positiveInfinity: return 3;
    }
    return 0;
}

// A common timescale for two: the least common multiple when it fits, else the larger one.
std::int32_t commonTimescale(std::int32_t a, std::int32_t b) {
    std::int64_t lcm = std::lcm(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
    if (lcm <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(lcm);
    return std::max(a, b);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) return invalid();
    double scaled = std::round(seconds * static_cast<double>(timescale));
    if (scaled >= 9.2e18 || scaled <= -9.2e18) return invalid();
    return {static_cast<std::int64_t>(scaled), timescale};
}

double MediaTime::seconds() const {
    switch (flag) {
        case Flag::invalid: return std::numeric_limits<double>::quiet_NaN();
        case Flag::positiveInfinity: return std::numeric_limits<double>::infinity();
        case Flag::negativeInfinity: return -std::numeric_limits<double>::infinity();
        case Flag::valid: break;
    }
    return static_cast<double>(value) / static_cast<double>(timescale);
}

std::optional<std::int64_t> MediaTime::valueAt(std::int32_t newTimescale) const {
    if (!isNumeric() || newTimescale <= 0) return std::nullopt;
    if (newTimescale == timescale) return value;
    Wide scaled = divideRounded(static_cast<Wide>(value) * newTimescale, timescale);
    if (scaled < kInt64Min || scaled > kInt64Max) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

MediaTime MediaTime::convertedTo(std::int32_t newTimescale) const {
    if (!isNumeric()) return *this;
    auto v = valueAt(newTimescale);
    if (!v) return invalid();
    return {*v, newTimescale};
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
    if (flag != other.flag || !isNumeric()) return rank(flag) <=> rank(other.flag);
    Wide left = static_cast<Wide>(value) * other.timescale;
    Wide right = static_cast<Wide>(other.value) * timescale;
    if (left < right) return std::strong_ordering::less;
    if (left > right) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

MediaTime MediaTime::operator+(const MediaTime& other) const {
    if (!isNumeric() || !other.isNumeric()) return invalid();
    std::int32_t ts = commonTimescale(timescale, other.timescale);
    auto a = valueAt(ts);
    auto b = other.valueAt(ts);
    if (!a || !b) return invalid();
    Wide sum = static_cast<Wide>(*a) + *b;
    if (sum < kInt64Min || sum > kInt64Max) return invalid();
    return {static_cast<std::int64_t>(sum), ts};
}

MediaTime MediaTime::operator-(const MediaTime& other) const {
    if (!other.isNumeric()) return invalid();
    MediaTime negated = other;
    if (negated.value == std::numeric_limits<std::int64_t>::min()) return invalid();
    negated.value = -negated.value;
    return *this + negated;
}

std::string MediaTime::describe() const {
    switch (flag) {
        case Flag::invalid: return "invalid";
        case Flag::positiveInfinity: return "+inf";
        case Flag::negativeInfinity: return "-inf";
        case Flag::valid: break;
    }
    return std::to_string(value) + "/" + std::to_string(timescale);
}

MediaTime maxTime(const MediaTime& a, const MediaTime& b) { return a < b ? b : a; }
MediaTime minTime(const MediaTime& a, const MediaTime& b) { return b < a ? b : a; }

MediaTime hostNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec) * kHostTimescale + ts.tv_nsec, kHostTimescale};
}

double hostNowSeconds() { return hostNow().seconds(); }

MediaTime hostTimeFromSeconds(double seconds) { return MediaTime::fromSeconds(seconds, kHostTimescale); }

}  // namespace korvanto
