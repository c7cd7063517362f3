#pragma once
// The one place where the recorder helper chooses its capture backend.

#include <memory>

#include "core/capture/CaptureBackend.h"

namespace korvanto {

// The capture backend of this build, or nullptr when the build has no capture engine (the helper's host
// then refuses every start with the capture error "capture engine not available").
std::unique_ptr<CaptureBackend> makeCaptureBackend();

}  // namespace korvanto
