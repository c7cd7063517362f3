#pragma once
// The text recognizer on Tesseract 5 (its C API): LSTM models only, dictionaries off (screen text is
// addresses, numbers and codes more than words), English and Estonian together ("eng+est"; English alone
// when the Estonian data is missing). Each line's text is rebuilt from its symbols, one space between
// words, so that every UTF-16 unit has the box of its symbol.
//
// One engine per thread at a time (see TextRecognizer.h); making one reads the language data (about
// 0.2 s). The process should run Tesseract's OpenMP loops on one thread (OMP_THREAD_LIMIT=1, set here
// when the library has not been loaded yet): engines run side by side on their own threads instead.

#include <memory>

#include "platform/ocr/TextRecognizer.h"

namespace korvanto::ocr {

// nullptr with `error` noLanguageData when no language data can be loaded.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer(RecognizerError* error = nullptr);

// The factory of the above, for a `RecognizerPool`.
RecognizerFactory tesseractFactory();

}  // namespace korvanto::ocr
