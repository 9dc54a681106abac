// label.cpp - the page-number stamp: format expansion, Helvetica metrics, placement, operators.
#include "writer/label.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>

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

// Width of a code nothing is assigned to, in thousandths of an em.
constexpr int kUnassignedWidth = 278;

// Unicode code points of the WinAnsi codes 0x80..0x9F (0 where WinAnsi assigns none).
// The codes 0xA0..0xFF are the Latin-1 characters of the same value.
constexpr char32_t kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, // 98-9F
};

// The WinAnsi code of a Unicode character, '?' when WinAnsi has none.
unsigned char winansi_code(char32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(c);
    if (c >= 0xA0 && c <= 0xFF) return static_cast<unsigned char>(c);
    for (int k = 0; k < 32; ++k)
        if (kWinAnsiHigh[k] != 0 && kWinAnsiHigh[k] == c)
            return static_cast<unsigned char>(0x80 + k);
    return '?';
}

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

// What a label format holds at one place.
enum class piece_kind {
    literal, // one byte as it stands
    brace,   // "{{" or "{}", standing for the brace `literal`
    number,  // "{n}"
    total,   // "{total}"
    unknown, // a '{' that starts none of the above
};
struct piece {
    piece_kind kind = piece_kind::literal;
    char literal = 0; // literal, brace
    size_t len = 1;   // bytes of the format it takes
};

// The piece of format `raw` at i (i below its size).
piece piece_at(std::string_view raw, size_t i) {
    const std::string_view rest = raw.substr(i);
    if (rest[0] != '{') return {piece_kind::literal, rest[0], 1};
    if (rest.starts_with("{{")) return {piece_kind::brace, '{', 2};
    if (rest.starts_with("{}")) return {piece_kind::brace, '}', 2};
    if (rest.starts_with("{n}")) return {piece_kind::number, 0, 3};
    if (rest.starts_with("{total}")) return {piece_kind::total, 0, 7};
    return {piece_kind::unknown, '{', 1};
}

void append_int(std::string& out, int64_t v) {
    char area[32];
    auto res = std::to_chars(area, area + sizeof area, v);
    out.append(area, res.ptr);
}

quill_buf failed_buf() {
    quill_buf b;
    b.failed = true;
    return b;
}

// Helvetica width of code c, in thousandths of an em.
int code_width(unsigned char c) {
    int w = helvetica_widths[c];
    return w > 0 ? w : kUnassignedWidth;
}

} // namespace

quill_buf expand_label(const char* format, int64_t number, int64_t total) {
    try {
        std::string_view raw = (format && *format) ? std::string_view(format) : "{n}";
        std::string converted;
        if (utf8_to_winansi(raw, converted)) raw = converted;
        std::string text;
        text.reserve(raw.size() + 16);
        for (size_t i = 0; i < raw.size();) {
            const piece p = piece_at(raw, i);
            if (p.kind == piece_kind::number)
                append_int(text, number);
            else if (p.kind == piece_kind::total)
                append_int(text, total);
            else
                text.push_back(p.literal); // an unknown '{' stands as itself
            i += p.len;
        }
        return quill_buf_copy(text);
    } catch (const std::bad_alloc&) {
        return failed_buf();
    }
}

label_check check_label_format(const char* format) {
    const std::string_view raw = (format && *format) ? std::string_view(format) : "{n}";
    label_check found;
    for_each_utf8(raw, [&](char32_t cp, std::string_view bytes) {
        if (winansi_code(cp) != '?' || cp == '?') return true;
        found.fault = label_fault::unshowable;
        found.code_point = cp;
        found.text = bytes;
        return false;
    });
    if (found.fault != label_fault::none) return found;
    for (size_t i = 0; i < raw.size();) {
        const piece p = piece_at(raw, i);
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

namespace {

// The label's margin m on a W x H page: 3% of the shorter side, kept within 12..36
// points; D is the room both margins of one side take, 2m.
void label_margin(double W, double H, double& m, double& D) {
    const double m0 = 0.03 * H < 0.03 * W ? 0.03 * H : 0.03 * W;
    if (m0 > 36) {
        m = 36, D = 72;
    } else if (m0 < 12) {
        m = 12, D = 24;
    } else {
        m = m0, D = 2 * m0;
    }
}

} // namespace

bool label_fits(double W, double H) {
    double m, D;
    label_margin(W, H, m, D);
    return !(W - D <= 0 || H - D <= 0);
}

namespace {

// Where a label goes: the start of its baseline (x, y) and the width of its text, in points.
struct label_place {
    double x = 0, y = 0, width = 0;
};

// The place of `label` in size s at `position` on a W x H page that leaves room for it
// (label_fits).
label_place place_label(std::string_view label, double W, double H, int position, double s) {
    double m, D;
    label_margin(W, H, m, D);

    double em = 0;
    for (char ch : label)
        em += code_width(static_cast<unsigned char>(ch)) / 1000.0;
    label_place at;
    at.width = em * s;
    const double T = at.width > W - D ? W - D : at.width;

    switch (position % 3) {
    case 0:
        at.x = (W - T) / 2;
        break; // centred: 0, 3
    case 1:
        at.x = W - m - T;
        break; // right-aligned: 1, 4
    default:
        at.x = m;
        break; // left-aligned: 2, 5
    }
    if (at.x < 0) at.x = 0;
    at.y = position < 3 ? m + 0.24 * s : H - m - 1.2 * s;
    if (at.y < 0.24 * s) at.y = 0.24 * s;
    return at;
}

// Helvetica's ascender, in ems: how far its tallest letters reach above the baseline.
constexpr double kAscender = 0.718;

} // namespace

bool label_past_edge(std::string_view label, double W, double H, int position, double s) {
    if (!label_fits(W, H)) return false;
    const label_place at = place_label(label, W, H, position, s);
    return at.x + at.width > W || at.y + kAscender * s > H;
}

quill_buf stamp_ops(std::string_view label, double W_units, double H_units, double unit,
                    int position, double s, int r, int g, int b) {
    // Placement is worked out in points; the operators are written in the page's units.
    const double W = W_units * unit, H = H_units * unit;
    if (!label_fits(W, H)) return failed_buf();
    const label_place at = place_label(label, W, H, position, s);
    const double x = at.x, y = at.y;

    try {
        std::string ops;
        ops.reserve(label.size() * 4 + 96);
        ops += "BT\n/PN ";
        ops += pdf_number(s / unit);
        ops += " Tf\n";
        ops += pdf_number(r / 255.0);
        ops += ' ';
        ops += pdf_number(g / 255.0);
        ops += ' ';
        ops += pdf_number(b / 255.0);
        ops += " rg\n";
        ops += pdf_number(x / unit);
        ops += ' ';
        ops += pdf_number(y / unit);
        ops += " Td\n(";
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
        return quill_buf_copy(ops);
    } catch (const std::bad_alloc&) {
        return failed_buf();
    }
}
