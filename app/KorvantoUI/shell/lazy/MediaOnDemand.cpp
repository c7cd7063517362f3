// On-demand FFmpeg for the `lumbrevix` program (x86-64). Each FFmpeg function the program calls is
// defined here as a jump through a pointer; the pointer starts at a stub that loads the five FFmpeg
// libraries with dlopen, points every pointer at the real function, and jumps on. The program is linked
// with --as-needed, so without references of its own it records no dependency on the libraries.
//
// A function of FFmpeg used by the program but missing from the list keeps the libraries a start-up
// dependency (the program still works); the test of the program's dependencies names it.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/KorvantoUI/shell/MediaOnDemand.h"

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
    X(av_guess_sample_aspect_ratio) \
    X(av_interleaved_write_frame) \
    X(av_log_default_callback) \
    X(av_log_set_callback) \
    X(av_log_set_level) \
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
    X(avio_closep) \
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
// The jump targets, one per function (defined below, each starting at its loading stub).
#define X(name) extern void* lumbrevix_media_ptr_##name;
LUMBREVIX_MEDIA_FUNCTIONS(X)
#undef X
void lumbrevix_media_resolve();
}

// Every function: `name` jumps through its pointer; its loading stub (the pointer's first value, set
// by the loader's relocation before any code runs) loads the libraries with every argument register
// kept, then jumps through the pointer again.
#define X(name)                                                        \
    asm(".text\n"                                                      \
        ".globl " #name "\n"                                           \
        ".type " #name ", @function\n" #name ":\n"                     \
        "    jmp *lumbrevix_media_ptr_" #name "(%rip)\n"               \
        ".size " #name ", . - " #name "\n"                             \
        ".local lumbrevix_media_load_" #name "\n"                      \
        ".type lumbrevix_media_load_" #name ", @function\n"            \
        "lumbrevix_media_load_" #name ":\n"                            \
        "    call lumbrevix_media_keep_registers\n"                    \
        "    jmp *lumbrevix_media_ptr_" #name "(%rip)\n"               \
        ".size lumbrevix_media_load_" #name ", . - lumbrevix_media_load_" #name "\n"  \
        ".data\n"                                                      \
        ".balign 8\n"                                                  \
        ".globl lumbrevix_media_ptr_" #name "\n"                       \
        ".hidden lumbrevix_media_ptr_" #name "\n"                      \
        "lumbrevix_media_ptr_" #name ":\n"                             \
        "    .quad lumbrevix_media_load_" #name "\n"                   \
        ".text\n");
LUMBREVIX_MEDIA_FUNCTIONS(X)
#undef X

// Saves the argument registers (integer, vector and %al's vector count), calls the resolver with the
// stack aligned, restores them. Entered with %rsp ≡ 0 (mod 16): the caller's call and the stub's.
asm(".text\n"
    ".local lumbrevix_media_keep_registers\n"
    ".type lumbrevix_media_keep_registers, @function\n"
    "lumbrevix_media_keep_registers:\n"
    "    push %rdi\n    push %rsi\n    push %rdx\n    push %rcx\n    push %r8\n    push %r9\n    push %rax\n"
    "    sub $136, %rsp\n"
    "    movdqu %xmm0, 0(%rsp)\n    movdqu %xmm1, 16(%rsp)\n    movdqu %xmm2, 32(%rsp)\n"
    "    movdqu %xmm3, 48(%rsp)\n    movdqu %xmm4, 64(%rsp)\n    movdqu %xmm5, 80(%rsp)\n"
    "    movdqu %xmm6, 96(%rsp)\n    movdqu %xmm7, 112(%rsp)\n"
    "    call lumbrevix_media_resolve\n"
    "    movdqu 0(%rsp), %xmm0\n    movdqu 16(%rsp), %xmm1\n    movdqu 32(%rsp), %xmm2\n"
    "    movdqu 48(%rsp), %xmm3\n    movdqu 64(%rsp), %xmm4\n    movdqu 80(%rsp), %xmm5\n"
    "    movdqu 96(%rsp), %xmm6\n    movdqu 112(%rsp), %xmm7\n"
    "    add $136, %rsp\n"
    "    pop %rax\n    pop %r9\n    pop %r8\n    pop %rcx\n    pop %rdx\n    pop %rsi\n    pop %rdi\n"
    "    ret\n"
    ".size lumbrevix_media_keep_registers, . - lumbrevix_media_keep_registers\n");

namespace {

std::once_flag loaded;

[[noreturn]] void cannotLoad(const char* what) {
    std::fprintf(stderr, "Lumbrevix: the media libraries cannot be loaded: %s\n", what ? what : "unknown error");
    std::abort();
}

}  // namespace

extern "C" void lumbrevix_media_resolve() {
    std::call_once(loaded, [] {
        // The libraries this build was made against, dependencies first.
        const char* names[] = {LUMBREVIX_AVUTIL, LUMBREVIX_SWRESAMPLE, LUMBREVIX_SWSCALE, LUMBREVIX_AVCODEC,
                               LUMBREVIX_AVFORMAT};
        void* handles[5] = {};
        for (int i = 0; i < 5; ++i)
            if (!(handles[i] = dlopen(names[i], RTLD_NOW | RTLD_GLOBAL))) cannotLoad(dlerror());
        auto find = [&](const char* name) {
            for (void* handle : handles)
                if (void* address = dlsym(handle, name)) return address;
            cannotLoad(name);
        };
#define X(name) __atomic_store_n(&lumbrevix_media_ptr_##name, find(#name), __ATOMIC_RELEASE);
        LUMBREVIX_MEDIA_FUNCTIONS(X)
#undef X
    });
}

namespace korvanto {

void preloadMediaLibraries() { std::thread([] { lumbrevix_media_resolve(); }).detach(); }

}  // namespace korvanto
