// label.h - the page-number label: its text from the format, its check, its fit and its operators.
#pragma once

#include "base/buf.h"
#include "base/limits.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class label_font;

// Which placeholders a label format knows.
enum class label_syntax {
    basic, // {n}, {total}, {{ and {} (the C interface; any other '{' stands as itself)
    full,  // also {page}, {label}, {count}, {last}, {file} and a style after a colon
};

// Which side of the page the label keeps to, for facing pages.
enum class label_side {
    given,   // the side the position names
    outside, // right on right-hand pages, left on left-hand ones
    inside,  // left on right-hand pages, right on left-hand ones
};

// An RGB colour, 0..255 each.
struct label_rgb {
    int r = 0, g = 0, b = 0;
};

// How the label looks, as the caller gives it.
struct label_look {
    int position = 0; // 0 bottom centre, 1 bottom right, 2 bottom left, 3..5 the same at the top
    std::string format{};                 // see label_syntax; empty means "{n}"
    double font_size = kDefaultLabelSize; // points; 0 or less means the default, more than
                                          // kMaxLabelSize means kMaxLabelSize
    int r = 0, g = 0, b = 0;              // 0..255 each
    label_syntax syntax = label_syntax::basic;
    label_side side = label_side::given;   // with outside or inside, the position's top or
                                           // bottom is kept and its side follows the page's
    double margin_x = -1, margin_y = -1;   // from the page's edges, in points; negative: the
                                           // automatic margin (see label_fits)
    double opacity = 1;                    // 0..1: the /ca of the label's graphics state
    std::optional<label_rgb> background{}; // a box of this colour behind the label
    double padding = kDefaultBoxPadding;   // the box's room around the text, in points
    // The font; null: Helvetica, unembedded, WinAnsi text (the C interface's label).
    std::shared_ptr<const label_font> font{};

    // True when the label draws only its text, in full opacity, as the C interface draws it.
    bool plain() const { return opacity >= 1 && !background; }
};

// The values a format's placeholders stand for on one page.
struct label_values {
    int64_t number = 0;     // {n}
    int64_t total = 0;      // {total}: the document's page count
    int64_t page = 0;       // {page}: the page's place in the document, from 1
    int64_t count = 0;      // {count}: the pages its rule labels
    int64_t last = 0;       // {last}: the number its rule's last page gets
    std::string_view label; // {label}: the document's own page label (UTF-8)
    std::string_view file;  // {file}: the input's name without ".pdf" (UTF-8)
};

// How a number is written.
enum class number_style { decimal, roman, roman_upper, letters, letters_upper };

// Appends v in style to out, zero-padded to `width` digits for decimal (0: unpadded).
// Roman numerals are written for 1..kMaxRomanNumber, letters as ISO 32000-1, 12.4.2 counts
// them (a..z, then aa..zz, ...) for 1..26 * kMaxLetterRepeat; any other v in decimal.
// Returns false when v needs more digits than width (it is still written whole).
bool append_number(std::string& out, int64_t v, number_style style, int width);

// The WinAnsi code of a Unicode character, '?' when WinAnsi has none.
unsigned char winansi_code(char32_t c);
// Appends the characters of the UTF-8 text s to out: true; false when s is not valid UTF-8
// (out then holds the characters before the fault).
bool utf8_code_points(std::string_view s, std::u32string& out);

// The characters of the text s: its code points when it is UTF-8, else what its bytes stand
// for as WinAnsi codes, as a standard font draws them (U+FFFD for a code WinAnsi leaves
// unassigned). Throws std::bad_alloc.
std::u32string text_characters(std::string_view s);

// Helvetica advance widths in thousandths of an em, indexed by WinAnsi code.
extern const int16_t helvetica_widths[256];

// The label text: format (null or "" means "{n}") with {n}, {total}, {{ and {} expanded.
// A valid UTF-8 format is converted to WinAnsi codes ('?' for characters WinAnsi lacks).
// Failed buffer when memory runs out.
quill_buf expand_label(const char* format, int64_t number, int64_t total);
// The label text of look's format in its syntax for the values v, converted as above, or
// to the codes of look's font when it is a standard font with an encoding of its own (the
// {label} and {file} texts too; kept as UTF-8 when look's font is embedded). *outgrown (when given)
// is set when a number needs more digits than its padding gives. Failed buffer when memory runs
// out.
quill_buf expand_label(const label_look& look, const label_values& v, bool* outgrown = nullptr);

// The style and width that the format's first {n} asks for (decimal, 0 without a style or
// without any {n}), for page labels that match the printed number.
struct number_format {
    number_style style = number_style::decimal;
    int width = 0;
};
number_format label_number_format(const label_look& look);

// What check_label_format finds wrong with a label format, for callers that refuse what
// expand_label would write differently from what was asked.
enum class label_fault {
    none,
    unshowable,          // a character WinAnsi lacks (code_point), which would show as '?'
    unknown_placeholder, // a '{' that starts no placeholder of the syntax (text)
};
struct label_check {
    label_fault fault = label_fault::none;
    char32_t code_point = 0; // unshowable
    std::string text;        // the character as UTF-8 (unshowable), or the placeholder
                             // up to its '}' or the end (unknown_placeholder)
};
// The first fault of format (null or "" is "{n}"). A format that is not valid UTF-8 is
// taken as WinAnsi codes, as expand_label does, and has no unshowable character; nor has
// any format when any_character is true (for a label in an embedded font).
label_check check_label_format(const char* format, label_syntax syntax = label_syntax::basic,
                               bool any_character = false);

// The characters the labels of look's format can hold besides its {label} and {file}
// texts: its own characters outside placeholders, and those its numbers are written with
// ('-' and the digits, or the letters of its roman and alphabetic styles). Throws
// std::bad_alloc.
std::u32string label_characters(const label_look& look);

// Which texts from outside the numbering look's format draws: {label} (the document's own
// page label) and {file} (the input's name).
struct label_texts {
    bool page_label = false, file = false;
};
label_texts label_text_placeholders(const label_look& look);

// The position (0..5) that look's label takes on a page that is a right-hand page or not.
int label_position(const label_look& look, bool right_hand);

// True when a W x H page (in points as displayed) leaves room for a label inside look's
// margins.
bool label_fits(double W, double H, const label_look& look);

// True when `label` drawn as look says at `position` (0..5) on a W x H page (points as
// displayed) reaches past an edge of the page, as a label wider than the page or a size too
// large for its height does. False on a page without room for the label.
bool label_past_edge(std::string_view label, double W, double H, const label_look& look,
                     int position);

// The name of the graphics state parameter dictionary (ISO 32000-1, 8.4.5) that sets the
// fill opacity a (below 1; /ca, 11.6.4.4), and the resource entry
// " /name << /Type /ExtGState /ca a >>" that defines it.
std::string label_state_name(double a);
std::string label_state_entry(double a);

// The operators that draw `label` as look says at `position` (0..5) on a W x H page: its
// background box and its opacity (the graphics state label_state_name names) in q/Q when
// it has them, then the text in font /PN (look's font, else Helvetica). W and H are in units of
// `unit` points (the page's /UserUnit); the size, margins and padding are points on the page as
// displayed. Failed buffer when the page is too small for the margins or memory runs out.
// When head is given, *head is set to the length of the operators' head: the bytes before
// the first that depends on the label or its place, the same on every page of one look.
quill_buf label_ops(std::string_view label, double W, double H, double unit, const label_look& look,
                    int position, size_t* head = nullptr);

// label_ops for a look of the given position, size s and colour r g b (0..255) and nothing
// else, the automatic margins among it.
quill_buf stamp_ops(std::string_view label, double W, double H, double unit, int position, double s,
                    int r, int g, int b);
