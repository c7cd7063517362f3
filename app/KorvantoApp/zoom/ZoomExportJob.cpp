#include "app/KorvantoApp/zoom/ZoomExportJob.h"

#include "app/KorvantoApp/text/Product.h"
#include "platform/desktop/Inhibitor.h"

namespace korvanto {

DesktopIdleInhibitor::DesktopIdleInhibitor() = default;
DesktopIdleInhibitor::~DesktopIdleInhibitor() = default;

bool DesktopIdleInhibitor::inhibit(const std::string& reason) {
    held_.reset();
    held_ = std::make_unique<Inhibitor>(std::string(Product::name), reason);
    return held_->via() != Inhibitor::Via::none;
}

void DesktopIdleInhibitor::release() { held_.reset(); }

ZoomExporter::Outcome exportZoomedCopy(ZoomExporter::ExportRequest request) {
    DesktopIdleInhibitor desktop;
    if (!request.inhibitor) request.inhibitor = &desktop;
    return ZoomExporter::exportCopy(request);
}

}  // namespace korvanto
