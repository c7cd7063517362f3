// On-demand libpulse for the `lumbrevix` program (x86-64, see OnDemand.h): the sound server's client
// library and its dozen dependencies load when the controller first talks to the sound server, after the
// panel is up.

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_SOUND_FUNCTIONS(X, g) \
    X(g, pa_channel_map_init_extend) \
    X(g, pa_context_connect) \
    X(g, pa_context_disconnect) \
    X(g, pa_context_errno) \
    X(g, pa_context_get_module_info) \
    X(g, pa_context_get_module_info_list) \
    X(g, pa_context_get_server_info) \
    X(g, pa_context_get_sink_info_by_name) \
    X(g, pa_context_get_sink_info_list) \
    X(g, pa_context_get_sink_input_info) \
    X(g, pa_context_get_sink_input_info_list) \
    X(g, pa_context_get_source_info_list) \
    X(g, pa_context_get_state) \
    X(g, pa_context_load_module) \
    X(g, pa_context_move_sink_input_by_name) \
    X(g, pa_context_new) \
    X(g, pa_context_new_with_proplist) \
    X(g, pa_context_rttime_new) \
    X(g, pa_context_set_default_sink) \
    X(g, pa_context_set_state_callback) \
    X(g, pa_context_set_subscribe_callback) \
    X(g, pa_context_subscribe) \
    X(g, pa_context_suspend_sink_by_name) \
    X(g, pa_context_unload_module) \
    X(g, pa_context_unref) \
    X(g, pa_operation_cancel) \
    X(g, pa_operation_get_state) \
    X(g, pa_operation_set_state_callback) \
    X(g, pa_operation_unref) \
    X(g, pa_proplist_free) \
    X(g, pa_proplist_gets) \
    X(g, pa_proplist_iterate) \
    X(g, pa_proplist_new) \
    X(g, pa_proplist_sets) \
    X(g, pa_rtclock_now) \
    X(g, pa_stream_connect_playback) \
    X(g, pa_stream_connect_record) \
    X(g, pa_stream_cork) \
    X(g, pa_stream_disconnect) \
    X(g, pa_stream_drain) \
    X(g, pa_stream_drop) \
    X(g, pa_stream_flush) \
    X(g, pa_stream_get_latency) \
    X(g, pa_stream_get_sample_spec) \
    X(g, pa_stream_get_state) \
    X(g, pa_stream_get_time) \
    X(g, pa_stream_new) \
    X(g, pa_stream_peek) \
    X(g, pa_stream_readable_size) \
    X(g, pa_stream_set_monitor_stream) \
    X(g, pa_stream_set_read_callback) \
    X(g, pa_stream_set_state_callback) \
    X(g, pa_stream_set_write_callback) \
    X(g, pa_stream_unref) \
    X(g, pa_stream_update_timing_info) \
    X(g, pa_stream_writable_size) \
    X(g, pa_stream_write) \
    X(g, pa_strerror) \
    X(g, pa_threaded_mainloop_free) \
    X(g, pa_threaded_mainloop_get_api) \
    X(g, pa_threaded_mainloop_in_thread) \
    X(g, pa_threaded_mainloop_lock) \
    X(g, pa_threaded_mainloop_new) \
    X(g, pa_threaded_mainloop_set_name) \
    X(g, pa_threaded_mainloop_signal) \
    X(g, pa_threaded_mainloop_start) \
    X(g, pa_threaded_mainloop_stop) \
    X(g, pa_threaded_mainloop_unlock) \
    X(g, pa_threaded_mainloop_wait) \
    X(g, pa_usec_to_bytes)

LUMBREVIX_ON_DEMAND_LIBRARY(sound, LUMBREVIX_SOUND_FUNCTIONS, "sound server library", "libpulse.so.0")
