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

} // namespace
