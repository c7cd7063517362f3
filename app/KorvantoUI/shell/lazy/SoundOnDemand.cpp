// On-demand libpulse for the `lumbrevix` program (x86-64, see OnDemand.h): the sound server's client
// library and its dozen dependencies load when the controller first talks to the sound server, after the
// panel is up.

#include <mutex>

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_SOUND_FUNCTIONS(X) \
    X(pa_channel_map_init_extend) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_module_info_list) \
    X(pa_context_get_server_info) \
    X(pa_context_get_sink_info_by_name) \
    X(pa_context_get_sink_info_list) \
    X(pa_context_get_sink_input_info_list) \
    X(pa_context_get_source_info_list) \
    X(pa_context_get_state) \
    X(pa_context_load_module) \
    X(pa_context_move_sink_input_by_name) \
    X(pa_context_new) \
    X(pa_context_new_with_proplist) \
    X(pa_context_rttime_new) \
    X(pa_context_set_default_sink) \
    X(pa_context_set_state_callback) \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_subscribe) \
    X(pa_context_suspend_sink_by_name) \
    X(pa_context_unload_module) \
    X(pa_context_unref) \
    X(pa_operation_cancel) \
    X(pa_operation_get_state) \
    X(pa_operation_set_state_callback) \
    X(pa_operation_unref) \
    X(pa_proplist_free) \
    X(pa_proplist_gets) \
    X(pa_proplist_iterate) \
    X(pa_proplist_new) \
    X(pa_proplist_sets) \
    X(pa_rtclock_now) \
    X(pa_stream_connect_playback) \
    X(pa_stream_connect_record) \
    X(pa_stream_disconnect) \
    X(pa_stream_drain) \
    X(pa_stream_drop) \
    X(pa_stream_flush) \
    X(pa_stream_get_latency) \
    X(pa_stream_get_state) \
    X(pa_stream_new) \
    X(pa_stream_peek) \
    X(pa_stream_readable_size) \
    X(pa_stream_set_read_callback) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_set_write_callback) \
    X(pa_stream_unref) \
    X(pa_stream_writable_size) \
    X(pa_stream_write) \
    X(pa_strerror) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_threaded_mainloop_in_thread) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_set_name) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait) \
    X(pa_usec_to_bytes)

extern "C" {
#define X(name) extern void* lumbrevix_sound_ptr_##name;
LUMBREVIX_SOUND_FUNCTIONS(X)
#undef X
void lumbrevix_sound_resolve();
}

#define X(name) LUMBREVIX_ON_DEMAND_FUNCTION(sound, name)
LUMBREVIX_SOUND_FUNCTIONS(X)
#undef X
LUMBREVIX_ON_DEMAND_GROUP(sound)

extern "C" void lumbrevix_sound_resolve() {
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        korvanto::onDemandLoad("sound server library", {"libpulse.so.0"},
                               {
#define X(name) {#name, &lumbrevix_sound_ptr_##name},
                                   LUMBREVIX_SOUND_FUNCTIONS(X)
#undef X
                               });
    });
}
