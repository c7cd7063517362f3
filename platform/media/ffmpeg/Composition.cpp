#include "platform/media/Composition.h"

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/AudioMix.h"
#include "platform/media/ffmpeg/FfmpegSupport.h"

namespace korvanto {

// ---- Value types ----

MediaTime CompositionTrack::end() const {
    return segments.empty() ? MediaTime::zero() : segments.back().end();
}

void CompositionTrack::append(CompositionSegment segment) { segments.push_back(std::move(segment)); }

void CompositionTrack::cutFrom(MediaTime from) {
    while (!segments.empty() && segments.back().at >= from) segments.pop_back();
    if (!segments.empty() && segments.back().end() > from) {
        CompositionSegment& last = segments.back();
        last.duration = from - last.at;
    }
}

MediaTime Composition::duration() const {
    MediaTime longest = MediaTime::zero();
    for (const auto& track : tracks) longest = maxTime(longest, track.end());
    return longest;
}

const CompositionTrack* Composition::firstVideo() const {
    for (const auto& track : tracks)
        if (track.kind == StreamKind::video) return &track;
    return nullptr;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t fileSizeNow(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// Keeps the system's error number, so a caller can tell a full disk from other failures.
MediaError mediaError(MediaError::Code code, const std::string& what, int result) {
    return {code, what + ": " + avErrorText(result), systemErrorOf(result)};
}

// Ticks of `time` at `timescale`, rounded; 0 when it cannot be expressed.
std::int64_t ticks(const MediaTime& time, std::int32_t timescale) { return time.valueAt(timescale).value_or(0); }


// Reads the packets of one composition track in order, on the composition's time line: each segment's
// packets inside its source range, re-timed to `at` and made strictly increasing. A segment's last packet
// lasts until the segment's end (a still window's last picture until the recording's stop), never past it.
class TrackCursor {
public:
    TrackCursor(const CompositionTrack& track, AVRational outBase) : track_(track), outBase_(outBase) {}

    // The next packet re-timed to the output time base (stream index not set), or nullptr at the end.
    // `error` is set when a part could not be read.
    std::shared_ptr<MoviePacket::Handle> next(std::optional<MediaError>& error) {
        if (!primed_) {
            primed_ = true;
            ahead_ = fetch(error);
            if (error) return nullptr;
        }
        Fetched current = std::move(ahead_);
        if (!current.handle) return nullptr;
        ahead_ = fetch(error);
        if (error) return nullptr;
        AVPacket* raw = current.handle->packet;
        if (!ahead_.handle || ahead_.segment != current.segment) {
            // The segment's last packet in decode order: the picture shown last (the latest presentation
            // time, which with reordered pictures is not this packet's) lasts until the segment's end.
            if (current.segmentEnd > current.latestPts) raw->duration = current.segmentEnd - current.latestPts;
        } else if (raw->duration > 0 && raw->pts + raw->duration > current.segmentEnd) {
            raw->duration = current.segmentEnd - raw->pts;
        }
        return current.handle;
    }

private:
    struct Fetched {
        std::shared_ptr<MoviePacket::Handle> handle;
        std::size_t segment = 0;
        std::int64_t segmentEnd = 0;  // in the output time base
        std::int64_t latestPts = 0;   // the latest presentation time of the segment so far, this packet's included
    };

    Fetched fetch(std::optional<MediaError>& error) {
        for (;;) {
            if (!reader_) {
                if (segment_ >= track_.segments.size()) return {};
                const CompositionSegment& s = track_.segments[segment_];
                MediaError openError;
                reader_ = MovieReader::open(s.file, &openError);
                if (!reader_) {
                    error = openError;
                    return {};
                }
                reader_->selectStreams({s.stream});
            }
            const CompositionSegment& s = track_.segments[segment_];
            auto packet = reader_->next();
            if (!packet) {
                if (reader_->failed()) {
                    error = reader_->error();
                    return {};
                }
                reader_.reset();
                ++segment_;
                continue;
            }
            if (packet->stream != s.stream || packet->timescale <= 0) continue;
            std::optional<std::int64_t> pts = packet->pts ? packet->pts : packet->dts;
            if (!pts) continue;
            const std::int32_t scale = packet->timescale;
            const std::int64_t start = ticks(s.sourceStart, scale);
            const std::int64_t end = start + ticks(s.duration, scale);
            if (*pts < start || *pts >= end) continue;
            const std::int64_t shift = ticks(s.at, scale) - start;
            AVPacket* raw = packet->handle()->packet;
            const AVRational from{1, scale};
            const std::int64_t dts = packet->dts.value_or(*pts);
            raw->pts = av_rescale_q(*pts + shift, from, outBase_);
            raw->dts = av_rescale_q(dts + shift, from, outBase_);
            raw->duration = av_rescale_q(packet->duration, from, outBase_);
            raw->pos = -1;
            if (lastDts_ && raw->dts <= *lastDts_) raw->dts = *lastDts_ + 1;
            if (raw->pts < raw->dts) raw->pts = raw->dts;
            lastDts_ = raw->dts;
            if (latestSegment_ != segment_ || !latestPts_ || raw->pts > *latestPts_) latestPts_ = raw->pts;
            latestSegment_ = segment_;
            return {packet->handle(), segment_, av_rescale_q(end + shift, from, outBase_), *latestPts_};
        }
    }

    const CompositionTrack& track_;
    AVRational outBase_;
    std::size_t segment_ = 0;
    std::unique_ptr<MovieReader> reader_;
    std::optional<std::int64_t> lastDts_;
    std::optional<std::int64_t> latestPts_;
    std::size_t latestSegment_ = 0;
    bool primed_ = false;
    Fetched ahead_;
};

// Codec parameters of a segment's source stream.
// Codec parameters and timescale of a segment's source stream. Copies keep the source's timescale, so
// copied sample times stay exact.
std::shared_ptr<const CodecParameters> sourceParameters(const CompositionSegment& segment, MediaError& error,
                                                        std::int32_t* timescale = nullptr) {
    auto reader = MovieReader::open(segment.file, &error);
    if (!reader) return nullptr;
    for (const auto& s : reader->streams()) {
        if (s.index != segment.stream) continue;
        if (timescale) *timescale = s.timescale > 0 ? s.timescale : 90000;
        return s.parameters;
    }
    error = {MediaError::Code::read, segment.file.string() + ": stream " + std::to_string(segment.stream) + " missing"};
    return nullptr;
}

std::optional<MediaError> openOutput(OutputContext& out, const std::filesystem::path& file, MovieContainer container) {
    AVFormatContext* raw = nullptr;
    const char* format = container == MovieContainer::mp4 ? "mp4" : "mov";
    int result = avformat_alloc_output_context2(&raw, nullptr, format, file.c_str());
    if (result < 0 || !raw) return mediaError(MediaError::Code::open, "creating " + file.string(), result);
    out.reset(raw);
    return std::nullopt;
}

// Adds a stream copying `parameters`; its index, or an error.
std::optional<MediaError> addCopyStream(AVFormatContext* out, const CodecParameters& parameters, AVRational base) {
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream) return MediaError{MediaError::Code::open, "adding a stream: out of memory"};
    int result = avcodec_parameters_copy(stream->codecpar, parameters.parameters);
    if (result < 0) return mediaError(MediaError::Code::open, "copying stream parameters", result);
    stream->codecpar->codec_tag = 0;
    if (stream->codecpar->codec_id == AV_CODEC_ID_AAC && stream->codecpar->frame_size <= 0)
        stream->codecpar->frame_size = 1024;
    stream->time_base = base;
    return std::nullopt;
}

// `movieBoxBytes` above 0 puts the movie box at the front of the file (fast start) in space reserved for
// it at the start, so the file is written once instead of being rewritten whole at its end.
std::optional<MediaError> startWriting(AVFormatContext* out, const std::filesystem::path& file,
                                       std::int64_t movieBoxBytes = 0) {
    int result = avio_open2(&out->pb, file.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (result < 0) return mediaError(MediaError::Code::open, "creating " + file.string(), result);
    AVDictionary* options = nullptr;
    if (movieBoxBytes > 0)
        av_dict_set_int(&options, "moov_size", std::min<std::int64_t>(movieBoxBytes, INT32_MAX), 0);
    result = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (result < 0) return mediaError(MediaError::Code::write, "writing the header of " + file.string(), result);
    return std::nullopt;
}

class Deadline {
public:
    explicit Deadline(double seconds)
        : end_(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                        std::chrono::duration<double>(std::max(0.0, seconds)))) {}
    bool passed() const { return SteadyClock::now() >= end_; }
    SteadyClock::time_point at() const { return end_; }

private:
    SteadyClock::time_point end_;
};

MediaError timeoutError(double seconds) {
    return {MediaError::Code::write, "not finished within " + std::to_string(static_cast<long long>(seconds)) + " s"};
}

void removeFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// Writes the file's trailer and closes it.
std::optional<MediaError> finishOutput(OutputContext& out, const std::filesystem::path& file) {
    int result = av_write_trailer(out.get());
    if (result < 0) return mediaError(MediaError::Code::write, "finishing " + file.string(), result);
    result = avio_closep(&out->pb);
    if (result < 0) return mediaError(MediaError::Code::write, "closing " + file.string(), result);
    return std::nullopt;
}

// Reports progress at most every 1 % and once at the end.
class ProgressReporter {
public:
    ProgressReporter(const ProgressCallback& callback, MediaTime total) : callback_(callback), total_(total.seconds()) {}
    void at(double seconds) {
        if (!callback_ || !(total_ > 0)) return;
        double fraction = std::clamp(seconds / total_, 0.0, 1.0);
        if (fraction - last_ >= 0.01) {
            last_ = fraction;
            callback_(fraction);
        }
    }
    void done() {
        if (callback_) callback_(1.0);
    }

private:
    const ProgressCallback& callback_;
    double total_;
    double last_ = 0;
};

// ---- Audio of one composition track: decoded, resampled, placed on the time line. ----

// Decoded samples go where their presentation time puts them; a frame that lands within this many samples
// of where the one before it ended follows it seamlessly (resampling and rounding move times by a few
// samples). A larger gap (a packet left out as damaged) stays silent; an overlap is dropped.
constexpr std::int64_t kPlacementSlack = 256;
// Samples decoded before the first wanted one after a seek: the AAC decoder's first frame after a jump
// lacks the overlap of the frame before it.
constexpr std::int64_t kDecoderPreroll = 3 * 1024;

class AudioTrackSource {
public:
    // Samples from time-line position `from` (at the mix rate) on are wanted: earlier segments are not
    // read, and the segment holding `from` is read from a little before it.
    AudioTrackSource(const CompositionTrack& track, int rate, int channels, std::int64_t from = 0)
        : track_(track), rate_(rate), channels_(channels), from_(from) {}
    ~AudioTrackSource() { closeSegment(); }

    // Damaged packets are counted only when they lie in [from, to) on the time line (stretches read a
    // little of their neighbours).
    void countDamageIn(std::int64_t from, std::int64_t to) {
        countFrom_ = from;
        countTo_ = to;
    }
    // Packets left out as damaged so far (their samples are silent).
    std::int64_t damaged() const { return damaged_; }

    // Adds this track's samples for frames [position, position + frames) into `mix` (interleaved).
    std::optional<MediaError> addInto(float* mix, std::int64_t position, std::int64_t frames) {
        while (!exhausted_ && queueEnd() < position + frames) {
            if (auto error = decodeMore()) return error;
        }
        // Drop what lies before the block.
        if (!queue_.empty() && queueStart_ < position) {
            std::int64_t drop = std::min<std::int64_t>(position - queueStart_, static_cast<std::int64_t>(queue_.size()) / channels_);
            queue_.erase(queue_.begin(), queue_.begin() + drop * channels_);
            queueStart_ += drop;
        }
        if (queue_.empty()) return std::nullopt;
        std::int64_t from = std::max(position, queueStart_);
        std::int64_t to = std::min(position + frames, queueEnd());
        const float* in = queue_.data() + (from - queueStart_) * channels_;
        float* out = mix + (from - position) * channels_;
        const std::int64_t count = (to - from) * channels_;
        for (std::int64_t i = 0; i < count; ++i) out[i] += in[i];
        return std::nullopt;
    }

private:
    std::int64_t queueEnd() const { return queueStart_ + static_cast<std::int64_t>(queue_.size()) / channels_; }

    void closeSegment() {
        reader_.reset();
        avcodec_free_context(&decoder_);
        swr_free(&resampler_);
        av_frame_free(&frame_);
        av_frame_free(&converted_);
    }

    std::optional<MediaError> openSegment() {
        const CompositionSegment& s = track_.segments[segment_];
        MediaError error;
        reader_ = MovieReader::open(s.file, &error);
        if (!reader_) return error;
        reader_->selectStreams({s.stream});
        const StreamInfo* info = nullptr;
        for (const auto& stream : reader_->streams())
            if (stream.index == s.stream) info = &stream;
        if (!info) return MediaError{MediaError::Code::read, s.file.string() + ": audio stream missing"};
        const AVCodecParameters* par = info->parameters->parameters;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return MediaError{MediaError::Code::codec, "no decoder for " + info->codecName};
        decoder_ = avcodec_alloc_context3(codec);
        if (!decoder_) return MediaError{MediaError::Code::codec, "decoder: out of memory"};
        sourceScale_ = std::max(1, info->timescale);
        int result = avcodec_parameters_to_context(decoder_, par);
        // Decoded frames keep their packets' times (moved past samples the file says to skip).
        decoder_->pkt_timebase = AVRational{1, sourceScale_};
        if (result >= 0) result = avcodec_open2(decoder_, codec, nullptr);
        if (result < 0) return mediaError(MediaError::Code::codec, "opening the " + info->codecName + " decoder", result);
        segmentChannels_ = std::max(1, decoder_->ch_layout.nb_channels);
        frame_ = av_frame_alloc();
        converted_ = av_frame_alloc();
        startTicks_ = ticks(s.sourceStart, sourceScale_);
        endTicks_ = startTicks_ + ticks(s.duration, sourceScale_);
        // Samples of this segment go from its place on the time line on, up to its length.
        segmentAt_ = ticks(s.at, rate_);
        segmentNext_ = segmentAt_;
        segmentLimit_ = segmentNext_ + ticks(s.duration, rate_);
        if (segmentNext_ < queueEnd()) segmentNext_ = queueEnd();
        // Wanted from inside the segment: start reading a few packets before that point. A file that
        // cannot seek is read from its start (the samples before `from_` are dropped anyway).
        const std::int64_t into = from_ - segmentAt_ - kDecoderPreroll;
        if (into > 0) reader_->seek(s.stream, startTicks_ + av_rescale(into, sourceScale_, rate_));
        return std::nullopt;
    }

    // Resamples a decoded frame to the mix rate (same channels, planar float) and queues it, mapping its
    // channels onto the mix's (output channel j takes input channel min(j, C-1)).
    std::optional<MediaError> queueFrame(AVFrame* frame) {
        // Planar float at the mix rate (what the AAC decoder gives for our parts) needs no resampler.
        if (!resampler_ && frame->format == AV_SAMPLE_FMT_FLTP && frame->sample_rate == rate_) {
            append(frame);
            return std::nullopt;
        }
        if (!resampler_) {
            AVChannelLayout planarLayout;
            av_channel_layout_default(&planarLayout, segmentChannels_);
            int result = swr_alloc_set_opts2(&resampler_, &planarLayout, AV_SAMPLE_FMT_FLTP, rate_, &frame->ch_layout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&planarLayout);
            if (result < 0 || swr_init(resampler_) < 0)
                return MediaError{MediaError::Code::codec, "setting up the audio resampler"};
        }
        av_frame_unref(converted_);
        av_channel_layout_default(&converted_->ch_layout, segmentChannels_);
        converted_->format = AV_SAMPLE_FMT_FLTP;
        converted_->sample_rate = rate_;
        int result = swr_convert_frame(resampler_, converted_, frame);
        if (result < 0) return mediaError(MediaError::Code::codec, "resampling audio", result);
        append(converted_);
        return std::nullopt;
    }

    // Where the decoded frame `frame` belongs: right after the samples before it unless its time says it
    // lies further off (see kPlacementSlack). Sets `skip_` to the samples of it that overlap those queued.
    void place(const AVFrame* frame) {
        skip_ = 0;
        if (frame->pts == AV_NOPTS_VALUE) return;
        const std::int64_t at = segmentAt_ + av_rescale(frame->pts - startTicks_, rate_, sourceScale_);
        if (at > segmentNext_ + kPlacementSlack) {
            segmentNext_ = at;
        } else if (at < segmentNext_ - kPlacementSlack) {
            skip_ = segmentNext_ - at;
        }
    }

    void append(const AVFrame* frame) {
        std::int64_t n = frame->nb_samples - skip_;
        const std::int64_t skip = skip_;
        skip_ = 0;
        if (n <= 0) return;
        // Samples past the segment's length are left out.
        n = std::min(n, segmentLimit_ - segmentNext_);
        if (n <= 0) return;
        if (queue_.empty()) queueStart_ = segmentNext_;
        // A gap between segments becomes silence.
        std::int64_t gap = segmentNext_ - queueEnd();
        if (gap > 0) queue_.insert(queue_.end(), static_cast<std::size_t>(gap * channels_), 0.0f);
        const int inChannels = std::max(1, frame->ch_layout.nb_channels);
        std::size_t base = queue_.size();
        queue_.resize(base + static_cast<std::size_t>(n * channels_));
        for (int c = 0; c < channels_; ++c) {
            const float* in =
                reinterpret_cast<const float*>(frame->extended_data[AudioMix::sourceChannelFor(c, inChannels)]) + skip;
            for (std::int64_t i = 0; i < n; ++i) queue_[base + static_cast<std::size_t>(i * channels_ + c)] = in[i];
        }
        segmentNext_ += n;
    }

    std::optional<MediaError> drainDecoder() {
        for (;;) {
            int result = avcodec_receive_frame(decoder_, frame_);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return std::nullopt;
            if (result == AVERROR_INVALIDDATA) {
                countDamage();
                continue;
            }
            if (result < 0) return mediaError(MediaError::Code::codec, "decoding audio", result);
            place(frame_);
            auto error = queueFrame(frame_);
            av_frame_unref(frame_);
            if (error) return error;
        }
    }

    std::optional<MediaError> decodeMore() {
        if (!reader_) {
            // Segments that end before the first wanted sample are not read.
            while (segment_ < track_.segments.size() && ticks(track_.segments[segment_].end(), rate_) <= from_)
                ++segment_;
            if (segment_ >= track_.segments.size()) {
                exhausted_ = true;
                return std::nullopt;
            }
            if (auto error = openSegment()) return error;
        }
        auto packet = reader_->next();
        if (!packet) {
            if (reader_->failed()) return reader_->error();
            avcodec_send_packet(decoder_, nullptr);
            if (auto error = drainDecoder()) return error;
            // What the resampler still holds.
            if (resampler_) {
                av_frame_unref(converted_);
                av_channel_layout_default(&converted_->ch_layout, segmentChannels_);
                converted_->format = AV_SAMPLE_FMT_FLTP;
                converted_->sample_rate = rate_;
                skip_ = 0;
                if (swr_convert_frame(resampler_, converted_, nullptr) >= 0) append(converted_);
            }
            closeSegment();
            ++segment_;
            return std::nullopt;
        }
        std::optional<std::int64_t> pts = packet->pts ? packet->pts : packet->dts;
        if (pts && (*pts < startTicks_ || *pts >= endTicks_)) return std::nullopt;
        lastPacketAt_ = pts ? segmentAt_ + av_rescale(*pts - startTicks_, rate_, sourceScale_) : segmentNext_;
        int result = avcodec_send_packet(decoder_, packet->handle()->packet);
        if (result < 0 && result != AVERROR(EAGAIN)) {
            // A damaged packet costs its own samples (silence in their place), not the whole mix.
            countDamage();
            return std::nullopt;
        }
        return drainDecoder();
    }

    void countDamage() {
        if (lastPacketAt_ >= countFrom_ && lastPacketAt_ < countTo_) ++damaged_;
    }

    const CompositionTrack& track_;
    const int rate_;
    const int channels_;
    const std::int64_t from_;
    std::size_t segment_ = 0;
    bool exhausted_ = false;
    std::unique_ptr<MovieReader> reader_;
    AVCodecContext* decoder_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* converted_ = nullptr;
    int segmentChannels_ = 1;
    std::int32_t sourceScale_ = 1;
    std::int64_t startTicks_ = 0, endTicks_ = 0;
    std::int64_t segmentAt_ = 0, segmentNext_ = 0, segmentLimit_ = 0;
    std::int64_t lastPacketAt_ = 0;  // time-line position of the packet sent last
    std::int64_t countFrom_ = 0, countTo_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t damaged_ = 0;
    std::int64_t skip_ = 0;  // leading samples of the frame being queued that are dropped
    std::vector<float> queue_;
    std::int64_t queueStart_ = 0;
};

using Encoder = CodecContext;

// Samples a composition track holds: the sample-table entries of its segments' streams (an upper bound
// where segments are cut short). Only files whose count the segment does not carry are opened.
std::int64_t sampleCountOf(const CompositionTrack& track) {
    std::int64_t count = 0;
    for (const auto& segment : track.segments) {
        if (segment.sourceSamples > 0) {
            count += segment.sourceSamples;
            continue;
        }
        InputContext context = openInputFile(segment.file);
        if (!context) continue;
        AVFormatContext* raw = context.get();
        if (segment.stream >= 0 && static_cast<unsigned>(segment.stream) < raw->nb_streams)
            count += avformat_index_get_entries_count(raw->streams[segment.stream]);
    }
    return count;
}

// Room for the movie box of an MP4 file: per sample at most a size, a time and a chunk entry (each
// sample its own chunk, the worst case), plus the boxes that do not grow with the samples.
std::int64_t movieBoxBytesFor(std::int64_t videoSamples, std::int64_t audioPackets) {
    return 65536 + 40 * videoSamples + 28 * audioPackets;
}

// The AAC encoder of the mixed file's audio, opened with the settings of `options`.
std::optional<MediaError> openAacEncoder(Encoder& encoder, const MixOptions& options, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return MediaError{MediaError::Code::codec, "no AAC encoder"};
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) return MediaError{MediaError::Code::codec, "AAC encoder: out of memory"};
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = options.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, std::max(1, options.channels));
    encoder->bit_rate = options.bitRate;
    encoder->time_base = AVRational{1, options.sampleRate};
    if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(encoder.get(), codec, nullptr);
    if (result < 0) return mediaError(MediaError::Code::codec, "opening the AAC encoder", result);
    return std::nullopt;
}

// One stretch of the mixed audio, mixed and encoded on a thread of its own so that stretches are made side
// by side. Its sources are read from a little before the stretch, its processor hears `kSettle` samples
// before it and its encoder `kLeadIn` samples before it and `kLeadOut` past it, so that at the stretch's
// edges their state is what one pass running through would have; of the encoder's packets only those
// presented inside the stretch are kept (the first stretch keeps its priming packet, the last one the
// encoder's end). Neighbouring stretches thus join packet to packet.
//
// The lead-in is long because the AAC encoder's rate control needs more than a second to settle from a
// fresh start: an encoder started a few frames early joins without a click but codes its first seconds
// noticeably worse (up to 17 dB less signal-to-noise on tones) than one running through.
struct AudioStretch {
    static constexpr std::int64_t kLeadIn = 144 * 1024;
    static constexpr std::int64_t kLeadOut = 2 * 1024;
    static constexpr std::int64_t kSettle = 48 * 1024;

    std::int64_t start = 0, end = 0;  // the stretch, in samples of the time line
    bool isFirst = false, isLast = false;

    std::vector<AVPacket*> packets;  // kept, in order; owned
    std::optional<MediaError> error;
    double mixSeconds = 0, encodeSeconds = 0;
    std::int64_t damagedPackets = 0;
    std::atomic<std::int64_t> madeTo{0};  // the stretch is encoded up to here (for progress)
    bool done = false;  // under the pool's lock

    AudioStretch() = default;
    AudioStretch(const AudioStretch&) = delete;
    AudioStretch& operator=(const AudioStretch&) = delete;
    ~AudioStretch() {
        for (auto* packet : packets) av_packet_free(&packet);
    }

    // `total`: length of the whole mix in samples.
    // `onBlock` (optional) is called after every encoded frame, on this thread.
    void make(const std::vector<const CompositionTrack*>& tracks, std::int64_t total, const MixOptions& options,
              bool globalHeader, const std::function<void()>& onBlock = {}) {
        SteadyClock::duration mixTime{}, encodeTime{};
        auto began = SteadyClock::now();
        auto lap = [&](SteadyClock::duration& into) {
            const auto now = SteadyClock::now();
            into += now - began;
            began = now;
        };
        Encoder encoder;
        if ((error = openAacEncoder(encoder, options, globalHeader))) return;
        const int rate = options.sampleRate;
        const int channels = std::max(1, options.channels);
        const int block = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        const std::int64_t encodeFrom = isFirst ? 0 : std::max<std::int64_t>(0, start - kLeadIn);
        const std::int64_t mixFrom = std::max<std::int64_t>(0, encodeFrom - kSettle);
        const std::int64_t mixTo = isLast ? end : std::min(total, end + kLeadOut);
        std::vector<std::unique_ptr<AudioTrackSource>> sources;
        for (const auto* t : tracks) {
            sources.push_back(std::make_unique<AudioTrackSource>(*t, rate, channels, mixFrom));
            sources.back()->countDamageIn(isFirst ? std::numeric_limits<std::int64_t>::min() : start,
                                          isLast ? std::numeric_limits<std::int64_t>::max() : end);
        }
        std::unique_ptr<MixProcessor> processor = options.makeProcessor ? options.makeProcessor() : nullptr;
        FrameHandle frame(av_frame_alloc());
        PacketHandle packet(av_packet_alloc());
        if (!frame || !packet) {
            error = MediaError{MediaError::Code::encode, "audio frame: out of memory"};
            return;
        }
        auto keep = [&]() -> bool {
            for (;;) {
                int result = avcodec_receive_packet(encoder.get(), packet.get());
                if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
                if (result < 0) {
                    error = mediaError(MediaError::Code::encode, "encoding audio", result);
                    return false;
                }
                const bool afterStart = isFirst || packet->pts >= start;
                const bool beforeEnd = isLast || packet->pts < end;
                if (afterStart && beforeEnd) {
                    packets.push_back(av_packet_alloc());
                    av_packet_move_ref(packets.back(), packet.get());
                } else {
                    av_packet_unref(packet.get());
                }
            }
        };
        std::vector<float> mix(static_cast<std::size_t>(block * channels));
        lap(encodeTime);
        for (std::int64_t at = mixFrom; at < mixTo; at += block) {
            const std::int64_t frames = std::min<std::int64_t>(block, mixTo - at);
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (auto& source : sources)
                if ((error = source->addInto(mix.data(), at, frames))) return;
            if (processor) processor->process(mix.data(), frames, channels, rate, at < start || at >= end);
            lap(mixTime);
            if (at < encodeFrom) continue;
            // One buffer serves every block: the encoder copies the samples it is sent, so the buffer is
            // normally free again by the next block (and copied first if it is not).
            const bool reuse = frame->buf[0] && frame->nb_samples == frames;
            if (!reuse) {
                av_frame_unref(frame.get());
                frame->nb_samples = static_cast<int>(frames);
                frame->format = AV_SAMPLE_FMT_FLTP;
                frame->sample_rate = rate;
                av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
            }
            if (reuse ? av_frame_make_writable(frame.get()) < 0 : av_frame_get_buffer(frame.get(), 0) < 0) {
                error = MediaError{MediaError::Code::encode, "audio frame: out of memory"};
                return;
            }
            frame->pts = at;
            for (int c = 0; c < channels; ++c) {
                float* plane = reinterpret_cast<float*>(frame->extended_data[c]);
                for (std::int64_t i = 0; i < frames; ++i) plane[i] = mix[static_cast<std::size_t>(i * channels + c)];
            }
            int result = avcodec_send_frame(encoder.get(), frame.get());
            if (result < 0) {
                error = mediaError(MediaError::Code::encode, "encoding audio", result);
                return;
            }
            if (!keep()) return;
            lap(encodeTime);
            madeTo.store(std::clamp(at + frames, start, end), std::memory_order_relaxed);
            if (onBlock) onBlock();
        }
        avcodec_send_frame(encoder.get(), nullptr);
        keep();
        lap(encodeTime);
        for (const auto& source : sources) damagedPackets += source->damaged();
        mixSeconds = std::chrono::duration<double>(mixTime).count();
        encodeSeconds = std::chrono::duration<double>(encodeTime).count();
    }
};

// The stretches of a mix of `total` samples: whole AAC frames of `block` samples each but the last.
std::vector<std::pair<std::int64_t, std::int64_t>> stretchesOf(std::int64_t total, int block, int rate, int threads,
                                                               std::int64_t requested) {
    auto wholeBlocks = [&](std::int64_t samples) {
        return std::max<std::int64_t>(block, (samples + block - 1) / block * block);
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
    auto cut = [&](std::int64_t from, std::int64_t to, std::int64_t length) {
        for (std::int64_t at = from; at < to; at += length) stretches.emplace_back(at, std::min(to, at + length));
    };
    if (requested > 0) {
        cut(0, total, wholeBlocks(requested));
        return stretches;
    }
    // About four stretches per thread, so a thread slowed by other work delays the end little, and none
    // shorter than 30 s, so the lead-ins stay a small part of the work. When there is more than one round
    // of them, the last half round (half a stretch per thread) is cut into stretches half as long: the
    // threads then run out of work closer together, and the video written after the last stretch is
    // shorter.
    const std::int64_t shortest = std::int64_t{30} * rate;
    if (total < shortest) {
        cut(0, total, wholeBlocks(total));
        return stretches;
    }
    const std::int64_t count = std::max(1, threads);
    const std::int64_t length = wholeBlocks(std::max(shortest, total / (4 * count)));
    if (total <= count * length) {
        cut(0, total, length);
        return stretches;
    }
    const std::int64_t body = (total - count * length / 2) / length * length;
    cut(0, body, length);
    cut(body, total, wholeBlocks(std::max(shortest / 2, length / 2)));
    return stretches;
}

// A few threads that mix and encode audio stretches in the order they were handed over. Its destructor
// waits for the stretches being made and drops the rest.
class StretchMakers {
public:
    StretchMakers(std::vector<const CompositionTrack*> tracks, std::int64_t total, const MixOptions& options,
                  bool globalHeader, int threads)
        : tracks_(std::move(tracks)), total_(total), options_(options), globalHeader_(globalHeader) {
        for (int i = 0; i < std::max(1, threads); ++i)
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "kv.mix.audio");
                work();
            });
    }
    ~StretchMakers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    std::size_t threadCount() const { return threads_.size(); }

    void add(std::shared_ptr<AudioStretch> stretch) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(stretch));
        }
        wake_.notify_all();
    }
    // Waits until `stretch` is made or the deadline passes (false), calling `meanwhile` about ten times a
    // second.
    bool waitFor(const AudioStretch& stretch, SteadyClock::time_point deadline, const std::function<void()>& meanwhile) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto until = std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(100));
            if (doneChanged_.wait_until(lock, until, [&] { return stretch.done; })) return true;
            if (SteadyClock::now() >= deadline) return false;
            lock.unlock();
            meanwhile();
            lock.lock();
        }
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<AudioStretch> stretch;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                stretch = std::move(queue_.front());
                queue_.pop_front();
            }
            stretch->make(tracks_, total_, options_, globalHeader_);
            {
                std::lock_guard lock(mutex_);
                stretch->done = true;
            }
            doneChanged_.notify_all();
        }
    }

    const std::vector<const CompositionTrack*> tracks_;
    const std::int64_t total_;
    const MixOptions& options_;
    const bool globalHeader_;
    std::mutex mutex_;
    std::condition_variable wake_, doneChanged_;
    std::deque<std::shared_ptr<AudioStretch>> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

// ---- Probing ----

std::optional<std::string> movieComment(const std::filesystem::path& file) {
    InputContext context = openInputFile(file);
    if (!context) return std::nullopt;
    const AVDictionaryEntry* comment = av_dict_get(context.get()->metadata, "comment", nullptr, 0);
    if (!comment || !comment->value) return std::nullopt;
    return std::string(comment->value);
}

std::optional<std::vector<MovieTrack>> movieTracks(const std::filesystem::path& file) {
    InputContext context = openInputFile(file);
    if (!context) return std::nullopt;
    AVFormatContext* raw = context.get();
    const std::int64_t size = fileSizeNow(file);
    std::vector<MovieTrack> tracks;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        AVStream* stream = raw->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        MovieTrack track;
        track.stream = static_cast<int>(i);
        track.kind = par->codec_type == AVMEDIA_TYPE_VIDEO ? StreamKind::video : StreamKind::audio;
        track.channels = par->ch_layout.nb_channels;
        if (const AVDictionaryEntry* handler = av_dict_get(stream->metadata, "handler_name", nullptr, 0))
            track.handler = handler->value;
        // The sample table, read when the file was opened, gives every sample's time, place and size
        // without reading sample data; samples not wholly inside the file are left out.
        const int count = avformat_index_get_entries_count(stream);
        track.samples = count;
        const std::int32_t scale = stream->time_base.den;
        const bool unitBase = stream->time_base.num == 1;
        std::optional<std::int64_t> first, last, previous, lastStep;
        bool cut = false;  // samples the file does not wholly hold were left out
        for (int e = 0; e < count; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
            if (!entry || (entry->flags & AVINDEX_DISCARD_FRAME)) continue;
            if (entry->pos < 0 || size < 0 || entry->pos + entry->size > size) {
                cut = true;
                continue;
            }
            std::int64_t t = unitBase ? entry->timestamp : av_rescale_q(entry->timestamp, stream->time_base, {1, scale});
            if (previous && t > *previous) lastStep = t - *previous;
            previous = t;
            if (!first || t < *first) first = t;
            if (!last || t > *last) last = t;
        }
        if (!first || scale <= 0) {
            track.start = MediaTime::zero();
            track.duration = MediaTime::zero();
        } else {
            // An audio sample lasts as long as the one before it (alone: its frame's length). The last
            // picture lasts until the track's declared end, which the writer puts at the recording's stop
            // instant: with a still window the pictures come seconds apart, and the gap before the last one
            // says nothing about its own length. A file cut short (samples left out) or one without a
            // later declared end gives the last picture one frame period, at most the gap before it.
            std::int64_t lastLength = lastStep.value_or(0);
            if (!lastStep && par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
                lastLength = av_rescale(par->frame_size, scale, par->sample_rate);
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
                const std::int64_t length =
                    stream->duration == AV_NOPTS_VALUE ? 0
                    : unitBase                         ? stream->duration
                                                       : av_rescale_q(stream->duration, stream->time_base, {1, scale});
                const std::int64_t period = rate.num > 0 && rate.den > 0 ? av_rescale(rate.den, scale, rate.num) : 0;
                if (!cut && length > *last)
                    lastLength = length - *last;
                else if (lastStep && period > 0)
                    lastLength = std::min(*lastStep, period);
                else if (!lastStep)
                    lastLength = period;
            }
            track.start = MediaTime(*first, scale);
            track.duration = MediaTime(*last + lastLength - *first, scale);
        }
        tracks.push_back(track);
    }
    return tracks;
}

std::optional<double> movieDurationSeconds(const std::filesystem::path& file) {
    auto tracks = movieTracks(file);
    if (!tracks || tracks->empty()) return std::nullopt;
    double longest = 0;
    for (const auto& t : *tracks) longest = std::max(longest, (t.start + t.duration).seconds());
    return longest;
}

// ---- Pass-through export ----

std::optional<MediaError> exportPassthrough(const Composition& composition, const std::filesystem::path& output,
                                            const PassthroughOptions& options) {
    const Deadline deadline(options.timeoutSeconds);
    std::vector<const CompositionTrack*> tracks;
    for (const auto& t : composition.tracks)
        if (!t.segments.empty()) tracks.push_back(&t);
    if (tracks.empty()) return MediaError{MediaError::Code::read, "the composition has no samples"};

    OutputContext out;
    if (auto error = openOutput(out, output, options.container)) return error;
    for (const auto* t : tracks) {
        MediaError error;
        std::int32_t timescale = 90000;
        auto parameters = sourceParameters(t->segments.front(), error, &timescale);
        if (!parameters) return error;
        if (auto e = addCopyStream(out.get(), *parameters, AVRational{1, timescale})) return e;
    }
    std::int64_t movieBox = 0;
    if (options.fastStart) {
        // Every sample sized as a picture's entries: an upper bound for audio packets too.
        std::int64_t samples = 0;
        for (const auto* t : tracks) samples += sampleCountOf(*t);
        movieBox = movieBoxBytesFor(samples, 0);
    }
    if (auto error = startWriting(out.get(), output, movieBox)) {
        out.reset();
        removeFile(output);
        return error;
    }

    std::vector<std::unique_ptr<TrackCursor>> cursors;
    std::vector<std::shared_ptr<MoviePacket::Handle>> pending(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i)
        cursors.push_back(std::make_unique<TrackCursor>(*tracks[i], out->streams[i]->time_base));
    ProgressReporter progress(options.progress, composition.duration());
    std::optional<MediaError> failure;
    auto fail = [&](MediaError error) {
        out.reset();
        removeFile(output);
        return error;
    };
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        pending[i] = cursors[i]->next(failure);
        if (failure) return fail(*failure);
    }
    for (;;) {
        // The track whose next packet comes first in decoding order.
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (!pending[i]) continue;
            if (!pick || av_compare_ts(pending[i]->packet->dts, out->streams[i]->time_base,
                                       pending[*pick]->packet->dts, out->streams[*pick]->time_base) < 0)
                pick = i;
        }
        if (!pick) break;
        if (deadline.passed()) return fail(timeoutError(options.timeoutSeconds));
        AVPacket* packet = pending[*pick]->packet;
        packet->stream_index = static_cast<int>(*pick);
        progress.at(static_cast<double>(packet->dts) * av_q2d(out->streams[*pick]->time_base));
        int result = av_interleaved_write_frame(out.get(), packet);
        if (result < 0) return fail(mediaError(MediaError::Code::write, "writing " + output.string(), result));
        pending[*pick] = cursors[*pick]->next(failure);
        if (failure) return fail(*failure);
    }
    if (auto error = finishOutput(out, output)) return fail(*error);
    progress.done();
    return std::nullopt;
}

// ---- Mixed file ----

std::optional<MediaError> writeMixed(const Composition& composition, const std::filesystem::path& output,
                                     const MixOptions& options) {
    const Deadline deadline(options.timeoutSeconds);
    const CompositionTrack* video = composition.firstVideo();
    if (video && video->segments.empty()) video = nullptr;
    std::vector<const CompositionTrack*> audioTracks;
    for (const auto& t : composition.tracks)
        if (t.kind == StreamKind::audio && !t.segments.empty()) audioTracks.push_back(&t);
    if (!video && audioTracks.empty()) return MediaError{MediaError::Code::read, "the composition has no samples"};
    const int rate = options.sampleRate;

    OutputContext out;
    if (auto error = openOutput(out, output, MovieContainer::mp4)) return error;
    auto fail = [&](MediaError error) {
        out.reset();
        removeFile(output);
        return error;
    };
    int videoIndex = -1, audioIndex = -1;
    if (video) {
        MediaError error;
        std::int32_t timescale = 90000;
        auto parameters = sourceParameters(video->segments.front(), error, &timescale);
        if (!parameters) return error;
        if (auto e = addCopyStream(out.get(), *parameters, AVRational{1, timescale})) return e;
        videoIndex = 0;
    }
    // The template encoder: its settings and header describe the audio track; the stretches are encoded
    // by encoders opened the same way (AudioStretch).
    Encoder encoder;
    std::int64_t audioFrames = 0;
    const bool globalHeader = (out->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    if (!audioTracks.empty()) {
        if (auto error = openAacEncoder(encoder, options, globalHeader)) return *error;
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        if (!stream) return MediaError{MediaError::Code::open, "adding a stream: out of memory"};
        avcodec_parameters_from_context(stream->codecpar, encoder.get());
        stream->time_base = AVRational{1, rate};
        audioIndex = stream->index;
        MediaTime audioEnd = MediaTime::zero();
        for (const auto* t : audioTracks) audioEnd = maxTime(audioEnd, t->end());
        audioFrames = ticks(audioEnd, rate);
    }
    const int block = encoder && encoder->frame_size > 0 ? encoder->frame_size : 1024;
    const std::int64_t movieBox =
        options.fastStart ? movieBoxBytesFor(video ? sampleCountOf(*video) : 0, audioFrames / block + 2) : 0;
    if (auto error = startWriting(out.get(), output, movieBox)) return fail(*error);

    ProgressReporter progress(options.progress, composition.duration());
    std::optional<MediaError> failure;
    std::unique_ptr<TrackCursor> videoCursor;
    std::shared_ptr<MoviePacket::Handle> pendingVideo;
    if (video) {
        videoCursor = std::make_unique<TrackCursor>(*video, out->streams[videoIndex]->time_base);
        pendingVideo = videoCursor->next(failure);
        if (failure) return fail(*failure);
    }
    // Writes video packets whose decoding time lies before `seconds`.
    auto writeVideoUntil = [&](double seconds) -> std::optional<MediaError> {
        while (pendingVideo) {
            AVPacket* packet = pendingVideo->packet;
            const double at = static_cast<double>(packet->dts) * av_q2d(out->streams[videoIndex]->time_base);
            if (at >= seconds) break;
            if (audioIndex < 0) progress.at(at);
            packet->stream_index = videoIndex;
            int result = av_interleaved_write_frame(out.get(), packet);
            if (result < 0) return mediaError(MediaError::Code::write, "writing " + output.string(), result);
            pendingVideo = videoCursor->next(failure);
            if (failure) return failure;
            if (deadline.passed()) return timeoutError(options.timeoutSeconds);
        }
        return std::nullopt;
    };

    if (encoder && audioFrames > 0) {
        // Stretches of the audio are mixed and encoded side by side; finished stretches are written in
        // order between the video. A single stretch is made on this thread.
        const int threads = options.threads > 0 ? options.threads
                                                : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        const auto plan = stretchesOf(audioFrames, block, rate, threads, options.stretchFrames);
        const AVRational audioBase = out->streams[audioIndex]->time_base;
        double mixSeconds = 0, encodeSeconds = 0;
        std::int64_t damagedPackets = 0;
        auto write = [&](AudioStretch& stretch) -> std::optional<MediaError> {
            if (stretch.error) return stretch.error;
            if (auto error = writeVideoUntil(static_cast<double>(stretch.end) / rate)) return error;
            for (AVPacket* packet : stretch.packets) {
                av_packet_rescale_ts(packet, AVRational{1, rate}, audioBase);
                packet->stream_index = audioIndex;
                int result = av_interleaved_write_frame(out.get(), packet);
                if (result < 0) return mediaError(MediaError::Code::write, "writing " + output.string(), result);
            }
            mixSeconds += stretch.mixSeconds;
            encodeSeconds += stretch.encodeSeconds;
            damagedPackets += stretch.damagedPackets;
            progress.at(static_cast<double>(stretch.end) / rate);
            return std::nullopt;
        };
        if (plan.size() == 1) {
            AudioStretch stretch;
            stretch.end = audioFrames;
            stretch.isFirst = stretch.isLast = true;
            bool late = false;
            stretch.make(audioTracks, audioFrames, options, globalHeader, [&] {
                // Half the work is the audio, half writing the video.
                progress.at(static_cast<double>(stretch.madeTo.load(std::memory_order_relaxed)) / rate / 2);
                late = late || deadline.passed();
            });
            if (late) return fail(timeoutError(options.timeoutSeconds));
            if (auto error = write(stretch)) return fail(*error);
        } else {
            StretchMakers makers(audioTracks, audioFrames, options, globalHeader,
                                 std::min<int>(threads, static_cast<int>(plan.size())));
            // Finished stretches wait in memory for the ones before them: a few per thread at most.
            const std::size_t inFlightLimit = 2 * makers.threadCount();
            std::deque<std::shared_ptr<AudioStretch>> inFlight;
            std::size_t next = 0;
            std::int64_t written = 0;  // audio written up to here
            auto handOver = [&] {
                while (next < plan.size() && inFlight.size() < inFlightLimit) {
                    auto stretch = std::make_shared<AudioStretch>();
                    stretch->start = plan[next].first;
                    stretch->end = plan[next].second;
                    stretch->madeTo = stretch->start;
                    stretch->isFirst = next == 0;
                    stretch->isLast = next + 1 == plan.size();
                    ++next;
                    makers.add(stretch);
                    inFlight.push_back(std::move(stretch));
                }
            };
            auto report = [&] {
                std::int64_t made = written;
                for (const auto& stretch : inFlight)
                    made += stretch->madeTo.load(std::memory_order_relaxed) - stretch->start;
                progress.at(static_cast<double>(made) / rate);
            };
            handOver();
            while (!inFlight.empty()) {
                std::shared_ptr<AudioStretch> stretch = inFlight.front();
                if (!makers.waitFor(*stretch, deadline.at(), report)) return fail(timeoutError(options.timeoutSeconds));
                inFlight.pop_front();
                if (auto error = write(*stretch)) return fail(*error);
                written = stretch->end;
                handOver();
            }
        }
        if (options.stats) {
            options.stats->mixSeconds = mixSeconds;
            options.stats->encodeSeconds = encodeSeconds;
            options.stats->audioSeconds = static_cast<double>(audioFrames) / rate;
            options.stats->stretches = static_cast<int>(plan.size());
            options.stats->damagedPackets = damagedPackets;
        }
    }
    if (auto error = writeVideoUntil(std::numeric_limits<double>::infinity())) return fail(*error);
    if (auto error = finishOutput(out, output)) return fail(*error);
    progress.done();
    return std::nullopt;
}

}  // namespace korvanto
