// The sensitive-text search of a recording against the command-line tools one would use by hand.
//
// A 1080p recording (`--seconds`, default 100) shows text that changes every few seconds (e-mail
// addresses, card and account numbers, password lines drawn by ffmpeg). Ours: `SensitiveText::scan`
// (40 frames decoded once in order, recognized side by side by the engine pool, `--engines N`, default one
// per processor, engines made inside the timing). Theirs: the same 40 instants, one after another, each
// through `ffmpeg -ss T -frames:v 1` to a PNG file and the `tesseract` command (eng+est), its lines matched
// by the same patterns. Prints both times and the distinct texts each found (ours: of every suggestion, the
// 12 offered and those left; target: no fewer than theirs); last line
// scan_vs_tesseract_cli=<their seconds / ours>.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/KorvantoApp/redaction/SensitiveText.h"
#include "bench/support/BenchSupport.h"
#include "platform/ocr/tesseract/TesseractRecognizer.h"

using namespace korvanto;
namespace fs = std::filesystem;

namespace {

std::string drawn(const std::string& text, int x, int y, double from, double to) {
    char enable[64];
    std::snprintf(enable, sizeof enable, "between(t\\,%.2f\\,%.2f)", from, to);
    return "drawtext=font=DejaVu Sans:fontsize=30:fontcolor=black:x=" + std::to_string(x) + ":y=" +
           std::to_string(y) + ":text='" + text + "':enable='" + enable + "'";
}

bool makeRecording(const fs::path& file, int seconds) {
    const std::vector<std::string> mails = {"mari.maasikas@example.com", "jaan.tamm@firma.ee", "support@lumbrevix.org",
                                            "kati.kask@post.ee"};
    const std::vector<std::string> numbers = {"EE38 2200 2210 2014 5685", "4111 1111 1111 1111", "39001010123",
                                              "+372 5123 4567"};
    const std::vector<std::string> secrets = {"Parool\\: Hunter2024", "PIN\\: 4471", "token\\: ab12cd34ef",
                                              "salasõna\\: kuusepuu"};
    std::string filters = "drawtext=font=DejaVu Sans:fontsize=22:fontcolor=gray:x=40:y=40:text='Lumbrevix demo'";
    const int every = 5;
    for (int k = 0; k * every < seconds; ++k) {
        const double from = k * every;
        const double to = from + every - 0.01;
        // Neighbouring spans put their texts in other places, so that each text is a suggestion of its own.
        filters += "," + drawn(mails[k % mails.size()], 120 + 60 * (k % 5), 160 + 120 * (k % 3), from, to);
        filters += "," + drawn(numbers[k % numbers.size()], 900 - 30 * (k % 4), 500 + 80 * (k % 2), from, to);
        if (k % 2 == 0) filters += "," + drawn(secrets[(k / 2) % secrets.size()], 200, 820, from, to);
    }
    const auto ran = bench::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "color=c=0xf4f4f4:s=1920x1080:r=30:d=" + std::to_string(seconds), "-vf",
                                        filters, "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt",
                                        "yuv420p", file.string()});
    return ran.exitCode == 0;
}

std::string readAll(const fs::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Tesseract's OpenMP reads its thread limit when it is loaded, before main: start again with it set.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        setenv("LUMBREVIX_BENCH_UNSET_OMP", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    if (std::getenv("LUMBREVIX_BENCH_UNSET_OMP")) {
        unsetenv("OMP_THREAD_LIMIT");  // the tesseract command runs as a user would run it
        unsetenv("LUMBREVIX_BENCH_UNSET_OMP");
    }
    int seconds = 100;
    unsigned engines = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--engines") == 0) engines = static_cast<unsigned>(std::max(0, std::atoi(argv[i + 1])));
    }
    const fs::path dir = fs::temp_directory_path() / ("sensitive_scan_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path video = dir / "screen.mp4";
    if (!makeRecording(video, seconds)) {
        std::fprintf(stderr, "ffmpeg could not draw the recording\n");
        return 1;
    }

    ocr::RecognizerPool pool(ocr::tesseractFactory(), engines);
    auto start = std::chrono::steady_clock::now();
    const auto found = SensitiveText::scan(video, false, {}, {}, pool);
    const double ours = bench::secondsSince(start);
    // Every text found counts, also those of the suggestions after the first 12 (the editor offers 12 by
    // first appearance and counts the rest); the tesseract command's side has no such limit.
    std::set<std::string> ourTexts;
    for (const auto& hit : found.kept) ourTexts.insert(hit.text);
    for (const auto& hit : found.left) ourTexts.insert(hit.text);
    std::printf("ours: %.2f s with %u engines, %zu suggestions + %d more, %zu distinct texts\n", ours,
                pool.limit(), found.kept.size(), found.more, ourTexts.size());

    const auto at = SensitiveText::instants(seconds);
    std::set<std::string> theirTexts;
    int theirHits = 0;
    start = std::chrono::steady_clock::now();
    for (double t : at.times) {
        const fs::path png = dir / "frame.png";
        const fs::path base = dir / "frame";
        bench::runProgram({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(t), "-i", video.string(), "-frames:v",
                           "1", png.string()});
        bench::runProgram({"tesseract", png.string(), base.string(), "-l", "eng+est"});
        std::istringstream lines(readAll(dir / "frame.txt"));
        for (std::string line; std::getline(lines, line);) {
            const std::u16string text = ocr::utf16(line);
            for (const auto& m : SensitiveText::matches(text)) {
                ++theirHits;
                theirTexts.insert(ocr::utf8(text.substr(m.start, m.length)));
            }
        }
    }
    const double theirs = bench::secondsSince(start);
    std::printf("theirs: %.2f s, %d hits over %zu frames, %zu distinct texts\n", theirs, theirHits, at.times.size(),
                theirTexts.size());
    std::size_t common = 0;
    for (const auto& t : ourTexts) common += theirTexts.count(t);
    std::printf("texts of ours that theirs found too: %zu of %zu\n", common, ourTexts.size());
    // The drawn texts are made up: what only one side read is shown, to tell misreadings from misses.
    for (const auto& t : theirTexts)
        if (!ourTexts.count(t)) std::printf("  only theirs: %s\n", t.c_str());
    for (const auto& t : ourTexts)
        if (!theirTexts.count(t)) std::printf("  only ours: %s\n", t.c_str());
    fs::remove_all(dir);
    std::printf("distinct texts: ours %zu, theirs %zu (target: no fewer)\n", ourTexts.size(), theirTexts.size());
    std::printf("scan_vs_tesseract_cli=%.2f\n", ours > 0 ? theirs / ours : 0.0);
    return 0;
}
