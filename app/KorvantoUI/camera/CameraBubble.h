#pragma once
// The camera bubble: a small frameless window above the others, on every desktop, that never takes
// focus and shows the chosen camera's live picture (or the built-in test pattern), dragged by the user
// to move it. A display or area recording captures it with the rest of the screen (it carries the
// capture mark 1); while a separate camera file records it is marked 0 and left out of the screen file,
// and its camera's pictures go to that file. In camera mode it is the 640 × 360 window the recording
// records. It is the controller's `CameraFrameSource`.
//
// The camera is opened once (`CameraStream`); its pictures arrive on the stream's feed thread, which
// hands each to the camera file (when attached) as it is and keeps only the newest for painting on the main
// thread, where it is cropped and shrunk to the bubble's size before it becomes RGB (`ShownPicture`).
//
// Main thread, except the feed (see above). Held by a shared pointer (the controller keeps it as its
// frame source).

#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/KorvantoApp/takes/CameraFile.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/camera/CameraPicture.h"
#include "platform/camera/CameraStream.h"

namespace korvanto {

class AppSettings;
class CameraBubbleView;

class CameraBubble : public QObject, public CameraFrameSource {
    Q_OBJECT
public:
    // The test-pattern camera painted by the bubble itself: no device, no camera file.
    static constexpr const char* testPatternUID = "korvanto.testpattern";
    // How a camera is opened (tests give their own).
    using Opener = std::function<CameraOpenResult(const std::string& uid)>;

    explicit CameraBubble(Opener opener = openCamera);
    ~CameraBubble() override;

    // Opens, updates or closes the bubble to match the active camera, the recording mode and the
    // bubble's shape, size and mirror preferences. The same camera applied again keeps its stream.
    void apply(const AppSettings& settings);

    // A camera problem's text (none clears it); the default does nothing.
    std::function<void(std::optional<LText>)> onError;
    // The screen a newly opened bubble goes to; the default (or none) is the primary screen.
    std::function<QScreen*()> targetScreen;

    // Moves the bubble to 40 points from the bottom-left corner of the screen's visible area, when it
    // stands on another screen.
    void moveOnto(QScreen* screen);

    QWidget* window() const;
    const std::optional<std::string>& currentUID() const { return currentUID_; }
    bool bubbleRecorded() const { return bubbleRecorded_; }
    // Pictures painted so far (the newest of those that arrived between two paints).
    int painted() const { return painted_; }

    // CameraFrameSource.
    bool attach(std::shared_ptr<CameraFileRecorder> recorder) override;
    bool canAttach() const override { return stream_ != nullptr; }
    // The running camera, shared with other readers of the same camera (the latency measurement).
    std::shared_ptr<CameraStream> stream() const { return stream_; }
    void detach() override;
    void setBubbleInScreenRecording(bool shown) override;

    // The text a camera error shows.
    static LText errorText(CameraError error);
    // Where a window of `size` (the bubble's side for a size preference, or 640 × 360 in camera mode) goes
    // when the top-left corner of `current` is kept and it is clamped into `visible`.
    static QRect laidOut(const QRect& current, QSize size, const QRect& visible);

private:
    struct Feed {
        std::mutex mutex;
        std::shared_ptr<CameraFileRecorder> recorder;
        std::shared_ptr<const VideoFrame> newest;
        bool paintQueued = false;
    };

    void openWindow();
    void closeBubble();
    void stopCapture();
    void startCamera(const std::string& uid);
    void startPattern();
    void layout(const AppSettings& settings, bool cameraMode);
    void paintNewest();
    void applyMark();
    void report(std::optional<LText> problem);

    Opener opener_;
    QPointer<CameraBubbleView> view_;
    std::shared_ptr<CameraStream> stream_;
    int consumerID_ = 0;
    std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
    ShownPicture shown_;  // main thread
    QTimer patternTimer_;
    double hue_ = 0;
    std::optional<std::string> currentUID_;
    bool bubbleRecorded_ = true;
    bool mirror_ = false;
    int painted_ = 0;
};

}  // namespace korvanto
