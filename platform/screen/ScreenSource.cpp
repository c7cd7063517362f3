#include "platform/screen/ScreenSource.h"

#include "platform/screen/x11/X11ScreenSource.h"

namespace korvanto {

ScreenResult<std::unique_ptr<ScreenSource>> openScreenSource(const std::string& displayName) {
    return x11::X11ScreenSource::open(displayName);
}

}  // namespace korvanto
