#pragma once
// The arithmetic of the camera-latency measurement: time-stamped camera samples plus either the moments
// of screen flashes or a microphone level envelope become one delay in milliseconds, or a failure with
// its user text. Pure functions, no device, window or clock. All times given are host-clock seconds;
// every delay is in milliseconds, positive when the camera picture is late.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvanto {

// One camera frame's measurement: when it became available and its mean luma (0…255) or motion measure.
struct FrameSample {
    double t = 0;
    double value = 0;
    bool operator==(const FrameSample&) const = default;
};

struct LatencyEstimate {
    double ms = 0;        // the delay
    double spreadMs = 0;  // median absolute deviation of the kept per-event delays from `ms`
    int used = 0;         // per-event delays kept
    int tried = 0;        // events offered (flashes shown, claps heard)
    std::vector<double> perEvent;  // every per-event delay computed, in event order, outliers included
    bool operator==(const LatencyEstimate&) const = default;
};

// Why a measurement gave no delay. `description()` is the user text in the current UI language.
struct LatencyFailure {
    enum class Kind {
        tooFewClaps,      // `count`: claps both heard and seen
        inconsistent,     // `value`: the spread in ms
        outOfRange,       // `value`: the delay in ms
        flashNotVisible,  // no payload
    };
    Kind kind = Kind::flashNotVisible;
    int count = 0;
    double value = 0;

    static LatencyFailure tooFewClaps(int count) { return {Kind::tooFewClaps, count, 0}; }
    static LatencyFailure inconsistent(double spreadMs) { return {Kind::inconsistent, 0, spreadMs}; }
    static LatencyFailure outOfRange(double ms) { return {Kind::outOfRange, 0, ms}; }
    static LatencyFailure flashNotVisible() { return {Kind::flashNotVisible, 0, 0}; }

    // The number put into the text: a count as it is, a real rounded to an integer, halves away from 0.
    long long shownNumber() const;
    std::string description() const;
    bool operator==(const LatencyFailure&) const = default;
};

using LatencyResult = std::variant<LatencyEstimate, LatencyFailure>;

// The estimators; a namespace of functions in all but name.
class CameraLatency {
public:
    CameraLatency() = delete;

    // The delays a recording accepts.
    static constexpr double plausibleMinMs = -40.0;
    static constexpr double plausibleMaxMs = 600.0;

    // Median; 0 for an empty list, the mean of the two middle values for an even count.
    static double median(std::vector<double> values);

    // The outlier rule, the spread and the plausibility check over per-event delays (at least two).
    static LatencyResult finish(const std::vector<double>& perEvent, int tried, double maxSpreadMs);

    // Screen flashes at `flashes` seen in the camera's mean luma: the delay of each flash is where the
    // luma crosses halfway from its baseline to its plateau, interpolated between frames.
    static LatencyResult estimateFlash(const std::vector<double>& flashes, std::vector<FrameSample> luma,
                                       double minStep, double maxSpreadMs);

    // The onsets of loud sounds in a level envelope (dB per hop from `t0`), never decreasing, a sound
    // counting once per 0.25 s.
    static std::vector<double> audioOnsets(double t0, double hop, const std::vector<float>& db, float rise);

    // When the hands met near an audio onset: where the motion falls after its peak. `motion` is sorted
    // by time.
    static std::optional<double> visualContact(double near, const std::vector<FrameSample>& motion);

    // Claps heard in the envelope and seen in the motion samples (any order).
    static LatencyResult estimateClaps(double audioT0, double hop, const std::vector<float>& db,
                                       std::vector<FrameSample> motion, double maxSpreadMs);
};

}  // namespace korvanto
