#pragma once
// The program's way of running a zoomed or redacted export: the exporter of core with the desktop kept
// awake through the desktop's idle inhibit (the screen saver on the session bus, else logind), held for
// the whole run and released on every way out. Core knows the inhibit only as `IdleInhibitor`; this is
// where the desktop's implementation is put behind it.
//
// `exportZoomedCopy` blocks for the whole export: call it from a worker thread, never the main thread.

#include <memory>
#include <string>

#include "core/zoom/ZoomExporter.h"

namespace korvanto {

class Inhibitor;

// `IdleInhibitor` on the desktop's `Inhibitor`. Without a bus nothing is held and the export carries on.
// Used from one thread at a time.
class DesktopIdleInhibitor final : public IdleInhibitor {
public:
    DesktopIdleInhibitor();
    ~DesktopIdleInhibitor() override;
    DesktopIdleInhibitor(const DesktopIdleInhibitor&) = delete;
    DesktopIdleInhibitor& operator=(const DesktopIdleInhibitor&) = delete;

    // Takes the inhibit (again, when one is held: the old one is released first).
    bool inhibit(const std::string& reason) override;
    void release() override;

private:
    std::unique_ptr<Inhibitor> held_;
};

// `ZoomExporter::exportCopy` with the desktop kept awake: a request without an inhibitor of its own gets
// a `DesktopIdleInhibitor` for the run. Synchronous; never throws.
ZoomExporter::Outcome exportZoomedCopy(ZoomExporter::ExportRequest request);

}  // namespace korvanto
