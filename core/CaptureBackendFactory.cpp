#include "core/CaptureBackendFactory.h"

#include "core/CaptureEngine.h"

namespace korvanto {

std::unique_ptr<CaptureBackend> makeCaptureBackend() { return std::make_unique<CaptureEngine>(); }

}  // namespace korvanto
