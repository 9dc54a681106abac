// test_syntax.cpp - the syntax layer's readers: names with #xx, numbers, object headers,
// references, dictionary entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/syntax.h"

using namespace std::literals;

namespace {

constexpr size_t npos = std::string_view::npos;

TEST(Syntax, HexDigit) {
    for (int c = 0; c < 256; ++c) {
        int want = -1;
        if (c >= '0' && c <= '9') want = c - '0';
        if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
        EXPECT_EQ(hex_digit(static_cast<unsigned char>(c)), want) << c;
    }
}

TEST(Syntax, NameIsDecodesEscapes) {
    struct Case {
        std::string_view raw, want;
        bool is;
    };
    const Case cases[] = {
        {"FlateDecode", "FlateDecode", true},
        {"Flate#44ecode", "FlateDecode", true},  // #44 is D
        {"Flate#64ecode", "FlateDecode", false}, // #64 is d: case counts
        {"#46#6c", "Fl", true},                  // every byte escaped, lower-case hex
        {"A#20B", "A B", true},                  // an escaped space
        {"Fl#", "Fl#", true},                    // a "#" at the end stands for itself
        {"Fl#4", "Fl#4", true},                  // one digit is no escape
        {"Fl#zz", "Fl#zz", true},                // nor are two non-digits
        {"Fl", "FlateDecode", false},            // a prefix is not the name
        {"FlateDecode", "Fl", false},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(name_is(c.raw, c.want), c.is) << c.raw;
}

TEST(Syntax, IntegerReader) {
    struct Case {
        std::string_view text;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-7", true, -7},
        {"+7", true, 7},
        {"99999999999999999999", true, INT64_MAX}, // saturates
        {"-99999999999999999999", true, -INT64_MAX},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"1.5", false, 0},   // a real is not an integer
        {"5 0 R", false, 0}, // nor is a reference
        {" 5", false, 0},    // the value must be the whole text
        {"5 ", false, 0},
        {"--5", false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 12345;
        EXPECT_EQ(pdf_read_int(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text; // untouched on failure
    }
}

TEST(Syntax, NumberReader) {
    struct Case {
        std::string_view text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"12", true, 12},   {"-3.5", true, -3.5}, {"+.25", true, 0.25}, {"4.", true, 4},
        {" 7 ", true, 7},   {"1/Name", true, 1},  {"", false, 0},       {".", false, 0},
        {"-", false, 0},    {"1.2.3", false, 0},  {"1e5", false, 0},    {"abc", false, 0},
        {"(12)", false, 0},
    };
    for (const Case& c : cases) {
        double x = -1;
        EXPECT_EQ(pdf_read_number(c.text, x), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(x, c.value) << c.text;
        }
    }
}

TEST(Syntax, ObjectHeaderReader) {
    struct Case {
        std::string_view text;
        int64_t pos;
        bool ok;
        int64_t num, gen, end, body;
    };
    const Case cases[] = {
        {"12 0 obj<<>>", 0, true, 12, 0, 8, 8},
        {"12 0 obj\r\n  << >>", 0, true, 12, 0, 8, 12}, // white space after obj passed over
        {"\n 3\t7\nobj 5", 0, true, 3, 7, 9, 10},       // white space before and between
        {"x 4 0 obj", 1, true, 4, 0, 9, 9},             // read from pos
        {"4 0 obj", 1, false, 0, 0, 0, 0},              // from the generation on: no header
        {"4 0 objx", 0, false, 0, 0, 0, 0},             // obj must be a whole word
        {"4 0 ob", 0, false, 0, 0, 0, 0},
        {"4 obj", 0, false, 0, 0, 0, 0},    // no generation
        {"4 -1 obj", 0, false, 0, 0, 0, 0}, // the generation is digits
        {"obj", 0, false, 0, 0, 0, 0},
        {"4 0 R", 0, false, 0, 0, 0, 0},
        {"", 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        obj_header h;
        EXPECT_EQ(read_obj_header(c.text, c.pos, h), c.ok) << c.text;
        EXPECT_EQ(obj_header_body(c.text, c.pos), c.ok ? c.body : -1) << c.text;
        if (!c.ok) {
            EXPECT_EQ(h.num, -1) << c.text; // untouched on failure
            continue;
        }
        EXPECT_EQ(h.num, c.num) << c.text;
        EXPECT_EQ(h.gen, c.gen) << c.text;
        EXPECT_EQ(h.end, c.end) << c.text;
    }
}

TEST(Syntax, ReferenceReader) {
    struct Case {
        std::string_view text;
        size_t end; // npos: no reference at 0
        int64_t num;
    };
    const Case cases[] = {
        {"5 0 R", 5, 5},          {"5 0 R]", 5, 5},
        {"12  3\nR/Next", 7, 12}, {"5 0 % a comment\n R", 18, 5}, // comments separate tokens too
        {"5 0 Rx", npos, 0},                                      // R must end there
        {"5 0 obj", npos, 0},     {"5 R", npos, 0},               // no generation
        {"5 0", npos, 0},         {"-5 0 R", npos, 0},            // object numbers are digits only
        {"5.0 0 R", npos, 0},     {"5 0x R", npos, 0},
        {"/5 0 R", npos, 0},      {"", npos, 0},
    };
    for (const Case& c : cases) {
        int64_t num = -1;
        EXPECT_EQ(pdf_ref_end(c.text, 0, num), c.end) << c.text;
        if (c.end != npos) {
            EXPECT_EQ(num, c.num) << c.text;
        }
        int64_t lead = -1;
        const std::string spaced = " \n" + std::string(c.text);
        EXPECT_EQ(pdf_read_ref(spaced, lead), c.end != npos) << c.text;
    }
}

TEST(Syntax, ReferenceArrayItems) {
    // The elements of a /Kids or /Contents array as the readers walk them: each step reads
    // one number and passes over what a reference has after it, as far as it is there.
    struct Case {
        std::string_view text;
        std::vector<int64_t> nums;
        int64_t last_pos;
    };
    const Case cases[] = {
        {"4 0 R 6 0 R", {4, 6}, 11},
        {"4 0 R\n6 0 R ]", {4, 6}, 12}, // white space after the R passed over
        {"4 R 6 0 R", {4, 6}, 9},       // a missing generation
        {"4 0 6 0 R", {4, 6}, 9},       // a missing R
    };
    for (const Case& c : cases) {
        std::vector<int64_t> got;
        int64_t pos = 0;
        while (pos < int64_t(c.text.size()) && c.text[size_t(pos)] != ']')
            got.push_back(read_ref_item(c.text, pos));
        EXPECT_EQ(got, c.nums) << c.text;
        EXPECT_EQ(pos, c.last_pos) << c.text;
    }
}

TEST(Syntax, FirstValue) {
    struct Case {
        std::string_view text, value;
    };
    const Case cases[] = {
        {"  << /A [1 2] >> trailing", "<< /A [1 2] >>"},
        {"% note\n/Name 1", "/Name"},
        {"7 0 R 8", "7 0 R"},
        {"(a)b", "(a)"},
        {"]", ""},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_value(c.text), c.value) << c.text;
}

TEST(Syntax, DictFind) {
    struct Case {
        std::string_view dict, key, value;
    };
    const Case cases[] = {
        {"<< /Filter /FlateDecode >>", "Filter", "/FlateDecode"},
        {"<< /F#69lter /AHx >>", "Filter", "/AHx"},                       // the key's #69 is i
        {"<< /Filter [/AHx /Fl] /Filter /RL >>", "Filter", "[/AHx /Fl]"}, // the first one
        {"<< /DP << /Filter /RL >> >>", "Filter", ""},                    // nested: not top-level
        {"<< % /Filter /RL\n /Length 3 >>", "Filter", ""},                // inside a comment
        {"<< /Filter /AHx", "Filter", "/AHx"},                            // unclosed: entries read
        {"<< /Filter >>", "Filter", ""},                                  // no value
        {"<< /Filters /AHx >>", "Filter", ""},
        {"", "Filter", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dict_find(c.dict, c.key), c.value) << c.dict;
}

TEST(Syntax, DictSet) {
    struct Case {
        std::string_view dict, key, value, out;
    };
    const Case cases[] = {
        {"<< /Length 5 >>", "Length", "12", "<< /Length 12 >>"},
        {"<< /Length 7 0 R /F 1 >>", "Length", "12", "<< /Length 12 /F 1 >>"}, // a reference whole
        {"<</Length/X>>", "Length", "12", "<</Length 12>>"},  // space where it would run on
        {"<</A 1>>", "Length", "12", "<</A 1 /Length 12 >>"}, // added before ">>"
        {"<< /A << /Length 1 >> >>", "Length", "2",           // a nested key is not replaced
         "<< /A << /Length 1 >>  /Length 2 >>"},
        {"<< /Length 5", "Length", "12", "<< /Length 5"}, // unclosed: unchanged
        {"[1 2]", "Length", "12", "[1 2]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dict_set(c.dict, c.key, c.value), c.out) << c.dict;
}

TEST(Lex, ByteClasses) {
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        const bool pdf = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
        const bool ascii = c == 32 || (c >= 9 && c <= 13);
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        EXPECT_EQ(is_pdf_ws(b), pdf) << c;
        EXPECT_EQ(is_ascii_ws(b), ascii) << c;
        EXPECT_EQ(is_alnum(b), alnum) << c;
        EXPECT_EQ(is_name_char(b), alnum || c == '+' || c == '-' || c == '_') << c;
    }
}

TEST(Lex, SatMul10AddSaturates) {
    EXPECT_EQ(sat_mul10_add(0, 7), 7);
    EXPECT_EQ(sat_mul10_add(922337203685477580, 7), INT64_MAX);
    EXPECT_EQ(sat_mul10_add(922337203685477580, 8), INT64_MAX);
    EXPECT_EQ(sat_mul10_add(INT64_MAX, 9), INT64_MAX);
}

TEST(Lex, SkipWs) {
    const std::string t = " \0\t\n\f\r x\v y"s;
    EXPECT_EQ(skip_ws(t, 0), 7); // NUL is white space
    EXPECT_EQ(skip_ws(t, 8), 8); // VT is not
    EXPECT_EQ(skip_ws(t, 100), 100);
    EXPECT_EQ(skip_ws("   ", 0), 3);
    EXPECT_EQ(quill_skip_ws(t, 0), 7);
}

struct KwCase {
    std::string_view text;
    int64_t pos;
    std::string_view kw;
    int want;
};

TEST(Lex, KwAtBoundaries) {
    const KwCase cases[] = {
        {"1 0 obj<<", 4, "obj", 1}, // "<<" right after
        {"1 0 obj", 4, "obj", 1},   // ends the text
        {"1 0 objx", 4, "obj", 0},  // letter after
        {"1 0 xobj", 5, "obj", 0},  // letter before
        {"1 0 9obj", 5, "obj", 0},  // digit before
        {"obj", 0, "obj", 1},       // at the very start
        {"ob", 0, "obj", 0},        // runs past the end
        {"obj", -1, "obj", 0},      // negative position
        {"obj", 1, "obj", 0},
        {"/obj_", 1, "obj", 1}, // '_' is not a letter or digit
        {"stream\r\n", 0, "stream", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kw_at(c.text, c.pos, c.kw), c.want) << c.text << " @" << c.pos;
        EXPECT_EQ(quill_kw_at(c.text, c.pos, c.kw), c.want) << c.text;
    }
}

// The definition find_kw must agree with: the first i >= start where kw_at holds.
int64_t find_kw_naive(std::string_view t, int64_t start, std::string_view kw) {
    for (int64_t i = start < 0 ? 0 : start;
         i + static_cast<int64_t>(kw.size()) <= static_cast<int64_t>(t.size()); ++i)
        if (kw_at(t, i, kw)) return i;
    return -1;
}

TEST(Lex, FindKw) {
    const std::string t = "endstream xstream streamx stream\nend";
    EXPECT_EQ(find_kw(t, 0, "stream"), 26); // not inside "endstream" or "xstream"
    EXPECT_EQ(find_kw(t, 0, "endstream"), 0);
    EXPECT_EQ(find_kw(t, 1, "endstream"), -1);
    EXPECT_EQ(find_kw(t, -5, "endstream"), 0);
    EXPECT_EQ(find_kw(t, 27, "stream"), -1);
    EXPECT_EQ(find_kw("abc", 2, "obj"), -1);
    // Agreement with the byte-by-byte definition over every start position.
    const std::string m = "1 0 obj<</A 2 0 obj>>objendobj endobj\0obj9obj obj"s;
    for (std::string_view kw : {"obj", "endobj", "o"})
        for (int64_t s = 0; s <= static_cast<int64_t>(m.size()) + 1; ++s)
            EXPECT_EQ(find_kw(m, s, kw), find_kw_naive(m, s, kw)) << kw << " " << s;
}

TEST(Lex, FindBytesAgreesWithFindOnLongTexts) {
    // Needles of every length up to 9 placed around the 16- and 64-byte steps of the vector
    // search, with near misses (first and last bytes only) before them.
    for (std::string_view needle : {"e"sv, "EI"sv, "obj"sv, "trailer"sv, "startxref"sv}) {
        for (size_t at = 0; at < 200; at += 7) {
            std::string t(260, 'x');
            std::string miss(needle);
            if (miss.size() > 2) miss[1] = '#';
            if (at >= miss.size() + 1) t.replace(at - miss.size() - 1, miss.size(), miss);
            t.replace(at, needle.size(), needle);
            for (int64_t from : {int64_t(0), int64_t(at), int64_t(at) + 1})
                EXPECT_EQ(find_bytes(t, from, needle),
                          int64_t(std::string_view(t).find(needle, size_t(from))))
                    << needle << " at " << at << " from " << from;
        }
    }
}

TEST(Lex, FindKwLastIsTheLastForwardMatch) {
    const auto forward_last = [](std::string_view t, std::string_view kw) {
        int64_t last = -1;
        for (int64_t at = find_kw(t, 0, kw); at >= 0; at = find_kw(t, at + 1, kw))
            last = at;
        return last;
    };
    std::string big(20000, ' ');
    big.replace(3, 7, "trailer");
    big.replace(9000, 8, "trailerx"); // not a whole word
    const std::string many = "trailer " + std::string(5000, '.') + " trailer\ntrailer";
    for (std::string_view t :
         {std::string_view(big), std::string_view(many), "trailer"sv, "xtrailer trailer"sv,
          "trailers"sv, ""sv, "trai"sv, "<<>>trailer<<"sv}) {
        EXPECT_EQ(find_kw_last(t, "trailer"), forward_last(t, "trailer")) << t.substr(0, 40);
    }
    EXPECT_EQ(find_kw_last(big, "trailer"), 3);
}

struct NameCase {
    std::string_view text;
    int64_t start, end;
    std::string_view name;
    int64_t want;
};

TEST(Lex, FindNameBoundaries) {
    const NameCase cases[] = {
        {"/Page /X", 0, 100, "Page", 0},     // followed by a space
        {"<</Page>>", 0, 100, "Page", 2},    // followed by ">>"
        {"/Pages /Page", 0, 100, "Page", 7}, // /Pages is not /Page
        {"/Pages", 0, 100, "Page", -1},
        {"/Length1 5", 0, 100, "Length", -1},
        {"/Length_x 5", 0, 100, "Length", -1},
        {"/Length+ 5", 0, 100, "Length", -1},
        {"/Length/X", 0, 100, "Length", 0},
        {"/Length", 0, 100, "Length", 0},   // last letter is the last byte
        {"/Length1", 0, 7, "Length", 0},    // end cuts before the '1'
        {"/Length", 0, 6, "Length", -1},    // name does not fit
        {"x/Type/Type", 2, 100, "Type", 6}, // start past the first
        {"a/Type", 1, 100, "Type", 1},      // byte before the slash not examined
        {"/type", 0, 100, "Type", -1},      // case-sensitive
        {"(/Type)", 0, 100, "Type", 1},     // purely textual
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_name(c.text, c.start, c.end, c.name), c.want) << c.text;
}

// The definition find_name must agree with, byte by byte.
int64_t find_name_naive(std::string_view t, int64_t start, int64_t end, std::string_view name) {
    const int64_t n = static_cast<int64_t>(t.size()), l = static_cast<int64_t>(name.size());
    if (end > n) end = n;
    for (int64_t p = start; p + 1 + l <= end; ++p) {
        if (t[size_t(p)] != '/' || t.substr(size_t(p + 1), size_t(l)) != name) continue;
        if (p + 1 + l == end || !is_name_char(static_cast<unsigned char>(t[size_t(p + 1 + l)])))
            return p;
    }
    return -1;
}

TEST(Lex, FindNameAgreesWithDefinition) {
    const std::string t = "//Length/Length1 /Length\0/Len/Length_/Length>>/Length"s;
    const int64_t n = static_cast<int64_t>(t.size());
    for (std::string_view name : {"Length", "Len", "L"})
        for (int64_t s = 0; s <= n; ++s)
            for (int64_t e = s; e <= n + 2; ++e)
                ASSERT_EQ(find_name(t, s, e, name), find_name_naive(t, s, e, name))
                    << name << " [" << s << "," << e << ")";
}

struct TopCase {
    std::string_view text;
    int64_t want;
};

TEST(Lex, FindNameTop) {
    const TopCase cases[] = {
        {"<</Type /Page>>", 2},
        {"<</Resources <</Type /Pages>> /Type /Page>>", 30}, // nested /Type at depth 2
        {"<</A (/Type) /Type /X>>", 13},                     // inside a literal string
        {"<</A (a\\) /Type) /Type /X>>", 17},                // escaped parenthesis
        {"<</A ((/Type)) /Type /X>>", 15},                   // nested parentheses
        {"<</A <2F54797065> /Type /X>>", 18},                // hex string skipped
        {"<< % /Type\n/Type /X>>", 11},                      // comment skipped
        {"<< % /Type", -1},                                  // comment to the end
        {"<</A (open", -1},                                  // string open at the end
        {"<</A (\\", -1},                                    // backslash last byte
        {"<</A (", -1},                                      // '(' last byte
        {"<</A <", -1},                                      // '<' last byte
        {"<</A <2F /Type", -1},                              // hex string never closed
        {"<</Types 1 /Type_ 2>>", -1},                       // not followed by a boundary
        {"<</Type", 2},                                      // range ends after the name
        {"<</Typ", -1},
        {"/Type", 0},             // depth 0 counts
        {">> >> <</Type 1>>", 8}, // depth never below 0
        {"<<<</Type>>>>", -1},
        {"<<<<>>/Type>>", 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_name_top(c.text, 0, static_cast<int64_t>(c.text.size())), c.want) << c.text;
    // The range bounds: empty, reversed, past the end, and an end cut before the name.
    EXPECT_EQ(find_name_top("/Type", 0, 0), -1);
    EXPECT_EQ(find_name_top("/Type", 3, 1), -1);
    EXPECT_EQ(find_name_top("/Type", 0, 1000), 0);
    EXPECT_EQ(find_name_top("/Type", 0, 4), -1);
    EXPECT_EQ(find_name_top("/Type1", 0, 5), 0); // range ends right after the name
    EXPECT_EQ(find_name_top("x/Type /Type", 2, 12), 7);
}

struct IntCase {
    std::string_view text;
    int64_t pos;
    int64_t want;
    int64_t want_pos;
};

TEST(Lex, ParseIntAt) {
    const IntCase cases[] = {
        {"  42 ", 0, 42, 4},
        {"-7", 0, -7, 2},
        {"\0\n9x"sv, 0, 9, 3},
        {"+5", 0, -1, 0}, // '+' not accepted
        {"-", 0, -1, 0},  // lone minus
        {"- 5", 0, -1, 0},
        {"x", 0, -1, 0},
        {"", 0, -1, 0},
        {"   ", 0, -1, 0},
        {"12", 2, -1, 2}, // at the end
        {"12", -1, -1, -1},
        {"-1", 0, -1, 2}, // a successful -1
        {"007", 0, 7, 3},
        {"99999999999999999999999", 0, INT64_MAX, 23}, // saturates
        {"-99999999999999999999999", 0, -INT64_MAX, 24},
        // Around the largest value: the last digits that fit, and one past it.
        {"922337203685477580", 0, 922337203685477580, 18},
        {"9223372036854775807", 0, INT64_MAX, 19},
        {"9223372036854775806 ", 0, INT64_MAX - 1, 19},
        {"9223372036854775808", 0, INT64_MAX, 19},
        {"00000000000000000000009", 0, 9, 23}, // zeros never overflow
    };
    for (const auto& c : cases) {
        int64_t pos = c.pos;
        EXPECT_EQ(parse_int_at(c.text, pos), c.want) << c.text;
        EXPECT_EQ(pos, c.want_pos) << c.text;
        pos = c.pos;
        EXPECT_EQ(quill_parse_long(c.text, pos), c.want) << c.text;
    }
}

TEST(Lex, ReadIntAdv) {
    const IntCase cases[] = {
        {"+12", 0, 12, 3}, {" -3 ", 0, -3, 3}, {"x", 0, -1, 0},
        {"+", 0, -1, 0},   {"", 0, -1, 0},     {"12 34", 2, 34, 5},
    };
    for (const auto& c : cases) {
        int64_t pos = c.pos;
        EXPECT_EQ(read_int_adv(c.text, pos), c.want) << c.text;
        if (c.want != -1) {
            EXPECT_EQ(pos, c.want_pos) << c.text;
        }
    }
}

struct DictCase {
    std::string_view text;
    int64_t pos;
    std::string_view want; // empty: no dictionary
};

TEST(Lex, DictTextAt) {
    const DictCase cases[] = {
        {"<</A <</B 1>> /S (x>>y) >> trailing >>", 0, "<</A <</B 1>> /S (x>>y) >>"},
        {"<</S (a)>>zz", 0, "<</S (a)>>"},                 // ">>" right after ')'
        {"<</S (a\\)>>) >>", 0, "<</S (a\\)>>) >>"},       // escaped ')'
        {"<</S (a(b)>>c) >>", 0, "<</S (a(b)>>c) >>"},     // nested parentheses
        {"<</H <414243> /G >>", 0, "<</H <414243> /G >>"}, // hex string's brackets
        {"x <<>>", 2, "<<>>"},
        {"<</A 1", 0, ""},   // not closed
        {"<</S (>>", 0, ""}, // string runs to the end
        {"< /A>>", 0, ""},   // single '<'
        {"<", 0, ""},
        {"<<>>", 3, ""},
        {"<<>>", -1, ""},
    };
    for (const auto& c : cases) {
        quill_buf b = dict_text_at(c.text, c.pos);
        if (c.want.empty()) {
            EXPECT_EQ(b.data, nullptr) << c.text;
        } else {
            ASSERT_NE(b.data, nullptr) << c.text;
            EXPECT_EQ(b.view(), c.want);
            EXPECT_EQ(b.data[b.len], '\0');
        }
    }
}

TEST(Lex, DictCloseAt) {
    EXPECT_EQ(dict_close_at("<<>>", 0), 4);
    EXPECT_EQ(dict_close_at("<</A<<>>>>x", 0), 10);
    EXPECT_EQ(dict_close_at(">><<>>", 0), -1); // a ">>" at depth 0 only lowers the depth
    EXPECT_EQ(dict_close_at("<<", 0), -1);
    EXPECT_EQ(dict_close_at("", 0), -1);
    // Brackets and strings after runs of plain bytes longer than the 16-byte step of the
    // search, at every shift.
    const std::string filler(21, 'a');
    for (size_t pad = 0; pad < 20; ++pad) {
        const std::string p(pad, ' ');
        const std::string closes = "<<" + p + filler + "/K (" + filler + ">>) <" + filler + "< >" +
                                   p + filler + ">>" + filler;
        EXPECT_EQ(dict_close_at(closes, 0), int64_t(closes.size() - filler.size())) << pad;
        const std::string nested = "<<" + filler + "<<" + p + filler + ">>" + filler + ">>";
        EXPECT_EQ(dict_close_at(nested, 0), int64_t(nested.size())) << pad;
        EXPECT_EQ(dict_close_at("<<" + p + filler + "(" + filler + ">>", 0), -1) << pad;
    }
}

struct StreamKwCase {
    std::string_view text;
    int64_t want;
};

TEST(Lex, DictStreamKw) {
    const StreamKwCase cases[] = {
        {"<</Length 5>>\r\nstream\r\n", 15},
        {"<</Length 5>>stream", 13},
        {"<</Length 5>> \0\f\tstream"sv, 17},
        {"<</Length 5>>\nendobj", -1},
        {"<</Length 5>>\nstreamx", -1},
        {"<</S (a\\) >>) /Length 5>>\nstream", 26}, // escaped ')' keeps the string open
        {"<</S (a) >> >>\nstream", -1},             // closed by the first ">>"
        {"<</S (abc", -1},
        {"<</A 1", -1},
        {"<</A 1>>", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dict_stream_kw(c.text, 0), c.want) << c.text;
    EXPECT_EQ(dict_stream_kw("<<>>stream", 10), -1);
}

struct LenCase {
    std::string_view text;
    int64_t direct, reference;
};

TEST(Lex, ParseLength) {
    const LenCase cases[] = {
        {"<</Length 120>>", 120, -1},
        {"<</Length 12 0 R>>", -1, 12},
        {"<</Length 12 0 Rx>>", 12, -1}, // a letter right after the R
        {"<</Length 12 0 R", -1, 12},    // R is the last byte of the range
        {"<</Length 12 0 >>", 12, -1},
        {"<</Length -5 /Length 7>>", 7, -1}, // first value unusable
        {"<</Length [1 2 3]>>", 3, -1},
        {"<</Length[4 5]>>", 4, -1}, // the '[' right after the name is passed over
        {"<</Length [-5]>>", 5, -1}, // '-' fails, then the digit is read
        {"<</Length [] /Length 9>>", 9, -1},
        {"<</Length1 9>>", -1, -1},
        {"<</Length /Foo>>", -1, -1},
        {"<</Length /Foo /Length 3>>", 3, -1},
        {"<</Length ", -1, -1}, // the range ends in white space
        {"<</Length 5", 5, -1},
        {"<</Length [", -1, -1}, // '[' is the last byte
        {"", -1, -1},
    };
    for (const auto& c : cases) {
        int64_t d = 0, r = 0;
        parse_length(c.text, 0, static_cast<int64_t>(c.text.size()), d, r);
        EXPECT_EQ(d, c.direct) << c.text;
        EXPECT_EQ(r, c.reference) << c.text;
    }
}

TEST(Lex, ParseLengthBoundedByRange) {
    // The integer runs on past the range end; only the bytes inside count.
    const std::string t = "<</Length 1234>>";
    int64_t d = 0, r = 0;
    parse_length(t, 0, 12, d, r);
    EXPECT_EQ(d, 12);
    EXPECT_EQ(r, -1);
    // The reference's R lies outside the range: direct.
    const std::string u = "<</Length 7 0 R>>";
    parse_length(u, 0, 14, d, r);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(r, -1);
    // A range starting after the first /Length sees only the second.
    const std::string v = "/Length 1 /Length 2";
    parse_length(v, 1, static_cast<int64_t>(v.size()), d, r);
    EXPECT_EQ(d, 2);
}

// Value extents, top-level keys, setting values, numbers and references, as the writer
// edits copied objects with them.

TEST(PdfEdit, ValueExtents) {
    struct {
        const char* text;
        size_t end;
        bool closed = true;
    } cases[] = {
        {"12 0 R /Next", 6},
        {"12 0 Rx", 2}, // not a reference: the number alone
        {"<< /A [1 (]) 2] /B <</C 3>> >> tail", 30},
        {"[1 [2 [3]] % ] comment\n 4] x", 26},
        {"(a \\) (b) c) d", 12},
        {"<48 65> x", 7},
        {"/Name#20x/Next", 9},
        {"-12.5 3", 5},
        {">> x", 0},                  // no value here
        {"<< /Open [1 2", 13, false}, // left open: to the end
        {"[ [1 2]", 7, false},        // its last token closes only the inner array
        {"<< /A 1 >>", 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdf_value_end(c.text, 0), c.end) << c.text;
        EXPECT_EQ(pdf_value_closed(c.text, 0), c.closed) << c.text;
    }
}

TEST(PdfEdit, FindsTopLevelKeysOnly) {
    // The key appears inside a string, a comment, a nested dictionary and as a value first.
    const std::string d = "<< /A (x >> /B 1) /V /B % /B 9\n /C << /B 3 >> /B [1 2] /E >>";
    EXPECT_EQ(dict_get(d, "B"), "[1 2]");
    EXPECT_EQ(dict_get(d, "C"), "<< /B 3 >>");
    EXPECT_EQ(dict_get(d, "V"), "/B");
    EXPECT_EQ(dict_get(d, "E"), ""); // a key without a value
    EXPECT_EQ(dict_get(d, "Z"), "");
    EXPECT_EQ(dict_get("[/B 1]", "B"), ""); // no dictionary
}

TEST(PdfEdit, SetsValues) {
    struct {
        const char* dict;
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
        {"<< /Length 12 0 R /X 1 >>", "Length", "5", "<< /Length 5 /X 1 >>"},
        {"<< /A 1 >>", "B", "2", "<< /A 1  /B 2 >>"},
        {"<</P 3 0 R/Q 1>>", "P", "7 0 R", "<</P 7 0 R/Q 1>>"},
        // A name value written tight against the key gets a separating space.
        {"<</N/Yes>>", "N", "5", "<</N 5>>"},
        {"<</N 5/Next 2>>", "N", "[1 2]", "<</N [1 2]/Next 2>>"},
        // A value missing before the closing brackets is filled in.
        {"<< /P>>", "P", "4 0 R", "<< /P 4 0 R>>"},
        // Only the first of two equal keys changes.
        {"<< /K 1 /K 2 >>", "K", "9", "<< /K 9 /K 2 >>"},
        // An unclosed dictionary, and no dictionary at all, are left alone.
        {"<< /A 1 /K 2", "K", "9", "<< /A 1 /K 2"},
        {"[1 2]", "K", "9", "[1 2]"},
        {"<< /S (a >> b) >>", "K", "1", "<< /S (a >> b)  /K 1 >>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dict_set(c.dict, c.key, c.value), c.expected) << c.dict;
}

TEST(PdfEdit, ReadsNumbersAndReferences) {
    double x = 0;
    EXPECT_TRUE(pdf_read_number(" -.5", x));
    EXPECT_EQ(x, -0.5);
    EXPECT_TRUE(pdf_read_number("+3", x));
    EXPECT_EQ(x, 3);
    for (const char* bad : {"1e5", "abc", "3.0.1", "-", ".", "--2", "null"})
        EXPECT_FALSE(pdf_read_number(bad, x)) << bad;
    std::vector<double> v;
    EXPECT_TRUE(read_numbers("[0 -1.5 2 ]", v));
    EXPECT_EQ(v, (std::vector<double>{0, -1.5, 2}));
    EXPECT_FALSE(read_numbers("[0 null 2]", v));
    EXPECT_FALSE(read_numbers("[0 1", v));
    int64_t num = 0;
    EXPECT_TRUE(pdf_read_ref(" 12 0 R", num));
    EXPECT_EQ(num, 12);
    EXPECT_FALSE(pdf_read_ref("12 0", num));
    EXPECT_EQ(number_array({-0.0, 1.25, 3}), "[0 1.2500 3]");
}

// ---------------------------------------------------------------------------------------
// Content operators: content_walk must find exactly the operators, operand counts and end
// that a walk token by token finds.

// The operators of t, each as "name/operands", and what t ends inside, as pdf_skip_space
// and pdf_token_end walk the text: the definition content_walk is held to.
std::vector<std::string> ops_by_tokens(std::string_view t, content_end& end) {
    std::vector<std::string> out;
    size_t count = 0, depth = 0;
    end = content_end::whole;
    content_end outer = content_end::whole;
    for (size_t i = 0;;) {
        i = pdf_skip_space(t, i);
        if (i >= t.size()) {
            if (depth > 0) end = outer;
            return out;
        }
        const size_t e = pdf_token_end(t, i);
        const std::string_view tok = t.substr(i, e - i);
        const char c = t[i];
        if ((c == '(' && literal_string_end(t, int64_t(i)) < 0) ||
            (c == '<' && tok != "<<" && tok.back() != '>')) {
            end = c == '(' ? content_end::in_string : content_end::in_hex_string;
            return out;
        }
        if (tok == "[" || tok == "<<") {
            if (depth++ == 0)
                outer = tok == "[" ? content_end::in_array : content_end::in_dictionary;
        } else if (depth > 0) {
            if ((tok == "]" || tok == ">>") && --depth == 0) ++count;
        } else if (c == '(' || c == '<' || c == '/' || tok == "true" || tok == "false" ||
                   tok == "null" ||
                   (is_pdf_regular(static_cast<unsigned char>(c)) &&
                    std::string_view("0123456789+-.").find(c) != std::string_view::npos)) {
            ++count;
        } else {
            out.push_back(std::string(tok) + '/' + std::to_string(count));
            count = 0;
            if (tok == "BI") {
                // The image's dictionary up to ID, one white-space byte, its data up to an EI
                // with white space before it and no regular character after it.
                size_t at = e;
                for (;;) {
                    at = pdf_skip_space(t, at);
                    if (at >= t.size()) {
                        end = content_end::in_inline_image;
                        return out;
                    }
                    const size_t te = pdf_token_end(t, at);
                    const bool id = t.substr(at, te - at) == "ID";
                    at = te;
                    if (id) break;
                }
                const size_t data = at < t.size() ? at + 1 : at;
                for (at = data;; ++at) {
                    if (at + 2 > t.size()) {
                        end = content_end::in_inline_image;
                        return out;
                    }
                    if (t.substr(at, 2) == "EI" && at > data &&
                        is_pdf_ws(static_cast<unsigned char>(t[at - 1])) && !regular_at(t, at + 2))
                        break;
                }
                i = at + 2;
                continue;
            }
        }
        i = e;
    }
}

// The operators content_walk finds in t, as ops_by_tokens gives them.
std::vector<std::string> ops_walked(std::string_view t, content_end& end) {
    content_walk walk(t);
    std::vector<std::string> out;
    std::string_view op;
    size_t operands = 0;
    while (walk.next(op, operands))
        out.push_back(std::string(op) + '/' + std::to_string(operands));
    end = walk.end();
    return out;
}

struct walk_text {
    const char* name;
    std::string_view text;
};

class ContentWalkText : public ::testing::TestWithParam<walk_text> {};

TEST_P(ContentWalkText, FindsWhatTheTokenWalkFinds) {
    const walk_text& c = GetParam();
    content_end want = content_end::whole;
    const std::vector<std::string> ops = ops_by_tokens(c.text, want);
    // The same text after every shift up to past one block of the vector scan, so that each
    // token also straddles a block boundary.
    for (size_t pad = 0; pad <= 70; ++pad) {
        const std::string padded = std::string(pad, ' ') + std::string(c.text);
        content_end got = content_end::whole;
        EXPECT_EQ(ops_walked(padded, got), ops) << c.name << " shifted by " << pad;
        EXPECT_EQ(int(got), int(want)) << c.name << " shifted by " << pad;
    }
}

const walk_text kWalkTexts[] = {
    {"operators", "q 1 0 0 1 5 5 cm BT ET Q"},
    {"inside_longer_word", "xq Qx aBT B1 EMC"},
    {"after_delimiters", "(a)Q<41>q]BT[ET}E{B>Q"},
    {"strings", "(Q \\) q (B) \\\\) Q (a(b)c\\(Q) E"},
    {"string_escape_at_close", "(x\\\\) Q (y\\)) q"},
    {"long_string", "(0123456789012345678901234567890123456789012345678901234567890123456789 Q)q"},
    {"long_nested_string",
     "(a (b (c Q) d) e 01234567890123456789012345678901234567890123456789012345 q) Q"},
    {"unclosed_string", "q (Q Q"},
    {"hex_strings", "<51 Q> Q <<q>> <> E <q"},
    {"dict_markers", "<</Q 1>>Q<<<51>q>>"},
    {"comments", "% Q\nq %B\rE % E"},
    {"comment_to_end", "Q %q"},
    {"names", "/Q /BT/q/ Q //E /B#20x E"},
    {"name_into_delimiters", "/a(Q)q/b%Q\nB/c<51>E"},
    {"nul_and_controls", std::string_view("q\0Q\x0c"
                                          "B\tE\x01q",
                                          9)},
    {"high_bytes", "\xffQ Q\xff \xe2q"},
    {"empty", ""},
    // Arrays and dictionaries longer than a block, their strings and closers at every place.
    {"shown_array",
     "BT /F1 10 Tf [(lorem) 17 (folio) -74 (manual) 144 (amet) -27 (amet) -39 (number) 21 "
     "(manual) 21] TJ T* [(a\\)b) 3 (c(d)e) 4 (f\\\\) 5 <4142> 6 (]) 7 ([) 8] TJ ET"},
    {"nested_containers",
     "/Span << /A [1 2 [3 << /B (>>) /C <41> >> 4] % ] >>\n 5] /D (x) >> BDC 0 0 m"},
    {"long_array_left_open", "[(01234567890123456789012345678901234567890123456789) 1 2 3 4"},
    {"inline_images", "q BI /W 2 /H 1 /F [/AHx] ID\nQ Q\nEI Q BI /W 1 ID\nxEIQ\nEI 1 w"},
    {"inline_image_left_open", "BI /W 1 /H 1 ID\nQ Q"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ContentWalkText, ::testing::ValuesIn(kWalkTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContentWalk, AgreesWithTheTokenWalkOnMixedText) {
    // Texts drawn from the bytes that matter to the walk, up to a few blocks long.
    const std::string_view alphabet("qQBEI()<>[]{}/%\\ \n\r\t\f\0x1D9+-.\x01\xff", 31);
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return size_t(state >> 33);
    };
    for (int round = 0; round < 4000; ++round) {
        std::string t(next() % 300, ' ');
        for (char& c : t)
            c = alphabet[next() % alphabet.size()];
        content_end want = content_end::whole, got = content_end::whole;
        EXPECT_EQ(ops_walked(t, got), ops_by_tokens(t, want)) << t;
        EXPECT_EQ(int(got), int(want)) << t;
    }
}

// Content operators: each with the operands written since the one before, as readers
// collect them.
TEST(ContentWalk, CountsTheOperandsOfEachOperator) {
    struct {
        std::string_view text;
        std::vector<std::string> ops; // "name/operands"
        content_end end;
    } cases[] = {
        {"1 0 0 1 5 5 cm /F1 12 Tf [(a) 2 (b)] TJ", {"cm/6", "Tf/2", "TJ/1"}, content_end::whole},
        // An inline image passes whole after its BI; what it holds is no operator.
        {"q BI /W 1 /F [/AHx] ID\nQ cm EI Q", {"q/0", "BI/0", "Q/0"}, content_end::whole},
        // A dictionary with everything in it is one operand; so are strings and keywords.
        {"/Span << /A [1 (])] /B << >> >> BDC (x) <41> true null ' ",
         {"BDC/2", "'/4"},
         content_end::whole},
        // Unknown words and stray closing delimiters are operators too.
        {"1 EGS9 2 gs ] >> ) }",
         {"EGS9/1", "gs/1", "]/0", ">>/0", ")/0", "}/0"},
         content_end::whole},
        {"% q\n(a\\)", {}, content_end::in_string},
        {"1 w <4", {"w/1"}, content_end::in_hex_string},
        {"[ << ", {}, content_end::in_array},
        {"<< [ ]", {}, content_end::in_dictionary},
        {"BI /W 1 ID\nx", {"BI/0"}, content_end::in_inline_image},
    };
    for (const auto& c : cases) {
        content_walk walk(c.text);
        std::vector<std::string> ops;
        std::string_view op;
        size_t operands = 0;
        while (walk.next(op, operands))
            ops.push_back(std::string(op) + '/' + std::to_string(operands));
        EXPECT_EQ(ops, c.ops) << c.text;
        EXPECT_EQ(int(walk.end()), int(c.end)) << c.text;
        EXPECT_FALSE(walk.next(op, operands)) << c.text;
    }
    EXPECT_EQ(operator_least_operands("cm"), 6);
    EXPECT_EQ(operator_least_operands("\""), 3);
    EXPECT_EQ(operator_least_operands("q"), 0);
    EXPECT_EQ(operator_least_operands("EGS9"), -1);
    EXPECT_EQ(operator_least_operands(""), -1);
}

TEST(Syntax, ValuesThatReadWholeAndDictionariesWrittenAnew) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct {
        std::string text;
        bool whole;
        const char* rewritten; // dict_rewritten's text; null: not a dictionary
    } cases[] = {
        {"<< /A 1 /B [2 3] /C << /D (x) >> /E 5 0 R >>", true,
         "<< /A 1 /B [2 3] /C << /D (x) >> /E 5 0 R >>"},
        {"<< /A 1 B 2 >>", false, "<< /A 1 >>"},                   // a key without its slash
        {"<< /A /B >>", true, "<< /A /B >>"},                      // a name as the value
        {"<< /A >>", false, "<< >>"},                              // a key without a value
        {"<< /A 1 /B << /C 2", false, "<< /A 1 /B << /C 2 >> >>"}, // not closed
        {"<< /A << x /C 2 >> >>", false, "<< /A << /C 2 >> >>"},   // nested stray
        {"<< /A " + std::string(300, '9') + " /B 1 >>", false, "<< /B 1 >>"},
        {"<< /A [1 " + std::string(300, '9') + "] >>", false, "<< >>"},
        {"<< /A " + deep + " >>", false, "<< >>"}, // nested past the limit
        {"[1 2", false, nullptr},
        {"(a string)", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(value_reads_whole(c.text), c.whole);
        EXPECT_EQ(dict_rewritten(c.text), c.rewritten ? c.rewritten : "");
    }
}

} // namespace

// Strings written from bytes read back as those bytes, in no more room than their hexadecimal
// form; the string tokens of a text are found at any depth and nowhere else.
TEST(Syntax, StringTokensWrittenAndFound) {
    const std::string all = [] {
        std::string s;
        for (int c = 0; c < 256; ++c)
            s += char(c);
        return s;
    }();
    const std::string cases[] = {
        "",        "plain",       "(balanced (nested))",
        ")(",      "((",          "))",
        "a\\b",    "\r\n\r",      std::string("\0\0", 2),
        "\\",      "x)y(z",       all,
        all + all, "end with \\", "(",
        "\\\\)",   "\r",          "paren) (",
    };
    for (const std::string& bytes : cases) {
        for (const std::string& token : {pdf_string_token(bytes), pdf_hex_string(bytes)}) {
            std::string back;
            EXPECT_TRUE(pdf_string_bytes(token, back)) << token;
            EXPECT_EQ(back, bytes) << token;
            // One token, closed where it ends.
            EXPECT_EQ(pdf_token_end(token, 0), token.size()) << token;
        }
        EXPECT_LE(pdf_string_token(bytes).size(), pdf_hex_string(bytes).size());
    }
    const std::string text =
        "<< /A (one) /B [<6869> (two (nested)) /N 3 0 R] /C << /D (th\\)ree) >> /E <<>> >> (open";
    std::vector<std::string> found;
    for (const auto& [at, end] : string_tokens(text))
        found.emplace_back(text.substr(at, end - at));
    EXPECT_EQ(found, (std::vector<std::string>{"(one)", "<6869>", "(two (nested))", "(th\\)ree)"}));
    EXPECT_EQ(name_bytes(" /Std#43F x"), "StdCF");
    EXPECT_EQ(name_bytes("(not a name)"), "");
}

// Object keywords inside literal strings are written with an escaped "o": the string reads
// back as the same bytes, and neither "endobj" nor " obj" is left in it; "obj" in a word, after
// a backslash, in a hex string or outside strings stays as it is.
TEST(Syntax, ObjKeywordsInStringsEscaped) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"/Note (7 0 obj << >> endobj)", "/Note (7 0 \\157bj << >> end\\157bj)"},
        {"/Note (endobj5 0 obj)", "/Note (end\\157bj5 0 \\157bj)"},
        {"/Note (objects and (nested obj))", "/Note (objects and (nested \\157bj))"},
        {"/Note (a \\obj b)", "/Note (a \\obj b)"},
        {"/Note <6F626A> /K [1 0 obj]", "/Note <6F626A> /K [1 0 obj]"},
        {"/Note (no keyword)", "/Note (no keyword)"},
        // A string left open runs to the end of the text.
        {"/Note (left open obj", "/Note (left open \\157bj"},
    };
    for (const auto& c : cases) {
        std::string out = "<< ";
        append_without_obj_keywords(c.text, out);
        EXPECT_EQ(out, std::string("<< ") + c.written) << c.text;
        const std::string_view in_text(c.text), in_out(out);
        const auto before = string_tokens(in_text), after = string_tokens(in_out);
        ASSERT_EQ(before.size(), after.size()) << c.text;
        for (size_t k = 0; k < before.size(); ++k) {
            std::string was, now;
            pdf_string_bytes(in_text.substr(before[k].first, before[k].second - before[k].first),
                             was);
            pdf_string_bytes(in_out.substr(after[k].first, after[k].second - after[k].first), now);
            EXPECT_EQ(now, was) << c.text;
        }
    }
}
