// label.cpp - the page-number stamp: format expansion, Helvetica metrics, placement, operators.
#include "writer/label.h"

#include "syntax/syntax.h"
#include "writer/font/label_font.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <utility>

// Advance widths of the standard Type1 font Helvetica, in thousandths of an em, laid out in
// WinAnsiEncoding order. The values are the WX figures of Adobe's published core-font
// metrics for Helvetica, looked up by each WinAnsi code's glyph name (for example code 39
// is quotesingle 191, code 96 grave 333, 0x80 Euro 556, 0xA0 space 278, 0xAD hyphen 333).
// A 0 marks a code that WinAnsi leaves unassigned (controls, 127, 0x81, 0x8D, 0x8F, 0x90,
// 0x9D); such a code is measured as 278.
const int16_t helvetica_widths[256] = {
    0,    0,   0,   0,   0,   0,   0,   0,    0,   0,    0,    0,    0,   0,   0,    0,   0,   0,
    0,    0,   0,   0,   0,   0,   0,   0,    0,   0,    0,    0,    0,   0,   278,  278, 355, 556,
    556,  889, 667, 191, 333, 333, 389, 584,  278, 333,  278,  278,  556, 556, 556,  556, 556, 556,
    556,  556, 556, 556, 278, 278, 584, 584,  584, 556,  1015, 667,  667, 722, 722,  667, 611, 778,
    722,  278, 500, 667, 556, 833, 722, 778,  667, 778,  722,  667,  611, 722, 667,  944, 667, 667,
    611,  278, 278, 278, 469, 556, 333, 556,  556, 500,  556,  556,  278, 556, 556,  222, 222, 500,
    222,  833, 556, 556, 556, 556, 333, 500,  278, 556,  500,  722,  500, 500, 500,  334, 260, 334,
    584,  0,   556, 0,   222, 556, 333, 1000, 556, 556,  333,  1000, 667, 333, 1000, 0,   611, 0,
    0,    222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500,  333,  944, 0,   500,  667, 278, 333,
    556,  556, 556, 556, 260, 556, 333, 737,  370, 556,  584,  333,  737, 333, 400,  584, 333, 333,
    333,  556, 537, 278, 333, 333, 365, 556,  834, 834,  834,  611,  667, 667, 667,  667, 667, 667,
    1000, 722, 667, 667, 667, 667, 278, 278,  278, 278,  722,  722,  778, 778, 778,  778, 778, 584,
    778,  722, 722, 722, 722, 667, 667, 611,  556, 556,  556,  556,  556, 556, 889,  500, 556, 556,
    556,  556, 278, 278, 278, 278, 556, 556,  556, 556,  556,  556,  556, 584, 611,  556, 556, 556,
    556,  500, 556, 500,
};

namespace {

// Unicode code points of the WinAnsi codes 0x80..0x9F (0 where WinAnsi assigns none).
// The codes 0xA0..0xFF are the Latin-1 characters of the same value.
constexpr char32_t kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, // 98-9F
};

// What a code that WinAnsi leaves unassigned stands for: U+FFFD REPLACEMENT CHARACTER.
constexpr char32_t kReplacementCharacter = 0xFFFD;

} // namespace

unsigned char winansi_code(char32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(c);
    if (c >= 0xA0 && c <= 0xFF) return static_cast<unsigned char>(c);
    for (int k = 0; k < 32; ++k)
        if (kWinAnsiHigh[k] != 0 && kWinAnsiHigh[k] == c)
            return static_cast<unsigned char>(0x80 + k);
    return '?';
}

namespace {

// Decodes s as UTF-8, calling each(code point, its bytes) for every character in order
// until it returns false. False when s is not valid UTF-8 (a bad lead or continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF or a sequence cut by the end
// of the text), found before each stopped; characters before the fault have been given.
template <class Each> bool for_each_utf8(std::string_view s, Each&& each) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra;
        char32_t cp;
        char32_t min;
        if (c < 0x80) {
            extra = 0, cp = c, min = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (n - i - 1 < extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (!each(cp, s.substr(i, extra + 1))) return true;
        i += extra + 1;
    }
    return true;
}

// Decodes s as UTF-8 into WinAnsi codes appended to out. False (out unspecified) when s is
// not valid UTF-8.
bool utf8_to_winansi(std::string_view s, std::string& out) {
    return for_each_utf8(s, [&](char32_t cp, std::string_view) {
        out.push_back(static_cast<char>(winansi_code(cp)));
        return true;
    });
}

} // namespace

bool utf8_code_points(std::string_view s, std::u32string& out) {
    return for_each_utf8(s, [&](char32_t cp, std::string_view) {
        out.push_back(cp);
        return true;
    });
}

std::u32string text_characters(std::string_view s) {
    std::u32string out;
    if (utf8_code_points(s, out)) return out;
    out.clear();
    for (char ch : s) {
        const unsigned char b = static_cast<unsigned char>(ch);
        const char32_t c = b >= 0x80 && b < 0xA0 ? kWinAnsiHigh[b - 0x80] : b;
        out.push_back(c ? c : kReplacementCharacter);
    }
    return out;
}

namespace {

// What a label format holds at one place.
enum class piece_kind {
    literal, // one byte as it stands
    brace,   // "{{" or "{}", standing for the brace `literal`
    value,   // a placeholder: `what`, in `style`
    unknown, // a '{' that starts no placeholder
};
// What a placeholder stands for.
enum class value_kind { number, total, page, count, last, label, file };
struct piece {
    piece_kind kind = piece_kind::literal;
    char literal = 0; // literal, brace
    size_t len = 1;   // bytes of the format it takes
    value_kind what = value_kind::number;
    number_format style;
};

// A piece that stands for one byte (literal, brace, unknown).
piece byte_piece(piece_kind kind, char c, size_t len) {
    piece p;
    p.kind = kind;
    p.literal = c;
    p.len = len;
    return p;
}
// A placeholder piece for `what`, unstyled.
piece value_piece(value_kind what, size_t len) {
    piece p;
    p.kind = piece_kind::value;
    p.len = len;
    p.what = what;
    return p;
}

// The placeholders by name; the numbers among them take a style.
struct placeholder_name {
    std::string_view name;
    value_kind what;
    bool numeric;
};
constexpr placeholder_name kPlaceholders[] = {
    {"n", value_kind::number, true},   {"total", value_kind::total, true},
    {"page", value_kind::page, true},  {"count", value_kind::count, true},
    {"last", value_kind::last, true},  {"label", value_kind::label, false},
    {"file", value_kind::file, false},
};

// The style that `s` names after a placeholder's colon: roman, ROMAN, alpha, ALPHA or a
// width "0N" (N from 1 to kMaxLabelPadding); nothing for any other text.
std::optional<number_format> parse_style(std::string_view s) {
    if (s == "roman") return number_format{number_style::roman, 0};
    if (s == "ROMAN") return number_format{number_style::roman_upper, 0};
    if (s == "alpha") return number_format{number_style::letters, 0};
    if (s == "ALPHA") return number_format{number_style::letters_upper, 0};
    if (s.size() < 2 || s[0] != '0') return std::nullopt;
    int width = 0;
    auto [ptr, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), width);
    if (ec != std::errc() || ptr != s.data() + s.size() || width < 1 || width > kMaxLabelPadding)
        return std::nullopt;
    return number_format{number_style::decimal, width};
}

// The placeholder "{name}" or "{name:style}" that `rest` starts with in the full syntax, or
// an unknown piece.
piece full_placeholder(std::string_view rest) {
    const size_t close = rest.find('}');
    if (close == std::string_view::npos) return byte_piece(piece_kind::unknown, '{', 1);
    const std::string_view inside = rest.substr(1, close - 1);
    const size_t colon = inside.find(':');
    const std::string_view name = inside.substr(0, colon);
    for (const placeholder_name& p : kPlaceholders) {
        if (name != p.name) continue;
        piece found = value_piece(p.what, close + 1);
        if (colon == std::string_view::npos) return found;
        const std::optional<number_format> style =
            p.numeric ? parse_style(inside.substr(colon + 1)) : std::nullopt;
        if (!style) break;
        found.style = *style;
        return found;
    }
    return byte_piece(piece_kind::unknown, '{', 1);
}

// The piece of format `raw` in `syntax` at i (i below its size).
piece piece_at(std::string_view raw, size_t i, label_syntax syntax) {
    const std::string_view rest = raw.substr(i);
    if (rest[0] != '{') return byte_piece(piece_kind::literal, rest[0], 1);
    if (rest.starts_with("{{")) return byte_piece(piece_kind::brace, '{', 2);
    if (rest.starts_with("{}")) return byte_piece(piece_kind::brace, '}', 2);
    if (syntax == label_syntax::full) return full_placeholder(rest);
    if (rest.starts_with("{n}")) return value_piece(value_kind::number, 3);
    if (rest.starts_with("{total}")) return value_piece(value_kind::total, 7);
    return byte_piece(piece_kind::unknown, '{', 1);
}

// Roman numerals of 1..kMaxRomanNumber, in lower case.
void append_roman(std::string& out, int64_t v) {
    static constexpr std::pair<int, std::string_view> kDigits[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"},
    };
    for (const auto& [value, digits] : kDigits)
        for (; v >= value; v -= value)
            out += digits;
}

void append_int(std::string& out, int64_t v) {
    char area[32];
    auto res = std::to_chars(area, area + sizeof area, v);
    out.append(area, res.ptr);
}

// Appends the UTF-8 text s as WinAnsi codes, or its bytes as they are when it is not UTF-8;
// for an embedded font (unicode) as it is, or when it is not UTF-8 the characters its
// bytes stand for as WinAnsi codes (those that a standard font would draw).
void append_text(std::string& out, std::string_view s, bool unicode) {
    std::string converted;
    if (!unicode) {
        out += utf8_to_winansi(s, converted) ? std::string_view(converted) : s;
        return;
    }
    std::u32string valid;
    if (utf8_code_points(s, valid)) {
        out += s;
        return;
    }
    for (char32_t c : text_characters(s))
        append_utf8(out, c);
}

// True when look's labels are drawn in an embedded font, as UTF-8.
bool unicode_label(const label_look& look) {
    return look.font && look.font->embedded();
}

// Look's font when it is a standard font with an encoding of its own, else null.
const standard_font* symbolic_font(const label_look& look) {
    const standard_font* f = look.font ? look.font->face().standard() : nullptr;
    return f && !f->codes.empty() ? f : nullptr;
}

quill_buf failed_buf() {
    quill_buf b;
    b.failed = true;
    return b;
}

// Helvetica width of code c, in thousandths of an em.
int code_width(unsigned char c) {
    int w = helvetica_widths[c];
    return w > 0 ? w : kUnassignedCodeWidth;
}

} // namespace

bool append_number(std::string& out, int64_t v, number_style style, int width) {
    const bool letters = style == number_style::letters || style == number_style::letters_upper;
    const bool upper = style == number_style::roman_upper || style == number_style::letters_upper;
    const size_t from = out.size();
    if (letters && v >= 1 && v <= 26 * kMaxLetterRepeat) {
        out.append(size_t((v - 1) / 26 + 1), char('a' + (v - 1) % 26));
    } else if (!letters && style != number_style::decimal && v >= 1 && v <= kMaxRomanNumber) {
        append_roman(out, v);
    } else {
        append_int(out, v);
        const size_t digits = out.size() - from - (v < 0 ? 1 : 0);
        if (width > 0 && digits < size_t(width))
            out.insert(out.size() - digits, size_t(width) - digits, '0');
        return width == 0 || digits <= size_t(width);
    }
    if (upper)
        for (size_t k = from; k < out.size(); ++k)
            out[k] = char(out[k] - 'a' + 'A');
    return true;
}

quill_buf expand_label(const label_look& look, const label_values& v, bool* outgrown) {
    try {
        std::string_view raw = look.format.empty() ? "{n}" : std::string_view(look.format);
        std::string converted;
        // A symbolic font's label is expanded as UTF-8 (its placeholders are ASCII, which
        // its codes are not), then written in its codes.
        const standard_font* symbolic = symbolic_font(look);
        const bool unicode = unicode_label(look) || symbolic;
        if (!unicode && utf8_to_winansi(raw, converted)) raw = converted;
        std::string text;
        text.reserve(raw.size() + 16);
        for (size_t i = 0; i < raw.size();) {
            const piece p = piece_at(raw, i, look.syntax);
            i += p.len;
            if (p.kind != piece_kind::value) {
                text.push_back(p.literal); // an unknown '{' stands as itself
                continue;
            }
            const int64_t numbers[] = {v.number, v.total, v.page, v.count, v.last};
            if (p.what == value_kind::label)
                append_text(text, v.label, unicode);
            else if (p.what == value_kind::file)
                append_text(text, v.file, unicode);
            else if (!append_number(text, numbers[size_t(p.what)], p.style.style, p.style.width) &&
                     outgrown)
                *outgrown = true;
        }
        std::string coded;
        if (symbolic && for_each_utf8(text, [&](char32_t cp, std::string_view) {
                coded.push_back(static_cast<char>(standard_code(*symbolic, cp)));
                return true;
            }))
            text = std::move(coded);
        return quill_buf_copy(text);
    } catch (const std::bad_alloc&) {
        return failed_buf();
    }
}

quill_buf expand_label(const char* format, int64_t number, int64_t total) {
    try {
        label_look look;
        if (format) look.format = format;
        label_values v;
        v.number = number;
        v.total = total;
        return expand_label(look, v);
    } catch (const std::bad_alloc&) {
        return failed_buf();
    }
}

number_format label_number_format(const label_look& look) {
    const std::string_view raw = look.format.empty() ? "{n}" : std::string_view(look.format);
    for (size_t i = 0; i < raw.size();) {
        const piece p = piece_at(raw, i, look.syntax);
        if (p.kind == piece_kind::value && p.what == value_kind::number) return p.style;
        i += p.len;
    }
    return {};
}

label_check check_label_format(const char* format, label_syntax syntax, bool any_character) {
    const std::string_view raw = (format && *format) ? std::string_view(format) : "{n}";
    label_check found;
    for_each_utf8(raw, [&](char32_t cp, std::string_view bytes) {
        if (any_character || winansi_code(cp) != '?' || cp == '?') return true;
        found.fault = label_fault::unshowable;
        found.code_point = cp;
        found.text = bytes;
        return false;
    });
    if (found.fault != label_fault::none) return found;
    for (size_t i = 0; i < raw.size();) {
        const piece p = piece_at(raw, i, syntax);
        if (p.kind == piece_kind::unknown) {
            const size_t close = raw.find('}', i);
            found.fault = label_fault::unknown_placeholder;
            found.text = raw.substr(i, close == std::string_view::npos ? close : close - i + 1);
            return found;
        }
        i += p.len;
    }
    return found;
}

std::u32string label_characters(const label_look& look) {
    const std::string_view raw = look.format.empty() ? "{n}" : std::string_view(look.format);
    std::string text;
    for (size_t i = 0; i < raw.size();) {
        const piece p = piece_at(raw, i, look.syntax);
        i += p.len;
        if (p.kind != piece_kind::value) {
            text.push_back(p.literal);
        } else if (p.what != value_kind::label && p.what != value_kind::file) {
            // The letters of a style's numerals, and the digits and minus sign that numbers
            // outside its range are written with.
            if (p.style.style == number_style::roman) text += "ivxlcdm";
            if (p.style.style == number_style::roman_upper) text += "IVXLCDM";
            if (p.style.style == number_style::letters) text += "abcdefghijklmnopqrstuvwxyz";
            if (p.style.style == number_style::letters_upper) text += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
            text += "-0123456789";
        }
    }
    std::u32string out;
    if (!utf8_code_points(text, out))
        for (char ch : text)
            out.push_back(static_cast<unsigned char>(ch));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

label_texts label_text_placeholders(const label_look& look) {
    const std::string_view raw = look.format.empty() ? "{n}" : std::string_view(look.format);
    label_texts uses;
    for (size_t i = 0; i < raw.size();) {
        const piece p = piece_at(raw, i, look.syntax);
        i += p.len;
        if (p.kind != piece_kind::value) continue;
        uses.page_label = uses.page_label || p.what == value_kind::label;
        uses.file = uses.file || p.what == value_kind::file;
    }
    return uses;
}

namespace {

// The label's margins on a W x H page: mx from the left and right edges, my from the top and
// bottom, as look gives them, else each 3% of the shorter side kept within 12..36 points.
struct label_margins {
    double mx = 0, my = 0;
};
label_margins margins_of(double W, double H, const label_look& look) {
    const double m0 = 0.03 * H < 0.03 * W ? 0.03 * H : 0.03 * W;
    const double automatic = m0 > 36 ? 36 : m0 < 12 ? 12 : m0;
    return {look.margin_x >= 0 ? look.margin_x : automatic,
            look.margin_y >= 0 ? look.margin_y : automatic};
}

} // namespace

bool label_fits(double W, double H, const label_look& look) {
    const label_margins m = margins_of(W, H, look);
    return !(W - 2 * m.mx <= 0 || H - 2 * m.my <= 0);
}

int label_position(const label_look& look, bool right_hand) {
    if (look.side == label_side::given) return look.position;
    const bool right = (look.side == label_side::outside) == right_hand;
    return (look.position < 3 ? 0 : 3) + (right ? 1 : 2);
}

namespace {

// Where a label goes: the start of its baseline (x, y) and the width of its text, in points.
struct label_place {
    double x = 0, y = 0, width = 0;
};

// The place of `label` as look says at `position` on a W x H page that leaves room for it
// (label_fits).
label_place place_label(std::string_view label, double W, double H, const label_look& look,
                        int position) {
    const label_margins m = margins_of(W, H, look);
    const double s = look.font_size;
    double em = 0;
    if (look.font)
        em = look.font->advance(label);
    else
        for (char ch : label)
            em += code_width(static_cast<unsigned char>(ch)) / 1000.0;
    label_place at;
    at.width = em * s;
    const double T = at.width > W - 2 * m.mx ? W - 2 * m.mx : at.width;

    switch (position % 3) {
    case 0:
        at.x = (W - T) / 2;
        break; // centred: 0, 3
    case 1:
        at.x = W - m.mx - T;
        break; // right-aligned: 1, 4
    default:
        at.x = m.mx;
        break; // left-aligned: 2, 5
    }
    if (at.x < 0) at.x = 0;
    at.y = position < 3 ? m.my + 0.24 * s : H - m.my - 1.2 * s;
    if (at.y < 0.24 * s) at.y = 0.24 * s;
    return at;
}

// Helvetica's ascender and descender, in ems: how far its tallest letters reach above the
// baseline and its lowest below it.
constexpr double kAscender = 0.718;
constexpr double kDescender = 0.207;

// The ascender and descender of look's font, in ems.
double ascender_of(const label_look& look) {
    return look.font ? look.font->ascender() : kAscender;
}
double descender_of(const label_look& look) {
    return look.font ? look.font->descender() : kDescender;
}

// Appends the colour operator "r g b op" for the components (0..255) to ops.
void append_colour(std::string& ops, const label_rgb& c, const char* op) {
    ops += pdf_number(c.r / 255.0);
    ops += ' ';
    ops += pdf_number(c.g / 255.0);
    ops += ' ';
    ops += pdf_number(c.b / 255.0);
    ops += ' ';
    ops += op;
    ops += '\n';
}

// Appends the numbers of v, each in page units (points / unit) and followed by a space.
void append_units(std::string& ops, std::initializer_list<double> v, double unit) {
    for (double x : v) {
        ops += pdf_number(x / unit);
        ops += ' ';
    }
}

} // namespace

bool label_past_edge(std::string_view label, double W, double H, const label_look& look,
                     int position) {
    if (!label_fits(W, H, look)) return false;
    const label_place at = place_label(label, W, H, look, position);
    return at.x + at.width > W || at.y + ascender_of(look) * look.font_size > H;
}

std::string label_state_name(double a) {
    return "PNa" + pdf_number(a);
}

std::string label_state_entry(double a) {
    return " /" + label_state_name(a) + " << /Type /ExtGState /ca " + pdf_number(a) + " >>";
}

quill_buf label_ops(std::string_view label, double W_units, double H_units, double unit,
                    const label_look& look, int position, size_t* head) {
    // Placement is worked out in points; the operators are written in the page's units.
    const double W = W_units * unit, H = H_units * unit;
    if (!label_fits(W, H, look)) return failed_buf();
    const label_place at = place_label(label, W, H, look, position);
    const double s = look.font_size;

    try {
        std::string ops;
        ops.reserve(label.size() * 4 + 160);
        if (!look.plain()) {
            ops += "q\n";
            if (look.opacity < 1) ops += "/" + label_state_name(look.opacity) + " gs\n";
        }
        if (look.background) {
            const double pad = look.padding;
            append_colour(ops, *look.background, "rg");
            if (head) *head = ops.size();
            append_units(ops,
                         {at.x - pad, at.y - descender_of(look) * s - pad, at.width + 2 * pad,
                          (ascender_of(look) + descender_of(look)) * s + 2 * pad},
                         unit);
            ops += "re f\n";
        }
        ops += "BT\n/PN ";
        ops += pdf_number(s / unit);
        ops += " Tf\n";
        append_colour(ops, {look.r, look.g, look.b}, "rg");
        if (head && !look.background) *head = ops.size();
        append_units(ops, {at.x, at.y}, unit);
        if (unicode_label(look)) {
            ops += "Td\n" + look.font->show_ops(label, s / unit) + "ET\n";
            if (!look.plain()) ops += "Q\n";
            return quill_buf_copy(ops);
        }
        ops += "Td\n(";
        for (char ch : label) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c == '(' || c == ')' || c == '\\') {
                ops += '\\';
                ops += ch;
            } else if (c < 32 || c > 126) {
                const char oct[4] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)),
                                     char('0' + (c & 7))};
                ops.append(oct, 4);
            } else {
                ops += ch;
            }
        }
        ops += ") Tj\nET\n";
        if (!look.plain()) ops += "Q\n";
        return quill_buf_copy(ops);
    } catch (const std::bad_alloc&) {
        return failed_buf();
    }
}

quill_buf stamp_ops(std::string_view label, double W, double H, double unit, int position, double s,
                    int r, int g, int b) {
    try {
        label_look look;
        look.position = position;
        look.font_size = s;
        look.r = r, look.g = g, look.b = b;
        return label_ops(label, W, H, unit, look, position);
    } catch (const std::bad_alloc&) {
        return failed_buf();
    }
}
