// On-demand Tesseract for the `lumbrevix` program (x86-64, see OnDemand.h): the text recognizer (with
// Leptonica and OpenMP, which it brings along) loads with the first search for sensitive text. Loading it
// late also lets the engines' OpenMP thread limit, set before the first engine is made, take effect.

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_TESSERACT_FUNCTIONS(X, g) \
    X(g, TessBaseAPIClear) \
    X(g, TessBaseAPICreate) \
    X(g, TessBaseAPIDelete) \
    X(g, TessBaseAPIEnd) \
    X(g, TessBaseAPIGetIterator) \
    X(g, TessBaseAPIInit4) \
    X(g, TessBaseAPIRecognize) \
    X(g, TessBaseAPISetImage) \
    X(g, TessBaseAPISetPageSegMode) \
    X(g, TessBaseAPISetSourceResolution) \
    X(g, TessDeleteText) \
    X(g, TessPageIteratorBoundingBox) \
    X(g, TessPageIteratorIsAtBeginningOf) \
    X(g, TessResultIteratorConfidence) \
    X(g, TessResultIteratorDelete) \
    X(g, TessResultIteratorGetPageIteratorConst) \
    X(g, TessResultIteratorGetUTF8Text) \
    X(g, TessResultIteratorNext)

LUMBREVIX_ON_DEMAND_LIBRARY(tesseract, LUMBREVIX_TESSERACT_FUNCTIONS, "text recognition library", "libtesseract.so.5")
