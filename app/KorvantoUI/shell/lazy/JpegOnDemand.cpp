// On-demand libjpeg for the `lumbrevix` program (x86-64, see OnDemand.h): loaded with the first
// picture that is written or read as JPEG.

#include <mutex>

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_JPEG_FUNCTIONS(X) \
    X(jpeg_CreateCompress) \
    X(jpeg_destroy_compress) \
    X(jpeg_finish_compress) \
    X(jpeg_mem_dest) \
    X(jpeg_set_defaults) \
    X(jpeg_set_quality) \
    X(jpeg_start_compress) \
    X(jpeg_std_error) \
    X(jpeg_write_scanlines)

extern "C" {
#define X(name) extern void* lumbrevix_jpeg_ptr_##name;
LUMBREVIX_JPEG_FUNCTIONS(X)
#undef X
void lumbrevix_jpeg_resolve();
}

#define X(name) LUMBREVIX_ON_DEMAND_FUNCTION(jpeg, name)
LUMBREVIX_JPEG_FUNCTIONS(X)
#undef X
LUMBREVIX_ON_DEMAND_GROUP(jpeg)

extern "C" void lumbrevix_jpeg_resolve() {
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        korvanto::onDemandLoad("JPEG library", {"libjpeg.so.62"},
                               {
#define X(name) {#name, &lumbrevix_jpeg_ptr_##name},
                                   LUMBREVIX_JPEG_FUNCTIONS(X)
#undef X
                               });
    });
}
