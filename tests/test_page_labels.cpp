// test_page_labels.cpp - page labels: the document's read from its number tree, their texts,
// and the /PageLabels value that matches printed numbers; the strings they are written in.
#include "syntax/syntax.h"
#include "test_support.h"
#include "writer/page_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// A document of `pages` pages whose catalog holds page_labels (a /PageLabels value), with
// the further objects `more`.
std::string labelled_doc(int pages, const std::string& page_labels,
                         const fixture::objlist& more = {}) {
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(10 + i) + " 0 R ";
    fixture::objlist objs = {
        {1, "<< /Type /Catalog /Pages 2 0 R /PageLabels " + page_labels + " >>"},
        {2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>"},
    };
    for (int i = 0; i < pages; ++i)
        objs.push_back({10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
    objs.insert(objs.end(), more.begin(), more.end());
    return fixture::pdf_of(objs);
}

std::vector<std::string> labels_of(const std::string& pdf) {
    quill_doc doc;
    fixture::load(pdf, doc);
    const std::vector<std::string> texts =
        page_label_texts(document_label_ranges(doc), doc.pages.count);
    quill_doc_free(doc);
    return texts;
}

using labels = std::vector<std::string>;

// The labels viewers show: styles, prefixes (literal, hexadecimal, UTF-16), starts, ranges
// in kids and by reference, pages before the first range by their place, damage left out.
TEST(PageLabels, ReadsTheNumberTreeAsViewersShowIt) {
    struct {
        int pages;
        std::string tree;
        fixture::objlist more;
        labels expected;
    } cases[] = {
        {5, "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>", {}, {"i", "ii", "1", "2", "3"}},
        {4,
         "<< /Nums [1 << /S /A /St 26 >> 3 << /P (A-) /S /D /St 7 >>] >>",
         {},
         {"1", "Z", "AA", "A-7"}},
        {3,
         "<< /Nums [0 << /P <FEFF00C9002D> /S /a >>] >>",
         {},
         {"\xc3\x89-a", "\xc3\x89-b", "\xc3\x89-c"}},
        {3, "<< /Nums [0 << /P (x\\051\\\\) >>] >>", {}, {"x)\\", "x)\\", "x)\\"}},
        {4,
         "20 0 R",
         {{20, "<< /Kids [21 0 R 22 0 R] >>"},
          {21, "<< /Nums [0 23 0 R] /Limits [0 0] >>"},
          {22, "<< /Nums [2 << /S /R /St 4 >>] /Limits [2 2] >>"},
          {23, "<< /S /D /St 10 >>"}},
         {"10", "11", "IV", "V"}},
        {3, "<< /Nums [1 << /S /D /St 0 >> 9 << /S /r >> x << >>] >>", {}, {"1", "1", "2"}},
        {2, "<< /Nums [1 << /S /Q >>] >>", {}, {"1", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labels_of(labelled_doc(c.pages, c.tree, c.more)), c.expected) << c.tree;
    // A document without page labels has no ranges.
    quill_doc doc;
    fixture::load(fixture::simple_doc(2), doc);
    EXPECT_TRUE(document_label_ranges(doc).empty());
    quill_doc_free(doc);
}

// Kids that lead back are read once: a node naming itself twice, at every level, ends at
// once, and its ranges count once.
TEST(PageLabels, KidsThatLeadBackAreReadOnce) {
    EXPECT_EQ(labels_of(labelled_doc(3, "20 0 R",
                                     {{20, "<< /Kids [20 0 R 20 0 R] /Nums [1 << /S /r >>] >>"}})),
              (labels{"1", "i", "ii"}));
}

// The value that prints what each page's range says: ranges that continue the one before
// are left out, a padding becomes a prefix of zeros (a new range where the digits change),
// numbers below 1 prefixes of their own.
TEST(PageLabels, ValueKeepsOnlyTheRangesThatChangeSomething) {
    struct {
        std::vector<label_range> per_page;
        std::string expected;
    } cases[] = {
        {{printed_range(0, 1, number_style::roman, 0), printed_range(1, 2, number_style::roman, 0),
          printed_range(2, 1, number_style::decimal, 0)},
         "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>"},
        {{printed_range(0, 98, number_style::decimal, 3),
          printed_range(1, 99, number_style::decimal, 3),
          printed_range(2, 100, number_style::decimal, 3)},
         "<< /Nums [0 << /S /D /P (0) /St 98 >> 2 << /S /D /St 100 >>] >>"},
        {{printed_range(0, 0, number_style::decimal, 0),
          printed_range(1, -1, number_style::roman, 0),
          printed_range(2, 1, number_style::roman, 0)},
         "<< /Nums [0 << /P (0) >> 1 << /P (-1) >> 2 << /S /r >>] >>"},
        {{printed_range(0, 5000, number_style::roman, 0),
          printed_range(1, 27, number_style::letters_upper, 0)},
         "<< /Nums [0 << /S /D /St 5000 >> 1 << /S /A /St 27 >>] >>"},
        {{kept_range({}, 0), printed_range(1, 5, number_style::decimal, 0), kept_range({}, 2)},
         "<< /Nums [0 << /S /D >> 1 << /S /D /St 5 >> 2 << /S /D /St 3 >>] >>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_labels_value(c.per_page), c.expected);
    // A kept page keeps its range's style, prefix as written, and its place in the count.
    label_range r;
    r.first = 2;
    r.style = number_style::letters;
    r.prefix = "A-";
    r.prefix_pdf = "(A-)";
    r.start = 3;
    const label_range kept = kept_range({r}, 5);
    EXPECT_EQ(page_labels_value({kept}), "<< /Nums [5 << /S /a /P (A-) /St 6 >>] >>");
}

// Strings as ISO 32000-1, 7.3.4 writes them, and text strings as UTF-8.
TEST(PageLabels, StringBytesAndTextStrings) {
    struct {
        std::string value;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"(a\\(b\\)c)", true, "a(b)c"},
        {"(n(es)ted) tail", true, "n(es)ted"},
        {"(\\n\\r\\t\\b\\f\\\\\\q)", true, "\n\r\t\b\f\\q"},
        {"(\\101\\0617\\7)", true, "A17\x07"},
        {"(a\\\r\nb\r\nc)", true, "ab\nc"},
        {"(open", true, "open"},
        {"<48 65 6C6c6>", true, "Hell`"},
        {"<>", true, ""},
        {"<< /A 1 >>", false, ""},
        {"/Name", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(pdf_string_bytes(c.value, out), c.ok) << c.value;
        EXPECT_EQ(out, c.bytes) << c.value;
    }
    EXPECT_EQ(pdf_text_utf8("caf\xe9"), "caf\xc3\xa9");
    using namespace std::string_view_literals;
    EXPECT_EQ(pdf_text_utf8("\xfe\xff\x00\x41\x03\xa3\xd8\x3d\xde\x00"sv),
              "A\xce\xa3\xf0\x9f\x98\x80");
    EXPECT_EQ(pdf_text_utf8("\xfe\xff\xdc\x00"sv), "?"); // a lone low surrogate
    EXPECT_EQ(pdf_text_utf8("\xef\xbb\xbf\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(pdf_text_utf8("\x95"), "?");
}

} // namespace
