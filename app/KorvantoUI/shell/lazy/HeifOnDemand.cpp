// On-demand libheif for the `lumbrevix` program (x86-64, see OnDemand.h): loaded with the first HEIC
// picture that the redaction editor reads or writes.

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_HEIF_FUNCTIONS(X, g) \
    X(g, heif_context_alloc) \
    X(g, heif_context_encode_image) \
    X(g, heif_context_free) \
    X(g, heif_context_get_encoder_for_format) \
    X(g, heif_context_get_primary_image_handle) \
    X(g, heif_context_read_from_file) \
    X(g, heif_context_write) \
    X(g, heif_decode_image) \
    X(g, heif_encoder_release) \
    X(g, heif_image_add_plane) \
    X(g, heif_image_create) \
    X(g, heif_image_get_height) \
    X(g, heif_image_get_plane) \
    X(g, heif_image_get_plane_readonly) \
    X(g, heif_image_get_width) \
    X(g, heif_image_handle_get_height) \
    X(g, heif_image_handle_get_width) \
    X(g, heif_image_handle_release) \
    X(g, heif_image_release)

LUMBREVIX_ON_DEMAND_LIBRARY(heif, LUMBREVIX_HEIF_FUNCTIONS, "HEIF library", "libheif.so.1")
