// On-demand FFmpeg for the `lumbrevix` program (x86-64, see OnDemand.h): the five FFmpeg libraries are
// loaded on the first call of one of these functions, or by `preloadMediaLibraries`.

#include <mutex>
#include <thread>

#include "app/KorvantoUI/shell/MediaOnDemand.h"
#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_MEDIA_FUNCTIONS(X) \
    X(av_audio_fifo_alloc) \
    X(av_audio_fifo_free) \
    X(av_audio_fifo_read) \
    X(av_audio_fifo_size) \
    X(av_audio_fifo_write) \
    X(av_buffer_create) \
    X(av_channel_layout_copy) \
    X(av_channel_layout_default) \
    X(av_channel_layout_uninit) \
    X(av_compare_ts) \
    X(av_dict_free) \
    X(av_dict_set) \
    X(av_dict_set_int) \
    X(av_display_rotation_get) \
    X(av_find_best_stream) \
    X(av_find_input_format) \
    X(av_frame_alloc) \
    X(av_frame_clone) \
    X(av_frame_copy) \
    X(av_frame_copy_props) \
    X(av_frame_free) \
    X(av_frame_get_buffer) \
    X(av_frame_is_writable) \
    X(av_frame_make_writable) \
    X(av_frame_ref) \
    X(av_frame_unref) \
    X(av_free) \
    X(av_freep) \
    X(av_guess_sample_aspect_ratio) \
    X(av_interleaved_write_frame) \
    X(av_log_default_callback) \
    X(av_log_set_callback) \
    X(av_log_set_level) \
    X(av_malloc) \
    X(av_mallocz) \
    X(av_new_packet) \
    X(av_opt_set) \
    X(av_opt_set_int) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_get_side_data) \
    X(av_packet_move_ref) \
    X(av_packet_ref) \
    X(av_packet_rescale_ts) \
    X(av_packet_unref) \
    X(av_read_frame) \
    X(av_rescale) \
    X(av_rescale_q) \
    X(av_seek_frame) \
    X(av_stream_get_side_data) \
    X(av_strerror) \
    X(av_write_frame) \
    X(av_write_trailer) \
    X(avcodec_alloc_context3) \
    X(avcodec_default_get_buffer2) \
    X(avcodec_descriptor_get) \
    X(avcodec_find_decoder) \
    X(avcodec_find_encoder) \
    X(avcodec_find_encoder_by_name) \
    X(avcodec_flush_buffers) \
    X(avcodec_free_context) \
    X(avcodec_get_name) \
    X(avcodec_open2) \
    X(avcodec_parameters_alloc) \
    X(avcodec_parameters_copy) \
    X(avcodec_parameters_free) \
    X(avcodec_parameters_from_context) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_send_frame) \
    X(avcodec_send_packet) \
    X(avformat_alloc_context) \
    X(avformat_alloc_output_context2) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_free_context) \
    X(avformat_index_get_entries_count) \
    X(avformat_index_get_entry) \
    X(avformat_new_stream) \
    X(avformat_open_input) \
    X(avformat_query_codec) \
    X(avformat_write_header) \
    X(avio_alloc_context) \
    X(avio_closep) \
    X(avio_context_free) \
    X(avio_flush) \
    X(avio_open) \
    X(avio_open2) \
    X(swr_alloc_set_opts2) \
    X(swr_convert) \
    X(swr_convert_frame) \
    X(swr_free) \
    X(swr_get_out_samples) \
    X(swr_init) \
    X(sws_alloc_context) \
    X(sws_freeContext) \
    X(sws_getCoefficients) \
    X(sws_getContext) \
    X(sws_init_context) \
    X(sws_scale) \
    X(sws_scale_frame) \
    X(sws_setColorspaceDetails)

extern "C" {
#define X(name) extern void* lumbrevix_media_ptr_##name;
LUMBREVIX_MEDIA_FUNCTIONS(X)
#undef X
void lumbrevix_media_resolve();
}

#define X(name) LUMBREVIX_ON_DEMAND_FUNCTION(media, name)
LUMBREVIX_MEDIA_FUNCTIONS(X)
#undef X
LUMBREVIX_ON_DEMAND_GROUP(media)

extern "C" void lumbrevix_media_resolve() {
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // The libraries this build was made against, dependencies first.
        korvanto::onDemandLoad("media libraries",
                               {LUMBREVIX_AVUTIL, LUMBREVIX_SWRESAMPLE, LUMBREVIX_SWSCALE, LUMBREVIX_AVCODEC,
                                LUMBREVIX_AVFORMAT},
                               {
#define X(name) {#name, &lumbrevix_media_ptr_##name},
                                   LUMBREVIX_MEDIA_FUNCTIONS(X)
#undef X
                               });
    });
}

namespace korvanto {

void preloadMediaLibraries() { std::thread([] { lumbrevix_media_resolve(); }).detach(); }

}  // namespace korvanto
