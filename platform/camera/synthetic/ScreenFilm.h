#pragma once
// The synthetic camera's screen kind: a stream whose pictures are flat greys, each the brightness of the
// middle of the X display as it was a set time earlier. It reads the display on a connection of its own
// (the DISPLAY of the environment); without one it delivers nothing.

#include "platform/camera/synthetic/SyntheticCamera.h"

namespace korvanto {

CameraOpenResult openScreenFilm(const SyntheticCamera::Setup& setup);

}  // namespace korvanto
