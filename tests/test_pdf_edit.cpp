// test_pdf_edit.cpp - the dictionary editor the writer edits copied objects with: value
// extents, top-level keys, setting values, numbers and references.
#include "writer/pdf_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(PdfEdit, ValueExtents) {
    struct {
        const char* text;
        size_t end;
    } cases[] = {
        {"12 0 R /Next", 6},
        {"12 0 Rx", 2}, // not a reference: the number alone
        {"<< /A [1 (]) 2] /B <</C 3>> >> tail", 30},
        {"[1 [2 [3]] % ] comment\n 4] x", 26},
        {"(a \\) (b) c) d", 12},
        {"<48 65> x", 7},
        {"/Name#20x/Next", 9},
        {"-12.5 3", 5},
        {">> x", 0},           // no value here
        {"<< /Open [1 2", 13}, // left open: to the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdf_value_end(c.text, 0), c.end) << c.text;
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

} // namespace
