#include "app/KorvantoApp/engines/LiveEngine.h"

#include <cmath>

namespace korvanto {

namespace {

float finiteLevel(float level) { return std::isfinite(level) ? level : 0.0f; }

}  // namespace

LiveEngine::LiveEngine() : engine_(std::make_shared<CaptureEngine>()) {}

Task<void> LiveEngine::start(std::filesystem::path dir, CaptureOptions options) {
    auto engine = engine_;
    auto work = [engine, dir, options] { return engine->start(dir, options); };
    auto starting = runDetached(std::move(work));
    std::optional<CaptureStartFailure> failure = co_await starting;
    if (!failure) co_return;
    if (auto* capture = std::get_if<CaptureError>(&*failure)) throw EngineError(*capture);
    throw EngineError(std::get<std::error_code>(*failure));
}

void LiveEngine::pause() { pause(hostNow()); }
void LiveEngine::resume() { resume(hostNow()); }

void LiveEngine::pause(const MediaTime& at) {
    if (engine_->isRunning()) engine_->pause(at);
}

void LiveEngine::resume(const MediaTime& at) {
    if (engine_->isRunning()) engine_->resume(at);
}

Task<EngineFiles> LiveEngine::stop() {
    std::optional<MediaTime> at;
    {
        std::lock_guard lock(lock_);
        at = stopAt_;
    }
    auto engine = engine_;
    auto work = [engine, at] { return engine->stop(at, true); };
    auto stopping = runDetached(std::move(work));
    EngineFiles files = co_await stopping;
    stopped_.store(true);
    co_return files;
}

void LiveEngine::cancelStart() { engine_->startGate()->cancel(); }

void LiveEngine::stopClick(const MediaTime& at) {
    {
        std::lock_guard lock(lock_);
        stopAt_ = at;
    }
    // The part writer cannot take back what it wrote: pictures and sound captured between the click and
    // the later stop would stay in the file. Pausing at the click keeps them out; the stop then cuts there.
    if (engine_->isRunning() && !engine_->isPaused()) engine_->pause(at);
}

double LiveEngine::elapsedSeconds() { return engine_->elapsedSeconds(); }

EngineLevels LiveEngine::levels() {
    auto peaks = engine_->recentPeaks();
    return EngineLevels{finiteLevel(peaks.system), finiteLevel(peaks.mic)};
}

std::optional<std::string> LiveEngine::streamError() { return engine_->streamError(); }

std::optional<std::chrono::system_clock::time_point> LiveEngine::lastDiskWrite() {
    auto session = engine_->session();
    if (!session) return std::nullopt;
    auto written = session->lastDiskWrite();
    if (!written) return std::nullopt;
    return written->date;
}

std::optional<double> LiveEngine::assemblyProgress() { return engine_->assemblyProgress(); }

std::optional<double> LiveEngine::recordedSecondsAtStop() {
    if (!stopped_.load()) return std::nullopt;
    return engine_->expectedSeconds();
}

std::optional<double> LiveEngine::startReadyAt() { return engine_->startGate()->ready(); }

void LiveEngine::releaseStart(const MediaTime& at) { engine_->startGate()->open(at.seconds()); }

MicSignal LiveEngine::micSignal() { return micSignalFromReported(engine_->micState()); }

}  // namespace korvanto
