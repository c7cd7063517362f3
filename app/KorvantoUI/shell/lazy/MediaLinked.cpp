// Where the program links FFmpeg directly: nothing to load ahead.

#include "app/KorvantoUI/shell/MediaOnDemand.h"

namespace korvanto {

void preloadMediaLibraries() {}

}  // namespace korvanto
