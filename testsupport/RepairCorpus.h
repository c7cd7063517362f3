#pragma once
// The repair corpus: healthy movie files made with the ffmpeg command line from lavfi test sources, and
// damage done to copies of them in place (what cut, killed or corrupted writers leave). Shared by the
// repair tests and the repair benchmark. ffprobe's packet table of a source is the expected answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvanto::testing {

// twoTracks: two stereo AAC tracks; stereoAndMono: a stereo and a mono AAC track (system sound and
// microphone, as this program records them).
enum class CorpusAudio { none, stereo, mono, twoTracks, pcmS16le, pcmS16be, pcmS24le, stereoAndMono };

struct CorpusSpec {
    std::string codec = "h264";  // "h264" or "hevc"
    int width = 320, height = 240;
    double seconds = 4;
    int fps = 30;
    CorpusAudio audio = CorpusAudio::stereo;
    bool bframes = false;
    bool inbandParams = false;  // parameter sets repeated in the stream at every key frame
    bool fastStart = false;     // the index before the media
    std::string pattern = "testsrc2";  // lavfi picture source: testsrc2, mandelbrot, …
    bool lossless = false;             // H.264 at quantiser 0: large files for little time
    // Every 2 s, from 0: one white frame and a 50 ms 1 kHz beep (silence between), to judge sync.
    bool flashBeep = false;

    bool pcm() const;
    // ".mov" for PCM sound, ".mp4" otherwise.
    std::string extension() const;
    // A short name of the settings, for test names and files: "h264_b_stereo_320x240".
    std::string name() const;
};

// Makes the source at `file` with ffmpeg (argv, no shell); false when ffmpeg fails.
bool makeSource(const CorpusSpec& spec, const std::filesystem::path& file);

// A top-level box of a file, as a plain independent reader sees it.
struct TopBox {
    std::string type;
    std::int64_t offset = 0, size = 0, header = 8;
};
std::vector<TopBox> topBoxes(const std::filesystem::path& file);

// Damage, in place.
bool cutTail(const std::filesystem::path& file, double keptShare);  // keeps the first share of the bytes
bool killWriter(const std::filesystem::path& file);   // mdat size zeroed, file cut where the moov began
bool zeroMoov(const std::filesystem::path& file);     // the moov overwritten with zeros to the end
bool renameMoov(const std::filesystem::path& file, const std::string& type);  // "free", "xxxx"
bool cutMidMdat(const std::filesystem::path& file);   // cut halfway through the (fast-start) mdat
bool zeroInMdat(const std::filesystem::path& file, double share);  // share of the mdat zeroed in its middle
bool garbageInMdat(const std::filesystem::path& file, std::int64_t bytes, unsigned seed);
// The byte range the garbage or zeros took (for expected-frame counts); set by garbageInMdat and zeroInMdat.
std::pair<std::int64_t, std::int64_t> lastGarbageRange();

struct ProbePacket {
    int stream = 0;
    std::string kind;  // "video", "audio"
    std::int64_t pos = 0, size = 0;
    bool key = false;
    double pts = 0, dts = 0, duration = 0;
};
// The display times (s) of the white frames of a flash-and-beep file's first video track.
std::vector<double> flashTimes(const std::filesystem::path& file);
// Sound track `track` decoded to 48 kHz mono, gaps in its timestamps filled with silence, from time 0.
std::vector<std::int16_t> soundSamples(const std::filesystem::path& file, int track);
// The times (s) where sound starts after at least 0.5 s of quiet (the stream's start counts as quiet).
std::vector<double> soundOnsets(const std::vector<std::int16_t>& samples);
// One MD5 per video frame of the first video track, in decode order (stream copy, no decoding).
std::vector<std::string> frameHashes(const std::filesystem::path& file);

// ffprobe -show_packets in file order per stream; empty when ffprobe fails.
std::vector<ProbePacket> probePackets(const std::filesystem::path& file);

}  // namespace korvanto::testing
