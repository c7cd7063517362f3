// The camera-delay measurement by screen flashes against a naive estimator of the same samples.
//
// The camera is the synthetic one that films the middle of the X display a set time late
// ("screen:1280x720@30,delay=N"), held back 0, 100, 200 and 300 ms, `--runs` (3) measurements each. Each
// measurement is the settings window's flash procedure as the program runs it: `CameraLatencyRunner`
// with the real flash windows on the display (black, six white flashes), its samples and its estimator;
// what it stores for the camera is ours. The naive estimator reads the same flash moments and camera
// samples the way one would write it first: per flash, the first camera picture after it that is at least
// 2 luma brighter than the last one before it, the delay being its arrival minus the flash, averaged over
// the flashes. The error of either is its distance from the held-back time; a measurement that fails
// counts 300 ms (the largest delay held back).
// Run under scripts/with-test-services.sh (it flashes the whole screen for about 16 s a measurement).
//
// Last line: latency_error_vs_naive=<our mean error / the naive one's>.

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/latency/CameraLatency.h"
#include "app/KorvantoApp/latency/CameraLatencyRunner.h"
#include "app/KorvantoApp/latency/CameraLatencyStore.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/settings/LatencyScreenWindows.h"
#include "platform/camera/synthetic/SyntheticCamera.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"

using namespace korvanto;

namespace {

constexpr int kHeldBackMs[] = {0, 100, 200, 300};
constexpr double kFailedErrorMs = 300;
constexpr double kNaiveStep = 2.0;  // the runner's smallest brightness step

// The flash windows on the display, with the moment of every white repaint kept.
class KeptFlashes final : public LatencyWindows {
public:
    explicit KeptFlashes(std::shared_ptr<LatencyWindows> inner) : inner_(std::move(inner)) {}
    void openFlash(const std::string& hint) override { inner_->openFlash(hint); }
    double paint(bool white) override {
        const double t = inner_->paint(white);
        if (white) flashes.push_back(t);
        return t;
    }
    void showCue(const std::string& big, const std::string& small) override { inner_->showCue(big, small); }
    void closeAll() override { inner_->closeAll(); }

    std::vector<double> flashes;

private:
    std::shared_ptr<LatencyWindows> inner_;
};

// Per flash, the first picture after it brighter by the step than the last one before it; the mean delay.
std::optional<double> naiveEstimate(const std::vector<double>& flashes, const std::vector<FrameSample>& luma) {
    double sum = 0;
    int count = 0;
    for (double flash : flashes) {
        const FrameSample* before = nullptr;
        for (const FrameSample& s : luma) {
            if (s.t < flash) {
                before = &s;
                continue;
            }
            if (before && s.value >= before->value + kNaiveStep) {
                sum += (s.t - flash) * 1000;
                ++count;
                break;
            }
        }
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

struct Measurement {
    std::optional<double> ours;
    std::optional<double> naive;
    std::string failure;
    int flashesSeen = 0;  // flashes that gave our estimator a delay
    double spreadMs = 0;
};

Measurement measure(QApplication& app, int heldBackMs) {
    Measurement out;
    const auto setup = SyntheticCamera::parse("screen:1280x720@30,delay=" + std::to_string(heldBackMs));
    if (!setup) {
        out.failure = "the synthetic camera's setup is malformed";
        return out;
    }
    MemoryDefaultsStore defaults;
    auto windows = std::make_shared<KeptFlashes>(std::make_shared<LatencyScreenWindows>());
    CameraLatencyRunner::Facilities f;
    f.openCamera = [setup](const std::string&) { return SyntheticCamera::open(*setup); };
    f.windows = windows;
    f.defaults = &defaults;
    auto runner = CameraLatencyRunner::make(std::move(f));
    runner->runFlash(SyntheticCamera::uid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runner->isRunning() && std::chrono::steady_clock::now() < deadline)
        app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (runner->isRunning()) {
        runner->cancel();
        out.failure = "the measurement did not end within 60 s";
        return out;
    }
    if (runner->phase().kind != CameraLatencyRunner::Phase::Kind::done) out.failure = runner->phase().text;
    out.ours = CameraLatencyStore(defaults).ms(SyntheticCamera::uid);
    // The estimate again from the same samples, for its details (the stored value is this estimate's).
    const LatencyResult again = CameraLatency::estimateFlash(windows->flashes, runner->luma(), kNaiveStep, 25.0);
    if (const auto* estimate = std::get_if<LatencyEstimate>(&again)) {
        out.flashesSeen = static_cast<int>(estimate->perEvent.size());
        out.spreadMs = estimate->spreadMs;
    }
    out.naive = naiveEstimate(windows->flashes, runner->luma());
    return out;
}

double errorOf(const std::optional<double>& value, int heldBackMs) {
    return value ? std::fabs(*value - heldBackMs) : kFailedErrorMs;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);
    MainExecutor::set(QtExecutor::make());

    double ourErrors = 0, naiveErrors = 0;
    int measurements = 0, ourFailures = 0, naiveFailures = 0;
    for (int heldBack : kHeldBackMs) {
        for (int run = 1; run <= runs; ++run) {
            const Measurement m = measure(app, heldBack);
            const double ourError = errorOf(m.ours, heldBack), naiveError = errorOf(m.naive, heldBack);
            ourErrors += ourError;
            naiveErrors += naiveError;
            ++measurements;
            ourFailures += m.ours ? 0 : 1;
            naiveFailures += m.naive ? 0 : 1;
            std::printf("held back %3d ms, run %d: ours ", heldBack, run);
            if (m.ours) std::printf("%6.1f ms (±%.1f, %d flashes)", *m.ours, m.spreadMs, m.flashesSeen);
            else std::printf("failed (%s)", m.failure.c_str());
            std::printf(", naive ");
            if (m.naive) std::printf("%6.1f ms", *m.naive);
            else std::printf("failed");
            std::printf("; errors %.1f and %.1f ms\n", ourError, naiveError);
            std::fflush(stdout);
        }
    }
    const double ours = ourErrors / measurements, naive = naiveErrors / measurements;
    std::printf("mean error over %d measurements: ours %.1f ms (%d failed), naive %.1f ms (%d failed)\n", measurements,
                ours, ourFailures, naive, naiveFailures);
    std::printf("latency_error_vs_naive=%.2f\n", naive > 0 ? ours / naive : 0.0);
    MainExecutor::set(nullptr);
    return 0;
}
