#pragma once
// The measured camera latencies, milliseconds per camera id, kept in the defaults store under
// "cameraLatencyMs" (a dictionary). The camera-latency measurement writes them; the capture options
// read them to delay the microphone by the latency of a camera in the picture. Main thread.

#include <optional>
#include <string>

#include "app/KorvantoApp/settings/DefaultsStore.h"

namespace korvanto {

class CameraLatencyStore {
public:
    static constexpr const char* key = "cameraLatencyMs";

    explicit CameraLatencyStore(DefaultsStore& defaults) : defaults_(defaults) {}

    // The measured latency of the camera, or nullopt when it was never measured (or is not a number).
    std::optional<double> ms(const std::string& cameraUID) const {
        auto all = defaults_.dictionary(key);
        if (!all) return std::nullopt;
        auto it = all->find(cameraUID);
        if (it == all->end()) return std::nullopt;
        if (const double* real = it->second.get<double>()) return *real;
        if (const std::int64_t* whole = it->second.get<std::int64_t>()) return double(*whole);
        return std::nullopt;
    }

private:
    DefaultsStore& defaults_;
};

}  // namespace korvanto
