#include "app/KorvantoApp/controller/MicWatch.h"

namespace korvanto {

bool MicWatch::update(double elapsed, float level, MicSignal signal, Date now) {
    const bool heard = level > levelThreshold;
    if (heard) lastHeard = elapsed;
    switch (signal) {
        case MicSignal::zeros: lastBuffer = elapsed; break;
        case MicSignal::noBuffers:
        case MicSignal::stalled: lastNonZero = elapsed; break;
        case MicSignal::unknown:
        case MicSignal::signal:
            lastNonZero = elapsed;
            lastBuffer = elapsed;
            break;
    }
    const double step = elapsed - lastElapsed;
    lastElapsed = elapsed;

    if (signal == MicSignal::stalled || elapsed - lastBuffer >= noInputAfter) {
        state = State::noInput;
        if (step >= 0) noInputSeconds += step;  // a negative or NaN step adds nothing
    } else if (elapsed - lastNonZero >= warnAfter) {
        state = State::digitalSilence;
    } else if (elapsed - lastHeard >= warnAfter) {
        state = State::quiet;
    } else {
        state = State::ok;
    }

    if (state != State::ok) {
        warned = true;
        backUntil.reset();
    } else if (heard && warned) {
        warned = false;
        backUntil = now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(backNoticeSeconds));
    }
    if (backUntil && now >= *backUntil) backUntil.reset();
    return backUntil.has_value();
}

}  // namespace korvanto
