// test_label.cpp - the page-number stamp: format expansion, measurement, placement, operators.
#include "writer/label.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string expand(const char* format, int64_t number, int64_t total) {
    quill_buf b = expand_label(format, number, total);
    EXPECT_FALSE(b.failed);
    return std::string(b.view());
}

std::string ops(std::string_view label, double W, double H, int position, double s = 12, int r = 0,
                int g = 0, int b = 0) {
    quill_buf o = stamp_ops(label, W, H, 1, position, s, r, g, b);
    if (o.failed || !o.data) return "<failed>";
    return std::string(o.view());
}

// The "x y Td" line of an operator text.
std::string td_line(const std::string& s) {
    size_t end = s.find(" Td\n");
    size_t start = s.rfind('\n', end);
    return s.substr(start + 1, end - start - 1);
}

// The body of the literal string shown by Tj.
std::string shown(const std::string& s) {
    size_t open = s.find("\n(");
    size_t close = s.rfind(") Tj\n");
    return s.substr(open + 2, close - open - 2);
}

struct ExpandCase {
    const char* format;
    int64_t number;
    int64_t total;
    const char* expected;
};

TEST(Label, ExpandsFormats) {
    const ExpandCase cases[] = {
        {nullptr, 7, 9, "7"},
        {"", 7, 9, "7"},
        {"Page {n} of {total}", 3, 12, "Page 3 of 12"},
        {"{{n}}", 1, 1, "{n}}"}, // "{{" gives "{", then n and two closing braces are copied
        {"{{n}", 1, 1, "{n}"},
        {"{}", 1, 1, "}"},
        {"{x}", 1, 1, "{x}"},
        {"}", 1, 1, "}"},
        {"}}", 1, 1, "}}"},
        {"a{", 1, 1, "a{"},   // opening brace as the last byte
        {"a{n", 4, 1, "a{n"}, // too short for "{n}"
        {"{tot", 4, 1, "{tot"},
        {"{total", 4, 9, "{total"},
        {"{n}", -12345678901, 1, "-12345678901"},
        {"{total}/{total}", 1, 250, "250/250"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.format, c.number, c.total), c.expected)
            << (c.format ? c.format : "null");
}

TEST(Label, ExpandsManyPlaceholdersInFull) {
    std::string format, expected;
    for (int k = 0; k < 500; ++k) {
        format += "{n}-";
        expected += "-2147483648000-";
    }
    EXPECT_EQ(expand(format.c_str(), -2147483648000, 1), expected);
}

TEST(Label, ConvertsUtf8ToWinAnsi) {
    const ExpandCase cases[] = {
        {"P\xc3\xa1gina {n}", 2, 1, "P\xe1gina 2"},                 // á
        {"\xe2\x82\xac {n}", 2, 1, "\x80 2"},                       // euro sign
        {"\xe2\x80\x94\xe2\x80\x9c\xc5\xb8", 2, 1, "\x97\x93\x9f"}, // em dash, left quote, Ÿ
        {"\xe2\x84\x96{n}", 5, 1, "?5"},                            // № has no WinAnsi code
        {"\xf0\x9f\x98\x80", 5, 1, "?"},                            // four-byte character
        {"\xc2\x85", 5, 1, "?"},                                    // a C1 control is not WinAnsi
        {"\xe9t\xe9 {n}", 1, 1, "\xe9t\xe9 1"},                     // not UTF-8: bytes kept
        {"\xc3", 1, 1, "\xc3"},                                     // cut sequence: bytes kept
        {"\xc0\xaf", 1, 1, "\xc0\xaf"},                             // overlong form: bytes kept
        {"\xed\xa0\x80", 1, 1, "\xed\xa0\x80"},                     // surrogate: bytes kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.format, c.number, c.total), c.expected);
}

TEST(Label, WorkedExampleOperators) {
    EXPECT_EQ(ops("Page 3 of 12", 612, 792, 0),
              "BT\n/PN 12 Tf\n0 0 0 rg\n271.9740 21.2400 Td\n(Page 3 of 12) Tj\nET\n");
    EXPECT_EQ(td_line(ops("Page 3 of 12", 612, 792, 3)), "271.9740 759.2400");
}

TEST(Label, PositionsInEachRow) {
    // Label "7": 0.556 em, T = 6.672 at 12 pt; m = 18.36 on 612 x 792.
    struct {
        int position;
        const char* td;
    } cases[] = {
        {0, "302.6640 21.2400"},  {1, "586.9680 21.2400"},  {2, "18.3600 21.2400"},
        {3, "302.6640 759.2400"}, {4, "586.9680 759.2400"}, {5, "18.3600 759.2400"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(td_line(ops("7", 612, 792, c.position)), c.td) << c.position;
}

TEST(Label, MarginsFollowThePage) {
    // Left-aligned placement shows the margin as x; bottom y = m + 0.24 * 12.
    EXPECT_EQ(td_line(ops("7", 612, 792, 2)), "18.3600 21.2400");
    EXPECT_EQ(td_line(ops("7", 300, 300, 2)), "12 14.8800");   // 9 raised to 12
    EXPECT_EQ(td_line(ops("7", 2000, 3000, 2)), "36 38.8800"); // 60 lowered to 36
}

TEST(Label, PageMustExceedTwiceTheMargin) {
    EXPECT_EQ(ops("1", 24, 500, 0), "<failed>");
    EXPECT_EQ(ops("1", 500, 24, 0), "<failed>");
    EXPECT_NE(ops("1", 24.01, 500, 0), "<failed>");
}

TEST(Label, ColourComponents) {
    EXPECT_NE(ops("1", 612, 792, 0, 12, 255, 0, 0).find("\n1 0 0 rg\n"), std::string::npos);
    EXPECT_NE(ops("1", 612, 792, 0, 12, 128, 128, 128).find("\n0.5020 0.5020 0.5020 rg\n"),
              std::string::npos);
}

TEST(Label, EscapesTheString) {
    EXPECT_EQ(shown(ops("a(b)c\\d", 612, 792, 0)), "a\\(b\\)c\\\\d");
    EXPECT_EQ(shown(ops("\t\xe9\x7f", 612, 792, 0)), "\\011\\351\\177");
    EXPECT_EQ(shown(ops(std::string_view("\0", 1), 612, 792, 0)), "\\000");
}

TEST(Label, MeasuresWinAnsiCodesWithHelveticaWidths) {
    // Right-aligned: x = W - m - T, so the width shows in x. "P\xe1gina" is
    // P 667 + aacute 556 + g 556 + i 222 + n 556 + a 556 = 3.113 em -> 37.356 at 12 pt.
    quill_buf label = expand_label("P\xc3\xa1gina", 1, 1);
    EXPECT_EQ(td_line(ops(label.view(), 612, 792, 1)), "556.2840 21.2400");
    EXPECT_EQ(shown(ops(label.view(), 612, 792, 1)), "P\\341gina");
    // Euro 556, em dash 1000, an unassigned code (0x81) 278.
    EXPECT_EQ(td_line(ops("\x80", 612, 792, 1)), "586.9680 21.2400");
    EXPECT_EQ(td_line(ops("\x97", 612, 792, 1)), "581.6400 21.2400");
    EXPECT_EQ(td_line(ops("\x81", 612, 792, 1)), "590.3040 21.2400");
}

TEST(Label, WidthTableSamples) {
    struct {
        unsigned char code;
        int width;
    } cases[] = {{' ', 278}, {'0', 556}, {'@', 1015}, {'W', 944},  {'i', 222},   {39, 191},
                 {96, 333},  {126, 584}, {0xE9, 556}, {0xA9, 737}, {0xC6, 1000}, {0xDF, 611}};
    for (const auto& c : cases)
        EXPECT_EQ(helvetica_widths[c.code], c.width) << int(c.code);
}

TEST(Label, LongLabelStartsAtTheMargin) {
    std::string label(200, 'W');
    for (int position : {0, 1, 3, 4}) {
        std::string td = td_line(ops(label, 300, 300, position));
        EXPECT_EQ(td.substr(0, td.find(' ')), "12") << position;
    }
}

TEST(Label, TopRowNeverBelowTheBaselineFloor) {
    // A huge font on a short page: y = H - m - 1.2 s is raised to 0.24 s.
    EXPECT_EQ(td_line(ops("1", 612, 100, 3, 300)), "222.6000 72");
}

// Size and margins are points on paper: on a page of 204 x 264 units of 3 points each the
// operators are those of a 612 x 792 point page, every length divided by 3.
TEST(StampOps, UserUnitScalesToPoints) {
    for (int position = 0; position < 6; ++position) {
        quill_buf paper = stamp_ops("Page 1 of 2", 612, 792, 1, position, 12, 0, 0, 0);
        quill_buf units = stamp_ops("Page 1 of 2", 204, 264, 3, position, 12, 0, 0, 0);
        ASSERT_NE(paper.data, nullptr);
        ASSERT_NE(units.data, nullptr);
        const std::string p(paper.view()), u(units.view());
        EXPECT_NE(u.find("/PN 4 Tf"), std::string::npos) << u;
        double px = 0, py = 0, ux = 0, uy = 0;
        ASSERT_EQ(std::sscanf(td_line(p).c_str(), "%lf %lf", &px, &py), 2);
        ASSERT_EQ(std::sscanf(td_line(u).c_str(), "%lf %lf", &ux, &uy), 2);
        EXPECT_NEAR(ux, px / 3, 1e-3) << position;
        EXPECT_NEAR(uy, py / 3, 1e-3) << position;
    }
    // A page of 20 x 20 units of 3 points is 60 points wide: big enough for the margins,
    // which would not fit 20 points.
    EXPECT_EQ(stamp_ops("1", 20, 20, 1, 0, 12, 0, 0, 0).data, nullptr);
    EXPECT_NE(stamp_ops("1", 20, 20, 3, 0, 12, 0, 0, 0).data, nullptr);
}

// What the tool refuses in a format: the first character WinAnsi lacks, with its code point
// and bytes, or the first '{' that starts no placeholder, up to its '}'.
TEST(Label, CheckFindsUnshowableCharactersAndUnknownPlaceholders) {
    struct {
        const char* format;
        label_fault fault;
        char32_t code_point;
        std::string text;
    } cases[] = {
        {nullptr, label_fault::none, 0, ""},
        {"Page {n} of {total} {{x}} {}", label_fault::none, 0, ""},
        {"P\xc3\xa1gina \xe2\x82\xac \xe2\x80\x93 ?", label_fault::none, 0, ""}, // á € –
        {"\xe9t\xe9 {n}", label_fault::none, 0, ""},                  // Latin-1 bytes, not UTF-8
        {"\xce\xa3 {n}", label_fault::unshowable, 0x3A3, "\xce\xa3"}, // Σ
        {"ok \xf0\x9f\x98\x80", label_fault::unshowable, 0x1F600, "\xf0\x9f\x98\x80"}, // emoji
        {"{page}", label_fault::unknown_placeholder, 0, "{page}"},
        {"{n} {N}", label_fault::unknown_placeholder, 0, "{N}"},
        {"tail {", label_fault::unknown_placeholder, 0, "{"},
    };
    for (const auto& c : cases) {
        const label_check got = check_label_format(c.format);
        EXPECT_EQ(got.fault, c.fault) << (c.format ? c.format : "null");
        EXPECT_EQ(got.code_point, c.code_point) << (c.format ? c.format : "null");
        EXPECT_EQ(got.text, c.text) << (c.format ? c.format : "null");
    }
    // The C functions' expansion keeps its documented behaviour: '?' for Σ, '{' literal.
    EXPECT_EQ(expand("\xce\xa3{x", 1, 1), "?{x");
}

// Past the edge: wider than the page, or risen past its top; a label within the page is not.
TEST(Label, PastEdgeWhenWiderThanThePageOrAboveItsTop) {
    const auto label_past_edge = [](std::string_view label, double W, double H, int position,
                                    double s) {
        label_look look;
        look.position = position;
        look.font_size = s;
        return ::label_past_edge(label, W, H, look, position);
    };
    EXPECT_FALSE(label_past_edge("Page 1 of 9", 612, 792, 0, 12));
    EXPECT_TRUE(label_past_edge(std::string(60, 'W'), 612, 792, 0, 12));
    EXPECT_FALSE(label_past_edge("1", 400, 200, 0, 100));
    EXPECT_TRUE(label_past_edge("1", 400, 200, 0, 300));
    EXPECT_TRUE(label_past_edge("1", 400, 200, 3, 300));
    EXPECT_FALSE(label_past_edge("1", 10, 10, 0, 300)); // too small for any label: no warning
}

// The tool's formats: every placeholder and style, numbers a style cannot show in decimal,
// and a padding outgrown written whole and flagged.
TEST(Label, ExpandsTheToolsPlaceholdersAndStyles) {
    label_values v;
    v.number = 4, v.total = 111, v.page = 16, v.count = 99, v.last = 99;
    v.label = "xii", v.file = "th\xc3\xa8se"; // UTF-8, as the tool gives it
    struct {
        const char* format;
        int64_t number;
        const char* expected;
        bool outgrown;
    } cases[] = {
        {"{n}/{total} {page} {count} {last}", 4, "4/111 16 99 99", false},
        {"{label} {file}", 4, "xii th\xe8se", false},
        {"{n:roman} {n:ROMAN} {n:alpha} {n:ALPHA}", 4, "iv IV d D", false},
        {"{n:roman}", 1994, "mcmxciv", false},
        {"{n:ROMAN}", 3999, "MMMCMXCIX", false},
        {"{n:roman}", 4000, "4000", false}, // past roman numerals: decimal
        {"{n:roman}", 0, "0", false},
        {"{n:alpha}", 26, "z", false},
        {"{n:alpha}", 27, "aa", false}, // ISO 32000-1, 12.4.2: aa, bb ... after z
        {"{n:ALPHA}", 53, "AAA", false},
        {"{n:alpha}", 26 * kMaxLetterRepeat + 1, "1041", false},
        {"{n:alpha}", -3, "-3", false},
        {"ABC-{n:06}", 123, "ABC-000123", false},
        {"ABC-{n:06}", 999999, "ABC-999999", false},
        {"ABC-{n:06}", 1000000, "ABC-1000000", true},
        {"{n:03}", -7, "-007", false},
        {"{last:roman} {count:04} {page:ALPHA} {total:02}", 1, "xcix 0099 P 111", true},
        {"{n:roman}", INT64_MIN, "-9223372036854775808", false},
        {"{{n}} {}", 4, "{n}} }", false},
    };
    for (const auto& c : cases) {
        label_look look;
        look.syntax = label_syntax::full;
        look.format = c.format;
        v.number = c.number;
        bool outgrown = false;
        quill_buf b = expand_label(look, v, &outgrown);
        EXPECT_EQ(std::string(b.view()), c.expected) << c.format << " " << c.number;
        EXPECT_EQ(outgrown, c.outgrown) << c.format << " " << c.number;
    }
    // The C interface's syntax knows none of them: they stand as written.
    label_look basic;
    basic.format = "{page} {n:roman}";
    EXPECT_EQ(std::string(expand_label(basic, v).view()), "{page} {n:roman}");
}

// What the tool's syntax refuses: unknown names, styles on text, widths out of range.
TEST(Label, CheckKnowsTheFullSyntax) {
    struct {
        const char* format;
        label_fault fault;
        std::string text;
    } cases[] = {
        {"{n:roman} {n:ROMAN} {n:alpha} {n:ALPHA} {n:01} {n:020}", label_fault::none, ""},
        {"{page} {label} {count} {last} {file} {total:06} {last:roman}", label_fault::none, ""},
        {"{n:021}", label_fault::unknown_placeholder, "{n:021}"},
        {"{n:00}", label_fault::unknown_placeholder, "{n:00}"},
        {"{n:6}", label_fault::unknown_placeholder, "{n:6}"},
        {"{n:Roman}", label_fault::unknown_placeholder, "{n:Roman}"},
        {"{n:}", label_fault::unknown_placeholder, "{n:}"},
        {"{label:roman}", label_fault::unknown_placeholder, "{label:roman}"},
        {"{file:06}", label_fault::unknown_placeholder, "{file:06}"},
        {"{pages}", label_fault::unknown_placeholder, "{pages}"},
        {"{n", label_fault::unknown_placeholder, "{n"},
    };
    for (const auto& c : cases) {
        const label_check got = check_label_format(c.format, label_syntax::full);
        EXPECT_EQ(got.fault, c.fault) << c.format;
        EXPECT_EQ(got.text, c.text) << c.format;
    }
    EXPECT_EQ(check_label_format("{page}").fault, label_fault::unknown_placeholder);
}

// The number format a page label must match: the first {n}'s style and width.
TEST(Label, NumberFormatIsThatOfTheFirstN) {
    const auto of = [](const char* format) {
        label_look look;
        look.syntax = label_syntax::full;
        look.format = format;
        const number_format f = label_number_format(look);
        return std::make_pair(f.style, f.width);
    };
    EXPECT_EQ(of(""), std::make_pair(number_style::decimal, 0));
    EXPECT_EQ(of("{page:roman} {n:ALPHA} {n:roman}"),
              std::make_pair(number_style::letters_upper, 0));
    EXPECT_EQ(of("ABC-{n:06}"), std::make_pair(number_style::decimal, 6));
    EXPECT_EQ(of("{total}"), std::make_pair(number_style::decimal, 0));
}

// Facing positions: outside is right on a right-hand page and left on a left-hand one,
// inside the other way; the row (top or bottom) stays the position's.
TEST(Label, FacingPositionsFollowThePagesSide) {
    struct {
        int position;
        label_side side;
        bool right_hand;
        int expected;
    } cases[] = {
        {0, label_side::outside, true, 1}, {0, label_side::outside, false, 2},
        {0, label_side::inside, true, 2},  {0, label_side::inside, false, 1},
        {3, label_side::outside, true, 4}, {3, label_side::outside, false, 5},
        {3, label_side::inside, true, 5},  {3, label_side::inside, false, 4},
        {4, label_side::given, false, 4},  {2, label_side::given, true, 2},
    };
    for (const auto& c : cases) {
        label_look look;
        look.position = c.position;
        look.side = c.side;
        EXPECT_EQ(label_position(look, c.right_hand), c.expected)
            << c.position << " " << int(c.side) << " " << c.right_hand;
    }
}

// A given margin replaces the automatic one, apart for the sides and for top and bottom,
// and a page must be wider and higher than twice it.
TEST(Label, GivenMarginsPlaceTheLabelAndDecideItsFit) {
    label_look look;
    look.margin_x = 56.6929, look.margin_y = 42.5197; // 2cm, 1.5cm
    const auto td = [&](int position) {
        quill_buf o = label_ops("7", 612, 792, 1, look, position);
        return o.data ? td_line(std::string(o.view())) : "<failed>";
    };
    EXPECT_EQ(td(2), "56.6929 45.3997");   // y = 42.5197 + 0.24 * 12
    EXPECT_EQ(td(4), "548.6351 735.0803"); // 612 - 56.6929 - 6.672; 792 - 42.5197 - 14.4
    look.margin_x = 0;
    EXPECT_EQ(td(2), "0 45.3997");
    EXPECT_TRUE(label_fits(10, 100, look));
    look.margin_x = 5;
    EXPECT_FALSE(label_fits(10, 100, look));
    EXPECT_FALSE(label_fits(100, 85, look)); // 2 * 42.5197 > 85
}

// Opacity and a background box come in q/Q, the box filled before the text and around it
// by the padding; without them the operators are the C interface's, byte for byte.
TEST(Label, OpacityAndBackgroundBox) {
    label_look look;
    look.font_size = 10.5;
    const std::string plain(label_ops("1", 612, 792, 1, look, 0).view());
    EXPECT_EQ(plain, std::string(stamp_ops("1", 612, 792, 1, 0, 10.5, 0, 0, 0).view()));
    look.opacity = 0.25;
    look.background = label_rgb{255, 255, 255};
    look.padding = 3;
    const std::string boxed(label_ops("1", 612, 792, 1, look, 0).view());
    // "1" is 0.556 em, 5.838 pt wide, at x = (612 - 5.838) / 2 = 303.081, baseline
    // 18.36 + 2.52; the box reaches the descender (0.207 em) and the ascender (0.718 em).
    EXPECT_EQ(boxed, "q\n/PNa0.2500 gs\n1 1 1 rg\n300.0810 15.7065 11.8380 15.7125 re f\n" + plain +
                         "Q\n");
    EXPECT_EQ(label_state_name(0.25), "PNa0.2500");
    EXPECT_EQ(label_state_entry(0.25), " /PNa0.2500 << /Type /ExtGState /ca 0.2500 >>");
    // On a page in units of 3 points the box is written in the page's units too.
    const std::string units(label_ops("1", 204, 264, 3, look, 0).view());
    EXPECT_NE(units.find("\n100.0270 5.2355 3.9460 5.2375 re f\n"), std::string::npos) << units;
}

} // namespace
