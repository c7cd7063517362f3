#pragma once
// The text recognizer on Tesseract 5 (its C API): LSTM models only, dictionaries off (screen text is
// addresses, numbers and codes more than words), English and Estonian together ("eng+est"; English alone
// when the Estonian data is missing). Each line's text is rebuilt from its symbols, one space between
// words, so that every UTF-16 unit has the box of its symbol.
//
// One engine per thread at a time (see TextRecognizer.h); making one reads the language data (about
// 0.2 s). Tesseract's OpenMP loops run on the engine's own thread (an engine keeps them there itself,
// whatever the environment): engines run side by side on their own threads instead.

#include <memory>

#include "platform/ocr/TextRecognizer.h"

namespace korvanto::ocr {

// Sets OMP_THREAD_LIMIT=1 unless it is set (for programs started from here) and keeps OpenMP's parallel
// regions on the threads that meet them. On the main thread, before any other thread reads the
// environment (setenv is not safe beside another thread's getenv); once is enough.
void limitEngineThreads();

// nullptr with `error` noLanguageData when no language data can be loaded.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer(RecognizerError* error = nullptr);

// The factory of the above, for a `RecognizerPool`.
RecognizerFactory tesseractFactory();

}  // namespace korvanto::ocr
