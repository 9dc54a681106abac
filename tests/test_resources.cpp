// test_resources.cpp - resource dictionary lookup (own, referenced, inherited) and the
// reference scan and renumbering of resource texts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

namespace {

using fixture::objlist;

// The text and end through which the writer asks for an object's resources: the whole
// file up to the end of its object text, or an object-stream member's own bytes.
struct obj_span {
    std::string_view text;
    int64_t end;
};

obj_span span_of(const quill_doc& doc, const quill_obj& o) {
    if (o.in_objstm) return {std::string_view(o.data, size_t(o.data_len)), o.data_len};
    const int64_t end = o.dict_end > 0 ? o.dict_end : (o.endobj_pos > 0 ? o.endobj_pos : doc.len);
    return {doc.file(), end};
}

// "" stands for "no resource dictionary".
std::string resources(const quill_doc& doc, int64_t num, int depth) {
    const quill_obj* o = quill_obj_find(doc.objects, num);
    EXPECT_NE(o, nullptr) << num;
    if (!o) return "";
    const obj_span s = span_of(doc, *o);
    quill_buf r =
        depth < 0 ? page_resources_dict(doc.file(), doc.objects, s.text, s.end)
                  : quill_page_resources_dict_deep(doc.file(), doc.objects, s.text, s.end, depth);
    return r.data ? std::string(r.view()) : "";
}

struct res_case {
    const char* name;
    objlist objs; // after catalog 1; the page asked about is object 3
    int depth;    // -1: the page alone (page_resources_dict)
    std::string expect;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const res_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<res_case> res_cases() {
    const std::string node =
        "<< /Type /Pages /Kids [3 0 R] /Resources << /Font << /F9 8 0 R >> >> >>";
    return {
        {"by_reference",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>"},
          {7, "<< /Font << /F1 5 0 R >> /ProcSet [/PDF] >>"}},
         -1,
         "<< /Font << /F1 5 0 R >> /ProcSet [/PDF] >>"},
        {"in_place",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"},
          {3,
           "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 6 0 R >> >> /Rotate 0 >>"}},
         -1,
         "<< /XObject << /Im1 6 0 R >> >>"},
        {"none_on_page_alone", {{2, node}, {3, "<< /Type /Page /Parent 2 0 R >>"}}, -1, ""},
        {"inherited",
         {{2, node}, {3, "<< /Type /Page /Parent 2 0 R >>"}},
         32,
         "<< /Font << /F9 8 0 R >> >>"},
        // A name is no dictionary: the page alone has none, the deep lookup goes up.
        {"name_value_alone",
         {{2, node}, {3, "<< /Type /Page /Parent 2 0 R /Resources /R >>"}},
         -1,
         ""},
        {"name_value_parent",
         {{2, node}, {3, "<< /Type /Page /Parent 2 0 R /Resources /R >>"}},
         32,
         "<< /Font << /F9 8 0 R >> >>"},
        // A broken reference is treated like no /Resources at all.
        {"missing_reference_parent",
         {{2, node}, {3, "<< /Type /Page /Parent 2 0 R /Resources 99 0 R >>"}},
         32,
         "<< /Font << /F9 8 0 R >> >>"},
        {"depth_zero_stays", {{2, node}, {3, "<< /Type /Page /Parent 2 0 R >>"}}, 0, ""},
        // A nested dictionary holding /Resources before the page's own: only the page's
        // own top-level entry counts.
        {"nested_first",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Group << /Resources << /A 1 >> >> /Resources << /B 2 "
              ">> >>"}},
         -1,
         "<< /B 2 >>"},
        // The object before the page carries /Resources; the page's search starts after
        // that object's endobj, so it is not taken.
        {"previous_object_not_seen",
         {{2, "<< /Type /Pages /Kids [3 0 R] /Resources << /Z 1 >> >>"},
          {3, "<< /Type /Page /Parent 2 0 R >>"}},
         -1,
         ""},
        // A literal string holding ">>" does not end the copy.
        {"string_in_dict",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Resources << /T (a >> b) /C 1 >> >>"}},
         -1,
         "<< /T (a >> b) /C 1 >>"},
    };
}

class Resources : public ::testing::TestWithParam<res_case> {};

TEST_P(Resources, Lookup) {
    const res_case& c = GetParam();
    objlist objs = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    objs.insert(objs.end(), c.objs.begin(), c.objs.end());
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("t.pdf", fixture::pdf_of(objs), doc, reporter(f)), 0) << f.message;
    EXPECT_EQ(resources(doc, 3, c.depth), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resources, ::testing::ValuesIn(res_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain of nodes above the page; only the nearest 32 ancestors are tried.
TEST(ResourcesDeep, ThirtyTwoAncestors) {
    for (const int levels : {32, 33}) {
        // Nodes 10 .. 10 + levels - 1; node 10 is the page's parent, the topmost one
        // (the root) holds the resources.
        fixture::PdfBuilder b;
        const int64_t top = 10 + levels - 1;
        b.obj(1, "<< /Type /Catalog /Pages " + std::to_string(top) + " 0 R >>");
        b.obj(3, "<< /Type /Page /Parent 10 0 R >>");
        for (int64_t k = 10; k <= top; ++k) {
            std::string body =
                "<< /Type /Pages /Kids [" + std::to_string(k == 10 ? 3 : k - 1) + " 0 R]";
            if (k < top) body += " /Parent " + std::to_string(k + 1) + " 0 R";
            if (k == top) body += " /Resources << /Top 1 >>";
            b.obj(k, body + " >>");
        }
        quill_doc doc;
        failure f;
        ASSERT_EQ(quill_doc_load_mem("t.pdf", b.finish(), doc, reporter(f)), 0) << f.message;
        EXPECT_EQ(resources(doc, 3, 32), levels == 32 ? "<< /Top 1 >>" : "") << levels;
    }
}

// With no bound on the steps the whole chain is climbed, 40 levels here, and a /Parent
// cycle ends the climb; with a memo each ancestor's result is reused by the next page.
TEST(ResourcesDeep, UnboundedClimb) {
    for (const bool cycle : {false, true}) {
        fixture::PdfBuilder b;
        const int64_t top = 49; // nodes 10 .. 49 above page 3
        b.obj(1, "<< /Type /Catalog /Pages " + std::to_string(top) + " 0 R >>");
        b.obj(3, "<< /Type /Page /Parent 10 0 R >>");
        b.obj(4, "<< /Type /Page /Parent 10 0 R >>");
        for (int64_t k = 10; k <= top; ++k) {
            std::string body = "<< /Type /Pages /Kids [" +
                               std::string(k == 10 ? "3 0 R 4" : std::to_string(k - 1)) + " 0 R]";
            if (k < top) body += " /Parent " + std::to_string(k + 1) + " 0 R";
            // The deliberate fault: the top node names the page's parent as its own.
            if (k == top && cycle) body += " /Parent 10 0 R";
            if (k == top && !cycle) body += " /Resources << /Top 1 >>";
            b.obj(k, body + " >>");
        }
        quill_doc doc;
        failure f;
        ASSERT_EQ(quill_doc_load_mem("t.pdf", b.finish(), doc, reporter(f)), 0) << f.message;
        res_memo memo;
        for (const int64_t page : {3, 4}) {
            const obj_span s = span_of(doc, *quill_obj_find(doc.objects, page));
            quill_buf r =
                quill_page_resources_dict_deep(doc.file(), doc.objects, s.text, s.end, -1, &memo);
            EXPECT_EQ(r.data ? std::string(r.view()) : "", cycle ? "" : "<< /Top 1 >>") << page;
        }
        // Every ancestor climbed shares one span of the document, not a copy each.
        for (const auto& entry : memo.found)
            EXPECT_EQ(entry.second.data(), memo.found.begin()->second.data());
    }
}

TEST(ResourcesDeep, ObjectStreamMembers) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.objstm(20, {{2, "<< /Type /Pages /Kids [3 0 R] /Resources 4 0 R >>"},
                  {3, "<< /Type /Page /Parent 2 0 R >>"},
                  {4, "<< /Font << /F1 5 0 R >> >>"}});
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("t.pdf", b.finish(), doc, reporter(f)), 0) << f.message;
    EXPECT_EQ(resources(doc, 3, -1), "");
    EXPECT_EQ(resources(doc, 3, 32), "<< /Font << /F1 5 0 R >> >>");
}

// The first object of a text has no "endobj" before it: the search covers it from byte 0.
TEST(ResourcesDeep, FirstObjectOfText) {
    const std::string text = "3 0 obj << /Resources << /A 1 >> >>";
    objvec none;
    quill_buf r = page_resources_dict(text, none, text, int64_t(text.size()));
    ASSERT_NE(r.data, nullptr);
    EXPECT_EQ(std::string(r.view()), "<< /A 1 >>");
    // An "endobj" inside the range moves the start past it, even glued to other bytes.
    const std::string two = "<< /Resources << /A 1 >> >>xendobjy << >>";
    quill_buf r2 = page_resources_dict(two, none, two, int64_t(two.size()));
    EXPECT_EQ(r2.data, nullptr);
}

// Pages that share one dictionary (inherited from a node, or named by the same reference)
// get one span of the file, so that the writer reads it once; a page's own dictionary is
// a span of its own. Spans point into the document, not into copies.
TEST(ResourcesSpan, SharedDictionariesAreOneSpan) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Resources << /N 1 >> >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(5, "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>");
    b.obj(6, "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>");
    b.obj(7, "<< /R 1 >>");
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("t.pdf", b.finish(), doc, reporter(f)), 0) << f.message;
    res_memo memo;
    std::vector<std::string_view> got;
    for (int64_t num : {3, 4, 5, 6}) {
        const obj_span s = span_of(doc, *quill_obj_find(doc.objects, num));
        got.push_back(page_resources_span(doc.file(), doc.objects, s.text, s.end, 32, &memo));
    }
    EXPECT_EQ(got[0], "<< /N 1 >>");
    EXPECT_EQ(got[2], "<< /R 1 >>");
    EXPECT_EQ(got[0].data(), got[1].data());
    EXPECT_EQ(got[2].data(), got[3].data());
    const std::string_view file = doc.file();
    for (std::string_view g : got)
        EXPECT_TRUE(g.data() >= file.data() && g.data() + g.size() <= file.data() + file.size());
}

// ---------------------------------------------------------------------------------------
// Reference scan.

TEST(CollectRefs, Tokenizer) {
    using namespace std::literals;
    const struct {
        std::string_view text;
        std::vector<int64_t> refs;
    } cases[] = {
        {"<< /Font << /F1 5 0 R /F2 6 0 R >> >>", {5, 6}},
        {"12 0 R", {12}},
        {"12 10 R", {12}}, // any generation
        {"5 0 RG", {}},    // R must end there
        {"5 0 R/X", {5}},
        {"[4 0 R]", {4}},
        {"4 0 R>>", {4}},
        {"1.5 0 R", {}}, // a real number is no object number
        {"5 0.0 R", {}},
        {"0 0 R", {}},
        {"-5 0 R", {}},
        {"+5 0 R", {}},
        {"12R", {}},
        {"12 R", {}},
        {"1 2 3 R", {2}},
        {"3 0 R 3 0 R", {3, 3}},
        {"(5 0 R)", {}},
        {"(a \\) 5 0 R) 6 0 R", {6}}, // an escaped parenthesis does not end the string
        {"(a (b) 5 0 R) 7 0 R", {7}}, // nested parentheses
        {"<35 30 52> 7 0 R", {7}},    // hex string
        {"<<7 0 R>>", {7}},           // dictionary brackets are not a hex string
        {"% 5 0 R\n6 0 R", {6}},      // comment
        {"5 % note\n0 R", {5}},       // a comment separates like white space
        {"/F5 0 R", {}},              // the 5 belongs to the name
        {"/A#205 0 R", {}},
        {"/A 12 0 R", {12}},
        {"5\f0\0R"sv, {5}}, // FF and NUL are white space
        {"5\r\n0\tR", {5}},
        {"x5 0 R", {}},
        {"007 0 R", {7}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> got;
        quill_collect_text_refs(c.text, got);
        EXPECT_EQ(got, c.refs) << c.text;
    }
}

TEST(CollectRefs, AppendsToExisting) {
    std::vector<int64_t> got = {99};
    quill_collect_text_refs("1 0 R", got);
    EXPECT_EQ(got, (std::vector<int64_t>{99, 1}));
}

TEST(RemapRefs, Rewrites) {
    const refmap map = {{5, 9}, {12, 40}, {6, 0}};
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"5 0 R", "9 0 R"},
        {"5  1 R", "9 0 R"}, // generation and spacing are normalised
        {"12 10 R", "40 0 R"},
        {"7 0 R", "7 0 R"}, // not in the map: unchanged
        {"6 0 R", "0 0 R"}, // in the map: rewritten whatever the new number
        {"5 R", "5 R"},
        {"5 0 RG", "5 0 RG"},
        {"(5 0 R) 5 0 R", "(5 0 R) 9 0 R"},
        {"<< /F1 5 0 R /XObject << /I 12 0 R /J 7 0 R >> >>",
         "<< /F1 9 0 R /XObject << /I 40 0 R /J 7 0 R >> >>"},
        {"% 5 0 R\n/A 5\n0\nR", "% 5 0 R\n/A 9 0 R"},
        {"/F5 0 R <05 0 R> 1.5 0 R", "/F5 0 R <05 0 R> 1.5 0 R"},
        {"", ""},
    };
    for (const auto& c : cases) {
        quill_buf out;
        quill_remap_res_text(c.in, map, out);
        EXPECT_EQ(std::string(out.view()), c.out) << c.in;
    }
}

TEST(RemapRefs, AppendsAfterExistingBytes) {
    quill_buf out;
    quill_buf_str(out, "head ");
    quill_remap_res_text("[5 0 R 5 0 R]", {{5, 123}}, out);
    EXPECT_EQ(std::string(out.view()), "head [123 0 R 123 0 R]");
}

} // namespace
