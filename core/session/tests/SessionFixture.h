#pragma once
// Session folders made of real fragmented QuickTime part files for the assembly tests. Part files are
// made once per kind with the ffmpeg program (160x120 video at 30 fps, 48 kHz AAC) and copied into
// each folder.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/Manifest.h"
#include "platform/media/MovieReader.h"
#include "testsupport/TestSupport.h"

namespace korvanto::testing {

struct PartKind {
    double seconds = 2;
    bool video = true;
    double systemHz = 440;   // stereo track; 0 = none
    double micHz = 1000;     // mono track; 0 = none
    int extraAudio = 0;      // further stereo tracks (silence)

    std::string key() const {
        return std::to_string(seconds) + (video ? "v" : "-") + std::to_string(systemHz) + "-" +
               std::to_string(micHz) + "-" + std::to_string(extraAudio);
    }
};

// A fragmented part file of the given kind (1 s fragments), cached for the whole test run.
inline std::filesystem::path partFile(const PartKind& kind) {
    static TempDir cache;
    static std::map<std::string, std::filesystem::path> made;
    auto found = made.find(kind.key());
    if (found != made.end()) return found->second;
    std::filesystem::path file = cache / ("kind-" + std::to_string(made.size()) + ".mov");
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    std::vector<std::string> maps;
    int input = 0;
    const std::string length = std::to_string(kind.seconds);
    if (kind.video) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30"});
        maps.push_back(std::to_string(input++));
    }
    auto tone = [&](double hz, const char* layout) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "aevalsrc=0.5*sin(2*PI*" + std::to_string(hz) + "*t):s=48000:c=" + layout});
        maps.push_back(std::to_string(input++));
    };
    if (kind.systemHz > 0) tone(kind.systemHz, "stereo");
    if (kind.micHz > 0) tone(kind.micHz, "mono");
    for (int i = 0; i < kind.extraAudio; ++i) tone(0, "stereo");
    args.insert(args.end(), {"-t", length});
    for (const auto& m : maps) args.insert(args.end(), {"-map", m});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", "-avoid_negative_ts", "disabled", "-f", "mov", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                             "-frag_duration", "1000000", file.string()});
    auto result = runCommand(args);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    made[kind.key()] = file;
    return file;
}

struct FixturePart {
    PartKind kind;
    double start = 0;
    std::string status = "ok";
};

// A session folder "2026-03-14 09.30.05" (or `name`) under `root` with the parts copied in as
// part-0001.mov … and a manifest listing them.
inline std::filesystem::path makeSession(const std::filesystem::path& root, const std::vector<FixturePart>& parts,
                                         const std::string& state = "finished",
                                         std::optional<double> micDelay = std::nullopt,
                                         const std::string& name = "2026-03-14 09.30.05") {
    std::filesystem::path dir = root / name;
    std::filesystem::create_directories(dir);
    Manifest manifest;
    manifest.state = state;
    manifest.micDelaySeconds = micDelay;
    manifest.recordingID = "5C3E6F1A-2B4D-4E8F-9A0B-1C2D3E4F5A6B";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string file = Manifest::partFileName(static_cast<std::int64_t>(i) + 1);
        std::filesystem::copy_file(partFile(parts[i].kind), dir / file);
        manifest.parts.push_back({file, parts[i].start, parts[i].status, std::nullopt});
    }
    EXPECT_TRUE(manifest.save(dir));
    return dir;
}

// ffmpeg's complaints while decoding the whole file (empty when it decodes cleanly).
inline std::string decodeErrors(const std::filesystem::path& file) {
    auto r = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    return r.exitCode == 0 ? r.errors : "exit " + std::to_string(r.exitCode) + ": " + r.errors;
}

// The decoded audio of a file's first audio stream as interleaved float at 48 kHz.
inline std::vector<float> decodeAudio(const std::filesystem::path& file, int channels) {
    auto r = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "f32le", "-ac",
                         std::to_string(channels), "-ar", "48000", "-"});
    std::vector<float> samples(r.output.size() / sizeof(float));
    std::memcpy(samples.data(), r.output.data(), samples.size() * sizeof(float));
    return samples;
}

// The bytes of every packet of one stream of a file, in order.
inline std::vector<std::string> streamPackets(const std::filesystem::path& file, int stream) {
    std::vector<std::string> packets;
    auto reader = MovieReader::open(file);
    if (!reader) return packets;
    reader->selectStreams({stream});
    while (auto packet = reader->next()) {
        auto bytes = packet->bytes();
        if (packet->stream == stream) packets.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return packets;
}

// The bytes of every packet of a file's first video stream, in order.
inline std::vector<std::string> videoPackets(const std::filesystem::path& file) {
    auto reader = MovieReader::open(file);
    if (!reader || !reader->firstStream(StreamKind::video)) return {};
    return streamPackets(file, reader->firstStream(StreamKind::video)->index);
}

inline double probeDuration(const std::filesystem::path& file) {
    auto r = runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return r.exitCode == 0 && !r.output.empty() ? std::stod(r.output) : -1;
}

}  // namespace korvanto::testing
