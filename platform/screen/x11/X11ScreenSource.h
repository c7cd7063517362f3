#pragma once
// The screen source on X11 through XCB. Catalogue queries share one connection (under a lock); every
// stream opens a connection of its own that only its capture thread uses.

#include <mutex>
#include <string>

#include "platform/screen/ScreenSource.h"
#include "platform/screen/x11/X11Connection.h"

namespace korvanto::x11 {

class X11ScreenSource final : public ScreenSource {
public:
    static ScreenResult<std::unique_ptr<ScreenSource>> open(const std::string& displayName);

    ScreenResult<std::vector<ScreenDisplay>> displays() override;
    ScreenResult<std::vector<ScreenWindow>> windows() override;
    ScreenResult<ScreenWindow> window(std::uint32_t id) override;
    ScreenResult<bool> screenLockedOrAsleep() override;
    ScreenResult<std::unique_ptr<ScreenStream>> openStream(const ScreenStreamConfig& config) override;

private:
    X11ScreenSource(std::string displayName, std::unique_ptr<Connection> connection);

    std::string displayName_;
    std::mutex mutex_;  // guards connection_
    std::unique_ptr<Connection> connection_;
};

}  // namespace korvanto::x11
