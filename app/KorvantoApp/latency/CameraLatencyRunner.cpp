#include "app/KorvantoApp/latency/CameraLatencyRunner.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Executor.h"
#include "platform/media/SampleBuffer.h"
#include "platform/sound/MicrophoneChoice.h"

namespace korvanto {

namespace {

constexpr std::uint32_t kEscapeKeyCode = 53;
constexpr double kMinStep = 2.0;
constexpr double kMaxSpreadMs = 25.0;
constexpr double kHop = 0.01;

std::string cameraErrorUserText(CameraError error) {
    switch (error) {
        case CameraError::denied:
            return L("Kaamera luba puudub: System Settings → Privacy & Security → Camera (Süsteemiseaded → "
                     "Privaatsus ja turvalisus → Kaamera).");
        case CameraError::busy:
            return L("Kaamera on hõivatud.");
        case CameraError::unreadable:
            return L("Kaamera pilti ei saa lugeda.");
        case CameraError::notFound:
            break;
    }
    return L("Kaamerat ei õnnestunud avada.");
}

const char* const kMicFailed = "Mikrofoni ei õnnestunud avada.";
const char* const kMicDenied =
    "Mikrofoni luba puudub: System Settings → Privacy & Security → Microphone (Süsteemiseaded → Privaatsus ja "
    "turvalisus → Mikrofon).";
const char* const kCancelled = "Mõõtmine katkestati.";

}  // namespace

double CameraLatencyRunner::hostNow() {
    auto executor = MainExecutor::get();
    return executor ? executor->clock().nowSeconds() : SystemClock::shared().nowSeconds();
}

// ---- LatencyMicProbe ----

void LatencyMicProbe::add(const SampleBuffer& buffer) {
    const AudioData* audio = buffer.audioData();
    if (!audio || audio->frameCount < 1 || audio->buffers.empty()) return;
    const int channels = audio->format.channels;
    const auto* samples = reinterpret_cast<const float*>(audio->buffers[0].data());
    const std::size_t frames = static_cast<std::size_t>(audio->frameCount);
    if (audio->buffers[0].size() < frames * channels * sizeof(float)) return;
    std::vector<float> mono;
    if (channels != 1) {
        mono.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += samples[i * channels + c];
            mono[i] = sum / channels;
        }
        samples = mono.data();
    }
    std::lock_guard lock(mutex_);
    if (!t0_) t0_ = buffer.presentationTime().seconds();
    env_.add(samples, frames);
}

std::pair<LevelEnvelope, std::optional<double>> LatencyMicProbe::take() {
    std::lock_guard lock(mutex_);
    LevelEnvelope copy = env_;
    copy.finish();
    return {copy, t0_};
}

// ---- The microphone ----

namespace {

// A recording stream together with the connection it runs on.
class ServerMicrophone final : public SoundRecording {
public:
    ServerMicrophone(std::unique_ptr<SoundServer> server, std::unique_ptr<SoundRecording> stream)
        : server_(std::move(server)), stream_(std::move(stream)) {}
    ~ServerMicrophone() override { stop(); }
    void stop() override { stream_->stop(); }
    std::int64_t framesDelivered() const override { return stream_->framesDelivered(); }

private:
    std::unique_ptr<SoundServer> server_;
    std::unique_ptr<SoundRecording> stream_;
};

}  // namespace

MicrophoneOpen openServerMicrophone(const std::optional<std::string>& micUID, MicrophoneBuffers onBuffer) {
    std::unique_ptr<SoundServer> server = SoundServer::connect("Lumbrevix");
    if (!server) return {};
    // A monitor hears what the outputs play, never the clap in the room.
    const std::optional<MicrophoneChoice> chosen = chooseMicrophone(*server, micUID, MonitorSources::refused);
    if (!chosen) return {};
    RecordRequest request;
    request.source = chosen->source.name;
    request.channels = 1;
    request.streamName = "Lumbrevix camera latency";
    request.fragment = std::chrono::milliseconds(10);
    request.onBuffer = std::move(onBuffer);
    SoundError error = SoundError::none;
    std::unique_ptr<SoundRecording> stream = server->record(std::move(request), &error);
    if (!stream) return {nullptr, error == SoundError::refused};
    return {std::make_unique<ServerMicrophone>(std::move(server), std::move(stream)), false};
}

// ---- CameraLatencyRunner ----

std::shared_ptr<CameraLatencyRunner> CameraLatencyRunner::make(Facilities facilities) {
    return std::shared_ptr<CameraLatencyRunner>(new CameraLatencyRunner(std::move(facilities)));
}

CameraLatencyRunner::CameraLatencyRunner(Facilities facilities) : f_(std::move(facilities)) {
    if (!f_.random01) {
        f_.random01 = [] {
            static std::mt19937_64 engine{std::random_device{}()};
            return std::uniform_real_distribution<double>(0, 1)(engine);
        };
    }
}

CameraLatencyRunner::~CameraLatencyRunner() {
    taskToken_.reset();
    teardown();
}

void CameraLatencyRunner::setPhase(Phase::Kind kind, std::string text) {
    Phase next{kind, std::move(text)};
    if (next == phase_) return;
    phase_ = std::move(next);
    Q_EMIT phaseChanged();
}

std::optional<std::string> CameraLatencyRunner::startCamera(const std::string& uid) {
    if (!f_.openCamera) return cameraErrorUserText(CameraError::notFound);
    CameraOpenResult opened = f_.openCamera(uid);
    if (!opened.stream) return cameraErrorUserText(opened.error.value_or(CameraError::notFound));
    camera_ = std::move(opened.stream);
    luma_.clear();
    motion_.clear();
    const int generation = ++generation_;
    std::weak_ptr<CameraLatencyRunner> weak = weak_from_this();
    auto probe = std::make_shared<LatencyFrameProbe>();
    consumer_ = camera_->addConsumer([probe, weak, generation](const CameraFrame& frame) {
        if (!frame.picture) return;
        const LatencyFrameProbe::Measure measure = probe->measure(*frame.picture);
        if (auto executor = MainExecutor::get()) {
            executor->post([weak, generation, measure] {
                if (auto self = weak.lock()) self->onFrame(generation, measure);
            });
        }
    });
    camera_->setEndHandler([weak, generation](CameraError error) {
        if (auto executor = MainExecutor::get()) {
            executor->post([weak, generation, error] {
                auto self = weak.lock();
                if (!self || self->generation_ != generation || !self->isRunning()) return;
                self->taskToken_.reset();
                self->teardown();
                self->setPhase(Phase::Kind::failed, cameraErrorUserText(error));
            });
        }
    });
    return std::nullopt;
}

void CameraLatencyRunner::onFrame(int generation, LatencyFrameProbe::Measure measure) {
    if (generation != generation_ || !camera_) return;
    const double t = hostNow();  // on the main thread, at delivery
    luma_.push_back({t, measure.luma});
    motion_.push_back({t, measure.motion});
}

void CameraLatencyRunner::grabEscape() {
    if (!f_.hotkeys) return;
    std::weak_ptr<CameraLatencyRunner> weak = weak_from_this();
    auto problem = f_.hotkeys->registerHotkey(HotKeyCenter::latencyEscapeId, Hotkey(kEscapeKeyCode, 0), [weak] {
        if (auto self = weak.lock()) self->cancel();
    });
    escapeGrabbed_ = !problem.has_value();
}

void CameraLatencyRunner::teardown() {
    if (f_.windows) f_.windows->closeAll();
    if (escapeGrabbed_ && f_.hotkeys) f_.hotkeys->unregister(HotKeyCenter::latencyEscapeId);
    escapeGrabbed_ = false;
    if (camera_) {
        // The stream may be shared with the camera bubble: this runner only stops reading it.
        camera_->removeConsumer(consumer_);
        camera_->setEndHandler({});
        camera_.reset();
    }
    if (micStream_) micStream_->stop();
    micStream_.reset();
}

void CameraLatencyRunner::start(Task<void> task) {
    taskToken_ = std::make_shared<int>(0);
    spawn(std::move(task), whileAlive(std::weak_ptr<int>(taskToken_)));
}

void CameraLatencyRunner::cancel() {
    taskToken_.reset();
    teardown();
    setPhase(Phase::Kind::failed, L(kCancelled));
}

void CameraLatencyRunner::runFlash(const std::string& cameraUID) {
    if (isRunning()) return;
    if (auto problem = startCamera(cameraUID)) {
        setPhase(Phase::Kind::failed, *problem);
        return;
    }
    setPhase(Phase::Kind::running,
             L("Vaata kaamerasse. Ekraan läheb mustaks ja vilgub 6 korda valgelt (Esc katkestab)."));
    if (f_.windows) f_.windows->openFlash(L("Mõõdan kaamera viivitust… vaata kaamerasse. Esc katkestab."));
    grabEscape();
    start(flashProcedure(shared_from_this(), cameraUID));
}

Task<void> CameraLatencyRunner::flashProcedure(std::shared_ptr<CameraLatencyRunner> self, std::string uid) {
    std::vector<double> flashes;
    co_await sleepForSeconds(2.0);
    for (int i = 0; i < 6; ++i) {
        flashes.push_back(self->f_.windows ? self->f_.windows->paint(true) : hostNow());
        co_await sleepForSeconds(0.8);
        if (self->f_.windows) self->f_.windows->paint(false);
        co_await sleepForSeconds(1.2 + 0.6 * std::clamp(self->f_.random01(), 0.0, 1.0));
    }
    self->teardown();
    self->conclude(CameraLatency::estimateFlash(flashes, self->luma_, kMinStep, kMaxSpreadMs),
                   CameraLatencyStore::Method::flash, uid);
}

void CameraLatencyRunner::runClap(const std::string& cameraUID, const std::optional<std::string>& micUID) {
    if (isRunning()) return;
    auto fail = [this](std::string text) {
        teardown();
        setPhase(Phase::Kind::failed, std::move(text));
    };
    if (!f_.openMicrophone) return fail(L(kMicFailed));
    auto mic = std::make_shared<LatencyMicProbe>();
    MicrophoneOpen opened = f_.openMicrophone(micUID, [mic](const SampleBuffer& buffer) { mic->add(buffer); });
    if (!opened.stream) return fail(L(opened.denied ? kMicDenied : kMicFailed));
    micStream_ = std::move(opened.stream);
    if (auto problem = startCamera(cameraUID)) return fail(*problem);
    grabEscape();
    start(clapProcedure(shared_from_this(), cameraUID, mic));
}

Task<void> CameraLatencyRunner::clapProcedure(std::shared_ptr<CameraLatencyRunner> self, std::string uid,
                                              std::shared_ptr<LatencyMicProbe> mic) {
    for (int n = 3; n >= 1; --n) {
        self->setPhase(Phase::Kind::running, L("Valmistu: käed kaamera pildis."));
        if (self->f_.windows)
            self->f_.windows->showCue(std::to_string(n), L("Valmistu plaksutama — käed kaamera pildis"));
        co_await sleepForSeconds(1.0);
    }
    for (int s = 8; s >= 1; --s) {
        self->setPhase(Phase::Kind::running,
                       Lf("Plaksuta 3 korda kaamera ees, käed pildis (%@ s).", s));
        if (self->f_.windows)
            self->f_.windows->showCue(L("Plaksuta!"), Lf("3 korda, umbes sekundi vahega · %@ s", s));
        co_await sleepForSeconds(1.0);
    }
    auto [envelope, t0] = mic->take();
    self->teardown();
    // No buffer at all (a suspended source), or digital silence throughout: nothing was heard.
    const bool silent = std::all_of(envelope.db().begin(), envelope.db().end(), [](float db) { return db <= -139.9f; });
    if (!t0 || silent) {
        self->setPhase(Phase::Kind::failed, L("Mikrofonist ei tulnud heli."));
        co_return;
    }
    writeClapDiagnostics(self->f_.logsFolder / diagnosticsFileName, *t0, envelope.db(), self->motion_);
    self->conclude(CameraLatency::estimateClaps(*t0, kHop, envelope.db(), self->motion_, kMaxSpreadMs),
                   CameraLatencyStore::Method::clap, uid);
}

void CameraLatencyRunner::conclude(const LatencyResult& result, CameraLatencyStore::Method method,
                                   const std::string& uid) {
    if (auto* failure = std::get_if<LatencyFailure>(&result)) {
        setPhase(Phase::Kind::failed, failure->description());
        return;
    }
    const auto& estimate = std::get<LatencyEstimate>(result);
    if (f_.defaults) CameraLatencyStore(*f_.defaults).set(estimate.ms, method, uid, std::chrono::system_clock::now());
    setPhase(Phase::Kind::done, resultText(estimate));
}

std::string CameraLatencyRunner::resultText(const LatencyEstimate& estimate) {
    auto rounded = [](double v) { return std::isfinite(v) ? std::llround(v) : 0LL; };
    return Lf("Kaamera pilt jääb helist maha %1$@ ms (±%2$@ ms, %3$@ mõõtmist). Mikrofon nihutatakse salvestuses "
              "selle võrra hilisemaks.",
              rounded(std::max(estimate.ms, 0.0)), rounded(estimate.spreadMs), estimate.used);
}

void CameraLatencyRunner::writeClapDiagnostics(const std::filesystem::path& file, double t0,
                                               const std::vector<float>& db, const std::vector<FrameSample>& motion) {
    if (file.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::vector<FrameSample> sorted = motion;
    std::stable_sort(sorted.begin(), sorted.end(), [](const FrameSample& a, const FrameSample& b) { return a.t < b.t; });
    nlohmann::json out;
    out["t0"] = t0;
    out["hop"] = kHop;
    out["db"] = db;
    nlohmann::json samples = nlohmann::json::array();
    for (const FrameSample& s : motion) samples.push_back({s.t, s.value});
    out["motion"] = samples;
    const std::vector<double> onsets = CameraLatency::audioOnsets(t0, kHop, db, 20.0f);
    nlohmann::json contacts = nlohmann::json::array();
    for (double onset : onsets) contacts.push_back(CameraLatency::visualContact(onset, sorted).value_or(-1.0));
    out["onsets"] = onsets;
    out["contacts"] = contacts;
    std::string text;
    try {
        text = out.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // a level that is not a number
    }
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (stream) stream << text;
}

}  // namespace korvanto
