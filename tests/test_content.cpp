// test_content.cpp - stream decoding and the extraction of a page's content bytes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

namespace {

// One extra object of a fixture: a stream when is_stream, else a plain object body.
struct part {
    int64_t num;
    std::string dict_or_body;
    std::string data;
    bool is_stream;
};

part stream(int64_t num, std::string dict, std::string data) {
    return {num, std::move(dict), std::move(data), true};
}
part plain(int64_t num, std::string body) {
    return {num, std::move(body), "", false};
}

// A one-page document (fixture::one_page without its content) whose US Letter page holds
// page_entries, then the extra objects.
std::string page_doc(const std::string& page_entries, const std::vector<part>& extra) {
    fixture::PdfBuilder b =
        fixture::one_page("/MediaBox [0 0 612 792] " + page_entries, "", "", std::nullopt);
    for (const part& p : extra) {
        if (p.is_stream)
            b.stream(p.num, p.dict_or_body, p.data);
        else
            b.obj(p.num, p.dict_or_body);
    }
    return b.finish();
}

struct content_result {
    int rc;
    std::string bytes;
    bool out_empty;
};

content_result page_content(const quill_doc& doc, int page = 0) {
    const quill_obj* rec = quill_obj_find(doc.objects, doc.pages.items[page].obj_num);
    EXPECT_NE(rec, nullptr);
    if (!rec) return {-1, "", true};
    quill_buf out;
    const int rc = quill_get_page_content(doc.file(), doc.objects, *rec, out);
    return {rc, std::string(out.view()), out.len == 0};
}

struct content_case {
    const char* name;
    std::string page_entries;
    std::vector<part> extra;
    int rc;
    std::string bytes;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const content_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<content_case> content_cases() {
    const std::string z = fixture::flate("q 1 0 0 1 0 0 cm Q");
    return {
        {"single_raw", "/Contents 4 0 R", {stream(4, "", "BT ET")}, 1, "BT ET"},
        {"single_flate",
         "/Contents 4 0 R",
         {stream(4, "/Filter /FlateDecode", z)},
         1,
         "q 1 0 0 1 0 0 cm Q"},
        // Two parts that would run together ("Qq") are split by one line feed.
        {"array_seam",
         "/Contents [4 0 R 5 0 R]",
         {stream(4, "", "1 0 0 RG Q"), stream(5, "", "q 0 g")},
         1,
         "1 0 0 RG Q\nq 0 g"},
        {"array_mixed_filters",
         "/Contents [4 0 R 5 0 R 6 0 R]",
         {stream(4, "/Filter /FlateDecode", z), stream(5, "", "B"), stream(6, "", "C")},
         1,
         "q 1 0 0 1 0 0 cm Q\nB\nC"},
        // The second element has no stream data: it is passed over.
        {"array_second_not_stream",
         "/Contents [4 0 R 5 0 R]",
         {stream(4, "", "A"), plain(5, "<< /Foo 1 >>")},
         1,
         "A"},
        // Element 9 does not exist: passed over, and no seam is added for it.
        {"array_missing_first", "/Contents [9 0 R 4 0 R]", {stream(4, "", "A")}, 1, "A"},
        // Bare numbers: the 5 is read as the generation of 4.
        {"array_bare_numbers", "/Contents [4 5]", {stream(4, "", "A"), stream(5, "", "B")}, 1, "A"},
        // Parts naming missing objects draw nothing: a blank page.
        {"array_nothing_usable", "/Contents [8 0 R 9 0 R]", {stream(4, "", "A")}, 1, ""},
        // An empty array and a missing /Contents are empty pages.
        {"array_empty", "/Contents [ ]", {}, 1, ""},
        {"no_contents", "", {}, 1, ""},
        // A reference to a missing object stands for null: a blank page.
        {"missing_reference", "/Contents 9 0 R", {}, 1, ""},
        {"zero_reference", "/Contents 0 0 R", {}, 1, ""},
        // A reference to an object that holds the array of parts instead of a stream:
        // read as the array form.
        {"reference_to_array",
         "/Contents 4 0 R",
         {plain(4, "[5 0 R]"), stream(5, "", "A")},
         1,
         "A"},
        {"reference_to_array_two_parts",
         "/Contents 4 0 R",
         {plain(4, "[5 0 R 6 0 R]"), stream(5, "", "1 0 0 RG Q"),
          stream(6, "/Filter /FlateDecode", fixture::flate("q 0 g"))},
         1,
         "1 0 0 RG Q\nq 0 g"},
        {"reference_to_array_missing_part",
         "/Contents 4 0 R",
         {plain(4, "[9 0 R 5 0 R]"), stream(5, "", "A")},
         1,
         "A"},
        {"reference_to_empty_array", "/Contents 4 0 R", {plain(4, "[ ]")}, 1, ""},
        {"reference_to_empty_array_tight", "/Contents 4 0 R", {plain(4, "[]")}, 1, ""},
        // Only one level of indirection: an element naming another array is passed over.
        {"reference_to_array_nested_passed_over",
         "/Contents 4 0 R",
         {plain(4, "[6 0 R 5 0 R]"), plain(6, "[5 0 R]"), stream(5, "", "A")},
         1,
         "A"},
        // Parts that are no streams or are missing draw nothing: a blank page.
        {"reference_to_array_only_nested",
         "/Contents 4 0 R",
         {plain(4, "[6 0 R]"), plain(6, "[5 0 R]"), stream(5, "", "A")},
         1,
         ""},
        {"reference_to_array_nothing_usable",
         "/Contents 4 0 R",
         {plain(4, "[8 0 R 9 0 R]")},
         1,
         ""},
        // An array element of a direct array naming an array is passed over too.
        {"array_element_names_array",
         "/Contents [6 0 R 5 0 R]",
         {plain(6, "[5 0 R]"), stream(5, "", "A")},
         1,
         "A"},
        // null stands for an absent value: an empty page, directly or through a reference.
        {"reference_to_null", "/Contents 4 0 R", {plain(4, "null")}, 1, ""},
        {"contents_null", "/Contents null", {}, 1, ""},
        {"contents_null_tight", "/Contents null>>", {}, 1, ""},
        // Objects that are neither a stream, an array nor null still fail the page.
        {"reference_to_nullx", "/Contents 4 0 R", {plain(4, "nullx")}, 0, ""},
        {"reference_to_number", "/Contents 4 0 R", {plain(4, "5")}, 0, ""},
        {"reference_to_dictionary",
         "/Contents 4 0 R",
         {plain(4, "<< /A [5 0 R] >>"), stream(5, "", "A")},
         0,
         ""},
        {"contents_nullx", "/Contents nullx", {}, 0, ""},
        {"array_empty_tight", "/Contents []", {}, 1, ""},
        // An empty content stream is a blank page.
        {"empty_stream_single", "/Contents 4 0 R", {stream(4, "", "")}, 1, ""},
        // Empty and missing parts together: a blank page.
        {"array_empty_and_missing", "/Contents [4 0 R 9 0 R]", {stream(4, "", "")}, 1, ""},
        // A part that does not decode, and nothing else: no content can be had.
        {"array_only_undecodable",
         "/Contents [4 0 R]",
         {stream(4, "/Filter /FlateDecode", "not deflate data")},
         0,
         ""},
        // A direct annotation in /Annots holds a /Contents string of its own before the
        // page's /Contents: only the page dictionary's own key counts.
        {"annotation_contents_first",
         "/Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (see 5 0 R) >>] "
         "/Contents 4 0 R",
         {stream(4, "", "A"), stream(5, "", "B")},
         1,
         "A"},
        // A /Contents only inside a nested dictionary is not the page's: a blank page.
        {"contents_only_nested", "/X << /Contents 4 0 R >>", {stream(4, "", "A")}, 1, ""},
        {"empty_stream_in_array",
         "/Contents [4 0 R 5 0 R]",
         {stream(4, "", ""), stream(5, "", "X")},
         1,
         "X"},
        {"flate_to_nothing",
         "/Contents 4 0 R",
         {stream(4, "/Filter /FlateDecode", fixture::flate(""))},
         1,
         ""},
        {"not_a_form", "/Contents /Foo", {}, 0, ""},
        {"lone_angle", "/Contents <4142>", {}, 0, ""},
        // The in-place form: a stream dictionary and its data inside the page object.
        {"inplace", "/Contents << /Length 5 >>\nstream\nhello\nendstream", {}, 1, "hello"},
        {"inplace_crlf", "/Contents << /Length 5 >>\nstream\r\nhello\r\nendstream", {}, 1, "hello"},
        {"inplace_length_zero", "/Contents << /Length 0 >>\nstream\n\nendstream", {}, 1, ""},
        // A filter named in place is not applied: the bytes come as they stand.
        {"inplace_flate_raw",
         "/Contents << /Filter /FlateDecode /Length 8 >>\nstream\nFAKEDATA\nendstream",
         {},
         1,
         "FAKEDATA"},
        {"inplace_length_ref",
         "/Contents << /Length 9 0 R >>\nstream\nhello\nendstream",
         {plain(9, "5")},
         1,
         "hello"},
        // /Length runs past the end of the page's text.
        {"inplace_too_long", "/Contents << /Length 500 >>\nstream\nhello\nendstream", {}, 0, ""},
        {"inplace_no_stream_keyword", "/Contents << /Length 5 >>", {}, 0, ""},
    };
}

class PageContent : public ::testing::TestWithParam<content_case> {};

TEST_P(PageContent, Extracts) {
    const content_case& c = GetParam();
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("t.pdf", page_doc(c.page_entries, c.extra), doc, reporter(f)), 0)
        << f.message;
    ASSERT_EQ(doc.pages.count, 1);
    const content_result r = page_content(doc);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.bytes, c.bytes);
    if (r.rc == 0) {
        EXPECT_TRUE(r.out_empty);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageContent, ::testing::ValuesIn(content_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Content compressed far better than 20 to 1 is decoded at a larger capacity.
TEST(PageContentFlate, HighlyCompressedGrows) {
    const std::string zeros(10 * 1024 * 1024, '\0');
    const std::string z = fixture::flate(zeros, 9);
    ASSERT_LT(z.size() * 20 + 4096, zeros.size()); // beyond the first capacity
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem(
                  "t.pdf", page_doc("/Contents 4 0 R", {stream(4, "/Filter /FlateDecode", z)}), doc,
                  reporter(f)),
              0)
        << f.message;
    const content_result r = page_content(doc);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.bytes.size(), zeros.size());
    EXPECT_TRUE(r.bytes == zeros);
}

// A part whose Flate data ends before its last block keeps what came before the cut, as
// viewers draw it, and the read says so; read as any other stream (an object stream, say),
// such data is refused.
TEST(PageContentFlate, TruncatedStreamKeepsWhatCameBefore) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "0 0 m " + std::to_string(i) + " " + std::to_string(i * 7) + " l S\n";
    const std::string z = fixture::flate(text);
    const std::string cut = z.substr(0, z.size() / 2); // deliberately cut mid-stream
    quill_doc doc;
    failure f;
    ASSERT_EQ(
        quill_doc_load_mem("t.pdf",
                           page_doc("/Contents [4 0 R 5 0 R]",
                                    {stream(4, "/Filter /FlateDecode", cut), stream(5, "", "ok")}),
                           doc, reporter(f)),
        0)
        << f.message;
    quill_buf out;
    content_limit lim;
    ASSERT_EQ(quill_page_content(doc.file(), doc.objects, doc.pages.items[0], out, &lim), 1);
    EXPECT_TRUE(lim.cut_short);
    const std::string got(out.view());
    ASSERT_GT(got.size(), 3u);
    EXPECT_EQ(got.substr(got.size() - 3), "\nok");
    const std::string kept = got.substr(0, got.size() - 3);
    EXPECT_LT(kept.size(), text.size());
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(text.substr(0, kept.size()), kept);

    const quill_obj* rec = quill_obj_find(doc.objects, 4);
    ASSERT_NE(rec, nullptr);
    quill_buf scratch;
    int64_t len = -5;
    EXPECT_EQ(decoded_stream(*rec, doc.file(), scratch, &len), nullptr);
    EXPECT_EQ(len, -5); // unwritten on failure
}

TEST(PageContent, PageInsideObjectStream) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.objstm(10, {{2, "<< /Type /Pages /Kids [3 0 R] >>"},
                  {3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>"}});
    b.stream(4, "/Filter /FlateDecode", fixture::flate("0 g"));
    b.stream(5, "", "1 g");
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("t.pdf", b.finish(), doc, reporter(f)), 0) << f.message;
    const content_result r = page_content(doc);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.bytes, "0 g\n1 g");
}

// /Contents naming an array object stored in an object stream (as PDF 1.5 writers do),
// for a page in the file and for a page inside the object stream.
TEST(PageContent, ReferenceToArrayInsideObjectStream) {
    for (const bool page_in_objstm : {false, true}) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        const std::string page = "<< /Type /Page /Parent 2 0 R /Contents 58 0 R >>";
        std::vector<std::pair<int64_t, std::string>> members = {
            {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {58, "[59 0 R 60 0 R]"}};
        if (page_in_objstm)
            members.emplace_back(3, page);
        else
            b.obj(3, page);
        b.objstm(10, members);
        b.stream(59, "/Filter /FlateDecode", fixture::flate("0 g"));
        b.stream(60, "", "1 g");
        quill_doc doc;
        failure f;
        ASSERT_EQ(quill_doc_load_mem("t.pdf", b.finish(), doc, reporter(f)), 0) << f.message;
        const content_result r = page_content(doc);
        EXPECT_EQ(r.rc, 1) << page_in_objstm;
        EXPECT_EQ(r.bytes, "0 g\n1 g") << page_in_objstm;
    }
}

// ---------------------------------------------------------------------------------------
// decoded_stream on single stream objects.

struct decode_case {
    const char* name;
    std::string dict;
    std::string data;
    bool ok;
    std::string bytes;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const decode_case& c, std::ostream* os) {
    *os << c.name;
}

// s as ASCIIHexDecode text, ending with its ">" marker.
std::string hex(std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

std::string with_byte(std::string s, size_t i, char c) {
    s[i] = c;
    return s;
}

std::vector<decode_case> decode_cases() {
    const std::string z = fixture::flate("hello world");
    return {
        {"flate", "/Filter /FlateDecode", z, true, "hello world"},
        // The chain is undone in order: the hex text first, then the zlib stream it holds.
        {"flate_in_array_after_other", "/Filter [/ASCIIHexDecode /FlateDecode]", hex(z), true,
         "hello world"},
        // Content under an image filter cannot be read as operators: the page fails rather
        // than carrying undecoded bytes.
        {"dct_refused", "/Filter /DCTDecode", "JPEGDATA", false, ""},
        {"unfiltered", "", "plain", true, "plain"},
        // Header method nibble not 8.
        {"bad_method", "/Filter /FlateDecode", with_byte(z, 0, 0x79), false, ""},
        // Preset dictionary bit set in the second byte.
        {"preset_dictionary", "/Filter /FlateDecode",
         with_byte(z, 1, char(static_cast<unsigned char>(z[1]) | 0x20)), false, ""},
        // A wrong checksum after the last block does not matter.
        {"bad_checksum", "/Filter /FlateDecode",
         with_byte(z, z.size() - 1, char(static_cast<unsigned char>(z.back()) ^ 0xFF)), true,
         "hello world"},
    };
}

class DecodedStream : public ::testing::TestWithParam<decode_case> {};

TEST_P(DecodedStream, Decodes) {
    const decode_case& c = GetParam();
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("t.pdf", page_doc("/Contents 4 0 R", {stream(4, c.dict, c.data)}),
                                 doc, reporter(f)),
              0)
        << f.message;
    const quill_obj* rec = quill_obj_find(doc.objects, 4);
    ASSERT_NE(rec, nullptr);
    quill_buf scratch;
    int64_t len = -5;
    const char* p = decoded_stream(*rec, doc.file(), scratch, &len);
    if (!c.ok) {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(len, -5);
        return;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, size_t(len)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodedStream, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Successive decodes into one scratch buffer leave their outputs back to back.
TEST(DecodedStreamScratch, Appends) {
    quill_doc doc;
    failure f;
    ASSERT_EQ(
        quill_doc_load_mem("t.pdf",
                           page_doc("/Contents [4 0 R 5 0 R]",
                                    {stream(4, "/Filter /FlateDecode", fixture::flate("first")),
                                     stream(5, "/Filter /FlateDecode", fixture::flate("second"))}),
                           doc, reporter(f)),
        0)
        << f.message;
    quill_buf scratch;
    int64_t len = 0;
    ASSERT_NE(decoded_stream(*quill_obj_find(doc.objects, 4), doc.file(), scratch, &len), nullptr);
    EXPECT_EQ(len, 5);
    const char* second = decoded_stream(*quill_obj_find(doc.objects, 5), doc.file(), scratch, &len);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second, size_t(len)), "second");
    EXPECT_EQ(std::string(scratch.view()), "firstsecond");
    EXPECT_EQ(scratch.data[scratch.len], '\0');
}

// Reads held to a bound of 10 bytes: an array whose parts join past it fails with the
// bound named, in either kind of read; a strict read also holds single streams to it and
// fails on a part that gives no bytes, which an ordinary read passes over.
TEST(PageContentBound, JoinedPartsAndStrictReads) {
    const std::string seven = "q Q q Q"; // two parts and their separator make 15 bytes
    const std::string flate = "/Filter /FlateDecode", zipped = fixture::flate(seven + seven);
    const part bad = stream(5, flate, "junk");
    struct {
        const char* name;
        std::string page_entries;
        std::vector<part> extra;
        bool strict;
        int rc;
        bool exceeded;
    } cases[] = {
        {"parts past it", "/Contents [4 0 R 4 0 R]", {stream(4, "", seven)}, false, 0, true},
        {"parts past it, strict", "/Contents [4 0 R 4 0 R]", {stream(4, "", seven)}, true, 0, true},
        {"one part within it", "/Contents [4 0 R]", {stream(4, "", seven)}, true, 1, false},
        {"one stream past it, strict",
         "/Contents 4 0 R",
         {stream(4, "", seven + seven)},
         true,
         0,
         true},
        // Decoding stops at the bound, which a strict read does not tell apart from damage.
        {"decoding past it, strict", "/Contents 4 0 R", {stream(4, flate, zipped)}, true, 0, false},
        // Deliberate fault: part 5 is not a zlib stream.
        {"bad part, strict",
         "/Contents [4 0 R 5 0 R]",
         {stream(4, "", seven), bad},
         true,
         0,
         false},
        {"bad part passed over",
         "/Contents [4 0 R 5 0 R]",
         {stream(4, "", seven), bad},
         false,
         1,
         false},
    };
    for (const auto& c : cases) {
        quill_doc doc;
        failure f;
        ASSERT_EQ(quill_doc_load_mem("t.pdf", page_doc(c.page_entries, c.extra), doc, reporter(f)),
                  0)
            << c.name << ": " << f.message;
        quill_buf out;
        content_limit lim;
        lim.bytes = 10;
        lim.strict = c.strict;
        const int rc = quill_get_page_content(
            doc.file(), doc.objects, *quill_obj_find(doc.objects, doc.pages.items[0].obj_num), out,
            &lim);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(lim.exceeded, c.exceeded) << c.name;
        if (rc == 0) {
            EXPECT_EQ(out.len, 0u) << c.name;
        }
    }
}

} // namespace
