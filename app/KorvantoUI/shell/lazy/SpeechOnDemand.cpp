// On-demand PocketSphinx for the `lumbrevix` program (x86-64, see OnDemand.h): the speech libraries load
// with the first transcription. The subtitle center checks that they are present first
// (`speech::pocketSphinxPresent`), since this loader stops the program on a missing library.

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_SPEECH_FUNCTIONS(X, g) \
    X(g, __ckd_calloc_2d__) \
    X(g, ckd_free_2d) \
    X(g, cmd_ln_free_r) \
    X(g, cmd_ln_init) \
    X(g, cmn_live_get) \
    X(g, cmn_live_set) \
    X(g, fe_end_utt) \
    X(g, fe_get_input_size) \
    X(g, fe_get_output_size) \
    X(g, fe_process_frames) \
    X(g, fe_start_utt) \
    X(g, ps_args) \
    X(g, ps_end_utt) \
    X(g, ps_free) \
    X(g, ps_get_fe) \
    X(g, ps_get_feat) \
    X(g, ps_init) \
    X(g, ps_process_raw) \
    X(g, ps_seg_frames) \
    X(g, ps_seg_iter) \
    X(g, ps_seg_next) \
    X(g, ps_seg_word) \
    X(g, ps_start_utt)

LUMBREVIX_ON_DEMAND_LIBRARY(speech, LUMBREVIX_SPEECH_FUNCTIONS, "speech libraries", "libsphinxbase.so.3",
                            "libpocketsphinx.so.3")
