#pragma once
// What the application's wiring asks of the activity recorder around a recording: open the log, mark
// the start and pauses, close it. A narrow face kept free of the recorder's own headers, so the windows'
// code (which uses Qt's keywords) never includes them. Thread rules are those of `ActivityRecorder`.

#include <filesystem>
#include <memory>
#include <string>

#include "app/KorvantoApp/settings/SettingsTypes.h"

namespace korvanto {

struct CaptureOptions;

class ActivityHooks {
public:
    virtual ~ActivityHooks() = default;
    // The live activity recorder on the default display (its missing parts stay unused).
    static std::shared_ptr<ActivityHooks> live();
    // Whether a recording gets a log: logging on and a display, area or window recording (no consent
    // question is asked in this build).
    static bool mayLog(bool enabled, bool consent, RecordMode mode);

    // False when the log cannot be created; the recording goes on without it.
    virtual bool open(const std::filesystem::path& dir, const std::string& recordingID, const CaptureOptions& options,
                      const std::string& appVersion, bool clicksBaked, bool ax) = 0;
    virtual void markStarted() = 0;
    virtual void markPause(bool paused) = 0;
    virtual void close() = 0;
};

}  // namespace korvanto
