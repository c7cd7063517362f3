#include "core/CaptureBackendFactory.h"

namespace korvanto {

// The capture engine plugs in here: return std::make_unique<CaptureEngine>() once it exists.
std::unique_ptr<CaptureBackend> makeCaptureBackend() { return nullptr; }

}  // namespace korvanto
