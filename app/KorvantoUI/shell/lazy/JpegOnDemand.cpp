// On-demand libjpeg for the `lumbrevix` program (x86-64, see OnDemand.h): loaded with the first
// picture that is written or read as JPEG.

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_JPEG_FUNCTIONS(X, g) \
    X(g, jpeg_CreateCompress) \
    X(g, jpeg_destroy_compress) \
    X(g, jpeg_finish_compress) \
    X(g, jpeg_mem_dest) \
    X(g, jpeg_set_defaults) \
    X(g, jpeg_set_quality) \
    X(g, jpeg_start_compress) \
    X(g, jpeg_std_error) \
    X(g, jpeg_write_scanlines)

LUMBREVIX_ON_DEMAND_LIBRARY(jpeg, LUMBREVIX_JPEG_FUNCTIONS, "JPEG library", "libjpeg.so.62")
