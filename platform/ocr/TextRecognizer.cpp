#include "platform/ocr/TextRecognizer.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace korvanto::ocr {

TextBox TextBox::united(const TextBox& other) const {
    if (other.empty()) return *this;
    if (empty()) return other;
    const double left = std::min(x, other.x);
    const double top = std::min(y, other.y);
    const double right = std::max(x + width, other.x + other.width);
    const double bottom = std::max(y + height, other.y + other.height);
    return {left, top, right - left, bottom - top};
}

std::optional<TextBox> RecognizedLine::boxOf(std::size_t start, std::size_t length) const {
    if (length == 0 || start >= unitBoxes.size() || length > unitBoxes.size() - start) return std::nullopt;
    TextBox box;
    for (std::size_t i = start; i < start + length; ++i) box = box.united(unitBoxes[i]);
    if (box.empty()) return std::nullopt;
    return box;
}

std::string RecognizedLine::utf8() const { return ocr::utf8(text); }

std::vector<RecognizedLine> linesByRow(const std::vector<RecognizedLine>& lines, double aspect) {
    if (!(aspect > 0)) return lines;
    std::vector<const RecognizedLine*> order;
    for (const auto& line : lines)
        if (!line.box.empty() && !line.text.empty()) order.push_back(&line);
    std::stable_sort(order.begin(), order.end(), [](auto a, auto b) { return a->box.x < b->box.x; });
    // Whether `next` continues the row that `last` ends, to its right.
    auto continues = [&](const TextBox& last, const TextBox& next) {
        const double low = std::min(last.height, next.height), high = std::max(last.height, next.height);
        if (!(low >= 0.6 * high)) return false;
        const double overlap = std::min(last.y + last.height, next.y + next.height) - std::max(last.y, next.y);
        if (!(overlap >= 0.5 * low)) return false;
        if (std::fabs((last.y + last.height) - (next.y + next.height)) > 0.35 * high) return false;
        const double gap = (next.x - (last.x + last.width)) * aspect;  // in units of the picture's height
        return gap >= -0.5 * high && gap <= 8 * high;
    };
    std::vector<RecognizedLine> rows;
    std::vector<TextBox> ends;  // the box of each row's last engine line
    for (const RecognizedLine* line : order) {
        std::size_t into = rows.size();
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (continues(ends[r], line->box)) {
                into = r;
                break;
            }
        if (into == rows.size()) {
            rows.push_back(*line);
            ends.push_back(line->box);
            continue;
        }
        RecognizedLine& row = rows[into];
        const TextBox& last = ends[into];
        const double top = std::min(last.y, line->box.y);
        const double bottom = std::max(last.y + last.height, line->box.y + line->box.height);
        const double left = last.x + last.width;
        row.text += u' ';
        row.unitBoxes.push_back(line->box.x > left ? TextBox{left, top, line->box.x - left, bottom - top} : TextBox{});
        row.text += line->text;
        row.unitBoxes.insert(row.unitBoxes.end(), line->unitBoxes.begin(), line->unitBoxes.end());
        row.words.insert(row.words.end(), line->words.begin(), line->words.end());
        row.box = row.box.united(line->box);
        row.confidence = std::min(row.confidence, line->confidence);
        ends[into] = line->box;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const RecognizedLine& a, const RecognizedLine& b) {
        const double aMid = a.box.y + a.box.height / 2, bMid = b.box.y + b.box.height / 2;
        if (aMid < b.box.y || bMid > a.box.y + a.box.height) return aMid < bMid;
        return a.box.x < b.box.x;
    });
    return rows;
}

const char* recognizerErrorText(RecognizerError error) {
    switch (error) {
        case RecognizerError::noLanguageData: return "the text recognizer's language data is missing";
        case RecognizerError::badPicture: return "the picture is empty";
        case RecognizerError::engineFailed: return "the text recognizer failed";
    }
    return "the text recognizer failed";
}

RecognizerPool::RecognizerPool(RecognizerFactory factory, unsigned limit)
    : factory_(std::move(factory)), limit_(limit ? limit : std::max(1u, std::thread::hardware_concurrency())) {}

RecognizerPool::~RecognizerPool() = default;

RecognizerPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), engine_(std::move(other.engine_)) {}

RecognizerPool::Lease& RecognizerPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        if (pool_ && engine_) pool_->giveBack(std::move(engine_));
        pool_ = std::exchange(other.pool_, nullptr);
        engine_ = std::move(other.engine_);
    }
    return *this;
}

RecognizerPool::Lease::~Lease() {
    if (pool_ && engine_) pool_->giveBack(std::move(engine_));
}

RecognizerPool::Lease RecognizerPool::acquire(RecognizerError* error) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            auto engine = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(engine));
        }
        // After one engine could not be made the others would fail alike: the pool stays at what it has.
        if (!failure_ && made_ + making_ < limit_) {
            ++making_;
            lock.unlock();
            RecognizerError why = RecognizerError::engineFailed;
            std::unique_ptr<TextRecognizer> engine = factory_ ? factory_(&why) : nullptr;
            lock.lock();
            --making_;
            if (engine) {
                ++made_;
                return Lease(this, std::move(engine));
            }
            failure_ = why;
            returned_.notify_all();
            continue;
        }
        if (made_ == 0 && making_ == 0) {
            if (error) *error = failure_.value_or(RecognizerError::engineFailed);
            return {};
        }
        returned_.wait(lock);
    }
}

void RecognizerPool::giveBack(std::unique_ptr<TextRecognizer> engine) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }
    returned_.notify_one();
}

std::u16string utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
            len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            char32_t v = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            bool ok = i + len <= n;
            for (std::size_t k = 1; ok && k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) ok = false;
                else v = (v << 6) | (s[i + k] & 0x3F);
            }
            const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= least[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
            } else {
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace korvanto::ocr
