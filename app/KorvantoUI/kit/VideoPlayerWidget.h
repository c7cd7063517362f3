#pragma once
// The editors' movie view: the picture fitted into the widget (aspect kept), an inline play/pause button,
// a position slider and the time; no full-screen. Decoding runs on the player's own thread
// (media::MoviePlayer); pictures arrive as RGBA at the size shown and are painted on the main thread.
//
// The frame transform (the zoom editor's live zoom) is built by the caller for the size shown, so a crop
// is scaled once; `setFrameTransform` swaps it at once, keeping the position and the play state (a paused
// picture is drawn again through the new transform). The sound plays on the sound server's default
// output, the pictures following it; without a server the movie plays silent. Main thread.

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/KorvantoUI/kit/Palette.h"
#include "platform/media/MoviePlayer.h"

class QLabel;
class QSlider;
class QToolButton;

namespace korvanto {

class VideoPlayerWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int controlsHeight = 28;

    // Builds the transform for a picture of this size (the size shown, in device pixels).
    using TransformFactory = std::function<media::MoviePlayer::Transform(QSize shown)>;

    explicit VideoPlayerWidget(const Palette& p, QWidget* parent = nullptr);
    ~VideoPlayerWidget() override;

    // Opens a movie (the first frame is shown); false when it cannot be decoded.
    bool open(const std::filesystem::path& file);
    bool isOpen() const { return player_ != nullptr; }
    void play();
    void pause();
    bool playing() const;
    // Whether the movie's sound is playing now.
    bool soundPlaying() const { return player_ && player_->soundPlaying(); }
    // The exact frame at `seconds` (the last one at or before it).
    void seek(double seconds);
    // Seconds of the frame shown now.
    double position() const { return shownAt_; }
    double duration() const;
    void setFrameTransform(TransformFactory factory);

    // The picture shown now (RGBA at the picture rectangle's size) and where it is drawn.
    const QImage& picture() const { return picture_; }
    QRect pictureRect() const;

Q_SIGNALS:
    // A new picture was painted for the frame at `seconds`.
    void framePresented(double seconds);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void present(media::RgbaPicture picture);
    void applySize();
    void refreshControls();

    Palette p_;
    std::unique_ptr<media::MoviePlayer> player_;
    std::shared_ptr<VideoPlayerWidget*> self_;
    TransformFactory factory_;
    QSize builtFor_;
    QImage picture_;
    double shownAt_ = 0;
    QToolButton* playButton_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* time_ = nullptr;
    bool sliderHeld_ = false;
};

}  // namespace korvanto
