#pragma once
// The sound server's playback streams for players (media::SoundOutput): a short buffer (about 0.1 s) so
// that pausing and seeking are heard at once, and the server's clock of the stream for timing pictures.

#include <memory>
#include <string>

#include "platform/media/SoundOutput.h"

namespace korvanto {

// `name` is the stream's media name on the sound server ("Lumbrevix preview"). The connection is made at
// the first `begin`; without a server every `begin` fails (one line goes to the log, once).
std::unique_ptr<media::SoundOutput> makeSoundOutput(std::string name);

}  // namespace korvanto
