#include "core/repair/RepairRun.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "core/repair/FrameTiming.h"
#include "core/repair/ReadBack.h"
#include "core/repair/SizeSearch.h"
#include "platform/media/StreamCopyWriter.h"

namespace korvanto::ForeignRepair {

namespace {

constexpr std::int64_t kProbeLimit = 67'108'864;
// Processor seconds of trial decoding a picture-size search may spend beyond its best candidates: about
// ten seconds of its eight trials at once.
constexpr double kSizeSearchBudget = 80;

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

[[noreturn]] void fail(Failure::Kind kind, std::string detail = {}) { throw Failure{kind, 0, std::move(detail)}; }

std::string uuid() {
    std::random_device random;
    unsigned char b[16];
    for (auto& x : b) x = static_cast<unsigned char>(random());
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// Removes the run's hidden files on every exit.
struct TemporaryFiles {
    std::vector<std::filesystem::path> files;
    ~TemporaryFiles() {
        for (const auto& f : files) removeQuietly(f);
    }
};

// Length-prefixed NAL units to Annex B (4-byte start codes); empty when the frame is malformed.
std::vector<std::uint8_t> annexB(const std::vector<std::uint8_t>& frame, std::int64_t lenSize) {
    std::vector<std::uint8_t> out;
    out.reserve(frame.size() + 16);
    std::size_t pos = 0;
    while (pos + static_cast<std::size_t>(lenSize) <= frame.size()) {
        std::size_t n = 0;
        for (std::int64_t i = 0; i < lenSize; ++i) n = (n << 8) | frame[pos + static_cast<size_t>(i)];
        pos += static_cast<std::size_t>(lenSize);
        if (n > frame.size() - pos) return {};
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), frame.begin() + static_cast<long>(pos), frame.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    return out;
}

std::int64_t ticks90k(double seconds) { return std::llround(seconds * 90000.0); }

// Nearest standard frame duration within 1.5 %, else d itself.
double nearestStandard(double d) {
    static const double rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 48, 50, 60000.0 / 1001, 60, 100,
                                   120000.0 / 1001, 120, 240};
    double best = d, bestDistance = 0;
    bool found = false;
    for (double r : rates) {
        const double candidate = 1.0 / r;
        const double distance = std::abs(candidate - d);
        if (distance < 0.015 * d && (!found || distance < bestDistance)) {
            best = candidate;
            bestDistance = distance;
            found = true;
        }
    }
    return best;
}

// One PCM sample of a source format read as a signed value in 32 bits (left-aligned for 24 bits).
struct PcmReader {
    int bytes = 2;
    bool bigEndian = false, isFloat = false, isUnsigned = false;

    static std::optional<PcmReader> of(const std::string& codec) {
        PcmReader r;
        if (codec.rfind("pcm_", 0) != 0) return std::nullopt;
        const std::string f = codec.substr(4);
        r.isFloat = f[0] == 'f';
        r.isUnsigned = f[0] == 'u';
        const auto digits = f.find_first_of("0123456789");
        if (digits == std::string::npos) return std::nullopt;
        r.bytes = std::atoi(f.c_str() + digits) / 8;
        r.bigEndian = f.size() >= 2 && f.substr(f.size() - 2) == "be";
        if (r.bytes != 1 && r.bytes != 2 && r.bytes != 3 && r.bytes != 4 && r.bytes != 8) return std::nullopt;
        if (r.isFloat && r.bytes != 4 && r.bytes != 8) return std::nullopt;
        return r;
    }
    // The sample as a fraction of full scale times 2^31.
    std::int64_t read(const std::uint8_t* p) const {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const int at = bigEndian ? i : bytes - 1 - i;
            v = (v << 8) | p[at];
        }
        if (isFloat) {
            double x;
            if (bytes == 4) {
                const auto u = static_cast<std::uint32_t>(v);
                float f;
                std::memcpy(&f, &u, 4);
                x = f;
            } else {
                std::memcpy(&x, &v, 8);
            }
            x = std::clamp(x, -1.0, 1.0);
            return static_cast<std::int64_t>(std::llround(x * 2147483647.0));
        }
        const int bits = bytes * 8;
        std::int64_t s;
        if (isUnsigned) s = static_cast<std::int64_t>(v) - (std::int64_t{1} << (bits - 1));
        else s = (v & (std::uint64_t{1} << (bits - 1))) ? static_cast<std::int64_t>(v) - (std::int64_t{1} << bits)
                                                        : static_cast<std::int64_t>(v);
        return s << (32 - bits);
    }
};

}  // namespace

namespace {

// FFmpeg's HEVC decoder decodes a stream with the parameter sets of another picture size without an
// error (rows read as one run of bits fit any width), so a reference's HEVC format must also pass the
// strict trial decode of the first key frame before it is taken; H.264 pictures of the wrong size fail the
// decode check already.
bool keyFrameFits(Bytes& bytes, const VideoFrame& frame, const VideoFormat& format) {
    if (format.codec != Codec::hevc) return true;
    TrialUnit unit;
    unit.key = true;
    unit.bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(frame.length, 0)));
    if (frame.length <= 0 || !bytes.read(frame.offset, frame.length, unit.bytes.data())) return false;
    return decodePictures({unit}, format, Decoder::hardware, 8);
}

}  // namespace

PictureChoice choosePicture(const std::shared_ptr<Bytes>& bytes, Range probe, const std::vector<Reference>& references,
                            std::vector<std::string>& notes) {
    bool videoSeen = false;
    for (Codec codec : sniffOrder(references)) {
        // The probe sizes the sound of the first reference of this codec, so that frames stored one by one
        // between audio packets are recognised.
        // Its layout steps over PCM chunks whose bytes could pass for video units.
        std::vector<AudioTrackRef> sound;
        std::optional<LayoutModel> model;
        for (const auto& r : references)
            if (r.codec == codec) {
                sound = r.audio;
                model = layoutModel(r.url);
                break;
            }
        Scanner scanner(bytes, codec, 4, {}, sound, model);
        scanner.scan({probe}, true, 90);
        if (scanner.frames.size() < 2) {
            // Frames stored one by one between sound of another kind than the reference's (PCM where it has
            // AAC) are only found without its sound: the reference does not fit this file.
            if (!sound.empty()) {
                Scanner silent(bytes, codec, 4, {}, {}, std::nullopt);
                silent.scan({probe}, true, 90);
                if (silent.frames.size() >= 2) fail(Failure::Kind::referenceMismatch);
            }
            continue;
        }
        videoSeen = true;
        const auto firstKey = std::find_if(scanner.frames.begin(), scanner.frames.end(), [](auto& f) { return f.key; });
        std::vector<VideoFrame> sample(firstKey, firstKey + std::min<long>(45, scanner.frames.end() - firstKey));
        if (sample.empty()) continue;
        if (auto own = formatDescription(scanner.inband, codec); own && decodeOK(*bytes, sample, *own)) {
            PictureChoice choice{codec, *own, std::nullopt, true};
            for (const auto& r : references)
                if (r.codec == codec && !r.audio.empty()) {
                    choice.ref = r;
                    break;
                }
            if (!choice.ref)
                for (const auto& r : references)
                    if (r.codec == codec) {
                        choice.ref = r;
                        break;
                    }
            return choice;
        }
        for (const auto& r : references)
            if (r.codec == codec && decodeOK(*bytes, sample, r.video) && keyFrameFits(*bytes, sample.front(), r.video))
                return {codec, r.video, r, false};
        // A reference made at another picture size: search the size with its coding tools.
        std::vector<ByteString> tried;
        for (const auto& r : references) {
            if (r.codec != codec || tried.size() >= 3) continue;
            const ParamSets sets = paramSets(r.video);
            if (sets.sps.empty() || std::find(tried.begin(), tried.end(), sets.sps.front()) != tried.end()) continue;
            tried.push_back(sets.sps.front());
            const auto found = searchSize(*bytes, scanner.frames, r.video, codec, kSizeSearchBudget);
            if (!found) continue;
            notes.push_back(format("picture size %dx%d found by search in %.2f s, %d decodes (reference %dx%d)%s",
                                   static_cast<int>(found->width), static_cast<int>(found->height), found->seconds,
                                   static_cast<int>(found->decodes), static_cast<int>(r.width),
                                   static_cast<int>(r.height),
                                   found->cropKnown ? ""
                                                    : ", no encoder padding recognised at the edges (exact when the "
                                                      "original was whole blocks, else up to 30 px of repeated edge)"));
            return {codec, found->format, r, false};
        }
    }
    if (!videoSeen) fail(Failure::Kind::unsupportedCodec);
    fail(references.empty() ? Failure::Kind::needsReference : Failure::Kind::referenceMismatch);
}

ExtractedStream extractStream(const std::shared_ptr<Bytes>& bytes, const std::vector<Range>& payloads,
                              const PictureChoice& choice, const std::function<void(double)>& progress,
                              std::vector<std::string>& notes) {
    ExtractedStream out;
    const ParamSets& sets = choice.format.params;
    const std::vector<AudioTrackRef> audio = choice.ref ? choice.ref->audio : std::vector<AudioTrackRef>{};
    if (choice.ref) {
        out.model = layoutModel(choice.ref->url);
        if (out.model) notes.push_back(out.model->describe());
    }
    auto scanner = std::make_unique<Scanner>(bytes, choice.codec, sets.nalLengthSize, sets.ppsIDs(), audio, out.model);
    scanner->scan(payloads, false, std::nullopt, [&](double p) {
        if (progress) progress(0.02 + 0.5 * p);
    });
    if (out.model && out.model->contiguous && !audio.empty() && out.model->constantFrameDuration) {
        const double expected = audio[0].sampleRate / static_cast<double>(audio[0].framesPerPacket) *
                                (static_cast<double>(scanner->frames.size()) * *out.model->constantFrameDuration);
        std::int64_t found = 0;
        for (auto& list : scanner->packets) found += static_cast<std::int64_t>(list.size());
        if (expected > 20 && static_cast<double>(audio.size()) * expected * 0.5 > static_cast<double>(found)) {
            LayoutModel loose = *out.model;
            loose.contiguous = false;
            auto again = std::make_unique<Scanner>(bytes, choice.codec, sets.nalLengthSize, sets.ppsIDs(), audio, loose);
            again->scan(payloads);
            std::int64_t now = 0;
            for (auto& list : again->packets) now += static_cast<std::int64_t>(list.size());
            notes.push_back("reference layout found " + std::to_string(found) + " of ~" +
                            std::to_string(static_cast<std::int64_t>(expected)) +
                            " audio packets: scanned again without the contiguity rule (" + std::to_string(now) + ")");
            scanner = std::move(again);
        }
    }
    if (scanner->metadataBytes > 0)
        notes.push_back(std::to_string(scanner->metadataBytes) + " bytes of camera metadata chunks stepped over");
    if (scanner->skipped > 0) notes.push_back(std::to_string(scanner->skipped) + " bytes not recognised");
    out.skipped = scanner->skipped;

    const auto& frames = scanner->frames;
    const auto firstKey = std::find_if(frames.begin(), frames.end(), [](auto& f) { return f.key; });
    if (firstKey == frames.end()) fail(Failure::Kind::noMedia);
    const auto decoded = decode(*bytes, frames, choice.format, [&](double p) {
        if (progress) progress(0.52 + 0.18 * p);
    });
    std::vector<bool> keep(frames.size(), false);
    bool broken = false;
    for (auto i = static_cast<std::size_t>(firstKey - frames.begin()); i < frames.size(); ++i) {
        if (frames[i].key) {
            keep[i] = decoded[i];
            broken = !decoded[i];
        } else if (!decoded[i]) {
            broken = true;
        } else {
            keep[i] = !broken;
        }
    }
    out.droppedFrames = std::count(keep.begin(), keep.end(), false);
    if (out.droppedFrames >= 11 && static_cast<std::int64_t>(frames.size()) < 5 * out.droppedFrames)
        fail(Failure::Kind::referenceMismatch);
    if (out.droppedFrames >= 1)
        notes.push_back(std::to_string(out.droppedFrames) + " frames dropped (decode errors or before the first keyframe)");

    std::optional<double> duration = out.model ? out.model->constantFrameDuration : std::nullopt;
    if (duration && out.model->videoChunkDuration && out.model->framesPerChunk >= 2 && scanner->chunks.size() >= 3) {
        std::vector<std::int64_t> counts;
        for (std::size_t k = 0; k + 1 < scanner->chunks.size(); ++k) counts.push_back(scanner->chunks[k].count);
        std::sort(counts.begin(), counts.end());
        const std::int64_t m = counts[counts.size() / 2];
        if (m > 0 && m != out.model->framesPerChunk) {
            const double next = nearestStandard(*out.model->videoChunkDuration / static_cast<double>(m));
            notes.push_back(format("reference %.3f fps, this file %d frames per chunk: %.3f fps used", 1.0 / *duration,
                                   static_cast<int>(m), 1.0 / next));
            duration = next;
        }
    }
    if (duration && out.model->framesPerPCMChunk >= 2 && !scanner->pcm.empty()) {
        const auto& [kind, chunks] = *scanner->pcm.begin();
        const auto& block = out.model->blocks[static_cast<size_t>(kind)];
        const auto& marks = scanner->pcmFrameMarks;
        if (block.pcmTrack && *block.pcmTrack < static_cast<std::int64_t>(out.model->tracks.size()) &&
            marks.size() >= 3 && marks.size() == chunks.size()) {
            const TrackModel& track = out.model->tracks[static_cast<size_t>(*block.pcmTrack)];
            std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // (mark, bytes)
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (!runs.empty() && runs.back().first == marks[i]) runs.back().second += chunks[i].length;
                else runs.emplace_back(marks[i], chunks[i].length);
            }
            std::vector<double> estimates;
            std::vector<std::int64_t> steps;
            for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
                if (runs[i + 1].first <= runs[i].first || track.pcmBytesPerFrame < 1 || track.timescale < 1) continue;
                estimates.push_back(static_cast<double>(runs[i].second / track.pcmBytesPerFrame) /
                                    static_cast<double>(track.timescale) /
                                    static_cast<double>(runs[i + 1].first - runs[i].first));
                steps.push_back(runs[i + 1].first - runs[i].first);
            }
            if (!estimates.empty()) {
                std::vector<std::size_t> order(estimates.size());
                for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
                std::sort(order.begin(), order.end(), [&](auto a, auto b) { return estimates[a] < estimates[b]; });
                const std::size_t mid = order[order.size() / 2];
                const double e = estimates[mid];
                if (std::abs(e - *duration) / *duration > 0.015) {
                    const double next = nearestStandard(e);
                    notes.push_back(format("reference %.3f fps, this file %d frames per PCM chunk: %.3f fps used",
                                           1.0 / *duration, static_cast<int>(steps[mid]), 1.0 / next));
                    duration = next;
                }
            }
        }
    }

    const auto times = frameTimes(*scanner, choice.ref ? choice.ref->fps : 0, duration,
                                  out.model ? out.model->videoChunkDuration : std::nullopt);
    std::vector<VideoFrame> keptFrames;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (keep[i]) {
            out.kept.emplace_back(frames[i], times[i]);
            keptFrames.push_back(frames[i]);
        }
    if (out.kept.empty()) fail(Failure::Kind::verifyFailed, "no frame decodes");
    const auto order = pictureOrder(*bytes, keptFrames, choice.format, choice.codec);
    if (!order) {
        if (choice.ref && choice.ref->reorders)
            notes.push_back("reference reorders frames but this stream's order could not be read: decode order used");
    } else {
        std::vector<std::size_t> positions(order->size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        std::stable_sort(positions.begin(), positions.end(), [&](auto a, auto b) { return (*order)[a] < (*order)[b]; });
        std::vector<double> display(out.kept.size());
        for (std::size_t j = 0; j < positions.size(); ++j) display[positions[j]] = out.kept[j].second;
        double delay = 0;
        for (std::size_t i = 0; i < out.kept.size(); ++i) delay = std::max(delay, out.kept[i].second - display[i]);
        if (delay > 0)
            for (auto& k : out.kept) k.second -= delay;
        out.pts = std::move(display);
        notes.push_back("frame reordering (B-frames): display order from picture order count, decode delay " +
                        format("%.3f", delay) + " s");
    }
    for (std::size_t i = 0; i < scanner->sizers.size(); ++i)
        if (!scanner->packets[i].empty()) out.audio.emplace_back(scanner->sizers[i]->ref, scanner->packets[i]);
    if (out.model && choice.ref && !scanner->pcm.empty()) {
        const auto formats = pcmFormats(choice.ref->url);
        std::vector<std::string> counts;
        for (const auto& [kind, chunks] : scanner->pcm) {
            const auto& block = out.model->blocks[static_cast<size_t>(kind)];
            if (!block.pcmTrack || *block.pcmTrack >= static_cast<std::int64_t>(out.model->tracks.size())) continue;
            std::size_t position = 0;
            for (std::int64_t t = 0; t < *block.pcmTrack; ++t)
                if (out.model->tracks[static_cast<size_t>(t)].pcmBytesPerFrame > 0) ++position;
            if (position >= formats.size()) continue;
            const std::int64_t bytesPerFrame = out.model->tracks[static_cast<size_t>(*block.pcmTrack)].pcmBytesPerFrame;
            PCMTrack track{formats[position], bytesPerFrame, {}, {}};
            // Sound after a damaged stretch keeps its time: the picture's clock places it.
            std::vector<std::int64_t> lengths;
            for (const auto& c : chunks) lengths.push_back(bytesPerFrame > 0 ? c.length / bytesPerFrame : 0);
            const auto places = scanner->pcmPlaces.find(kind);
            const auto placement =
                placePcm(lengths, places != scanner->pcmPlaces.end() ? places->second : std::vector<Scanner::PcmPlace>{},
                         times, duration.value_or(0), static_cast<double>(formats[position].sampleRate));
            for (std::size_t i = 0; i < chunks.size() && i < placement.keep.size(); ++i)
                if (placement.keep[i]) {
                    track.chunks.push_back(chunks[i]);
                    track.starts.push_back(placement.starts[i]);
                }
            if (placement.resumed > 0)
                notes.push_back(format("PCM audio resumed after %d damaged stretches, placed by the picture's clock%s",
                                       static_cast<int>(placement.resumed),
                                       placement.uncertain ? " (not within 10 ms for some)" : ""));
            if (placement.uncertain > 0) out.syncUncertain = true;
            if (track.chunks.empty()) continue;
            counts.push_back(std::to_string(track.chunks.size()) + " chunks");
            out.pcm.push_back(std::move(track));
        }
        if (!counts.empty()) {
            std::string note = "PCM audio: ";
            for (std::size_t i = 0; i < counts.size(); ++i) note += (i ? ", " : "") + counts[i];
            notes.push_back(note);
        }
    }
    // The reference stores PCM sound, yet what was found of it covers not half the picture while other
    // bytes stayed unread: this file's sound is of another kind, and reading it as PCM would give noise.
    if (out.model && scanner->skipped > 0 &&
        std::any_of(out.model->blocks.begin(), out.model->blocks.end(), [](auto& b) { return b.pcmTrack.has_value(); })) {
        double pcmSeconds = 0;  // of the track with the most
        for (const auto& t : out.pcm) {
            if (t.bytesPerFrame < 1 || t.format.sampleRate < 1) continue;
            std::int64_t frames = 0;
            for (const auto& c : t.chunks) frames += c.length / t.bytesPerFrame;
            pcmSeconds = std::max(pcmSeconds, static_cast<double>(frames) / static_cast<double>(t.format.sampleRate));
        }
        const double pictureSeconds = times.empty() ? 0 : times.back() + duration.value_or(1.0 / 30);
        if (pcmSeconds < 0.5 * pictureSeconds) fail(Failure::Kind::referenceMismatch);
    }
    return out;
}

void write(Bytes& bytes, const std::filesystem::path& to, const VideoFormat& format,
           const std::vector<std::pair<VideoFrame, double>>& video, const std::optional<std::vector<double>>& pts,
           const std::vector<std::pair<AudioTrackRef, std::vector<AudioPacket>>>& audio,
           const std::vector<PCMTrack>& pcm) {
    const bool hevc = format.codec == Codec::hevc;
    CopyVideoTrack v{hevc ? CompressedVideo::hevc : CompressedVideo::h264,
                     hevc ? format.annexB() : format.decoderRecord(), static_cast<int>(format.width()),
                     static_cast<int>(format.height())};
    std::vector<CopyAacTrack> aac;
    for (const auto& [ref, packets] : audio)
        aac.push_back({ref.format, static_cast<int>(std::lround(ref.sampleRate)), static_cast<int>(ref.channels),
                       static_cast<int>(ref.framesPerPacket)});
    std::vector<CopyPcmTrack> pcmTracks;
    std::vector<PcmReader> readers;
    for (const auto& t : pcm) {
        auto reader = PcmReader::of(t.format.codec);
        if (!reader || t.bytesPerFrame < 1 || t.format.channels < 1 ||
            t.bytesPerFrame != t.format.channels * reader->bytes || t.format.sampleRate < 1 ||
            t.format.sampleRate > INT32_MAX)
            fail(Failure::Kind::writeFailed, "PCM input");
        readers.push_back(*reader);
        pcmTracks.push_back({static_cast<int>(t.format.sampleRate), static_cast<int>(t.format.channels),
                             reader->bytes == 3 ? 24 : 16});
    }
    std::string error;
    auto writer = StreamCopyWriter::create(to, pcm.empty() ? MovieContainer::mp4 : MovieContainer::quickTime, v, aac,
                                           pcmTracks, error);
    if (!writer) fail(Failure::Kind::writeFailed, error);

    // Inputs in fixed order: video, AAC tracks, PCM tracks; the earliest next sample goes first, video on ties.
    const std::size_t inputs = 1 + audio.size() + pcm.size();
    std::vector<std::size_t> cursor(inputs, 0);
    std::vector<std::vector<std::int64_t>> pcmStarts;
    for (const auto& t : pcm) {
        if (t.starts.size() == t.chunks.size()) {
            pcmStarts.push_back(t.starts);
            continue;
        }
        std::vector<std::int64_t> starts;
        std::int64_t frame = 0;
        for (const auto& c : t.chunks) {
            starts.push_back(frame);
            frame += c.length / t.bytesPerFrame;
        }
        pcmStarts.push_back(std::move(starts));
    }
    std::vector<std::int64_t> pcmWritten(pcm.size(), 0);  // the next free frame of each PCM track
    auto total = [&](std::size_t i) -> std::size_t {
        if (i == 0) return video.size();
        if (i <= audio.size()) return audio[i - 1].second.size();
        return pcm[i - 1 - audio.size()].chunks.size();
    };
    auto nextTime = [&](std::size_t i) -> double {
        if (i == 0) return video[cursor[0]].second;
        if (i <= audio.size()) {
            const auto& ref = audio[i - 1].first;
            return ref.firstPTS.seconds() +
                   static_cast<double>(cursor[i]) * static_cast<double>(ref.framesPerPacket) / ref.sampleRate;
        }
        const std::size_t t = i - 1 - audio.size();
        return static_cast<double>(pcmStarts[t][cursor[i]]) / static_cast<double>(pcm[t].format.sampleRate);
    };
    std::vector<std::uint8_t> data, converted;
    while (true) {
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < inputs; ++i) {
            if (cursor[i] >= total(i)) continue;
            if (!pick || nextTime(i) < nextTime(*pick)) pick = i;
        }
        if (!pick) break;
        const std::size_t i = *pick;
        const std::size_t n = cursor[i]++;
        std::optional<std::string> problem;
        if (i == 0) {
            const auto& [frame, t] = video[n];
            double end;
            if (n + 1 < video.size()) end = video[n + 1].second;
            else if (n > 0) end = t + (t - video[n - 1].second);
            else end = t + 1.0 / 30;
            data.resize(static_cast<size_t>(std::max<std::int64_t>(frame.length, 0)));
            if (frame.length <= 0 || !bytes.read(frame.offset, frame.length, data.data()))
                fail(Failure::Kind::writeFailed, "sample buffer");
            if (hevc) {
                data = annexB(data, format.params.nalLengthSize);
                if (data.empty()) fail(Failure::Kind::writeFailed, "sample buffer");
            }
            const std::int64_t at = ticks90k(t);
            const std::int64_t length = std::max<std::int64_t>(1, ticks90k(end) - at);
            if (pts) problem = writer->video(data.data(), data.size(), ticks90k((*pts)[n]), at, length, frame.key);
            else problem = writer->video(data.data(), data.size(), at, std::nullopt, length, frame.key);
        } else if (i <= audio.size()) {
            const auto& [ref, packets] = audio[i - 1];
            const AudioPacket& p = packets[n];
            data.resize(static_cast<size_t>(std::max<std::int64_t>(p.length, 0)));
            if (p.length <= 0 || !bytes.read(p.offset, p.length, data.data()))
                fail(Failure::Kind::writeFailed, "sample buffer");
            const auto rate = static_cast<std::int32_t>(std::lround(ref.sampleRate));
            const std::int64_t first = ref.firstPTS.valueAt(rate).value_or(0);
            problem = writer->aac(i - 1, data.data(), data.size(), first + static_cast<std::int64_t>(n) * ref.framesPerPacket,
                                  ref.framesPerPacket);
        } else {
            const std::size_t t = i - 1 - audio.size();
            const auto& track = pcm[t];
            const AudioPacket& c = track.chunks[n];
            const std::int64_t frames = c.length / track.bytesPerFrame;
            if (frames < 1) fail(Failure::Kind::writeFailed, "sample buffer");
            data.resize(static_cast<size_t>(frames * track.bytesPerFrame));
            if (!bytes.read(c.offset, frames * track.bytesPerFrame, data.data()))
                fail(Failure::Kind::writeFailed, "sample buffer");
            const PcmReader& reader = readers[t];
            const int outBytes = reader.bytes == 3 ? 3 : 2;
            const auto frameOut = static_cast<std::size_t>(outBytes * track.format.channels);
            // Silence for sound lost before this chunk, in pieces of at most a second.
            std::int64_t& written = pcmWritten[t];
            const std::int64_t start = pcmStarts[t][n];
            while (written < start && !problem) {
                const std::int64_t piece = std::min<std::int64_t>(start - written, track.format.sampleRate);
                converted.assign(static_cast<std::size_t>(piece) * frameOut, 0);
                problem = writer->pcm(t, converted.data(), converted.size(), written, piece);
                written += piece;
            }
            if (problem) fail(Failure::Kind::writeFailed, *problem);
            // Frames that would overlap sound already written are left out.
            const std::int64_t skip = std::min(frames, std::max<std::int64_t>(0, written - start));
            const std::size_t samples = data.size() / static_cast<std::size_t>(reader.bytes);
            const std::size_t first = static_cast<std::size_t>(skip * track.format.channels);
            converted.resize((samples - first) * static_cast<std::size_t>(outBytes));
            for (std::size_t s = first; s < samples; ++s) {
                const std::int64_t value = reader.read(data.data() + s * static_cast<std::size_t>(reader.bytes));
                for (int b = 0; b < outBytes; ++b)
                    converted[(s - first) * static_cast<std::size_t>(outBytes) + static_cast<std::size_t>(b)] =
                        static_cast<std::uint8_t>((value >> (32 - 8 * outBytes + 8 * b)) & 0xFF);
            }
            if (frames > skip) {
                problem = writer->pcm(t, converted.data(), converted.size(), start + skip, frames - skip);
                written = start + frames;
            }
        }
        if (problem) fail(Failure::Kind::writeFailed, *problem);
    }
    if (auto problem = writer->finish()) fail(Failure::Kind::writeFailed, *problem);
}

namespace {

// Moves `from` to a free name like `wanted` (" 2", " 3", … before the extension), never replacing a file
// that appeared meanwhile. The name used, or the error.
std::filesystem::path deliver(const std::filesystem::path& from, const std::filesystem::path& damaged,
                              const std::string& suffix, const std::string& extension) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto target = outputURL(damaged, suffix, extension);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno != EEXIST) fail(Failure::Kind::writeFailed, std::strerror(errno));
    }
    fail(Failure::Kind::writeFailed, "no free name");
}

}  // namespace

Outcome repair(const std::filesystem::path& damaged, const std::vector<std::filesystem::path>& references,
               bool mixAudio, const std::string& suffix, const std::function<void(double)>& progress) {
    auto report = [&](double p) {
        if (progress) progress(p);
    };
    if (auto problem = inputProblem(damaged)) throw *problem;
    const auto walk = layout(damaged);
    if (!walk) fail(Failure::Kind::notMediaFile);
    if (!walk->repairable())
        fail((walk->hasMoov || walk->hasFragments) ? Failure::Kind::hasIndex : Failure::Kind::noMedia);
    const auto folder = damaged.parent_path().empty() ? std::filesystem::path(".") : damaged.parent_path();
    const std::int64_t needed = spaceNeeded(walk->mediaBytes());
    if (auto free = freeBytes(folder); free && *free < needed) throw Failure{Failure::Kind::noSpace, needed, {}};
    auto bytes = Bytes::open(damaged);
    if (!bytes) fail(Failure::Kind::notMediaFile);

    std::vector<std::string> notes;
    std::vector<Reference> loaded;
    if (walk->truncatedIndex())
        if (auto own = loadReference(damaged)) {
            loaded.push_back(std::move(*own));
            notes.push_back("cut file with its index at the start: the file's own index used as reference");
        }
    for (const auto& r : references)
        if (auto ref = loadReference(r)) loaded.push_back(std::move(*ref));
    if (walk->damagedBytes > 0)
        notes.push_back(std::to_string(walk->damagedBytes) + " bytes of a damaged box (index) stepped over");

    const Range first = walk->payloads.front();
    const Range probe{first.first, first.first + std::min(first.second - first.first, kProbeLimit)};
    const PictureChoice choice = choosePicture(bytes, probe, loaded, notes);
    report(0.02);
    const ExtractedStream stream = extractStream(bytes, walk->payloads, choice, progress, notes);
    if (bytes->shrunk()) fail(Failure::Kind::verifyFailed, "the damaged file shrank while it was read");

    TemporaryFiles temporary;
    const bool hasPcm = !stream.pcm.empty();
    const auto copy = folder / (".lumbrevix-paastmine-" + uuid() + (hasPcm ? ".mov" : ".mp4"));
    temporary.files.push_back(copy);
    const auto kept = static_cast<std::int64_t>(stream.kept.size());
    std::vector<bool> attempts = (!stream.audio.empty() || hasPcm) ? std::vector<bool>{true, false} : std::vector<bool>{false};
    Verification accepted;
    bool withAudio = false;
    for (bool audio : attempts) {
        removeQuietly(copy);
        try {
            write(*bytes, copy, choice.format, stream.kept, stream.pts, audio ? stream.audio : decltype(stream.audio){},
                  audio ? stream.pcm : std::vector<PCMTrack>{});
        } catch (const Failure& failure) {
            if (!audio) throw;
            notes.push_back("write with audio failed (" + failure.description() + "): retried with the picture only");
            continue;
        }
        report(0.75);
        const Verification v = verify(copy, [&](double p) { report(0.75 + 0.15 * p); });
        const bool ok = v.videoFrames >= kept && !v.videoError && v.duration > 0 && (!audio || !v.audioError);
        if (ok) {
            accepted = v;
            withAudio = audio;
            break;
        }
        notes.push_back(std::string("verify (audio ") + (audio ? "true" : "false") + "): frames " +
                        std::to_string(v.videoFrames) + "/" + std::to_string(kept) + " video " +
                        (v.videoError ? v.videoError->description() : "ok") + " audio " +
                        (v.audioError ? v.audioError->description() : "ok"));
        if (!audio)
            fail(Failure::Kind::verifyFailed, v.videoError ? v.videoError->description()
                                                           : std::to_string(v.videoFrames) + " / " +
                                                                 std::to_string(kept) + " frames");
    }
    report(0.9);

    const std::int64_t sources = static_cast<std::int64_t>(stream.audio.size() + stream.pcm.size());
    bool mixed = false;
    Verification delivered = accepted;
    if (accepted.audioTracks >= 1 && (mixAudio || (hasPcm && withAudio))) {
        const auto mix = folder / (".lumbrevix-paastmine-mix-" + uuid() + ".mp4");
        temporary.files.push_back(mix);
        if (!mixDown(copy, mix)) {
            notes.push_back("mix failed, separate audio tracks kept");
            removeQuietly(mix);
        } else {
            const Verification m = verify(mix);
            if (m.videoFrames >= kept && !m.videoError && !m.audioError && m.audioTracks == 1) {
                removeQuietly(copy);
                std::error_code error;
                std::filesystem::rename(mix, copy, error);
                if (error) fail(Failure::Kind::writeFailed, error.message());
                mixed = true;
                delivered = m;
            } else {
                const auto& error = m.audioError ? m.audioError : m.videoError;
                notes.push_back("mix rejected: " + (error ? error->description() : std::string("?")));
                removeQuietly(mix);
            }
        }
    }
    // A mixed copy and a copy without PCM are MPEG-4 files; an unmixed PCM copy is a QuickTime movie.
    const std::string extension = (!mixed && hasPcm && withAudio) ? "mov" : "mp4";
    const auto output = deliver(copy, damaged, suffix, extension);
    report(1.0);

    Outcome outcome;
    outcome.output = output;
    outcome.seconds = delivered.videoSeconds;
    outcome.videoFrames = accepted.videoFrames;
    outcome.droppedFrames = stream.droppedFrames;
    outcome.audioTracksFound = sources;
    outcome.audioTracksDelivered = mixed ? (sources >= 2 ? sources : 1) : accepted.audioTracks;
    outcome.audioSeconds = delivered.audioSeconds;
    outcome.audioMixed = mixed && sources >= 2;
    if (choice.ref) outcome.reference = choice.ref->url;
    outcome.videoFromStream = choice.fromStream;
    outcome.syncUncertain = withAudio && stream.syncUncertain;
    bool modelWithoutSound = false;
    if (stream.model) {
        modelWithoutSound = std::none_of(stream.model->tracks.begin(), stream.model->tracks.end(),
                                         [](const TrackModel& t) { return t.handler == "soun"; });
    }
    outcome.unreadShare = modelWithoutSound ? 0.0
                                            : static_cast<double>(stream.skipped) /
                                                  static_cast<double>(std::max<std::int64_t>(walk->mediaBytes(), 1));
    outcome.notes = std::move(notes);
    return outcome;
}

}  // namespace korvanto::ForeignRepair
