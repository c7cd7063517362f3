#pragma once
// The synthetic camera's screen kind: pictures that are flat greys, each the brightness of the middle of
// the X display as it was a set time earlier. It reads the display on a connection of its own (the
// DISPLAY of the environment), opened on the feed thread; without one it delivers nothing.

#include "platform/camera/synthetic/SyntheticCamera.h"

namespace korvanto {

SyntheticStream::Painter screenFilm(const SyntheticCamera::Setup& setup);

}  // namespace korvanto
