#include "app/KorvantoApp/redaction/RedactSuggestions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "platform/exec/Executor.h"
#include "platform/ocr/tesseract/TesseractRecognizer.h"

namespace korvanto {
namespace {

using SuggestionsWeak = std::weak_ptr<RedactSuggestions*>;

void suggestionsToMain(const std::shared_ptr<Executor>& main, std::function<void()> work) {
    if (main)
        main->post(std::move(work));
    else
        work();
}

// The process's text-recognition engines: made on first use, one per processor, kept for later searches.
ocr::RecognizerPool& suggestionsEngines() {
    static ocr::RecognizerPool pool(ocr::tesseractFactory());
    return pool;
}

// The share of the union two rectangles have in common (0 when they do not overlap).
double suggestionsOverlap(const Rect& a, const Rect& b) {
    const double left = std::max(a.minX(), b.minX());
    const double top = std::max(a.minY(), b.minY());
    const double right = std::min(a.maxX(), b.maxX());
    const double bottom = std::min(a.maxY(), b.maxY());
    if (!(right > left) || !(bottom > top)) return 0;
    const double shared = (right - left) * (bottom - top);
    return shared / (a.absWidth() * a.absHeight() + b.absWidth() * b.absHeight() - shared);
}

}  // namespace

RedactSuggestions::RegionRequest RedactSuggestions::regionFor(const SensitiveHit& hit, bool isPicture) {
    if (isPicture) return {hit.rect, 0, std::nullopt};
    return {hit.rect, hit.start, hit.end};
}

RedactSuggestions::RedactSuggestions(Editor editor, Scanner scanner, QObject* parent)
    : ObservableModel(parent), editor_(std::move(editor)), scanner_(std::move(scanner)),
      self_(std::make_shared<RedactSuggestions*>(this)) {
    if (!scanner_) {
        // Before the engines' library loads on a worker (the program loads it on first use).
        ocr::limitEngineThreads();
        scanner_ = [](const Path& file, bool isPicture, const std::function<bool()>& cancelled,
                      const std::function<void(double)>& progress, bool* recognizerFailed) {
            return SensitiveText::scan(file, isPicture, cancelled, progress, suggestionsEngines(), recognizerFailed);
        };
    }
}

RedactSuggestions::~RedactSuggestions() = default;

void RedactSuggestions::findSensitive() {
    if (finding().kind == Finding::Kind::running) return;
    if (!editor_.ready || !editor_.ready()) return;
    const Path file = editor_.source ? editor_.source() : Path();
    const bool isPicture = editor_.isPicture && editor_.isPicture();
    auto token = std::make_shared<ZoomCancel>();
    findCancel_ = token;
    finding.set(Finding::running(0));

    const auto main = MainExecutor::get();
    const SuggestionsWeak weak = self_;
    auto progress = [main, weak, token](double fraction) {
        suggestionsToMain(main, [weak, token, fraction] {
            auto self = weak.lock();
            if (!self) return;
            RedactSuggestions& model = **self;
            // A cancelled search's late reports would move the bar of the search that replaced it.
            if (model.finding().kind != Finding::Kind::running || token->isCancelled()) return;
            model.finding.set(Finding::running(fraction));
        });
    };
    std::thread([scanner = scanner_, file, isPicture, token, progress = std::move(progress), main, weak] {
        bool failed = false;
        auto found = std::make_shared<SensitiveText::Found>(
            scanner(file, isPicture, [token] { return token->isCancelled(); }, progress, &failed));
        suggestionsToMain(main, [weak, token, found, failed] {
            if (auto self = weak.lock()) (*self)->complete(token, std::move(*found), failed);
        });
    }).detach();
}

void RedactSuggestions::complete(const std::shared_ptr<ZoomCancel>& token, SensitiveText::Found found,
                                 bool recognizerFailed) {
    if (token->isCancelled()) return;
    if (recognizerFailed) {
        // Nothing could be read at all: say so rather than "nothing found".
        finding.set(Finding::failed());
        return;
    }
    const std::vector<Rect> regions = editor_.regionRects ? editor_.regionRects() : std::vector<Rect>{};
    const bool isPicture = editor_.isPicture && editor_.isPicture();
    const double duration = editor_.duration ? editor_.duration() : 0;
    std::vector<SensitiveHit> offered;
    for (SensitiveHit& hit : found.kept) {
        const bool covered = std::any_of(regions.begin(), regions.end(),
                                         [&](const Rect& r) { return suggestionsOverlap(r, hit.rect) > 0.5; });
        if (covered) continue;
        if (!isPicture) hit.end = std::min(duration, hit.end);
        offered.push_back(std::move(hit));
    }
    suggestions.set(std::move(offered));
    finding.set(Finding::done(found.more));
}

void RedactSuggestions::cancelFinding() {
    if (findCancel_) findCancel_->cancel();
    findCancel_.reset();
    if (finding().kind == Finding::Kind::running) finding.set(Finding::idle());
}

void RedactSuggestions::accept(const std::string& id) {
    const auto& list = suggestions();
    const auto it = std::find_if(list.begin(), list.end(), [&](const SensitiveHit& h) { return h.id == id; });
    if (it == list.end()) return;
    const RegionRequest request = regionFor(*it, editor_.isPicture && editor_.isPicture());
    if (editor_.add) editor_.add(request);
    std::vector<SensitiveHit> rest = suggestions();
    std::erase_if(rest, [&](const SensitiveHit& h) { return h.id == id; });
    suggestions.set(std::move(rest));
}

void RedactSuggestions::acceptAll() {
    const std::vector<SensitiveHit> all = suggestions();
    for (const SensitiveHit& hit : all) accept(hit.id);
}

void RedactSuggestions::dismiss(const std::string& id) {
    std::vector<SensitiveHit> rest = suggestions();
    const auto before = rest.size();
    std::erase_if(rest, [&](const SensitiveHit& h) { return h.id == id; });
    if (rest.size() != before) suggestions.set(std::move(rest));
}

void RedactSuggestions::dismissSuggestions() {
    suggestions.set({});
    finding.set(Finding::idle());
}

std::string RedactSuggestions::kindName(SensitiveKind kind) {
    switch (kind) {
        case SensitiveKind::email: return L("e-post");
        case SensitiveKind::number: return L("number");
        case SensitiveKind::keyword: return L("parool või võti");
    }
    return L("number");
}

std::string RedactSuggestions::clock(double seconds) {
    double t = std::isnan(seconds) || seconds < 0 ? 0 : seconds;
    t = std::round(t * 1000) / 1000;
    const double whole = std::floor(t);
    const int hundredths = std::clamp(static_cast<int>(std::floor((t - whole) * 100 + 0.000001)), 0, 99);
    const char mark = Localizer::shared().language() == "en" ? '.' : ',';
    std::string fraction{mark};
    fraction += static_cast<char>('0' + hundredths / 10);
    fraction += static_cast<char>('0' + hundredths % 10);
    return ZoomEditorModel::clock(whole) + fraction;
}

std::string RedactSuggestions::timeText(const SensitiveHit& hit, double duration) {
    return clock(hit.start) + "\u2013" + clock(std::min(hit.end, duration));
}

double RedactSuggestions::seekTime(const SensitiveHit& hit, double duration) {
    return std::min(hit.start + 0.01, duration);
}

}  // namespace korvanto
