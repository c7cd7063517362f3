#include "app/KorvantoApp/redaction/SensitiveText.h"

#include <QUuid>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/FrameReader.h"
#include "platform/media/MediaProbe.h"

namespace korvanto {
namespace {

// The four compiled patterns; made once, then only read (ICU's patterns are safe to share between
// threads; each search makes its own matcher).
struct SensitivePatterns {
    std::unique_ptr<icu::RegexPattern> email, iban, digits, keyword;
    bool ok = false;
};

std::unique_ptr<icu::RegexPattern> sensitiveCompile(std::u16string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    const icu::UnicodeString text(pattern.data(), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, 0, parse, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

const SensitivePatterns& sensitivePatterns() {
    static const SensitivePatterns patterns = [] {
        SensitivePatterns p;
        p.email = sensitiveCompile(SensitiveText::email);
        p.iban = sensitiveCompile(SensitiveText::iban);
        p.digits = sensitiveCompile(SensitiveText::digits);
        p.keyword = sensitiveCompile(SensitiveText::keyword);
        p.ok = p.email && p.iban && p.digits && p.keyword;
        return p;
    }();
    return patterns;
}

// Every match of `pattern` in `text` as (start, length) in UTF-16 units; only the first with `firstOnly`.
std::vector<std::pair<std::size_t, std::size_t>> sensitiveFindAll(const icu::RegexPattern& pattern,
                                                                  const icu::UnicodeString& text, bool firstOnly) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        if (end > start) out.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (firstOnly) break;
    }
    return out;
}

bool sensitiveOverlap(std::size_t aStart, std::size_t aLength, std::size_t bStart, std::size_t bLength) {
    return std::max(aStart, bStart) < std::min(aStart + aLength, bStart + bLength);
}

// The intersection of two normalised rectangles; nullopt when it has no area.
std::optional<Rect> sensitiveIntersection(const Rect& a, const Rect& b) {
    const double left = std::max(a.minX(), b.minX());
    const double top = std::max(a.minY(), b.minY());
    const double right = std::min(a.maxX(), b.maxX());
    const double bottom = std::min(a.maxY(), b.maxY());
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    return Rect{left, top, right - left, bottom - top};
}

Rect sensitiveUnion(const Rect& a, const Rect& b) {
    const double left = std::min(a.minX(), b.minX());
    const double top = std::min(a.minY(), b.minY());
    return Rect{left, top, std::max(a.maxX(), b.maxX()) - left, std::max(a.maxY(), b.maxY()) - top};
}

double sensitiveArea(const Rect& r) { return r.absWidth() * r.absHeight(); }

// The first `maxSuggestions` hits kept, the rest left and counted.
SensitiveText::Found keepFirst(std::vector<SensitiveHit> hits) {
    SensitiveText::Found found;
    const auto keep = std::min(hits.size(), static_cast<std::size_t>(SensitiveText::maxSuggestions));
    found.left.assign(std::make_move_iterator(hits.begin() + static_cast<std::ptrdiff_t>(keep)),
                      std::make_move_iterator(hits.end()));
    hits.resize(keep);
    found.kept = std::move(hits);
    found.more = static_cast<int>(found.left.size());
    return found;
}

std::string sensitiveNewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// One frame waiting for an engine, and what the engines found.
struct SensitiveFrames {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, media::RgbaImage>> waiting;
    std::vector<std::vector<SensitiveHit>> found;
    std::size_t done = 0;
    bool closed = false;
    bool noEngine = false;
};

}  // namespace

std::string_view sensitiveKindName(SensitiveKind kind) {
    switch (kind) {
        case SensitiveKind::email: return "email";
        case SensitiveKind::number: return "number";
        case SensitiveKind::keyword: return "keyword";
    }
    return "email";
}

std::optional<SensitiveKind> sensitiveKindFromName(std::string_view name) {
    for (SensitiveKind kind : allSensitiveKinds)
        if (sensitiveKindName(kind) == name) return kind;
    return std::nullopt;
}

std::vector<SensitiveText::Match> SensitiveText::matches(std::u16string_view text) {
    std::vector<Match> result;
    const SensitivePatterns& p = sensitivePatterns();
    if (!p.ok || text.empty()) return result;
    const icu::UnicodeString whole(text.data(), static_cast<int32_t>(text.size()));
    for (const auto& [start, length] : sensitiveFindAll(*p.email, whole, false))
        result.push_back({start, length, SensitiveKind::email});
    // Account numbers, then digit runs, each only where nothing was found yet.
    for (const icu::RegexPattern* pattern : {p.iban.get(), p.digits.get()}) {
        for (const auto& [start, length] : sensitiveFindAll(*pattern, whole, false)) {
            const bool taken = std::any_of(result.begin(), result.end(), [&](const Match& m) {
                return sensitiveOverlap(m.start, m.length, start, length);
            });
            if (!taken) result.push_back({start, length, SensitiveKind::number});
        }
    }
    // The first keyword takes the rest of the line, and whatever was found there.
    const auto keyword = sensitiveFindAll(*p.keyword, whole, true);
    if (!keyword.empty()) {
        const std::size_t start = keyword.front().first;
        const std::size_t length = text.size() - start;
        std::erase_if(result, [&](const Match& m) { return sensitiveOverlap(m.start, m.length, start, length); });
        result.push_back({start, length, SensitiveKind::keyword});
    }
    std::stable_sort(result.begin(), result.end(), [](const Match& a, const Match& b) { return a.start < b.start; });
    return result;
}

std::vector<SensitiveHit> SensitiveText::hits(const std::vector<ocr::RecognizedLine>& lines, double aspect,
                                              std::optional<double> time) {
    std::vector<SensitiveHit> out;
    if (!(aspect > 0) || !std::isfinite(aspect)) return out;
    const double start = time.value_or(0);
    const double end = time ? *time : std::numeric_limits<double>::max();
    const Rect unit{0, 0, 1, 1};
    // A keyword takes the rest of its row as seen, also where the engine read the value as a line of its own.
    for (const ocr::RecognizedLine& line : ocr::linesByRow(lines, aspect)) {
        for (const Match& m : matches(line.text)) {
            const auto box = line.boxOf(m.start, m.length);
            if (!box) continue;
            // The same margin in pixels on every side: 0.3 of the text's height.
            const double vertical = 0.3 * box->height;
            const double horizontal = vertical / aspect;
            const Rect grown{box->x - horizontal, box->y - vertical, box->width + 2 * horizontal,
                             box->height + 2 * vertical};
            const auto clipped = sensitiveIntersection(grown, unit);
            if (!clipped) continue;
            if (sensitiveArea(*clipped) > maxAreaFraction) continue;
            out.push_back({sensitiveNewId(), m.kind, ocr::utf8(line.text.substr(m.start, m.length)), *clipped, start, end});
        }
    }
    return out;
}

std::vector<SensitiveHit> SensitiveText::find(ocr::TextRecognizer& recognizer, const media::RgbaImage& image,
                                              std::optional<double> time) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return {};
    const ocr::Recognition read = recognizer.recognize({image.pixels.data(), image.width, image.height, image.width * 4});
    if (read.error) return {};
    const double aspect = static_cast<double>(image.width) / (image.height < 2 ? 1.0 : image.height);
    return hits(read.lines, aspect, time);
}

SensitiveText::Instants SensitiveText::instants(double duration) {
    Instants out;
    if (!(duration > 0)) {
        out.times = {0};
        out.step = 1;
        return out;
    }
    out.step = std::max(duration / maxFrames, 1.0);
    const double first = std::min(duration / 2, 0.25);
    for (int i = 0; i < maxFrames; ++i) {
        const double t = first + i * out.step;
        if (!(t < duration)) break;
        out.times.push_back(t);
    }
    return out;
}

SensitiveText::Found SensitiveText::merge(std::vector<SensitiveHit> hits, double step, double duration) {
    std::stable_sort(hits.begin(), hits.end(), [](const SensitiveHit& a, const SensitiveHit& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.rect.minY() != b.rect.minY()) return a.rect.minY() < b.rect.minY();
        return a.rect.minX() < b.rect.minX();
    });
    std::vector<SensitiveHit> out;
    for (SensitiveHit& h : hits) {
        SensitiveHit* into = nullptr;
        for (auto o = out.rbegin(); o != out.rend(); ++o) {
            if (o->kind != h.kind) continue;
            const auto common = sensitiveIntersection(o->rect, h.rect);
            if (!common) continue;
            const double shared = sensitiveArea(*common);
            if (!(shared / (sensitiveArea(o->rect) + sensitiveArea(h.rect) - shared) > 0.3)) continue;
            const double reach = (o->text == h.text ? sameTextSteps : nextSampleSteps) * step;
            if (!(h.start - o->end <= reach + 0.000001)) continue;
            into = &*o;
            break;
        }
        if (into) {
            into->end = std::max(into->end, h.end);
            into->rect = sensitiveUnion(into->rect, h.rect);
        } else {
            out.push_back(std::move(h));
        }
    }
    for (SensitiveHit& o : out) {
        o.start = std::max(0.0, o.start - step);
        o.end = std::min(duration, o.end + step);
    }
    return keepFirst(std::move(out));
}

SensitiveText::Found SensitiveText::scan(const std::filesystem::path& file, bool isPicture,
                                         const std::function<bool()>& cancelled,
                                         const std::function<void(double)>& progress,
                                         ocr::RecognizerPool& recognizers, bool* recognizerFailed) {
    if (recognizerFailed) *recognizerFailed = false;
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    if (isPicture) {
        auto grabber = media::FrameGrabber::open(file);
        if (!grabber) return {};
        const auto image = grabber->image(0, {});
        if (!image) return {};
        auto engine = recognizers.acquire();
        if (!engine) {
            if (recognizerFailed) *recognizerFailed = true;
            return {};
        }
        std::vector<SensitiveHit> found = find(*engine, *image, std::nullopt);
        report(1);
        return keepFirst(std::move(found));
    }

    const auto info = media::MediaProbe::probe(file);
    if (!info || !std::isfinite(info->durationSeconds) || !(info->durationSeconds > 0)) return {};
    const double duration = info->durationSeconds;
    auto grabber = media::FrameGrabber::open(file);
    if (!grabber) return {};
    const Instants at = instants(duration);
    const std::size_t count = at.times.size();

    // This thread decodes the frames in order; the engines recognize them side by side. At most one frame
    // per engine waits, so memory stays at a few frames whatever the length.
    SensitiveFrames frames;
    frames.found.resize(count);
    const std::size_t engines = std::min<std::size_t>(recognizers.limit(), count);
    std::vector<std::thread> workers;
    workers.reserve(engines);
    for (std::size_t w = 0; w < engines; ++w) {
        workers.emplace_back([&frames, &recognizers, &at] {
            ocr::RecognizerPool::Lease engine;
            for (;;) {
                std::pair<std::size_t, media::RgbaImage> job;
                {
                    std::unique_lock lock(frames.mutex);
                    frames.changed.wait(lock, [&] { return !frames.waiting.empty() || frames.closed; });
                    if (frames.waiting.empty()) return;
                    job = std::move(frames.waiting.front());
                    frames.waiting.pop_front();
                    if (frames.noEngine) {
                        ++frames.done;
                        frames.changed.notify_all();
                        continue;
                    }
                }
                if (!engine) engine = recognizers.acquire();
                std::vector<SensitiveHit> found;
                if (engine) found = find(*engine, job.second, at.times[job.first]);
                std::lock_guard lock(frames.mutex);
                if (!engine) frames.noEngine = true;
                frames.found[job.first] = std::move(found);
                ++frames.done;
                frames.changed.notify_all();
            }
        });
    }
    std::size_t reported = 0;
    auto reportDone = [&](std::unique_lock<std::mutex>& lock) {
        while (reported < frames.done) {
            ++reported;
            lock.unlock();
            report(static_cast<double>(reported) / static_cast<double>(count));
            lock.lock();
        }
    };
    const media::FrameGrabber::Request request{0.1, 0.1, 2560, 2560};
    std::size_t queued = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (cancelled && cancelled()) break;
        std::optional<media::RgbaImage> image = grabber->image(at.times[i], request);
        std::unique_lock lock(frames.mutex);
        if (frames.noEngine) break;
        if (!image) {
            // A frame that cannot be read adds nothing but still counts as done.
            ++frames.done;
        } else {
            frames.changed.wait(lock, [&] { return frames.waiting.size() < engines; });
            frames.waiting.emplace_back(i, std::move(*image));
            frames.changed.notify_all();
        }
        ++queued;
        reportDone(lock);
    }
    {
        std::unique_lock lock(frames.mutex);
        // Frames already taken (also when cancelled) are still read: they belong to what was found so far.
        frames.closed = true;
        frames.changed.notify_all();
        frames.changed.wait(lock, [&] { return frames.done == queued; });
        reportDone(lock);
        if (frames.noEngine && recognizerFailed) *recognizerFailed = true;
    }
    for (auto& worker : workers) worker.join();
    if (frames.noEngine) return {};

    std::vector<SensitiveHit> all;
    for (auto& perFrame : frames.found)
        for (auto& hit : perFrame) all.push_back(std::move(hit));
    return merge(std::move(all), at.step, duration);
}

}  // namespace korvanto
