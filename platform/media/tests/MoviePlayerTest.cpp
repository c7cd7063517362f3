// The movie player on a file whose frames carry their own numbers (frame k is a flat grey of 20 + 2k, read
// back up to frame 107; coded losslessly, one keyframe every 10 s): exact seeks land on the right frame, steps within a group of
// pictures never seek, a transform swap keeps the position and the play state, playback moves on in time.
#include "platform/media/MoviePlayer.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto::media {
namespace {

namespace fs = std::filesystem;

// Pictures as they arrive from the decode thread.
class Pictures {
public:
    void add(RgbaPicture picture) {
        std::lock_guard guard(lock_);
        list_.push_back(std::move(picture));
        changed_.notify_all();
    }
    // Waits (bounded) until `done` holds for the list.
    template <class F>
    bool waitFor(F done) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return done(list_); });
    }
    RgbaPicture last() {
        std::lock_guard guard(lock_);
        return list_.back();
    }
    std::size_t size() {
        std::lock_guard guard(lock_);
        return list_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<RgbaPicture> list_;
};

// The frame number painted into a picture (its centre's grey).
int frameNumber(const RgbaPicture& p) {
    const std::size_t at = (static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * 4;
    const double luma = p.pixels[at] * 219.0 / 255.0 + 16;
    return static_cast<int>(std::lround((luma - 20) / 2));
}

class MoviePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_ / "numbers.mp4";
        const auto made = testing::runCommand(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x48:r=10:d=11", "-vf",
             "geq=lum='20+2*N':cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-x264-params",
             "keyint=100:min-keyint=100:scenecut=0", file_.string()});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        player_ = MoviePlayer::open(file_);
        ASSERT_TRUE(player_);
        player_->start([this](RgbaPicture p) { pictures_.add(std::move(p)); }, 32, 24);
        ASSERT_TRUE(pictures_.waitFor([](auto& list) { return !list.empty(); }));
    }

    // Seeks and waits for the picture of that seek.
    int shownAfterSeek(double t) {
        const std::size_t before = pictures_.size();
        player_->seek(t);
        EXPECT_TRUE(pictures_.waitFor([&](auto& list) { return list.size() > before; }));
        return frameNumber(pictures_.last());
    }

    testing::TempDir dir_;
    fs::path file_;
    std::unique_ptr<MoviePlayer> player_;
    Pictures pictures_;
};

TEST_F(MoviePlayerTest, SeeksLandOnTheExactFrameAndStepsNeverSeek) {
    EXPECT_EQ(frameNumber(pictures_.last()), 0);
    EXPECT_EQ(pictures_.last().width, 32);
    EXPECT_NEAR(player_->duration(), 11, 0.05);
    struct Case {
        double t;
        int frame;
    } far[] = {{7.0, 70}, {2.05, 20}, {10.75, 107}, {0.3, 3}, {9.99, 99}, {10.0, 100}, {-1, 0}};
    for (const auto& c : far) EXPECT_EQ(shownAfterSeek(c.t), c.frame) << c.t;

    // One-frame steps ahead inside a group of pictures decode on from the frame at hand.
    EXPECT_EQ(shownAfterSeek(5.0), 50);
    const auto seeks = player_->seeks();
    for (int k = 51; k <= 60; ++k) EXPECT_EQ(shownAfterSeek(k / 10.0), k);
    EXPECT_EQ(player_->seeks(), seeks);
    // Across a keyframe and backwards it seeks.
    EXPECT_EQ(shownAfterSeek(10.5), 105);
    EXPECT_EQ(shownAfterSeek(4.0), 40);
    EXPECT_EQ(player_->seeks(), seeks + 2);
}

TEST_F(MoviePlayerTest, ATransformSwapKeepsThePositionAndThePlayState) {
    EXPECT_EQ(shownAfterSeek(3.0), 30);
    std::size_t before = pictures_.size();
    // A transform that shows a frame of its own (white) at the size shown.
    player_->setTransform([](double, const VideoFrame&) {
        VideoFrame out = VideoFrame::allocate(32, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) out.data(0)[y * out.stride(0) + x] = 235;
        return out;
    });
    ASSERT_TRUE(pictures_.waitFor([&](auto& list) { return list.size() > before; }));
    EXPECT_EQ(pictures_.last().seconds, 3.0);  // the same frame, drawn again
    EXPECT_EQ(pictures_.last().pixels[0], 255);
    EXPECT_FALSE(player_->playing());

    player_->setTransform({});
    player_->play();
    ASSERT_TRUE(pictures_.waitFor([](auto& list) { return list.back().seconds >= 3.3; }));
    EXPECT_EQ(frameNumber(pictures_.last()), static_cast<int>(std::lround(pictures_.last().seconds * 10)));
    player_->setTransform([](double, const VideoFrame&) { return VideoFrame{}; });  // the source again
    EXPECT_TRUE(player_->playing());
    ASSERT_TRUE(pictures_.waitFor([](auto& list) { return list.back().seconds >= 3.6; }));
    player_->pause();
    EXPECT_FALSE(player_->playing());
    const double at = pictures_.last().seconds;
    EXPECT_GE(at, 3.6);
    EXPECT_EQ(shownAfterSeek(at), static_cast<int>(std::lround(at * 10)));  // still there
}

}  // namespace
}  // namespace korvanto::media
