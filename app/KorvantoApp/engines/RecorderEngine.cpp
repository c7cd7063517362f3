#include "app/KorvantoApp/engines/RecorderEngine.h"

namespace korvanto {

void RecorderEngine::pause(const MediaTime&) { pause(); }
void RecorderEngine::resume(const MediaTime&) { resume(); }
void RecorderEngine::cancelStart() {}
void RecorderEngine::stopClick(const MediaTime& at) { pause(at); }
std::optional<double> RecorderEngine::assemblyProgress() { return std::nullopt; }
bool RecorderEngine::recorderLost() { return false; }
std::optional<double> RecorderEngine::recordedSecondsAtStop() { return std::nullopt; }
std::optional<std::string> RecorderEngine::stopFailure() { return std::nullopt; }
bool RecorderEngine::supportsStartGate() { return false; }
std::optional<double> RecorderEngine::startReadyAt() { return std::nullopt; }
void RecorderEngine::releaseStart(const MediaTime&) {}

MicSignal micSignalOf(RecorderEngine& engine) {
    if (auto* reporting = dynamic_cast<MicSignalReporting*>(&engine)) return reporting->micSignal();
    return MicSignal::unknown;
}

}  // namespace korvanto
