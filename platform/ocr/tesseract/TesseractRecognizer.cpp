#include "platform/ocr/tesseract/TesseractRecognizer.h"

#include <dlfcn.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace korvanto::ocr {
namespace {

// OpenMP (libgomp, loaded with Tesseract and by the time the program starts already through other
// libraries) reads OMP_THREAD_LIMIT only when it loads, and the LSTM's loops ask for their own team
// size, so neither the environment set late nor the number of threads holds them. No more than zero
// active levels of parallel regions does: every region then runs on the thread that meets it. The
// setting belongs to the process in this libgomp and to the calling thread in later ones, so each engine
// thread sets it too.
void keepOpenMpOnThisThread() {
    using SetLevels = void (*)(int);
    static const auto setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    thread_local bool done = false;
    if (done || !setLevels) return;
    setLevels(0);
    done = true;
}

// Owns one string the C API handed out.
struct TessText {
    char* text = nullptr;
    explicit TessText(char* t) : text(t) {}
    ~TessText() {
        if (text) TessDeleteText(text);
    }
    TessText(const TessText&) = delete;
    TessText& operator=(const TessText&) = delete;
    std::string str() const { return text ? std::string(text) : std::string(); }
};

struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

std::optional<PixelBox> boxAt(const TessPageIterator* page, tesseract::PageIteratorLevel level) {
    PixelBox b;
    if (!TessPageIteratorBoundingBox(page, level, &b.left, &b.top, &b.right, &b.bottom)) return std::nullopt;
    if (b.right <= b.left || b.bottom <= b.top) return std::nullopt;
    return b;
}

class TesseractRecognizer final : public TextRecognizer {
public:
    explicit TesseractRecognizer(TessBaseAPI* api) : api_(api) {}
    ~TesseractRecognizer() override {
        TessBaseAPIEnd(api_);
        TessBaseAPIDelete(api_);
    }
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    Recognition recognize(const PictureView& picture) override {
        keepOpenMpOnThisThread();
        Recognition out;
        if (!picture.rgba || picture.width < 1 || picture.height < 1 || picture.stride < picture.width * 4) {
            out.error = RecognizerError::badPicture;
            return out;
        }
        // Grey by luma: the engine would convert anyway, and a quarter of the bytes is handed over.
        const int w = picture.width;
        const int h = picture.height;
        grey_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = picture.rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.stride);
            std::uint8_t* dst = grey_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = row + 4 * x;
                dst[x] = static_cast<std::uint8_t>((54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8);
            }
        }
        // Screen text is small (a 720p recording's letters are 8 to 12 pixels high), and the engine reads
        // "@" as "G" below about 14: pictures up to 1920×1200 are read at twice their size. Boxes are
        // normalised to the picture read, so they need no mapping back.
        const std::uint8_t* read = grey_.data();
        int rw = w;
        int rh = h;
        if (w <= maxDoubledWidth && h <= maxDoubledHeight) {
            doubled(grey_, w, h, big_);
            read = big_.data();
            rw = 2 * w;
            rh = 2 * h;
        }
        TessBaseAPISetImage(api_, read, rw, rh, 1, rw);
        // Screens: about 96 dots per inch (without it the engine guesses and says so on standard error).
        TessBaseAPISetSourceResolution(api_, 96);
        if (TessBaseAPIRecognize(api_, nullptr) != 0) {
            TessBaseAPIClear(api_);
            out.error = RecognizerError::engineFailed;
            return out;
        }
        TessResultIterator* it = TessBaseAPIGetIterator(api_);
        if (it) {
            readLines(it, rw, rh, out.lines);
            TessResultIteratorDelete(it);
        }
        TessBaseAPIClear(api_);
        return out;
    }

private:
    static TextBox normalised(const PixelBox& b, int w, int h) {
        return {static_cast<double>(b.left) / w, static_cast<double>(b.top) / h,
                static_cast<double>(b.right - b.left) / w, static_cast<double>(b.bottom - b.top) / h};
    }

    static void readLines(TessResultIterator* it, int w, int h, std::vector<RecognizedLine>& lines) {
        const TessPageIterator* page = TessResultIteratorGetPageIteratorConst(it);
        RecognizedLine* line = nullptr;
        std::optional<PixelBox> lastSymbol;
        std::optional<PixelBox> wordBox;
        do {
            if (!line || TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_TEXTLINE)) {
                lines.emplace_back();
                line = &lines.back();
                if (auto b = boxAt(page, tesseract::RIL_TEXTLINE)) line->box = normalised(*b, w, h);
                line->confidence = TessResultIteratorConfidence(it, tesseract::RIL_TEXTLINE);
                lastSymbol.reset();
            }
            if (TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_WORD)) {
                RecognizedWord word;
                word.text = TessText(TessResultIteratorGetUTF8Text(it, tesseract::RIL_WORD)).str();
                wordBox = boxAt(page, tesseract::RIL_WORD);
                if (wordBox) word.box = normalised(*wordBox, w, h);
                word.confidence = TessResultIteratorConfidence(it, tesseract::RIL_WORD);
                line->words.push_back(std::move(word));
                if (!line->text.empty()) {
                    // The gap between the words: from the last symbol's right edge to the next one's left.
                    const auto next = boxAt(page, tesseract::RIL_SYMBOL);
                    TextBox gap;
                    if (lastSymbol && next && next->left > lastSymbol->right) {
                        const int top = std::min(lastSymbol->top, next->top);
                        const int bottom = std::max(lastSymbol->bottom, next->bottom);
                        gap = normalised({lastSymbol->right, top, next->left, bottom}, w, h);
                    }
                    line->text.push_back(u' ');
                    line->unitBoxes.push_back(gap);
                }
            }
            const std::u16string symbol = utf16(TessText(TessResultIteratorGetUTF8Text(it, tesseract::RIL_SYMBOL)).str());
            std::optional<PixelBox> box = boxAt(page, tesseract::RIL_SYMBOL);
            if (!box) box = wordBox;
            const TextBox unit = box ? normalised(*box, w, h) : TextBox{};
            for (char16_t c : symbol) {
                line->text.push_back(c);
                line->unitBoxes.push_back(unit);
            }
            if (box) lastSymbol = box;
        } while (TessResultIteratorNext(it, tesseract::RIL_SYMBOL));
        std::erase_if(lines, [](const RecognizedLine& l) { return l.text.empty(); });
    }

    static constexpr int maxDoubledWidth = 1920;
    static constexpr int maxDoubledHeight = 1200;

    // `src` (w × h) at twice its size, bilinear with pixel centres aligned: each new pixel is 3/4 of its
    // nearer and 1/4 of its farther source neighbour on each axis (edges repeated).
    static void doubled(const std::vector<std::uint8_t>& src, int w, int h, std::vector<std::uint8_t>& dst) {
        const int W = 2 * w;
        dst.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(2 * h));
        auto at = [&](int x, int y) -> int {
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
            return src[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
        };
        for (int Y = 0; Y < 2 * h; ++Y) {
            const int y = Y / 2;
            const int y2 = Y % 2 ? y + 1 : y - 1;
            std::uint8_t* row = dst.data() + static_cast<std::size_t>(Y) * static_cast<std::size_t>(W);
            for (int X = 0; X < W; ++X) {
                const int x = X / 2;
                const int x2 = X % 2 ? x + 1 : x - 1;
                const int v = 9 * at(x, y) + 3 * at(x2, y) + 3 * at(x, y2) + at(x2, y2);
                row[X] = static_cast<std::uint8_t>((v + 8) / 16);
            }
        }
    }

    TessBaseAPI* api_;
    std::vector<std::uint8_t> grey_;
    std::vector<std::uint8_t> big_;
};

TessBaseAPI* startEngine(const char* languages) {
    TessBaseAPI* api = TessBaseAPICreate();
    if (!api) return nullptr;
    // Dictionaries are read at initialisation only; they would "correct" codes and addresses into words.
    const char* names[] = {"load_system_dawg", "load_freq_dawg", "debug_file"};
    const char* values[] = {"0", "0", "/dev/null"};
    if (TessBaseAPIInit4(api, nullptr, languages, tesseract::OEM_LSTM_ONLY, nullptr, 0, const_cast<char**>(names),
                         const_cast<char**>(values), 3, 0) != 0) {
        TessBaseAPIDelete(api);
        return nullptr;
    }
    TessBaseAPISetPageSegMode(api, tesseract::PSM_SPARSE_TEXT);
    return api;
}

}  // namespace

void limitEngineThreads() {
    // Engines run one per thread; the library's own OpenMP threads would only compete with them.
    static std::once_flag limited;
    std::call_once(limited, [] { setenv("OMP_THREAD_LIMIT", "1", 0); });
    keepOpenMpOnThisThread();
}

std::unique_ptr<TextRecognizer> makeTesseractRecognizer(RecognizerError* error) {
    TessBaseAPI* api = startEngine("eng+est");
    if (!api) api = startEngine("eng");
    if (!api) {
        if (error) *error = RecognizerError::noLanguageData;
        return nullptr;
    }
    return std::make_unique<TesseractRecognizer>(api);
}

RecognizerFactory tesseractFactory() {
    return [](RecognizerError* error) { return makeTesseractRecognizer(error); };
}

}  // namespace korvanto::ocr
