#include "core/capture/CaptureBackendFactory.h"

#include "core/capture/CaptureEngine.h"

namespace korvanto {

std::unique_ptr<CaptureBackend> makeCaptureBackend() { return std::make_unique<CaptureEngine>(); }

}  // namespace korvanto
