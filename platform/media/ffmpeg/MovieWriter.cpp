#include "platform/media/MovieWriter.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/media/ffmpeg/FfmpegSupport.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace korvanto {
namespace {

// How long (real time, from when the movie box would otherwise have gone out) it waits for a track whose
// encoder is behind. Movie time is no measure: a feed faster than real time, or a starved audio thread,
// lets the pictures run seconds ahead of the sound in no time.
constexpr std::chrono::seconds kEncoderWait{2};

// Packets and frames are owned by these small holders so every path frees them.
struct PacketPtr {
    AVPacket* p = av_packet_alloc();
    ~PacketPtr() { av_packet_free(&p); }
};

AVSampleFormat sampleFormatOf(const AudioFormat& format) {
    bool planar = !format.interleaved && format.channels > 1;
    if (format.isFloat) {
        if (format.bitsPerChannel == 64) return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
        if (format.bitsPerChannel == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        return AV_SAMPLE_FMT_NONE;
    }
    switch (format.bitsPerChannel) {
        case 8: return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
        case 16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        case 32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
        default: return AV_SAMPLE_FMT_NONE;
    }
}

int swscaleThreads() {
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 4, 1u, 4u));
}

void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The calling thread's scheduling policy: SCHED_BATCH for a live recording's video encoding, which
// keeps its share of the processor but no longer preempts the capture thread each time one of its
// threads wakes (the capture thread's tick is short and due at a fixed time; the encoder has a queue).
// Allowed to an unprivileged process, and so is the way back to SCHED_OTHER. Returns the policy before.
int setOwnPolicy(int policy) {
    const int before = sched_getscheduler(0);
    sched_param param{};
    param.sched_priority = 0;
    if (before != policy && (before == SCHED_OTHER || before == SCHED_BATCH)) sched_setscheduler(0, policy, &param);
    return before;
}

// Allocates and opens the video encoder of `config` with `threads` threads (0: the encoder's choice);
// the context is left in `*out` (also when opening fails, for the caller to free). Returns FFmpeg's result.
int openVideoEncoder(const MovieWriterConfig& config, const AVCodec* codec, bool globalHeader, int threads,
                     AVCodecContext** out) {
    const VideoSettings& v = config.video;
    *out = avcodec_alloc_context3(codec);
    AVCodecContext* c = *out;
    if (!c) return AVERROR(ENOMEM);
    c->width = static_cast<int>(v.width);
    c->height = static_cast<int>(v.height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, config.videoTimescale};
    c->framerate = AVRational{static_cast<int>(std::max<std::int64_t>(1, v.expectedFrameRate)), 1};
    c->bit_rate = v.averageBitRate;
    c->gop_size = std::max(1, static_cast<int>(std::lround(v.maxKeyFrameIntervalSeconds *
                                                           static_cast<double>(v.expectedFrameRate))));
    if (!v.allowFrameReordering) c->max_b_frames = 0;
    if (threads > 0) c->thread_count = threads;
    // x264's threads code whole pictures (frame threads) or a slice of every picture each; the library
    // passes a thread type of one kind on to x264 (with both, x264 chooses: slices under low-latency tuning).
    if (v.codec == VideoCodec::h264 && threads > 0) c->thread_type = v.frameThreads ? FF_THREAD_FRAME : FF_THREAD_SLICE;
    if (v.dataRateLimitBytes > 0 && v.dataRateLimitSeconds > 0) {
        c->rc_max_rate = static_cast<std::int64_t>(v.dataRateLimitBytes * 8 / v.dataRateLimitSeconds);
        c->rc_buffer_size = static_cast<int>(std::min(v.dataRateLimitBytes * 8, 2147483647.0));
    }
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", v.preset.c_str(), 0);
    if (config.realtime || v.lowLatencyRateControl) av_dict_set(&options, "tune", "zerolatency", 0);
    if (v.codec == VideoCodec::hevc) av_dict_set(&options, "x265-params", "log-level=error", 0);
    // The encoder starts its own threads while it opens; they take the name of the thread that starts
    // them, so for that moment it is named after them (tools that list threads show the encoder's).
    char ownName[16] = {};
    const bool named = pthread_getname_np(pthread_self(), ownName, sizeof ownName) == 0;
    nameThread(v.codec == VideoCodec::hevc ? "kv.x265" : "kv.x264");
    // Its threads take the opening thread's scheduling policy too.
    const int policy = config.realtime ? setOwnPolicy(SCHED_BATCH) : -1;
    const int result = avcodec_open2(c, codec, &options);
    if (policy >= 0) setOwnPolicy(policy);
    if (named) nameThread(ownName);
    av_dict_free(&options);
    return result;
}

}  // namespace

struct MovieWriter::Core {
    struct Input {
        int index = 0;
        bool video = false;
        int depth = 1;
        AVCodecContext* encoder = nullptr;
        AVStream* stream = nullptr;
        AVFrame* frame = nullptr;  // encoder input (video: yuv420p picture; audio: one AAC frame)

        // video
        SwsContext* scaler = nullptr;
        int sourceWidth = 0, sourceHeight = 0;
        PixelFormat sourceFormat = PixelFormat::bgra;
        std::int64_t lastPts = -1;           // latest picture time sent to the encoder (video timescale)
        std::int64_t lastFrameDuration = 0;  // of the latest picture (video timescale)
        AVPacket* held = nullptr;            // the latest packet: written when its duration is known
        bool holding = false;
        int threads = 0;                     // of the encoder coding now (0: the encoder's own choice)

        // audio
        SwrContext* resampler = nullptr;
        AudioFormat resamplerFormat;
        AVAudioFifo* fifo = nullptr;
        std::int64_t fifoStart = 0;  // position (samples since T) of the fifo's first sample
        bool audioStarted = false;
        std::vector<std::vector<float>> converted;
        bool wrotePacket = false;  // under Core::muxMutex
        // Movie time of the first sample appended (NaN before it): set by the owner's thread, read by the
        // muxing input threads.
        std::atomic<double> firstAppended{std::numeric_limits<double>::quiet_NaN()};
        // Added to the times of a track whose first packet came after the movie box (under muxMutex).
        std::int64_t lateShift = 0;

        // shared with the owner's thread, under Core::mutex
        std::deque<SampleBuffer> queue;
        int inFlight = 0;
        // video: a grown or faster encoder, opened on the preparing thread and taken before the next picture
        int wantThreads = 0;                  // asked for by growVideoThreads or speedUpVideo
        std::string wantPreset;
        bool changePending = false;           // a new encoder is being opened or waits to be taken
        AVCodecContext* prepared = nullptr;   // opened and checked, waiting to be taken
        int appliedThreads = 0;               // of the encoder coding now, as the owner sees them
        std::string appliedPreset;
        bool growRefused = false;             // a grown encoder would have written other parameter sets
        bool speedUpRefused = false;          // so would the faster preset
        bool finishMarked = false;
        // Video: when the part's first fragment goes out at the latest, whatever came by then (set when the
        // first picture's packet is held back; only the video thread reads it).
        std::optional<std::chrono::steady_clock::time_point> firstCutDue;
        bool firstCutArmed = false;
        std::thread thread;
    };

    MovieWriterConfig config;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::mutex muxMutex;  // the muxer is shared by the input threads
    // Fragments are cut here, not by the muxer (under muxMutex): movie time of the next cut, and whether
    // the movie box has gone out.
    double nextCut = 0;
    std::int64_t wholeBoxesEnd = 0;  // the file's bytes up to the end of its last whole box (under muxMutex)
    bool movieBoxWritten = false;
    // When the movie box first had only a lagging encoder to wait for (under muxMutex).
    std::optional<std::chrono::steady_clock::time_point> movieBoxDueSince;
    // The first fragment is cut now, whatever the movie time and the other tracks (under muxMutex).
    bool cutNow = false;
    double lastVideoSeconds = -1;  // movie time of the latest video packet written
    std::int64_t videoPacketsWritten = 0;  // under muxMutex
    double videoEndSeconds = 0;            // end of the latest video packet written, under muxMutex
    OnDisk onDisk;                         // under mutex
    AVFormatContext* format = nullptr;
    bool headerWritten = false;
    std::vector<std::unique_ptr<Input>> inputs;
    Status status = Status::writing;
    std::optional<MediaError> error;
    bool abort = false;
    bool finishing = false;
    bool finished = false;  // the finishing thread has ended
    std::int64_t appendCount = 0;
    MediaTime endAt = MediaTime::invalid();
    std::thread finisher;
    const AVCodec* videoCodec = nullptr;
    std::thread preparer;  // opens a grown video encoder; joined before the inputs end

    // Under mutex: whether the video encoder may be replaced now, and starting the replacement.
    bool canChangeVideoEncoder() const;
    void changeVideoEncoder(int threads, const std::string& preset);

    ~Core() {
        for (auto& input : inputs) {
            avcodec_free_context(&input->encoder);
            av_frame_free(&input->frame);
            sws_freeContext(input->scaler);
            swr_free(&input->resampler);
            if (input->fifo) av_audio_fifo_free(input->fifo);
            av_packet_free(&input->held);
            avcodec_free_context(&input->prepared);
        }
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            keepWholeBoxesAfterFullDisk();
            avformat_free_context(format);
        }
    }

    // Once the disk was full, what the closing flushed after the last whole box is a cut box: the file
    // ends at that box instead.
    void keepWholeBoxesAfterFullDisk() {
        {
            std::lock_guard lock(mutex);
            if (!error || !error->isDiskFull() || wholeBoxesEnd <= 0) return;
        }
        struct stat info {};
        if (::stat(config.file.c_str(), &info) == 0 && info.st_size > wholeBoxesEnd)
            (void)::truncate(config.file.c_str(), wholeBoxesEnd);
    }

    void fail(MediaError e) {
        std::lock_guard lock(mutex);
        if (status == Status::writing) {
            status = Status::failed;
            error = std::move(e);
        }
        wake.notify_all();
    }
    bool hasFailed() const {
        std::lock_guard lock(mutex);
        return status != Status::writing;
    }

    // --- muxing ---
    // After a video packet at movie time `seconds` is written: when it lies at or past the next cut, the
    // fragment so far, this packet included, goes to the file, so a fragment's last picture lies at or
    // past its cut. The first cut comes early (`firstFragmentSeconds`) so that a recording is on disk
    // within its first second. The movie box waits for every track's first packet
    // so that its edit lists place each track exactly, but only until `trackWaitSeconds` past the first
    // cut; a track still silent then is described from its encoder's settings alone. The first packet of
    // the last track to deliver completes a first cut that waited only for it, so the cut does not wait
    // for the next picture as well.
    // After a flush: the file must hold every byte the muxer gave it. A full disk takes what fits of a
    // write without an error (the error comes with the next one), which would leave the head of a
    // fragment at the file's end, and readers take the whole file for damaged. The file is then cut back
    // to its last whole box and the write fails as the disk does; the boxes before stay readable.
    int keepWholeBoxes() {
        const std::int64_t given = avio_tell(format->pb);
        struct stat info {};
        if (given < 0 || ::stat(config.file.c_str(), &info) != 0) return 0;  // nothing to compare with
        if (info.st_size >= given) {
            wholeBoxesEnd = given;
            return 0;
        }
        if (::truncate(config.file.c_str(), wholeBoxesEnd) != 0) return AVERROR(errno);
        return AVERROR(ENOSPC);
    }

    int cutFragmentIfDue(const Input& input, double seconds) {
        // Video decides where fragments end, so the first one holds a whole half second of picture.
        if (input.video) lastVideoSeconds = std::max(lastVideoSeconds, seconds);
        const bool now = cutNow && input.video;
        if (lastVideoSeconds < nextCut && !now) return 0;
        if (!input.video && movieBoxWritten) return 0;
        seconds = lastVideoSeconds;
        if (!movieBoxWritten && !now) {
            bool everyTrack = std::all_of(inputs.begin(), inputs.end(),
                                          [](const auto& in) { return in->wrotePacket; });
            // A track that was given a sample of this fragment is not silent but behind in its encoder
            // (a busy machine, a feed faster than real time): it is waited for a while longer, since
            // described from its settings alone it would start without its edit list, its encoder's
            // priming in front of its sound, and the sound would end a packet late.
            const bool encoderBehind = std::any_of(inputs.begin(), inputs.end(), [&](const auto& in) {
                return !in->wrotePacket && in->firstAppended.load() <= seconds;
            });
            if (!everyTrack && (!input.video || seconds < nextCut + config.trackWaitSeconds)) return 0;
            if (!everyTrack && encoderBehind) {
                const auto now = std::chrono::steady_clock::now();
                if (!movieBoxDueSince) movieBoxDueSince = now;
                if (now - *movieBoxDueSince < kEncoderWait) return 0;
            }
        }
        if (!movieBoxWritten) {
            // The muxer writes only the movie box at its first flush; the second writes the fragment.
            int result = av_write_frame(format, nullptr);
            if (result >= 0) result = keepWholeBoxes();
            if (result < 0) return result;
            movieBoxWritten = true;
        }
        int result = av_write_frame(format, nullptr);
        if (result >= 0) result = keepWholeBoxes();
        if (result >= 0) {
            // The muxer flushes every write (flush_packets): the fragment's bytes are in the file.
            std::lock_guard lock(mutex);
            onDisk.videoSamples = videoPacketsWritten;
            onDisk.videoEndSeconds = videoEndSeconds;
            ++onDisk.fragments;
        }
        // Later cuts fall on whole multiples of the interval.
        const double interval = std::max(0.01, config.fragmentSeconds);
        nextCut = (std::floor(seconds / interval) + 1) * interval;
        return result;
    }

    // The part's first fragment does not wait for a second picture: a still screen gives one a second,
    // and a picture's packet is written only once the next one tells its length, which put the first bytes
    // two seconds or more after the start. Once `firstFragmentLatestSeconds` of real time have passed since
    // the first picture was coded without a cut, the picture held back goes out with one frame's length, and
    // the movie box and the fragment with it; a track without a packet yet starts after the movie box
    // (below). The next fragments start at their packets' own times, so the picture's real length shows as
    // the time until the next one.
    // Whether the first cut waits on something else than the pictures already queued: on the next
    // picture (none is queued) or on other tracks (the picture held lies at or past the cut). Pictures
    // queued before the cut (an encoder behind) bring the cut themselves.
    bool firstCutWaitsOnOthers(const Input& input) {
        bool queued;
        {
            std::lock_guard lock(mutex);
            queued = !input.queue.empty();
        }
        if (!queued || !input.holding) return true;
        const double held = static_cast<double>(input.held->dts) * input.encoder->time_base.num / input.encoder->time_base.den;
        std::lock_guard lock(muxMutex);
        return held >= nextCut;
    }

    bool cutFirstFragmentNow(Input& input) {
        if (!input.holding) return true;
        {
            std::lock_guard lock(muxMutex);
            if (movieBoxWritten) return true;
        }
        const std::int64_t frame = config.videoTimescale / std::max<std::int64_t>(1, config.video.expectedFrameRate);
        const std::int64_t ticks = input.lastFrameDuration > 0 ? std::min(input.lastFrameDuration, frame) : frame;
        input.held->duration = av_rescale_q(ticks, AVRational{1, config.videoTimescale}, input.encoder->time_base);
        input.holding = false;
        {
            std::lock_guard lock(muxMutex);
            cutNow = true;
        }
        const bool ok = writePacket(input, input.held);
        std::lock_guard lock(muxMutex);
        cutNow = false;
        if (ok && movieBoxWritten) av_opt_set(format->priv_data, "movflags", "+frag_discont", 0);
        return ok;
    }

    // A track whose first packet comes after the movie box went out has no edit list, and the muxer would
    // start its fragments at time 0 however late the track started. Its first packet marks the fragments
    // discontinuous, so the muxer starts the track's fragments at the packet's own time. A first packet
    // before time 0 (the audio encoder's priming of a track that starts with the movie) is moved to 0, as
    // without the mark, and the track's later packets with it. Other tracks take the mark at their next
    // fragment, whose decoding time is then their packet's own: the time the fragments before it add up to.
    void startAfterMovieBox(Input& input, const AVPacket* packet) {
        const std::int64_t first = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (first == AV_NOPTS_VALUE) return;
        input.lateShift = std::max<std::int64_t>(0, -first);
        // Should the muxer refuse the mark, the track starts at 0, as it did before the mark was set.
        av_opt_set(format->priv_data, "movflags", "+frag_discont", 0);
    }

    bool writePacket(Input& input, AVPacket* packet) {
        av_packet_rescale_ts(packet, input.encoder->time_base, input.stream->time_base);
        packet->stream_index = input.stream->index;
        const AVRational base = input.stream->time_base;
        int result;
        {
            std::lock_guard lock(muxMutex);
            if (!input.wrotePacket && movieBoxWritten) startAfterMovieBox(input, packet);
            if (input.lateShift != 0) {
                if (packet->pts != AV_NOPTS_VALUE) packet->pts += input.lateShift;
                if (packet->dts != AV_NOPTS_VALUE) packet->dts += input.lateShift;
            }
            const double seconds = packet->dts == AV_NOPTS_VALUE
                                       ? 0.0
                                       : static_cast<double>(packet->dts) * base.num / base.den;
            const double end = packet->pts == AV_NOPTS_VALUE
                                   ? seconds
                                   : static_cast<double>(packet->pts + packet->duration) * base.num / base.den;
            result = av_write_frame(format, packet);
            if (result >= 0) {
                input.wrotePacket = true;
                if (input.video) {
                    ++videoPacketsWritten;
                    videoEndSeconds = std::max(videoEndSeconds, end);
                }
                result = cutFragmentIfDue(input, seconds);
            }
        }
        av_packet_unref(packet);
        if (result < 0) {
            fail({MediaError::Code::write, "writing track " + std::to_string(input.index) + ": " + avErrorText(result),
                  systemErrorOf(result)});
            return false;
        }
        return true;
    }

    // Video packets are held back by one, so each one's duration is the distance to the next (the last
    // one's comes from its picture or the session's end).
    bool writeVideoPacket(Input& input, AVPacket* packet) {
        if (input.holding) {
            std::int64_t duration = packet->dts - input.held->dts;
            input.held->duration = duration > 0 ? duration : input.lastFrameDuration;
            input.holding = false;
            if (!writePacket(input, input.held)) return false;
        }
        av_packet_move_ref(input.held, packet);
        input.holding = true;
        if (!input.firstCutArmed && config.realtime) {
            input.firstCutArmed = true;
            input.firstCutDue = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, config.firstFragmentLatestSeconds)));
        }
        return true;
    }

    bool receivePackets(Input& input) {
        PacketPtr packet;
        for (;;) {
            int result = avcodec_receive_packet(input.encoder, packet.p);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) {
                fail({MediaError::Code::encode,
                      "encoding track " + std::to_string(input.index) + ": " + avErrorText(result)});
                return false;
            }
            bool ok = input.video ? writeVideoPacket(input, packet.p) : writePacket(input, packet.p);
            if (!ok) return false;
        }
    }

    bool encode(Input& input, AVFrame* frame) {
        int result = avcodec_send_frame(input.encoder, frame);
        if (result < 0 && result != AVERROR_EOF) {
            fail({MediaError::Code::encode,
                  "encoding track " + std::to_string(input.index) + ": " + avErrorText(result)});
            return false;
        }
        return receivePackets(input);
    }

    // --- video ---
    // A picture already in the encoder's format and size goes to the encoder without a copy: the frame
    // borrows its planes and keeps the picture alive while the encoder holds it.
    bool encodeAsIs(Input& input, const SampleBuffer& sample, std::int64_t relative) {
        const VideoFrame& picture = *sample.frame();
        AVFrame* frame = av_frame_alloc();
        if (!frame) {
            fail({MediaError::Code::encode, "encoding video: out of memory"});
            return false;
        }
        auto* holder = new std::shared_ptr<const VideoFrame>(sample.sharedFrame());
        frame->buf[0] = av_buffer_create(
            const_cast<std::uint8_t*>(picture.planes[0].data()), picture.planes[0].size(),
            [](void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<const VideoFrame>*>(opaque); },
            holder, AV_BUFFER_FLAG_READONLY);
        if (!frame->buf[0]) {
            delete holder;
            av_frame_free(&frame);
            fail({MediaError::Code::encode, "encoding video: out of memory"});
            return false;
        }
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = picture.width;
        frame->height = picture.height;
        for (int i = 0; i < 3; ++i) {
            frame->data[i] = const_cast<std::uint8_t*>(picture.planes[static_cast<std::size_t>(i)].data());
            frame->linesize[i] = picture.strides[static_cast<std::size_t>(i)];
        }
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->pts = relative;
        setFrameTiming(input, sample, relative);
        const bool ok = encode(input, frame);
        av_frame_free(&frame);
        return ok;
    }

    void setFrameTiming(Input& input, const SampleBuffer& sample, std::int64_t relative) {
        auto duration = sample.duration().isNumeric() ? sample.duration().valueAt(config.videoTimescale)
                                                      : std::nullopt;
        input.lastFrameDuration = duration && *duration > 0
                                      ? *duration
                                      : config.videoTimescale / std::max<std::int64_t>(1, config.video.expectedFrameRate);
        input.lastPts = relative;
    }

    bool encodeVideo(Input& input, const SampleBuffer& sample) {
        const VideoFrame* picture = sample.frame();
        if (!picture || picture->planes.empty()) return true;
        auto relative = (sample.presentationTime() - config.startTime).valueAt(config.videoTimescale);
        // Pictures before the movie's start, or not after the previous one, cannot be stored in order:
        // they are left out (the owner's sample count check shows them).
        if (!relative || *relative < 0 || *relative <= input.lastPts) return true;

        if (picture->format == PixelFormat::yuv420p && picture->width == input.encoder->width &&
            picture->height == input.encoder->height && picture->planes.size() >= 3)
            return encodeAsIs(input, sample, *relative);
        AVPixelFormat sourceFormat = picture->format == PixelFormat::bgra   ? AV_PIX_FMT_BGRA
                                     : picture->format == PixelFormat::nv12 ? AV_PIX_FMT_NV12
                                                                            : AV_PIX_FMT_YUV420P;
        if (!input.scaler || picture->width != input.sourceWidth || picture->height != input.sourceHeight ||
            picture->format != input.sourceFormat) {
            sws_freeContext(input.scaler);
            input.scaler = sws_alloc_context();
            if (!input.scaler) {
                fail({MediaError::Code::encode, "converting video: out of memory"});
                return false;
            }
            av_opt_set_int(input.scaler, "srcw", picture->width, 0);
            av_opt_set_int(input.scaler, "srch", picture->height, 0);
            av_opt_set_int(input.scaler, "src_format", sourceFormat, 0);
            av_opt_set_int(input.scaler, "dstw", input.encoder->width, 0);
            av_opt_set_int(input.scaler, "dsth", input.encoder->height, 0);
            av_opt_set_int(input.scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
            av_opt_set_int(input.scaler, "sws_flags", SWS_BILINEAR, 0);
            av_opt_set_int(input.scaler, "threads", swscaleThreads(), 0);
            int result = sws_init_context(input.scaler, nullptr, nullptr);
            if (result < 0) {
                sws_freeContext(input.scaler);
                input.scaler = nullptr;
                fail({MediaError::Code::encode, "converting video: " + avErrorText(result)});
                return false;
            }
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(input.scaler, bt709, picture->format == PixelFormat::bgra ? 1 : 0, bt709, 0,
                                     0, 1 << 16, 1 << 16);
            input.sourceWidth = picture->width;
            input.sourceHeight = picture->height;
            input.sourceFormat = picture->format;
        }
        int result = av_frame_make_writable(input.frame);
        if (result < 0) {
            fail({MediaError::Code::encode, "converting video: " + avErrorText(result)});
            return false;
        }
        const std::uint8_t* planes[4] = {};
        int strides[4] = {};
        for (std::size_t i = 0; i < picture->planes.size() && i < 4; ++i) {
            planes[i] = picture->planes[i].data();
            strides[i] = picture->strides[i];
        }
        sws_scale(input.scaler, planes, strides, 0, picture->height, input.frame->data, input.frame->linesize);

        input.frame->pts = *relative;
        setFrameTiming(input, sample, *relative);
        return encode(input, input.frame);
    }

    // --- audio ---
    bool sendAudioFrames(Input& input, bool flushAll) {
        int frameSize = input.encoder->frame_size > 0 ? input.encoder->frame_size : 1024;
        while (av_audio_fifo_size(input.fifo) >= frameSize || (flushAll && av_audio_fifo_size(input.fifo) > 0)) {
            int count = std::min(frameSize, av_audio_fifo_size(input.fifo));
            AVFrame* frame = input.frame;
            int result = av_frame_make_writable(frame);
            if (result < 0) {
                fail({MediaError::Code::encode, "encoding audio: " + avErrorText(result)});
                return false;
            }
            frame->nb_samples = count;
            av_audio_fifo_read(input.fifo, reinterpret_cast<void**>(frame->data), count);
            frame->pts = input.fifoStart;
            input.fifoStart += count;
            if (!encode(input, frame)) return false;
        }
        return true;
    }

    bool writeSilence(Input& input, std::int64_t samples) {
        int channels = input.encoder->ch_layout.nb_channels;
        std::vector<float> zeros(4096, 0.0f);
        std::vector<void*> planes(static_cast<std::size_t>(channels), zeros.data());
        while (samples > 0) {
            int chunk = static_cast<int>(std::min<std::int64_t>(samples, 4096));
            if (av_audio_fifo_write(input.fifo, planes.data(), chunk) < chunk) {
                fail({MediaError::Code::encode, "encoding audio: out of memory"});
                return false;
            }
            samples -= chunk;
            if (!sendAudioFrames(input, false)) return false;
        }
        return true;
    }

    bool encodeAudio(Input& input, const SampleBuffer& sample) {
        const AudioData* data = sample.audioData();
        if (!data || data->frameCount <= 0 || data->buffers.empty()) return true;
        const int rate = input.encoder->sample_rate;
        const int channels = input.encoder->ch_layout.nb_channels;
        if (!input.resampler || !(data->format == input.resamplerFormat)) {
            AVSampleFormat inFormat = sampleFormatOf(data->format);
            if (inFormat == AV_SAMPLE_FMT_NONE || data->format.channels < 1 || !(data->format.sampleRate > 0)) {
                fail({MediaError::Code::encode, "encoding track " + std::to_string(input.index) +
                                                    ": unsupported audio format"});
                return false;
            }
            swr_free(&input.resampler);
            AVChannelLayout inLayout;
            av_channel_layout_default(&inLayout, data->format.channels);
            int result = swr_alloc_set_opts2(&input.resampler, &input.encoder->ch_layout, AV_SAMPLE_FMT_FLTP, rate,
                                             &inLayout, inFormat, static_cast<int>(std::lround(data->format.sampleRate)),
                                             0, nullptr);
            av_channel_layout_uninit(&inLayout);
            if (result >= 0) result = swr_init(input.resampler);
            if (result < 0) {
                fail({MediaError::Code::encode, "converting audio: " + avErrorText(result)});
                return false;
            }
            input.resamplerFormat = data->format;
        }
        int capacity = swr_get_out_samples(input.resampler, static_cast<int>(data->frameCount));
        if (capacity <= 0) return true;
        input.converted.resize(static_cast<std::size_t>(channels));
        std::vector<std::uint8_t*> out(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            input.converted[c].resize(static_cast<std::size_t>(capacity));
            out[c] = reinterpret_cast<std::uint8_t*>(input.converted[c].data());
        }
        std::vector<const std::uint8_t*> in;
        for (const auto& buffer : data->buffers) in.push_back(buffer.data());
        int count = swr_convert(input.resampler, out.data(), capacity, in.data(), static_cast<int>(data->frameCount));
        if (count < 0) {
            fail({MediaError::Code::encode, "converting audio: " + avErrorText(count)});
            return false;
        }

        // Place the samples on the movie's time line: a gap is filled with silence, an overlap is cut.
        auto position = (sample.presentationTime() - config.startTime).valueAt(rate);
        if (!position) return true;
        std::int64_t skip = 0;
        if (!input.audioStarted) {
            input.audioStarted = true;
            input.fifoStart = std::max<std::int64_t>(0, *position);
            skip = std::max<std::int64_t>(0, -*position);
        } else {
            std::int64_t expected = input.fifoStart + av_audio_fifo_size(input.fifo);
            std::int64_t gap = *position - expected;
            const std::int64_t tolerance = rate / 1000;  // 1 ms of rounding between buffers is no gap
            const std::int64_t longestFill = std::int64_t{rate} * 10;
            if (gap > longestFill) {
                // A jump this long is not filled sample by sample: the frames after it start later.
                if (!sendAudioFrames(input, true)) return false;
                input.fifoStart = *position;
            } else if (gap > tolerance) {
                if (!writeSilence(input, gap)) return false;
            } else if (gap < -tolerance) {
                skip = -gap;
            }
        }
        if (skip >= count) return true;
        std::vector<void*> planes(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) planes[c] = input.converted[c].data() + skip;
        int toWrite = count - static_cast<int>(skip);
        if (av_audio_fifo_write(input.fifo, planes.data(), toWrite) < toWrite) {
            fail({MediaError::Code::encode, "encoding audio: out of memory"});
            return false;
        }
        return sendAudioFrames(input, false);
    }

    // Encoder flush at the input's end; the held video packet stays for the finishing thread.
    void flushInput(Input& input) {
        if (hasFailed()) return;
        if (!input.video && input.fifo && !sendAudioFrames(input, true)) return;
        encode(input, nullptr);
    }

    // Opens a video encoder with `threads` threads beside the coding one at `preset` (on the preparing
    // thread, so the pictures keep going while it opens) and leaves it for the video thread to take. Only
    // an encoder whose parameter sets are those the movie box already holds is kept, so one description
    // covers both; otherwise that kind of change (threads or preset) is not tried again.
    void prepareEncoder(int threads, const std::string& preset) {
        Input& input = *inputs[0];
        AVCodecContext* next = nullptr;
        const bool globalHeader = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
        MovieWriterConfig changed = config;
        changed.video.preset = preset;
        const int result = openVideoEncoder(changed, videoCodec, globalHeader, threads, &next);
        const AVCodecParameters* described = input.stream->codecpar;
        const bool same = result >= 0 && next->extradata_size == described->extradata_size &&
                          (described->extradata_size == 0 ||
                           std::memcmp(next->extradata, described->extradata,
                                       static_cast<std::size_t>(described->extradata_size)) == 0);
        std::lock_guard lock(mutex);
        if (!same || abort || finishing || input.finishMarked) {
            avcodec_free_context(&next);
            if (!same) (preset != input.appliedPreset ? input.speedUpRefused : input.growRefused) = true;
            input.wantThreads = input.appliedThreads;
            input.wantPreset = input.appliedPreset;
            input.changePending = false;
            return;
        }
        input.prepared = next;
    }

    // Replaces the video encoder by the prepared one, between two pictures: the old one is flushed (its
    // pictures all reach the file) and the new one starts with a key frame. False when the flush failed.
    bool takePreparedEncoder(Input& input, AVCodecContext* next, int threads, const std::string& preset) {
        if (!encode(input, nullptr)) {
            avcodec_free_context(&next);
            return false;
        }
        avcodec_free_context(&input.encoder);
        input.encoder = next;
        input.threads = threads;
        std::lock_guard lock(mutex);
        input.appliedThreads = threads;
        input.appliedPreset = preset;
        input.changePending = false;
        return true;
    }

    void run(Input& input) {
        for (;;) {
            SampleBuffer sample;
            AVCodecContext* grown = nullptr;
            int grownThreads = 0;
            std::string grownPreset;
            if (input.firstCutDue && std::chrono::steady_clock::now() >= *input.firstCutDue && firstCutWaitsOnOthers(input)) {
                // The first fragment was due and waits for no picture already here (no next picture came, or
                // the movie box waits for the sound): it goes out with what is held.
                input.firstCutDue.reset();
                if (!hasFailed() && !cutFirstFragmentNow(input)) break;
            }
            {
                std::unique_lock lock(mutex);
                const auto due = [&] { return abort || !input.queue.empty() || input.finishMarked; };
                if (input.firstCutDue) {
                    if (!wake.wait_until(lock, *input.firstCutDue, due)) continue;
                } else {
                    wake.wait(lock, due);
                }
                if (abort) return;
                if (input.queue.empty()) break;
                sample = std::move(input.queue.front());
                input.queue.pop_front();
                input.inFlight = 1;
                if (input.prepared) {
                    grown = std::exchange(input.prepared, nullptr);
                    grownThreads = input.wantThreads;
                    grownPreset = input.wantPreset;
                }
            }
            if (!hasFailed()) {
                if (grown && !takePreparedEncoder(input, grown, grownThreads, grownPreset)) break;
                if (input.video)
                    encodeVideo(input, sample);
                else
                    encodeAudio(input, sample);
            }
            {
                std::lock_guard lock(mutex);
                input.inFlight = 0;
            }
        }
        flushInput(input);
    }

    void finish(const std::function<void()>& done) {
        if (preparer.joinable()) preparer.join();
        for (auto& input : inputs)
            if (input->thread.joinable()) input->thread.join();
        Input& video = *inputs[0];
        if (!hasFailed() && video.holding) {
            std::int64_t duration = video.lastFrameDuration;
            MediaTime end;
            {
                std::lock_guard lock(mutex);
                end = endAt;
            }
            if (end.isNumeric()) {
                auto endTicks = (end - config.startTime).valueAt(config.videoTimescale);
                std::int64_t heldPts = av_rescale_q(video.held->pts, video.encoder->time_base,
                                                    AVRational{1, config.videoTimescale});
                if (endTicks && *endTicks > heldPts) duration = *endTicks - heldPts;
            }
            video.held->duration = av_rescale_q(duration, AVRational{1, config.videoTimescale},
                                                video.encoder->time_base);
            video.holding = false;
            writePacket(video, video.held);
        }
        if (!hasFailed()) {
            int result;
            {
                std::lock_guard lock(muxMutex);
                result = av_write_trailer(format);
                if (result >= 0) {
                    std::lock_guard lock(mutex);
                    onDisk.videoSamples = videoPacketsWritten;
                    onDisk.videoEndSeconds = videoEndSeconds;
                    ++onDisk.fragments;
                }
            }
            if (result < 0)
                fail({MediaError::Code::write, "finishing the movie: " + avErrorText(result), systemErrorOf(result)});
        }
        if (format->pb) {
            int result = avio_closep(&format->pb);
            if (result < 0)
                fail({MediaError::Code::write, "closing the movie: " + avErrorText(result), systemErrorOf(result)});
            keepWholeBoxesAfterFullDisk();
        }
        {
            std::lock_guard lock(mutex);
            if (status == Status::writing) status = Status::completed;
            finished = true;
        }
        if (done) done();
    }
};

namespace {

MediaError openError(const std::string& what, int result) {
    return {MediaError::Code::codec, what + ": " + avErrorText(result)};
}

}  // namespace

int pictureEncoderThreads(std::int64_t width, std::int64_t height, std::int64_t fps) {
    constexpr double kPixelsPerThread = 16e6;  // per second: about a quarter of what one core codes
    const double pixels = double(std::max<std::int64_t>(0, width)) * double(std::max<std::int64_t>(0, height)) *
                          double(std::max<std::int64_t>(1, fps));
    return std::clamp(static_cast<int>(std::min(64.0, std::ceil(pixels / kPixelsPerThread))), 1, 64);
}

int liveEncoderThreads(std::int64_t width, std::int64_t height, std::int64_t fps, unsigned cores) {
    return std::min(pictureEncoderThreads(width, height, fps), static_cast<int>(std::clamp(cores, 1u, 64u)));
}

int liveEncoderMostThreads(unsigned cores) {
    const int c = static_cast<int>(std::clamp(cores, 1u, 64u));
    return std::max(1, c + c / 2);
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

MovieWriter::MovieWriter(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::unique_ptr<MovieWriter> MovieWriter::create(const MovieWriterConfig& config, MediaError* error) {
    media::keepLibraryLogToErrors();
    auto core = std::make_shared<Core>();
    core->config = config;
    auto failWith = [&](MediaError e) -> std::unique_ptr<MovieWriter> {
        if (error) *error = std::move(e);
        return nullptr;
    };
    const std::string path = config.file.string();
    int result = avformat_alloc_output_context2(&core->format, nullptr, "mov", path.c_str());
    if (result < 0 || !core->format) return failWith(openError("creating the movie muxer", result));
    AVFormatContext* format = core->format;

    // Video.
    {
        const VideoSettings& v = config.video;
        const char* encoderName = v.codec == VideoCodec::hevc ? "libx265" : "libx264";
        const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec) return failWith({MediaError::Code::codec, std::string("no ") + encoderName + " encoder"});
        auto input = std::make_unique<Core::Input>();
        input->index = 0;
        input->video = true;
        input->depth = std::max(1, config.videoQueueDepth);
        const bool globalHeader = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
        input->threads = v.threads;
        input->appliedThreads = v.threads;
        input->appliedPreset = v.preset;
        core->videoCodec = codec;
        result = openVideoEncoder(config, codec, globalHeader, v.threads, &input->encoder);
        if (result < 0) {
            avcodec_free_context(&input->encoder);
            return failWith(openError(std::string("opening the ") + encoderName + " encoder", result));
        }
        const AVCodecContext* c = input->encoder;
        input->frame = av_frame_alloc();
        input->frame->format = AV_PIX_FMT_YUV420P;
        input->frame->width = c->width;
        input->frame->height = c->height;
        input->frame->color_primaries = AVCOL_PRI_BT709;
        input->frame->color_trc = AVCOL_TRC_BT709;
        input->frame->colorspace = AVCOL_SPC_BT709;
        input->frame->color_range = AVCOL_RANGE_MPEG;
        result = av_frame_get_buffer(input->frame, 0);
        if (result < 0) return failWith(openError("allocating a picture", result));
        input->held = av_packet_alloc();
        core->inputs.push_back(std::move(input));
    }
    // Audio.
    for (std::size_t i = 0; i < config.audio.size(); ++i) {
        const AudioSettings& a = config.audio[i];
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return failWith({MediaError::Code::codec, "no AAC encoder"});
        auto input = std::make_unique<Core::Input>();
        input->index = static_cast<int>(i) + 1;
        input->depth = std::max(1, config.audioQueueDepth);
        input->encoder = avcodec_alloc_context3(codec);
        AVCodecContext* c = input->encoder;
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = a.sampleRate;
        av_channel_layout_default(&c->ch_layout, std::max(1, a.channels));
        c->bit_rate = a.bitRate;
        c->time_base = AVRational{1, a.sampleRate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        result = avcodec_open2(c, codec, nullptr);
        if (result < 0) return failWith(openError("opening the AAC encoder", result));
        input->frame = av_frame_alloc();
        input->frame->format = AV_SAMPLE_FMT_FLTP;
        input->frame->sample_rate = a.sampleRate;
        av_channel_layout_copy(&input->frame->ch_layout, &c->ch_layout);
        input->frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
        result = av_frame_get_buffer(input->frame, 0);
        if (result < 0) return failWith(openError("allocating audio frames", result));
        input->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, c->ch_layout.nb_channels, 8192);
        if (!input->fifo) return failWith({MediaError::Code::codec, "allocating audio frames: out of memory"});
        core->inputs.push_back(std::move(input));
    }
    for (auto& input : core->inputs) {
        input->stream = avformat_new_stream(format, nullptr);
        if (!input->stream) return failWith({MediaError::Code::codec, "adding a track: out of memory"});
        input->stream->time_base = input->encoder->time_base;
        result = avcodec_parameters_from_context(input->stream->codecpar, input->encoder);
        if (result < 0) return failWith(openError("adding a track", result));
        if (!input->video) {
            const std::string& handler = config.audio[static_cast<std::size_t>(input->index) - 1].handlerName;
            if (!handler.empty()) av_dict_set(&input->stream->metadata, "handler_name", handler.c_str(), 0);
        }
    }

    if (!config.comment.empty()) av_dict_set(&format->metadata, "comment", config.comment.c_str(), 0);

    result = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (result < 0)
        return failWith({MediaError::Code::open, "creating " + path + ": " + avErrorText(result), systemErrorOf(result)});
    AVDictionary* options = nullptr;
    // Fragments cut on time (keyframes are far apart; see cutFragmentIfDue); the movie box is written
    // with the first fragment so its edit lists hide the audio encoder's priming; every packet reaches
    // the file at once so a killed process leaves whole fragments.
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof+delay_moov+frag_custom", 0);
    core->nextCut = std::min(config.firstFragmentSeconds, config.fragmentSeconds);
    av_dict_set_int(&options, "video_track_timescale", config.videoTimescale, 0);
    // Edit lists place each track's first sample in movie time: at the video timescale a picture that
    // starts after the part's start is placed exactly, not to the nearest millisecond.
    av_dict_set_int(&options, "movie_timescale", config.videoTimescale, 0);
    av_dict_set_int(&options, "flush_packets", 1, 0);
    result = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (result < 0)
        return failWith({MediaError::Code::open, "starting " + path + ": " + avErrorText(result), systemErrorOf(result)});
    core->headerWritten = true;

    static const char* const names[] = {"kv.enc.video", "kv.enc.audio1", "kv.enc.audio2", "kv.enc.audio3",
                                        "kv.enc.audio4"};
    for (auto& input : core->inputs) {
        Core::Input* raw = input.get();
        const char* name = names[std::min<std::size_t>(static_cast<std::size_t>(raw->index), 4)];
        const bool batch = config.realtime && raw->video;
        input->thread = std::thread([core, raw, name, batch] {
            nameThread(name);
            if (batch) setOwnPolicy(SCHED_BATCH);
            core->run(*raw);
        });
    }
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(core)));
}

MovieWriter::~MovieWriter() {
    std::unique_lock lock(core_->mutex);
    if (core_->finishing) {
        // The finishing thread owns the input threads and keeps the core alive until it ends.
        bool finished = core_->finished;
        lock.unlock();
        if (finished)
            core_->finisher.join();
        else
            core_->finisher.detach();
        return;
    }
    core_->abort = true;
    if (core_->status == Status::writing) {
        core_->status = Status::cancelled;
        core_->error = MediaError{MediaError::Code::cancelled, "the writer was dropped before it finished"};
    }
    core_->wake.notify_all();
    lock.unlock();
    if (core_->preparer.joinable()) core_->preparer.join();
    for (auto& input : core_->inputs)
        if (input->thread.joinable()) input->thread.join();
}

int MovieWriter::inputCount() const { return static_cast<int>(core_->inputs.size()); }

namespace {

// x264's presets from the fastest on.
constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};

}  // namespace

void MovieWriter::Core::changeVideoEncoder(int threads, const std::string& preset) {
    auto& video = *inputs[0];
    video.wantThreads = threads;
    video.wantPreset = preset;
    video.changePending = true;
    if (preparer.joinable()) preparer.join();  // the one before, done: its encoder was taken
    preparer = std::thread([this, threads, preset] {
        nameThread("kv.enc.grow");
        prepareEncoder(threads, preset);
    });
}

bool MovieWriter::Core::canChangeVideoEncoder() const {
    const auto& video = *inputs[0];
    return config.video.codec == VideoCodec::h264 && video.appliedThreads > 0 && !video.finishMarked &&
           !finishing && !abort && !video.changePending;
}

void MovieWriter::growVideoThreads(int threads) {
    std::lock_guard lock(core_->mutex);
    auto& video = *core_->inputs[0];
    if (!core_->canChangeVideoEncoder() || video.growRefused || threads <= video.appliedThreads)
        return;  // not this encoder, fewer threads, or one being prepared
    core_->changeVideoEncoder(threads, video.appliedPreset);
}

std::optional<std::string> MovieWriter::speedUpVideo(int threads) {
    std::lock_guard lock(core_->mutex);
    auto& video = *core_->inputs[0];
    if (!core_->canChangeVideoEncoder() || video.speedUpRefused) return std::nullopt;
    const auto* at = std::find(std::begin(kPresets), std::end(kPresets), video.appliedPreset);
    if (at == std::begin(kPresets) || at == std::end(kPresets)) return std::nullopt;  // the fastest, or not x264's
    core_->changeVideoEncoder(std::max(video.appliedThreads, threads), *(at - 1));
    return std::string(*(at - 1));
}

int MovieWriter::videoThreads() const {
    std::lock_guard lock(core_->mutex);
    return core_->inputs[0]->appliedThreads;
}

std::string MovieWriter::videoPreset() const {
    std::lock_guard lock(core_->mutex);
    return core_->inputs[0]->appliedPreset;
}

bool MovieWriter::videoEncoderPending() const {
    std::lock_guard lock(core_->mutex);
    return core_->inputs[0]->changePending;
}

bool MovieWriter::isReadyForMoreMediaData(int input) const {
    if (input < 0 || input >= inputCount()) return false;
    std::lock_guard lock(core_->mutex);
    if (core_->status != Status::writing) return true;
    const auto& in = *core_->inputs[static_cast<std::size_t>(input)];
    if (in.finishMarked) return false;
    return static_cast<int>(in.queue.size()) + in.inFlight < in.depth;
}

bool MovieWriter::append(int input, const SampleBuffer& sample) {
    if (input < 0 || input >= inputCount()) return false;
    std::lock_guard lock(core_->mutex);
    if (core_->status != Status::writing) return false;
    auto& in = *core_->inputs[static_cast<std::size_t>(input)];
    if (in.finishMarked) return false;
    ++core_->appendCount;
    if (core_->config.failAppendNumber && core_->appendCount == *core_->config.failAppendNumber) {
        core_->status = Status::failed;
        core_->error = MediaError{MediaError::Code::injected,
                                  "writing track " + std::to_string(input) + ": " + avErrorText(AVERROR(EIO))};
        core_->wake.notify_all();
        return false;
    }
    in.queue.push_back(sample);
    if (std::isnan(in.firstAppended.load()))
        in.firstAppended.store((sample.presentationTime() - core_->config.startTime).seconds());
    core_->wake.notify_all();
    return true;
}

void MovieWriter::markAsFinished(int input) {
    if (input < 0 || input >= inputCount()) return;
    std::lock_guard lock(core_->mutex);
    core_->inputs[static_cast<std::size_t>(input)]->finishMarked = true;
    core_->wake.notify_all();
}

void MovieWriter::endSession(MediaTime time) {
    std::lock_guard lock(core_->mutex);
    core_->endAt = time;
}

void MovieWriter::finishWriting(std::function<void()> done) {
    std::lock_guard lock(core_->mutex);
    if (core_->finishing) return;
    core_->finishing = true;
    for (auto& input : core_->inputs) input->finishMarked = true;
    core_->wake.notify_all();
    core_->finisher = std::thread([core = core_, done = std::move(done)] {
        nameThread("kv.enc.finish");
        core->finish(done);
    });
}

MovieWriter::Status MovieWriter::status() const {
    std::lock_guard lock(core_->mutex);
    return core_->status;
}

std::optional<MediaError> MovieWriter::error() const {
    std::lock_guard lock(core_->mutex);
    return core_->error;
}

MovieWriter::OnDisk MovieWriter::onDisk() const {
    std::lock_guard lock(core_->mutex);
    return core_->onDisk;
}

const std::filesystem::path& MovieWriter::file() const { return core_->config.file; }

}  // namespace korvanto
