#pragma once
// Text recognition on still pictures: the lines of text on an RGBA picture, each with its text in UTF-16
// and a box for every UTF-16 unit of it, so that any range of the text (a matched pattern) can be boxed.
//
// A `TextRecognizer` is one engine: used by one thread at a time, made once and reused (making one loads
// its language models, tens of milliseconds to a second). `RecognizerPool` hands engines to several
// threads at once, making them on demand up to its limit. Recognized text may be secret (the redaction
// editor looks for passwords): it stays in memory and is never logged.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvanto::ocr {

// A box normalised to the picture: fractions of its width and height, origin at the top left, y down.
struct TextBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const TextBox&) const = default;
    // The smallest box holding both (an empty box, width or height ≤ 0, adds nothing).
    TextBox united(const TextBox& other) const;
    bool empty() const { return width <= 0 || height <= 0; }
};

// One recognized word: its text (UTF-8), its box and the engine's confidence (0–100).
struct RecognizedWord {
    std::string text;
    TextBox box;
    float confidence = 0;

    bool operator==(const RecognizedWord&) const = default;
};

// One line of text as read. `text` is rebuilt from the recognized symbols with one space between words;
// `unitBoxes` holds one box per UTF-16 unit of `text` (a gap between words gets the space between them).
struct RecognizedLine {
    std::u16string text;
    std::vector<TextBox> unitBoxes;
    std::vector<RecognizedWord> words;
    TextBox box;
    float confidence = 0;

    // The box around the units [start, start + length); nullopt for an empty range or one past the text.
    std::optional<TextBox> boxOf(std::size_t start, std::size_t length) const;
    // `text` as UTF-8.
    std::string utf8() const;
};

// The lines as they stand on the picture: engine lines that stand on one row (about the same height and
// baseline, overlapping vertically, the next one starting after the one before and at most eight letter
// heights away) joined left to right into one line, one space between them whose box is the gap, however
// the engine grouped them into blocks (on screen content it often puts a label and its value apart).
// `aspect` is the picture's width / height (the boxes are normalised per axis). Rows in reading order:
// top to bottom, then left to right.
std::vector<RecognizedLine> linesByRow(const std::vector<RecognizedLine>& lines, double aspect);

// An 8-bit RGBA picture in memory (not owned), rows `stride` bytes apart, top row first.
struct PictureView {
    const std::uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

enum class RecognizerError { noLanguageData, badPicture, engineFailed };
const char* recognizerErrorText(RecognizerError error);

struct Recognition {
    std::vector<RecognizedLine> lines;  // in reading order
    std::optional<RecognizerError> error;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines of text on `picture`; an error (and no lines) when the picture is empty or the engine fails.
    // Blocks for the recognition (about half a second for a 1080p screen picture).
    virtual Recognition recognize(const PictureView& picture) = 0;
};

// Makes one engine; nullptr with `error` set when it cannot be made (no language data).
using RecognizerFactory = std::function<std::unique_ptr<TextRecognizer>(RecognizerError* error)>;

// Engines shared by the threads of one or more searches: at most `limit` exist, each made on first demand
// and kept for the next borrower. Thread-safe.
class RecognizerPool {
public:
    // `limit` 0: one per processor.
    explicit RecognizerPool(RecognizerFactory factory, unsigned limit = 0);
    ~RecognizerPool();
    RecognizerPool(const RecognizerPool&) = delete;
    RecognizerPool& operator=(const RecognizerPool&) = delete;

    unsigned limit() const { return limit_; }

    // An engine lent until the lease ends.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        TextRecognizer* operator->() const { return engine_.get(); }
        TextRecognizer& operator*() const { return *engine_; }
        explicit operator bool() const { return engine_ != nullptr; }

    private:
        friend class RecognizerPool;
        Lease(RecognizerPool* pool, std::unique_ptr<TextRecognizer> engine) : pool_(pool), engine_(std::move(engine)) {}
        RecognizerPool* pool_ = nullptr;
        std::unique_ptr<TextRecognizer> engine_;
    };

    // A free engine, or a new one while fewer than `limit` exist, or waits for one to come back. An empty
    // lease with `error` set when no engine exists and none can be made.
    Lease acquire(RecognizerError* error = nullptr);

private:
    void giveBack(std::unique_ptr<TextRecognizer> engine);

    RecognizerFactory factory_;
    unsigned limit_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<TextRecognizer>> idle_;
    unsigned made_ = 0;
    unsigned making_ = 0;
    std::optional<RecognizerError> failure_;
};

// UTF-8 → UTF-16 (bad bytes become U+FFFD) and back.
std::u16string utf16(const std::string& text);
std::string utf8(const std::u16string& text);

}  // namespace korvanto::ocr
