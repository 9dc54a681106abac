// label.h - the page-number label: its text from the format, its check, its fit and its operators.
#pragma once

#include "base/buf.h"
#include "base/limits.h"

#include <cstdint>
#include <string>
#include <string_view>

// How the label looks, as the caller gives it.
struct label_look {
    int position = 0; // 0 bottom centre, 1 bottom right, 2 bottom left, 3..5 the same at the top
    std::string format{};                 // {n}, {total}, {{ and {}; empty means "{n}"
    double font_size = kDefaultLabelSize; // points; 0 or less means the default, more than
                                          // kMaxLabelSize means kMaxLabelSize
    int r = 0, g = 0, b = 0;              // 0..255 each
};

// Helvetica advance widths in thousandths of an em, indexed by WinAnsi code.
extern const int16_t helvetica_widths[256];

// The label text: format (null or "" means "{n}") with {n}, {total}, {{ and {} expanded.
// A valid UTF-8 format is converted to WinAnsi codes ('?' for characters WinAnsi lacks).
// Failed buffer when memory runs out.
quill_buf expand_label(const char* format, int64_t number, int64_t total);

// What check_label_format finds wrong with a label format, for callers that refuse what
// expand_label would write differently from what was asked.
enum class label_fault {
    none,
    unshowable,          // a character WinAnsi lacks (code_point), which would show as '?'
    unknown_placeholder, // a '{' that starts none of {n}, {total}, {{ and {} (text)
};
struct label_check {
    label_fault fault = label_fault::none;
    char32_t code_point = 0; // unshowable
    std::string text;        // the character as UTF-8 (unshowable), or the placeholder
                             // up to its '}' or the end (unknown_placeholder)
};
// The first fault of format (null or "" is "{n}"). A format that is not valid UTF-8 is
// taken as WinAnsi codes, as expand_label does, and has no unshowable character.
label_check check_label_format(const char* format);

// True when `label` drawn in size s at `position` on a W x H page (points as displayed)
// reaches past an edge of the page, as a label wider than the page or a size too large
// for its height does.
bool label_past_edge(std::string_view label, double W, double H, int position, double s);

// The text operators that draw `label` on a W x H page at `position` (0..5) in size s and
// colour r g b (0..255). W and H are in units of `unit` points (the page's /UserUnit); the
// size and the margins are points on the page as displayed. Failed buffer when the page is
// too small for the margins (see label_fits) or memory runs out.
quill_buf stamp_ops(std::string_view label, double W, double H, double unit, int position, double s,
                    int r, int g, int b);
// True when a W x H page (in points as displayed) leaves room for a label inside its margins.
bool label_fits(double W, double H);
