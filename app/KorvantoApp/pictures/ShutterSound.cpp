#include "app/KorvantoApp/pictures/ShutterSound.h"

#include <memory>

#include "app/KorvantoApp/text/Localizer.h"
#include "platform/sound/ClipPlayer.h"

namespace korvanto::ShutterSound {

std::filesystem::path resourcePath() { return Localizer::bundledCatalogPath().parent_path() / "shutter.wav"; }

void play() {
    static bool tried = false;
    static std::unique_ptr<ClipPlayer> player;
    if (!tried) {
        tried = true;
        if (auto clip = PcmClip::readWav(resourcePath())) {
            player = std::make_unique<ClipPlayer>(std::move(*clip), "Lumbrevix shutter");
        }
    }
    if (player) player->play();
}

}  // namespace korvanto::ShutterSound
