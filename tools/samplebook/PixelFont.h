// A 5x7 block font, so the sample book can write its page numbers and button labels as plain
// rectangles without embedding a font.
#pragma once

#include <string>
#include <vector>

#include "SwfWriter.h"

namespace samplebook {

// The rectangles that draw `text` with its top-left corner at (x, y), each font cell being
// `cell` pixels square. Runs of lit cells in a row become one rectangle.
std::vector<Rect> TextRectangles(const std::string& text, int x, int y, int cell);

// Width in pixels of `text` drawn with TextRectangles.
int TextWidth(const std::string& text, int cell);

} // namespace samplebook
