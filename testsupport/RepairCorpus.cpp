#include "testsupport/RepairCorpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testsupport/TestSupport.h"

namespace korvanto::testing {

namespace {

std::pair<std::int64_t, std::int64_t> garbageRange{0, 0};

std::uint64_t beRead(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool writeAt(const std::filesystem::path& file, std::int64_t offset, const std::vector<unsigned char>& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

std::optional<TopBox> findBox(const std::filesystem::path& file, const std::string& type) {
    for (auto& b : topBoxes(file))
        if (b.type == type) return b;
    return std::nullopt;
}

}  // namespace

bool CorpusSpec::pcm() const {
    return audio == CorpusAudio::pcmS16le || audio == CorpusAudio::pcmS16be || audio == CorpusAudio::pcmS24le;
}

std::string CorpusSpec::extension() const { return pcm() ? ".mov" : ".mp4"; }

std::string CorpusSpec::name() const {
    static const char* audioNames[] = {"none", "stereo", "mono", "two", "s16le", "s16be", "s24le", "stereomono"};
    return codec + (flashBeep ? "_flash" : "") + (bframes ? "_b" : "") + (inbandParams ? "_inband" : "") + (fastStart ? "_faststart" : "") + "_" +
           audioNames[static_cast<int>(audio)] + "_" + std::to_string(width) + "x" + std::to_string(height);
}

bool makeSource(const CorpusSpec& spec, const std::filesystem::path& file) {
    const std::string seconds = std::to_string(spec.seconds);
    std::string picture = spec.pattern + "=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                          ":rate=" + std::to_string(spec.fps);
    if (spec.flashBeep)
        picture += ",drawbox=c=white:t=fill:enable='eq(mod(n\\," + std::to_string(2 * spec.fps) + ")\\,0)'";
    const std::string beep = "if(lt(mod(t\\,2)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0)";
    const bool two = spec.audio == CorpusAudio::twoTracks || spec.audio == CorpusAudio::stereoAndMono;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture};
    if (spec.audio != CorpusAudio::none) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 spec.flashBeep ? "aevalsrc=" + beep + "|" + beep + ":s=48000" : "sine=f=440:r=48000"});
        if (two)
            argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                     spec.flashBeep ? "aevalsrc=" + beep + ":s=48000" : "sine=f=660:r=48000"});
    }
    argv.insert(argv.end(), {"-t", seconds, "-map", "0:v"});
    if (spec.audio != CorpusAudio::none) argv.insert(argv.end(), {"-map", "1:a"});
    if (two) argv.insert(argv.end(), {"-map", "2:a"});
    const std::string keyint = std::to_string(spec.fps);
    if (spec.codec == "hevc") {
        std::string params = "keyint=" + keyint + ":bframes=" + (spec.bframes ? "2" : "0") + ":log-level=error";
        if (spec.inbandParams) params += ":repeat-headers=1";
        argv.insert(argv.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", params, "-tag:v", "hvc1"});
    } else {
        argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-g", keyint, "-bf", spec.bframes ? "2" : "0"});
        if (spec.lossless) argv.insert(argv.end(), {"-qp", "0"});
        if (spec.inbandParams) argv.insert(argv.end(), {"-bsf:v", "dump_extra=freq=keyframe"});
    }
    argv.insert(argv.end(), {"-pix_fmt", "yuv420p"});
    switch (spec.audio) {
        case CorpusAudio::none: argv.push_back("-an"); break;
        case CorpusAudio::stereo: argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-ac", "2"}); break;
        case CorpusAudio::mono: argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "96k", "-ac", "1"}); break;
        case CorpusAudio::twoTracks: argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-ac", "2"}); break;
        case CorpusAudio::stereoAndMono:
            argv.insert(argv.end(), {"-c:a", "aac", "-b:a:0", "128k", "-ac:a:0", "2", "-b:a:1", "96k", "-ac:a:1", "1"});
            break;
        case CorpusAudio::pcmS16le: argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-ac", "2"}); break;
        case CorpusAudio::pcmS16be: argv.insert(argv.end(), {"-c:a", "pcm_s16be", "-ac", "2"}); break;
        case CorpusAudio::pcmS24le: argv.insert(argv.end(), {"-c:a", "pcm_s24le", "-ac", "2"}); break;
    }
    if (spec.fastStart) argv.insert(argv.end(), {"-movflags", "+faststart"});
    argv.insert(argv.end(), {"-f", spec.pcm() ? "mov" : "mp4", file.string()});
    const auto result = runCommand(argv);
    return result.exitCode == 0 && std::filesystem::exists(file);
}

std::vector<TopBox> topBoxes(const std::filesystem::path& file) {
    std::vector<TopBox> list;
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    if (!in || error) return list;
    std::int64_t pos = 0;
    while (pos + 8 <= size) {
        unsigned char h[16] = {};
        in.seekg(pos);
        in.read(reinterpret_cast<char*>(h), 16);
        TopBox b;
        b.offset = pos;
        b.type.assign(reinterpret_cast<char*>(h + 4), 4);
        std::uint64_t s = beRead(h, 4);
        if (s == 1) {
            s = beRead(h + 8, 8);
            b.header = 16;
        } else if (s == 0) {
            s = static_cast<std::uint64_t>(size - pos);
        }
        if (s < 8) break;
        b.size = static_cast<std::int64_t>(s);
        list.push_back(b);
        pos += b.size;
        in.clear();
    }
    return list;
}

bool cutTail(const std::filesystem::path& file, double keptShare) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return false;
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(static_cast<double>(size) * keptShare), error);
    return !error;
}

bool killWriter(const std::filesystem::path& file) {
    auto mdat = findBox(file, "mdat");
    auto moov = findBox(file, "moov");
    if (!mdat || !moov || moov->offset < mdat->offset) return false;
    if (!writeAt(file, mdat->offset, {0, 0, 0, 0})) return false;
    std::error_code error;
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(moov->offset), error);
    return !error;
}

bool zeroMoov(const std::filesystem::path& file) {
    auto moov = findBox(file, "moov");
    if (!moov) return false;
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    return writeAt(file, moov->offset, std::vector<unsigned char>(static_cast<size_t>(size - moov->offset), 0));
}

bool renameMoov(const std::filesystem::path& file, const std::string& type) {
    auto moov = findBox(file, "moov");
    if (!moov || type.size() != 4) return false;
    return writeAt(file, moov->offset + 4, std::vector<unsigned char>(type.begin(), type.end()));
}

bool cutMidMdat(const std::filesystem::path& file) {
    auto mdat = findBox(file, "mdat");
    if (!mdat) return false;
    std::error_code error;
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(mdat->offset + mdat->size / 2), error);
    return !error;
}

bool garbageInMdat(const std::filesystem::path& file, std::int64_t bytes, unsigned seed) {
    auto mdat = findBox(file, "mdat");
    if (!mdat || mdat->size < bytes * 2) return false;
    const std::int64_t at = mdat->offset + mdat->size / 2 - bytes / 2;
    std::mt19937 random(seed);
    std::vector<unsigned char> noise(static_cast<size_t>(bytes));
    for (auto& b : noise) b = static_cast<unsigned char>(random());
    garbageRange = {at, at + bytes};
    return writeAt(file, at, noise);
}

bool zeroInMdat(const std::filesystem::path& file, double share) {
    auto mdat = findBox(file, "mdat");
    if (!mdat) return false;
    const auto body = mdat->size - mdat->header;
    const auto bytes = static_cast<std::int64_t>(static_cast<double>(body) * share);
    if (bytes < 1 || bytes * 2 > body) return false;
    const std::int64_t at = mdat->offset + mdat->header + body / 2 - bytes / 2;
    garbageRange = {at, at + bytes};
    return writeAt(file, at, std::vector<unsigned char>(static_cast<size_t>(bytes), 0));
}

std::vector<double> flashTimes(const std::filesystem::path& file) {
    const auto r = runCommand({"ffmpeg", "-v", "error", "-copyts", "-i", file.string(), "-map", "0:v:0", "-vf",
                               "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"});
    std::vector<double> list;
    std::istringstream in(r.output);
    double time = 0;
    for (std::string line; std::getline(in, line);) {
        if (const auto at = line.find("pts_time:"); at != std::string::npos) time = std::atof(line.c_str() + at + 9);
        if (const auto at = line.find("YAVG="); at != std::string::npos && std::atof(line.c_str() + at + 5) > 200)
            list.push_back(time);
    }
    return list;
}

std::vector<std::int16_t> soundSamples(const std::filesystem::path& file, int track) {
    const auto r = runCommand({"ffmpeg", "-v", "error", "-copyts", "-i", file.string(), "-map",
                               "0:a:" + std::to_string(track), "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar",
                               "48000", "-f", "s16le", "-"});
    std::vector<std::int16_t> samples(r.output.size() / 2);
    std::memcpy(samples.data(), r.output.data(), samples.size() * 2);
    return samples;
}

std::vector<double> soundOnsets(const std::vector<std::int16_t>& samples) {
    std::vector<double> list;
    std::size_t quiet = 24'000;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) > 2000) {
            if (quiet >= 24'000) list.push_back(static_cast<double>(i) / 48'000);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return list;
}

std::vector<std::string> frameHashes(const std::filesystem::path& file) {
    const auto r = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-c", "copy", "-f",
                               "framemd5", "-"});
    std::vector<std::string> list;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') list.push_back(line.substr(line.rfind(',') + 1));
    return list;
}

std::pair<std::int64_t, std::int64_t> lastGarbageRange() { return garbageRange; }

std::vector<ProbePacket> probePackets(const std::filesystem::path& file) {
    std::vector<ProbePacket> list;
    const auto result = runCommand({"ffprobe", "-v", "error", "-show_entries",
                                    "packet=stream_index,codec_type,pos,size,flags,pts_time,dts_time,duration_time", "-of", "json",
                                    file.string()});
    if (result.exitCode != 0) return list;
    const auto json = nlohmann::json::parse(result.output, nullptr, false);
    if (json.is_discarded() || !json.contains("packets")) return list;
    auto number = [](const nlohmann::json& j, const char* key) {
        if (!j.contains(key)) return 0.0;
        const auto& v = j[key];
        return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
    };
    for (const auto& p : json["packets"]) {
        ProbePacket packet;
        packet.stream = p.value("stream_index", 0);
        packet.kind = p.value("codec_type", "");
        packet.pos = static_cast<std::int64_t>(number(p, "pos"));
        packet.size = static_cast<std::int64_t>(number(p, "size"));
        packet.key = p.value("flags", "").find('K') != std::string::npos;
        packet.pts = number(p, "pts_time");
        packet.dts = number(p, "dts_time");
        packet.duration = number(p, "duration_time");
        list.push_back(packet);
    }
    return list;
}

}  // namespace korvanto::testing
