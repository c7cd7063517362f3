#pragma once
// A recognizer for tests: it "reads" the lines it was given, whatever the picture, with each UTF-16 unit
// boxed in an equal share of its line's box. Thread-safe when its script is.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ocr/TextRecognizer.h"

namespace korvanto::ocr::testing {

// A line of `text` (UTF-8) filling `box`, every unit an equal slice of it.
inline RecognizedLine fakeLine(const std::string& text, TextBox box) {
    RecognizedLine line;
    line.text = utf16(text);
    line.box = box;
    line.confidence = 90;
    const double share = line.text.empty() ? 0 : box.width / static_cast<double>(line.text.size());
    for (std::size_t i = 0; i < line.text.size(); ++i)
        line.unitBoxes.push_back({box.x + share * static_cast<double>(i), box.y, share, box.height});
    return line;
}

class FakeRecognizer : public TextRecognizer {
public:
    // Lines by call: `script(picture)` answers each recognition.
    explicit FakeRecognizer(std::function<Recognition(const PictureView&)> script) : script_(std::move(script)) {}
    Recognition recognize(const PictureView& picture) override {
        return script_(picture);
    }

private:
    std::function<Recognition(const PictureView&)> script_;
};

// A pool of fake engines answering with `script`.
inline RecognizerFactory fakeFactory(std::function<Recognition(const PictureView&)> script) {
    return [script](RecognizerError*) { return std::make_unique<FakeRecognizer>(script); };
}

}  // namespace korvanto::ocr::testing
