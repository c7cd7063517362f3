#include "core/capture/StreamMix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/session/JsonText.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

void TapSilenceRuns::feed(bool zero, double host, double seconds) {
    if (!zero) {
        if (start && length >= 0.1) {
            ++count;
            if (runs.size() < 8) runs.emplace_back(*start, length);
        }
        start.reset();
        length = 0;
        heard = true;
        return;
    }
    if (!heard) return;
    if (!start) start = host;
    length += seconds;
}

std::string TapSilenceRuns::note() const {
    if (count == 0) return "zero stretches after sound: none";
    std::string list;
    for (const auto& [at, seconds] : runs) {
        if (!list.empty()) list += ", ";
        list += formatC("%.2f s at host %.3f", seconds, at);
    }
    if (int(runs.size()) < count) list += ", …";
    return "zero stretches after sound: " + std::to_string(count) + " (" + list + ")";
}

std::string peakText(float peak) {
    if (!(peak > 0)) return "silence (0)";
    return formatC("%.1f dBFS", 20 * std::log10(double(peak)));
}

namespace {

using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Adds [from, to) to sorted, merged stretches.
void include(Stretches& stretches, std::int64_t from, std::int64_t to) {
    if (to <= from) return;
    auto at = std::lower_bound(stretches.begin(), stretches.end(), std::make_pair(from, from));
    at = stretches.insert(at, {from, to});
    if (at != stretches.begin() && std::prev(at)->second >= at->first) {
        std::prev(at)->second = std::max(std::prev(at)->second, at->second);
        at = std::prev(stretches.erase(at));
    }
    while (std::next(at) != stretches.end() && std::next(at)->first <= at->second) {
        at->second = std::max(at->second, std::next(at)->second);
        stretches.erase(std::next(at));
    }
}

// Takes [from, to) out of sorted, merged stretches.
void exclude(Stretches& stretches, std::int64_t from, std::int64_t to) {
    Stretches out;
    for (const auto& [a, b] : stretches) {
        if (b <= from || a >= to) {
            out.emplace_back(a, b);
            continue;
        }
        if (a < from) out.emplace_back(a, from);
        if (b > to) out.emplace_back(to, b);
    }
    stretches.swap(out);
}

}  // namespace

StreamMix::StreamMix(std::int64_t originNs, bool withdrawable) : originNs_(originNs), withdrawable_(withdrawable) {}

std::int64_t StreamMix::indexOf(std::int64_t hostNs) const {
    const long double offset = (long double)(hostNs - originNs_) * kRate / 1e9L;
    return std::int64_t(std::llround(offset));
}

std::int64_t StreamMix::hostOf(std::int64_t index) const {
    return originNs_ + std::int64_t(std::llround((long double)index * 1e9L / kRate));
}

std::int64_t StreamMix::handedOutUntilNs() const { return hostOf(handedOut_); }

std::int64_t StreamMix::receivedUntilNs() const {
    return hostOf(handedOut_ + std::int64_t(pending_.size()) / kChannels);
}

void StreamMix::add(std::uint32_t stream, const SampleBuffer& buffer) {
    const AudioData* audio = buffer.audioData();
    const auto pts = buffer.presentationTime().valueAt(kHostTimescale);
    if (!audio || audio->format != AudioFormat::float32(kChannels, kRate) || audio->buffers.empty() || !pts ||
        audio->buffers[0].size() < std::size_t(audio->frameCount) * kChannels * sizeof(float)) {
        ++counters_.refused;
        return;
    }
    std::int64_t at = indexOf(*pts);
    std::int64_t frames = audio->frameCount;
    // Frames at the buffer's start that would lie over the stream's own previous sound.
    std::int64_t overlap = 0;
    if (auto found = next_.find(stream); found != next_.end()) {
        const std::int64_t drift = at - found->second;
        if (std::llabs(drift) <= kMaxDriftNs * kRate / 1'000'000'000) {
            at = found->second;
        } else if (std::llabs(drift) <= kContinuityNs * kRate / 1'000'000'000) {
            counters_.realignedFrames += std::min<std::int64_t>(std::llabs(drift), frames);
            if (drift < 0) overlap = std::min(frames, -drift);
        } else if (drift < 0) {
            // Stamps that jumped back further: the stream's own sound is still never laid over itself.
            overlap = std::min(frames, -drift);
            counters_.realignedFrames += overlap;
        }
    }
    if (at - handedOut_ > std::int64_t(kMaxAheadSeconds * kRate)) {
        ++counters_.refused;
        return;
    }
    ++counters_.buffers;
    // A buffer laid partly or wholly over the stream's own sound does not move its end back.
    next_[stream] = overlap > 0 ? std::max(next_[stream], at + frames) : at + frames;
    const auto cut = cut_.find(stream);
    if (cut != cut_.end()) {
        if (at >= cut->second) return;
        frames = std::min(frames, cut->second - at);
    }
    const std::int64_t endIndex = at + frames;
    // A buffer wholly behind the handed-out sound does not make its stream live again.
    if (endIndex > handedOut_) {
        Live& live = live_[stream];
        live.reach = std::max(live.reach, endIndex);
    }
    const float* samples = reinterpret_cast<const float*>(audio->buffers[0].data());
    std::int64_t skip = overlap;
    if (at + skip < handedOut_) {
        const std::int64_t late = std::max<std::int64_t>(0, std::min(frames, handedOut_ - at) - skip);
        include(lost_, hostOf(at + skip), hostOf(at + skip + late));
        exclude(silent_, hostOf(at + skip), hostOf(at + skip + late));
        skip += late;
        counters_.lateFrames += late;
    }
    const std::size_t needed = std::size_t(std::max<std::int64_t>(0, endIndex - handedOut_)) * kChannels;
    if (pending_.size() < needed) {
        pending_.resize(needed, 0.0f);
        covered_.resize(needed / kChannels, 0);
    }
    for (std::int64_t i = skip; i < frames; ++i) {
        const std::size_t base = std::size_t(at + i - handedOut_) * kChannels;
        pending_[base] += samples[i * kChannels];
        pending_[base + 1] += samples[i * kChannels + 1];
        covered_[base / kChannels] = 1;
    }
    if (withdrawable_ && skip < frames)
        apart_[stream].emplace_back(at + skip, std::vector<float>(samples + skip * kChannels, samples + frames * kChannels));
}

void StreamMix::end(std::uint32_t stream) {
    next_.erase(stream);
    live_.erase(stream);
}

void StreamMix::endAll() {
    next_.clear();
    live_.clear();
}

void StreamMix::setQuiet(std::uint32_t stream, std::optional<std::int64_t> hostNs) {
    auto found = live_.find(stream);
    if (found == live_.end()) return;
    if (hostNs) found->second.quietFrom = std::max(indexOf(*hostNs), handedOut_);
    else found->second.quietFrom.reset();
}

std::int64_t StreamMix::holdsUntil(std::uint32_t stream, const Live& live) const {
    std::int64_t stop = live.quietFrom.value_or(INT64_MAX);
    if (auto cut = cut_.find(stream); cut != cut_.end()) stop = std::min(stop, cut->second);
    return live.reach < stop ? live.reach : INT64_MAX;
}

std::int64_t StreamMix::readyUntilNs(std::int64_t nowNs, std::int64_t holdbackNs) const {
    std::int64_t ready = indexOf(nowNs - holdbackNs);
    for (const auto& [stream, live] : live_) ready = std::min(ready, holdsUntil(stream, live));
    return std::max(hostOf(ready), nowNs - kWaitNs);
}

std::optional<std::int64_t> StreamMix::continuesAtNs(std::uint32_t stream) const {
    const auto found = next_.find(stream);
    if (found == next_.end()) return std::nullopt;
    return hostOf(found->second);
}

void StreamMix::cutAt(std::uint32_t stream, std::int64_t hostNs) {
    const std::int64_t cut = std::max(indexOf(hostNs), handedOut_);
    cut_[stream] = cut;
    auto found = apart_.find(stream);
    if (found == apart_.end()) return;
    for (const auto& [at, samples] : found->second) {
        const std::int64_t frames = std::int64_t(samples.size()) / kChannels;
        for (std::int64_t i = std::max<std::int64_t>(0, cut - at); i < frames; ++i) {
            const std::int64_t index = at + i;
            if (index < handedOut_) continue;
            const std::size_t base = std::size_t(index - handedOut_) * kChannels;
            if (base + 1 >= pending_.size()) break;
            pending_[base] -= samples[std::size_t(i) * kChannels];
            pending_[base + 1] -= samples[std::size_t(i) * kChannels + 1];
            ++counters_.withdrawnFrames;
        }
    }
    apart_.erase(found);
}

std::optional<SampleBuffer> StreamMix::take(std::int64_t untilNs) {
    const std::int64_t until = indexOf(untilNs);
    if (until <= handedOut_) return std::nullopt;
    const std::int64_t frames = until - handedOut_;
    std::vector<float> out(std::size_t(frames) * kChannels, 0.0f);
    const std::size_t have = std::min(pending_.size(), out.size());
    std::copy(pending_.begin(), pending_.begin() + std::ptrdiff_t(have), out.begin());
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(have));
    // Runs of frames no stream covered, as host stretches.
    for (std::int64_t i = 0; i < frames;) {
        const bool covered = std::size_t(i) < covered_.size() && covered_[std::size_t(i)];
        std::int64_t j = i + 1;
        while (j < frames && (std::size_t(j) < covered_.size() && covered_[std::size_t(j)]) == covered) ++j;
        if (!covered) {
            const std::int64_t from = hostOf(handedOut_ + i), to = hostOf(handedOut_ + j);
            if (!silent_.empty() && silent_.back().second == from) silent_.back().second = to;
            else silent_.emplace_back(from, to);
        }
        i = j;
    }
    covered_.erase(covered_.begin(), covered_.begin() + std::ptrdiff_t(std::min<std::size_t>(covered_.size(), std::size_t(frames))));
    // Live streams whose sound has not come this far (nor to their pause or cut) sent nothing: the mix
    // waits for them no more until they deliver again.
    for (auto it = live_.begin(); it != live_.end();) {
        if (holdsUntil(it->first, it->second) < until) {
            ++counters_.wentQuiet;
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    const MediaTime pts(hostOf(handedOut_), kHostTimescale);
    handedOut_ = until;
    for (auto it = apart_.begin(); it != apart_.end();) {
        auto& chunks = it->second;
        while (!chunks.empty() &&
               chunks.front().first + std::int64_t(chunks.front().second.size()) / kChannels <= handedOut_)
            chunks.pop_front();
        it = chunks.empty() ? apart_.erase(it) : std::next(it);
    }
    auto data = std::make_shared<const AudioData>(AudioData::fromFloat(out, kChannels, kRate));
    return SampleBuffer::audio(std::move(data), pts);
}

}  // namespace korvanto
