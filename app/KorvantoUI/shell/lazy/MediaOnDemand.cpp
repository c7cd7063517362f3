// On-demand FFmpeg for the `lumbrevix` program (x86-64, see OnDemand.h): the five FFmpeg libraries are
// loaded on the first call of one of these functions, or by `preloadMediaLibraries`.

#include <thread>

#include "app/KorvantoUI/shell/MediaOnDemand.h"
#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_MEDIA_FUNCTIONS(X, g) \
    X(g, av_audio_fifo_alloc) \
    X(g, av_audio_fifo_free) \
    X(g, av_audio_fifo_read) \
    X(g, av_audio_fifo_size) \
    X(g, av_audio_fifo_write) \
    X(g, av_buffer_create) \
    X(g, av_channel_layout_copy) \
    X(g, av_channel_layout_default) \
    X(g, av_channel_layout_uninit) \
    X(g, av_compare_ts) \
    X(g, av_dict_free) \
    X(g, av_dict_get) \
    X(g, av_dict_set) \
    X(g, av_dict_set_int) \
    X(g, av_display_rotation_get) \
    X(g, av_display_rotation_set) \
    X(g, av_find_best_stream) \
    X(g, av_find_input_format) \
    X(g, av_frame_alloc) \
    X(g, av_frame_clone) \
    X(g, av_frame_copy) \
    X(g, av_frame_copy_props) \
    X(g, av_frame_free) \
    X(g, av_frame_get_buffer) \
    X(g, av_frame_is_writable) \
    X(g, av_frame_make_writable) \
    X(g, av_frame_ref) \
    X(g, av_frame_unref) \
    X(g, av_free) \
    X(g, av_freep) \
    X(g, av_guess_sample_aspect_ratio) \
    X(g, av_interleaved_write_frame) \
    X(g, av_log_default_callback) \
    X(g, av_log_set_callback) \
    X(g, av_log_set_level) \
    X(g, av_malloc) \
    X(g, av_mallocz) \
    X(g, av_new_packet) \
    X(g, av_opt_set) \
    X(g, av_opt_set_int) \
    X(g, av_packet_alloc) \
    X(g, av_packet_free) \
    X(g, av_packet_get_side_data) \
    X(g, av_packet_move_ref) \
    X(g, av_packet_ref) \
    X(g, av_packet_rescale_ts) \
    X(g, av_packet_unref) \
    X(g, av_pix_fmt_desc_get) \
    X(g, av_read_frame) \
    X(g, av_rescale) \
    X(g, av_rescale_q) \
    X(g, av_seek_frame) \
    X(g, av_stream_get_side_data) \
    X(g, av_stream_new_side_data) \
    X(g, av_strerror) \
    X(g, av_write_frame) \
    X(g, av_write_trailer) \
    X(g, avcodec_alloc_context3) \
    X(g, avcodec_default_get_buffer2) \
    X(g, avcodec_descriptor_get) \
    X(g, avcodec_find_decoder) \
    X(g, avcodec_find_encoder) \
    X(g, avcodec_find_encoder_by_name) \
    X(g, avcodec_flush_buffers) \
    X(g, avcodec_free_context) \
    X(g, avcodec_get_name) \
    X(g, avcodec_open2) \
    X(g, avcodec_parameters_alloc) \
    X(g, avcodec_parameters_copy) \
    X(g, avcodec_parameters_free) \
    X(g, avcodec_parameters_from_context) \
    X(g, avcodec_parameters_to_context) \
    X(g, avcodec_receive_frame) \
    X(g, avcodec_receive_packet) \
    X(g, avcodec_send_frame) \
    X(g, avcodec_send_packet) \
    X(g, avformat_alloc_context) \
    X(g, avformat_alloc_output_context2) \
    X(g, avformat_close_input) \
    X(g, avformat_find_stream_info) \
    X(g, avformat_free_context) \
    X(g, avformat_index_get_entries_count) \
    X(g, avformat_index_get_entry) \
    X(g, avformat_new_stream) \
    X(g, avformat_open_input) \
    X(g, avformat_query_codec) \
    X(g, avformat_write_header) \
    X(g, avio_alloc_context) \
    X(g, avio_closep) \
    X(g, avio_context_free) \
    X(g, avio_flush) \
    X(g, avio_open) \
    X(g, avio_open2) \
    X(g, avio_seek) \
    X(g, swr_alloc_set_opts2) \
    X(g, swr_convert) \
    X(g, swr_convert_frame) \
    X(g, swr_free) \
    X(g, swr_get_out_samples) \
    X(g, swr_init) \
    X(g, sws_alloc_context) \
    X(g, sws_freeContext) \
    X(g, sws_getCoefficients) \
    X(g, sws_getContext) \
    X(g, sws_init_context) \
    X(g, sws_scale) \
    X(g, sws_scale_frame) \
    X(g, sws_setColorspaceDetails)

// The libraries this build was made against, dependencies first.
LUMBREVIX_ON_DEMAND_LIBRARY(media, LUMBREVIX_MEDIA_FUNCTIONS, "media libraries", LUMBREVIX_AVUTIL, LUMBREVIX_SWRESAMPLE,
                            LUMBREVIX_SWSCALE, LUMBREVIX_AVCODEC, LUMBREVIX_AVFORMAT)

namespace korvanto {

void preloadMediaLibraries() { std::thread([] { lumbrevix_media_resolve(); }).detach(); }

}  // namespace korvanto
