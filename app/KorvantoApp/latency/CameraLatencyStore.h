#pragma once
// How late each camera's picture is, in milliseconds per camera uid, kept in the user's defaults store,
// and the microphone delay a recording makes from it. The latency measurement and the settings write
// the values; the recording controller reads them when it builds a recording's capture options.
// A store object is used on the main thread (the thread of its defaults store).

#include <optional>
#include <string>
#include <string_view>

#include "app/KorvantoApp/settings/DefaultsStore.h"

namespace korvanto {

class CameraLatencyStore {
public:
    // How a value came about; stored as its text.
    enum class Method { flash, clap, manual };
    static std::string_view methodText(Method method);

    // Each camera has three keys: the prefix followed directly by the camera's uid, whatever text it is.
    static constexpr std::string_view msPrefix = "cameraLatency.ms.";          // a real number, 0…1000
    static constexpr std::string_view methodPrefix = "cameraLatency.method.";  // the method's text
    static constexpr std::string_view datePrefix = "cameraLatency.date.";      // a date value
    // The synthetic test-pattern camera: a value may be stored for it, but recordings never use it.
    static constexpr std::string_view testPatternUID = "korvanto.testpattern";

    explicit CameraLatencyStore(DefaultsStore& defaults) : defaults_(defaults) {}

    // The stored latency of the camera, as stored (not clamped); nullopt when the camera has none or its
    // value is not a number.
    std::optional<double> ms(const std::string& cameraUID) const;
    // Stores a latency clamped to 0…1000 ms (a value that is not a number becomes 1000) with how and when
    // it came about, in one write. Returns 0 or the errno of a failed write (see DefaultsStore::apply).
    int set(double ms, Method method, const std::string& cameraUID, DefaultsValue::Date now);
    // Removes the camera's three keys.
    int clear(const std::string& cameraUID);

    // The microphone delay of a recording, in seconds within 0…1: 0 without a camera, when the camera is
    // not in the recording's picture, for the test pattern and without a usable stored value; otherwise
    // the stored milliseconds / 1000.
    double micDelaySeconds(const std::optional<std::string>& cameraUID, bool cameraInRecording) const;

private:
    DefaultsStore& defaults_;
};

}  // namespace korvanto
