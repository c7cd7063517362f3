#include "app/KorvantoApp/engines/ActivityHooks.h"

#include "app/KorvantoApp/engines/ActivityRecorder.h"

namespace korvanto {
namespace {

class LiveActivityHooks final : public ActivityHooks {
public:
    LiveActivityHooks() : system_(ActivityRecorder::LiveSystem::open()),
                          recorder_(ActivityRecorder::liveInputs(system_), ActivityRecorder::liveSources(system_)) {}
    bool open(const std::filesystem::path& dir, const std::string& recordingID, const CaptureOptions& options,
              const std::string& appVersion, bool clicksBaked, bool ax) override {
        return recorder_.open(dir, recordingID, options, appVersion, clicksBaked, ax);
    }
    void markStarted() override { recorder_.markStarted(); }
    void markPause(bool paused) override { recorder_.markPause(paused); }
    void close() override { recorder_.close(); }

private:
    ActivityRecorder::LiveSystem system_;
    ActivityRecorder recorder_;
};

}  // namespace

std::shared_ptr<ActivityHooks> ActivityHooks::live() { return std::make_shared<LiveActivityHooks>(); }

bool ActivityHooks::mayLog(bool enabled, bool consent, RecordMode mode) {
    return ActivityRecorder::mayLog(enabled, consent, mode, false);
}

}  // namespace korvanto
