#pragma once
// The synthetic test camera, for machines without a camera (test machines cannot attach a virtual V4L2
// device). It exists only while the environment variable `KORVANTO_FAKE_CAMERA` names what it shows:
//   pattern:WxH@fps         a moving picture at that size and rate; each picture carries its host-clock
//                           instant in its top band (see `readStamp`)
//   screen:WxH@fps,delay=N  a camera filming the middle of the X display: each picture is one flat grey,
//                           the brightness the display had N milliseconds earlier (a camera watching a
//                           face lit by the screen, for the latency measurement)
//   error:busy|denied|unreadable
//                           opening fails with that error
// It is listed as "Testkaamera" (uid "korvanto.fake") and opened like any camera, as a real
// `CameraStream` on its own feed thread. A malformed value writes one line to standard error and lists
// no camera. Distinct from the panel's "Testmuster", which the bubble paints itself and which records
// no camera file.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>

#include "platform/camera/CameraStream.h"

namespace korvanto {

class SyntheticCamera {
public:
    static constexpr const char* uid = "korvanto.fake";
    static constexpr const char* environmentVariable = "KORVANTO_FAKE_CAMERA";

    struct Setup {
        int width = 1280;
        int height = 720;
        int fps = 30;
        std::optional<CameraError> error;  // opening fails with it
        bool filmsScreen = false;          // the screen kind
        int delayMs = 0;                   // how late the screen kind sees the display
        bool operator==(const Setup&) const = default;
    };

    // The setup a value asks for; nothing (and `problem` set) when it is malformed.
    static std::optional<Setup> parse(std::string_view value, std::string* problem = nullptr);
    // The environment's setup; nothing without the variable. A malformed value is reported on standard
    // error once per process.
    static std::optional<Setup> fromEnvironment();
    // Its entry in the camera list.
    static CameraDevice device();

    static CameraOpenResult open(const Setup& setup);

    // The picture a stream shows at a host instant, its frame number given (any thread): 4:2:0 BT.709
    // video range like every camera's (CameraPicture.h).
    static VideoFrame render(const Setup& setup, std::int64_t frameNumber, std::int64_t hostNs);
    // The pattern's colours below its stamp band: a background whose hue turns with the frame number, and
    // a bar of (250, 250, 250) crossing it; the stamp's blocks are black and white.
    struct Colour {
        int r, g, b;
    };
    static Colour patternBackground(std::int64_t frameNumber);
    // The host instant coded into a picture of `render` (64 blocks across its top band, also readable
    // after lossy coding at the same size, and in a BGRA picture of it); nothing when the band does not
    // read as one.
    static std::optional<std::int64_t> readStamp(const VideoFrame& picture);
};

// The stream of a synthetic camera: a feed thread of its own that asks its painter for a picture `fps`
// times a second (a late machine skips pictures) and delivers what it gets, stamped with the host instant.
class SyntheticStream final : public CameraStream {
public:
    // The picture for a frame number at a host instant (ns); null: none this time. Called on the feed
    // thread only, and dropped there when the stream stops.
    using Painter = std::function<std::shared_ptr<const VideoFrame>(std::int64_t number, std::int64_t hostNs)>;

    SyntheticStream(int fps, Painter painter);
    ~SyntheticStream() override;
    void stop() override;

private:
    void run();

    const int fps_;
    Painter painter_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace korvanto
