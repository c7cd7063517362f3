#include "core/zoom/ZoomExporter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/zoom/ZoomPlanner.h"
#include "platform/media/MediaProbe.h"
#include "platform/system/ExtendedAttributes.h"

namespace korvanto {
namespace {

// Doubles become integers truncated toward zero; values out of the 64-bit range give nothing.
std::optional<std::int64_t> truncated(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<double> ZoomETA::remaining(double elapsed, double fraction) {
    if (std::isfinite(elapsed) && elapsed >= minElapsed && fraction >= minFraction && fraction < 1) {
        return elapsed * (1 - fraction) / fraction;
    }
    if (fraction >= 1) return 0.0;
    return std::nullopt;
}

std::optional<double> ZoomETA::remaining(const std::vector<std::pair<double, double>>& samples) {
    if (samples.empty()) return std::nullopt;
    const auto [e, f] = samples.back();
    if (f >= 1) return 0.0;
    if (!(e >= minElapsed) || !(f >= minFraction)) return std::nullopt;
    auto reference = samples.front();
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
        if (it->first <= e - window) {
            reference = *it;
            break;
        }
    }
    const double span = e - reference.first;
    if (!(span >= 5)) return std::nullopt;
    if (!(f > reference.second)) return std::nullopt;
    const double rate = (f - reference.second) / span;
    return (1 - f) / rate;
}

const std::vector<std::string>& ZoomExporter::suffixes() {
    static const std::vector<std::string> list{" (suumiga)", " (zoomed)"};
    return list;
}

const std::vector<std::string>& ZoomExporter::redactionSuffixes() {
    // The copy's suffix in each language, with the English and Spanish ones that earlier copies carry.
    static const std::vector<std::string> list{" (udustatud)", " (redacted)", " (censurado)", " (blurred)",
                                               " (difuminado)"};
    return list;
}

std::optional<std::int64_t> ZoomExporter::Plan::rateLimit() const {
    if (!hevc) return std::nullopt;
    return truncated(static_cast<double>(videoBitrate) * hevcLimitFactor);
}

double ZoomExporter::Plan::sharpLimit() const { return ZoomPolicy::sharpLimit(sourceHeight, outHeight); }

std::int64_t ZoomExporter::Plan::neededBytes() const {
    const double bits = static_cast<double>(videoBitrate) + (hasAudio ? 256000.0 : 0.0);
    const double bytes = bits / 8 * jsonFinite(sourceSeconds) * 1.1 * 2;
    return truncated(bytes).value_or(std::numeric_limits<std::int64_t>::max() - 500000000) + 500000000;
}

ZoomExporter::Plan ZoomExporter::Plan::following(std::int64_t recordedFps) const {
    Plan copy = *this;
    copy.fps = std::clamp<std::int64_t>(recordedFps, 10, 60);
    copy.videoBitrate = bitrate(sourceVideoBitrate, outWidth, outHeight, copy.fps, hevc);
    return copy;
}

std::int64_t ZoomExporter::bitrate(double sourceVideoBitrate, std::int64_t outWidth, std::int64_t outHeight,
                                   std::int64_t fps, bool hevc) {
    const double product = static_cast<double>(outWidth) * static_cast<double>(outHeight) * static_cast<double>(fps) * 0.07;
    const std::int64_t base = std::max<std::int64_t>(truncated(product).value_or(2000000), 2000000);
    if (std::isfinite(sourceVideoBitrate) && sourceVideoBitrate > 0) {
        const std::int64_t cap =
            truncated(sourceVideoBitrate * (hevc ? sourceFactor : 1.0)).value_or(std::numeric_limits<std::int64_t>::max());
        if (cap < minimumBitrate) return minimumBitrate;
        return std::min(base, cap);
    }
    return base;
}

std::optional<std::pair<std::int64_t, std::int64_t>> ZoomExporter::outSize(double sourceWidth, double sourceHeight,
                                                                             std::int64_t outHeight) {
    if (!std::isfinite(sourceWidth) || !std::isfinite(sourceHeight) || !(sourceWidth > 0) || !(sourceHeight > 0) ||
        outHeight <= 0) {
        return std::nullopt;
    }
    const auto width = truncated(std::round(static_cast<double>(outHeight) * sourceWidth / sourceHeight));
    if (!width || *width > (std::int64_t{1} << 30)) return std::nullopt;
    std::int64_t w = *width;
    if (w > 0 && w % 2 == 1) ++w;
    return std::make_pair(w, outHeight);
}

std::optional<ZoomExporter::Plan> ZoomExporter::plan(std::int64_t width, std::int64_t height, double fps,
                                                     double videoBitrate, double seconds, bool hevc, bool hasAudio) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::int64_t outHeight = ZoomPolicy::exportHeight(height);
    const auto size = outSize(static_cast<double>(width), static_cast<double>(height), outHeight);
    if (!size || size->first <= 0) return std::nullopt;
    Plan p;
    p.sourceWidth = width;
    p.sourceHeight = height;
    p.sourceFps = fps;
    p.sourceVideoBitrate = videoBitrate;
    p.sourceSeconds = seconds;
    p.hevc = hevc;
    p.hasAudio = hasAudio;
    p.outWidth = size->first;
    p.outHeight = outHeight;
    std::int64_t rounded = 30;
    if (std::isfinite(fps) && std::fabs(fps) < 1e9) rounded = static_cast<std::int64_t>(std::round(fps));
    p.fps = std::max<std::int64_t>(rounded, 30);
    p.videoBitrate = bitrate(videoBitrate, p.outWidth, p.outHeight, p.fps, hevc);
    return p;
}

std::optional<ZoomExporter::Plan> ZoomExporter::plan(const std::filesystem::path& source) {
    const auto info = media::MediaProbe::probe(source);
    if (!info) return std::nullopt;
    const media::ProbedStream* video = info->firstVideo();
    if (!video || video->width <= 0 || video->height <= 0) return std::nullopt;
    if (!std::isfinite(info->durationSeconds) || !(info->durationSeconds > 0)) return std::nullopt;
    return plan(video->width, video->height, video->averageFps, info->videoBitRate(), info->durationSeconds,
                video->hevc, info->hasAudio());
}

std::optional<std::int64_t> ZoomExporter::recordedFps(const std::vector<std::string>& notes) {
    for (const auto& note : notes) {
        if (note.rfind("video ", 0) != 0) continue;
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < note.size()) {
            const std::size_t space = note.find(' ', i);
            const std::size_t stop = space == std::string::npos ? note.size() : space;
            if (stop > i) words.push_back(note.substr(i, stop - i));
            i = stop + 1;
        }
        std::size_t fpsWord = words.size();
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (words[w].rfind("fps", 0) == 0) {
                fpsWord = w;
                break;
            }
        }
        if (fpsWord == words.size() || fpsWord == 0) continue;
        const std::string& number = words[fpsWord - 1];
        const char* begin = number.data();
        const char* end = number.data() + number.size();
        if (begin != end && *begin == '+') ++begin;  // from_chars takes a minus sign only
        std::int64_t value = 0;
        auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc() || ptr != end || begin == end || value <= 0) continue;  // too large: skipped
        return value;
    }
    return std::nullopt;
}

std::filesystem::path ZoomExporter::partial(const std::filesystem::path& output) {
    return output.parent_path() / ("." + output.filename().string() + "." + partialExtension);
}

std::filesystem::path ZoomExporter::destination(const std::filesystem::path& source, const std::string& suffix,
                                                const std::string& fileExtension) {
    return freeName(source, suffix, fileExtension, suffixes());
}

std::filesystem::path ZoomExporter::freeName(const std::filesystem::path& source, const std::string& suffix,
                                             const std::string& fileExtension, const std::vector<std::string>& endings) {
    std::string base = source.stem().string();
    for (const auto& ending : endings) {
        if (base.ends_with(ending)) {
            base.erase(base.size() - ending.size());
            break;
        }
    }
    const auto folder = source.parent_path();
    for (int n = 1;; ++n) {
        const std::string name = base + suffix + (n == 1 ? "" : " " + std::to_string(n)) +
                                 (fileExtension.empty() ? "" : "." + fileExtension);
        const auto candidate = folder / name;
        std::error_code ec;
        const bool taken = std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) ||
                           std::filesystem::exists(std::filesystem::symlink_status(partial(candidate), ec));
        if (!taken) return candidate;
    }
}

int ZoomExporter::sweepPartials(const std::filesystem::path& folder, double olderThan) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::vector<std::string> endings = suffixes();
    for (const auto& s : redactionSuffixes()) endings.push_back(s);
    const auto now = std::filesystem::file_time_type::clock::now();
    int removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] != '.') continue;
        const bool derived = std::any_of(endings.begin(), endings.end(),
                                         [&](const std::string& e) { return name.find(e) != std::string::npos; });
        const bool leftover = name.ends_with(".partial") || name.find(".partial.sb-") != std::string::npos;
        if (!derived || !leftover) continue;
        std::error_code timeError;
        const auto modified = std::filesystem::last_write_time(it->path(), timeError);
        const double age = timeError ? std::numeric_limits<double>::infinity()
                                     : std::chrono::duration<double>(now - modified).count();
        if (!(age >= olderThan)) continue;
        std::error_code removeError;
        if (std::filesystem::remove(it->path(), removeError) && !removeError) ++removed;
    }
    return removed;
}

bool ZoomExporter::isZoomed(const std::filesystem::path& file) {
    return extendedAttribute(file, zoomedXattr, 64).has_value();
}

void ZoomExporter::removeFastStartLeftovers(const std::filesystem::path& output) {
    std::error_code ec;
    std::filesystem::directory_iterator it(output.parent_path(), ec);
    if (ec) return;
    const std::string prefix = output.filename().string() + ".sb-";
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().rfind(prefix, 0) == 0) {
            std::error_code removeError;
            std::filesystem::remove(it->path(), removeError);
        }
    }
}

std::int64_t ZoomExporter::videoBytes(const std::filesystem::path& file) {
    return media::MediaProbe::videoBytes(file, "mp4");
}

Json toJson(const ZoomExporter::PNGShot& shot) {
    Json json = Json::object();
    json["t"] = jsonFinite(shot.t);
    json["zoomed"] = shot.zoomed;
    json["source"] = shot.source;
    Json rect = Json::array();
    for (double v : shot.rect) rect.push_back(jsonFinite(v));
    json["rect"] = rect;
    json["z"] = jsonFinite(shot.z);
    return json;
}

Json toJson(const ZoomExporter::Result& r) {
    Json json = Json::object();
    json["ok"] = r.ok;
    json["cancelled"] = r.cancelled;
    if (r.error) json["error"] = *r.error;
    json["sourceWidth"] = r.sourceWidth;
    json["sourceHeight"] = r.sourceHeight;
    json["outWidth"] = r.outWidth;
    json["outHeight"] = r.outHeight;
    json["sourceFps"] = jsonFinite(r.sourceFps);
    json["outFps"] = r.outFps;
    json["videoBitrate"] = r.videoBitrate;
    json["codec"] = r.codec;
    json["sourceVideoBitrate"] = jsonFinite(r.sourceVideoBitrate);
    json["sourceSeconds"] = jsonFinite(r.sourceSeconds);
    json["exportedSeconds"] = jsonFinite(r.exportedSeconds);
    json["wallSeconds"] = jsonFinite(r.wallSeconds);
    json["realTimeFactor"] = jsonFinite(r.realTimeFactor);
    json["framesOut"] = r.framesOut;
    json["sourceFramesRead"] = r.sourceFramesRead;
    json["audioSamplesOut"] = r.audioSamplesOut;
    json["audioTracks"] = r.audioTracks;
    json["peakFootprintMB"] = jsonFinite(r.peakFootprintMB);
    json["footprintAtEndMB"] = jsonFinite(r.footprintAtEndMB);
    json["outBytes"] = r.outBytes;
    json["sourceBytes"] = r.sourceBytes;
    Json pngs = Json::array();
    for (const auto& shot : r.pngs) pngs.push_back(toJson(shot));
    json["pngs"] = pngs;
    Json mem = Json::array();
    for (const auto& [t, mb] : r.memTrace) mem.push_back(Json::array({jsonFinite(t), jsonFinite(mb)}));
    json["memTrace"] = mem;
    json["loopPeakMB"] = jsonFinite(r.loopPeakMB);
    json["loopPeakAt"] = jsonFinite(r.loopPeakAt);
    json["lifetimePeakBeforeFinishMB"] = jsonFinite(r.lifetimePeakBeforeFinishMB);
    Json eta = Json::array();
    for (const auto& triple : r.etaTrace) {
        Json row = Json::array();
        for (double v : triple) row.push_back(jsonFinite(v));
        eta.push_back(row);
    }
    json["etaTrace"] = eta;
    json["passes"] = r.passes;
    json["firstPassVideoBytes"] = r.firstPassVideoBytes;
    json["ceiling"] = r.ceiling;
    json["encoderFailures"] = r.encoderFailures;
    json["firstPassWallSeconds"] = jsonFinite(r.firstPassWallSeconds);
    return json;
}

}  // namespace korvanto
