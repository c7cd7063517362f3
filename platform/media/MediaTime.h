#pragma once
// Rational media time and the host clock.
//
// A MediaTime is value/timescale seconds, exact: comparisons cross-multiply in 128 bits and never round.
// The host clock is CLOCK_MONOTONIC in nanoseconds (timescale 1,000,000,000); every capture-side instant
// is a MediaTime on that clock.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace korvanto {

struct MediaTime {
    enum class Flag : std::uint8_t { invalid, valid, positiveInfinity, negativeInfinity };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    Flag flag = Flag::invalid;

    constexpr MediaTime() = default;
    constexpr MediaTime(std::int64_t v, std::int32_t ts)
        : value(v), timescale(ts), flag(ts > 0 ? Flag::valid : Flag::invalid) {}

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime zero() { return {0, 1}; }
    static constexpr MediaTime positiveInfinity() {
        MediaTime t;
        t.flag = Flag::positiveInfinity;
        return t;
    }
    static constexpr MediaTime negativeInfinity() {
        MediaTime t;
        t.flag = Flag::negativeInfinity;
        return t;
    }
    // Nearest time at the given timescale (half away from zero); invalid for a non-finite input.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    constexpr bool isValid() const { return flag != Flag::invalid; }
    constexpr bool isNumeric() const { return flag == Flag::valid; }
    constexpr bool isInfinite() const {
        return flag == Flag::positiveInfinity || flag == Flag::negativeInfinity;
    }

    // Seconds as a double; NaN when invalid, ±inf for the infinities.
    double seconds() const;
    // The same instant at another timescale, rounded half away from zero (exact when it divides).
    // Invalid or infinite times keep their flag.
    MediaTime convertedTo(std::int32_t newTimescale) const;
    // Value at the given timescale, rounded half away from zero; nullopt when not numeric or on overflow.
    std::optional<std::int64_t> valueAt(std::int32_t newTimescale) const;

    // Exact ordering: invalid < -inf < numbers < +inf; equal instants at different timescales compare
    // equal (1/2 == 2/4 here; identity of the stored pair is `sameFields`).
    std::strong_ordering operator<=>(const MediaTime& other) const;
    bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }
    bool sameFields(const MediaTime& other) const {
        return flag == other.flag && value == other.value && timescale == other.timescale;
    }

    // Exact sum and difference at the finer of the two timescales (the least common multiple when it
    // fits in 32 bits). Invalid when either side is not numeric or the result overflows.
    MediaTime operator+(const MediaTime& other) const;
    MediaTime operator-(const MediaTime& other) const;

    // "value/timescale" for logs, "invalid", "+inf", "-inf".
    std::string describe() const;
};

MediaTime maxTime(const MediaTime& a, const MediaTime& b);
MediaTime minTime(const MediaTime& a, const MediaTime& b);

inline constexpr std::int32_t kHostTimescale = 1'000'000'000;

// The host clock now: CLOCK_MONOTONIC nanoseconds at timescale 1e9.
MediaTime hostNow();
// The host clock now in seconds.
double hostNowSeconds();
// Host seconds as a host-clock time (nanoseconds, rounded half away from zero).
MediaTime hostTimeFromSeconds(double seconds);

}  // namespace korvanto
