#include "app/KorvantoApp/engines/KeyAccess.h"

#include "platform/desktop/AccessibilityStatus.h"
#include "platform/input/InputMonitor.h"

namespace korvanto::KeyAccess {

bool preflight() { return rawInputAvailable(); }

bool lookupsReady() { return preflight() && AccessibilityStatus::enabled(); }

void request() {
    AccessibilityStatus::enable();
    AccessibilityStatus::openSettings();
}

}  // namespace korvanto::KeyAccess
