#pragma once
// The text recognizer on Tesseract 5 (its C API): LSTM models only, dictionaries off (screen text is
// addresses, numbers and codes more than words), English and Estonian together ("eng+est"; English alone
// when the Estonian data is missing). Each line's text is rebuilt from its symbols, one space between
// words, so that every UTF-16 unit has the box of its symbol.
//
// One engine per thread at a time (see TextRecognizer.h); making one reads the language data (about
// 0.2 s). The process should run Tesseract's OpenMP loops on one thread (OMP_THREAD_LIMIT=1): engines run
// side by side on their own threads instead. OpenMP reads the limit when it is loaded, so it holds where
// the library is loaded on first use (the program) after `limitEngineThreads`, or where it is set in the
// environment of the process.

#include <memory>

#include "platform/ocr/TextRecognizer.h"

namespace korvanto::ocr {

// Sets OMP_THREAD_LIMIT=1 unless it is set. On the main thread, before any other thread reads the
// environment (setenv is not safe beside another thread's getenv); once is enough.
void limitEngineThreads();

// nullptr with `error` noLanguageData when no language data can be loaded.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer(RecognizerError* error = nullptr);

// The factory of the above, for a `RecognizerPool`.
RecognizerFactory tesseractFactory();

}  // namespace korvanto::ocr
