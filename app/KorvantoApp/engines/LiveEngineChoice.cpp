// The engine choice of the live environment: the recorder helper next to the program, unless recording
// in the application's own process is asked for; a helper waits ready for the next start.
#include "app/KorvantoApp/engines/HelperEngine.h"
#include "app/KorvantoApp/engines/LiveEngine.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"

namespace korvanto {

std::shared_ptr<RecorderEngine> LiveEnvironment::makeEngine() {
    // The user's preference "recorderInProcess", read afresh.
    const FileDefaultsStore defaults(Product::defaultsFile());
    // A missing helper is not tested here: the helper-driving engine then records in process itself.
    if (HelperEngine::enabled(defaults)) {
        auto engine = HelperEngine::make(HelperEngine::bundledExecutable());
        engine->standby = standby_;
        return engine;
    }
    return std::make_shared<LiveEngine>();
}

void LiveEnvironment::prepareRecorder(const std::optional<CaptureOptions>& expected) {
    const FileDefaultsStore defaults(Product::defaultsFile());
    if (!HelperEngine::enabled(defaults)) return;
    if (auto helper = HelperEngine::bundledExecutable()) standby_->prepare(*helper, {}, expected);
}

}  // namespace korvanto
