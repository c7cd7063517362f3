#include "app/KorvantoApp/latency/CameraLatencyStore.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

namespace {

std::string keyOf(std::string_view prefix, const std::string& cameraUID) {
    std::string key(prefix);
    key += cameraUID;
    return key;
}

}  // namespace

std::string_view CameraLatencyStore::methodText(Method method) {
    switch (method) {
        case Method::flash: return "flash";
        case Method::clap: return "clap";
        case Method::manual: return "manual";
    }
    return "manual";
}

std::optional<double> CameraLatencyStore::ms(const std::string& cameraUID) const {
    const auto value = defaults_.object(keyOf(msPrefix, cameraUID));
    if (!value) return std::nullopt;
    // A truth value is no latency, even though the store counts it among the numbers.
    if (const double* real = value->get<double>()) {
        if (std::isnan(*real)) return std::nullopt;
        return *real;
    }
    if (const std::int64_t* whole = value->get<std::int64_t>()) return static_cast<double>(*whole);
    return std::nullopt;
}

int CameraLatencyStore::set(double ms, Method method, const std::string& cameraUID, DefaultsValue::Date now) {
    const double clamped = std::isnan(ms) ? 1000.0 : std::clamp(ms, 0.0, 1000.0);
    return defaults_.apply({{keyOf(msPrefix, cameraUID), DefaultsValue(clamped)},
                            {keyOf(methodPrefix, cameraUID), DefaultsValue(std::string(methodText(method)))},
                            {keyOf(datePrefix, cameraUID), DefaultsValue(now)}});
}

int CameraLatencyStore::clear(const std::string& cameraUID) {
    return defaults_.apply({{keyOf(msPrefix, cameraUID), std::nullopt},
                            {keyOf(methodPrefix, cameraUID), std::nullopt},
                            {keyOf(datePrefix, cameraUID), std::nullopt}});
}

double CameraLatencyStore::micDelaySeconds(const std::optional<std::string>& cameraUID,
                                           bool cameraInRecording) const {
    if (!cameraUID || !cameraInRecording || *cameraUID == testPatternUID) return 0;
    const auto stored = ms(*cameraUID);
    if (!stored) return 0;
    const double seconds = std::min(*stored / 1000.0, 1.0);
    return seconds >= 0 ? seconds : 0;
}

}  // namespace korvanto
