// test_pagetree.cpp - catalog location, page classification, inherited rotation and
// boxes, and the flattening of the page tree into the page list.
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

// Loads bytes, reporting into f; returns the load result.
int load(std::string_view bytes, quill_doc& doc, failure& f) {
    return quill_doc_load_mem("test.pdf", bytes, doc, reporter(f));
}

struct expect_page {
    int64_t num;
    int64_t parent;
    int64_t rotate;
};

struct tree_case {
    const char* name;
    objlist objs;
    const char* trailer;
    const char* message; // "" when the load succeeds
    std::vector<expect_page> pages;
    // Whether poppler and qpdf are asked too: they must count the same pages.
    bool viewers_agree = false;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const tree_case& c, std::ostream* os) {
    *os << c.name;
}

const char* const kInline =
    "page tree uses inline page dictionaries in /Kids \xe2\x80\x94 pages must be indirect objects";

const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

std::vector<tree_case> tree_cases() {
    return {
        {"catalog_by_root",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
          {3, kPage},
          {4, kPage}},
         "/Root 1 0 R",
         "",
         {{3, 2, 0}, {4, 2, 0}}},
        {"depth_first_kids_order",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 10 0 R] >>"},
          {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 4 0 R] >>"},
          {4, kPage},
          {5, kPage},
          {10, kPage}},
         "/Root 1 0 R",
         "",
         {{5, 3, 0}, {4, 3, 0}, {10, 2, 0}}},
        // The trailer names the page-tree node itself.
        {"root_is_node",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, kPage}},
         "/Root 2 0 R",
         "",
         {{3, 2, 0}}},
        // The trailer names a page: a one-page document without a parent.
        {"root_is_page",
         {{5, "<< /Type /Page /Rotate 90 /MediaBox [0 0 10 10] >>"}},
         "/Root 5 0 R",
         "",
         {{5, -1, 0}}},
        // No /Root: the first record naming /Catalog (object 7, not object 1) wins.
        {"catalog_by_scan",
         {{1, "<< /Type /Pages /Kids [3 0 R] >>"},
          {7, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [4 0 R] >>"},
          {3, kPage},
          {4, kPage}},
         "",
         "",
         {{4, 2, 0}}},
        // No /Root and nothing names /Catalog: object 1 is taken as the catalog.
        {"catalog_object_one",
         {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, kPage}},
         "",
         "",
         {{3, 2, 0}}},
        {"no_catalog_at_all",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, kPage}},
         "",
         "cannot locate the page tree",
         {}},
        // The catalog has no usable /Pages value (0 is not an object number).
        {"catalog_without_pages",
         {{1, "<< /Type /Catalog /Pages 0 0 R >>"}, {3, kPage}},
         "/Root 1 0 R",
         "cannot locate the page tree",
         {}},
        // The root's /Kids holds an inline page dictionary.
        {"inline_at_root",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] >>"},
          {3, kPage}},
         "/Root 1 0 R",
         kInline,
         {}},
        // The same inline dictionary one level down makes its parent fail instead.
        {"inline_below_root",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>"},
          {3, "<< /Type /Pages /Kids [<< /Type /Page >>] >>"},
          {4, kPage}},
         "/Root 1 0 R",
         "broken page tree",
         {}},
        // A node listing itself.
        {"self_cycle",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [2 0 R] >>"}},
         "/Root 1 0 R",
         "broken page tree",
         {}},
        // Two nodes listing the same node: it is reached twice.
        {"node_reached_twice",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Pages /Kids [5 0 R] >>"},
          {4, "<< /Type /Pages /Kids [5 0 R] >>"},
          {5, "<< /Type /Pages /Kids [6 0 R] >>"},
          {6, kPage}},
         "/Root 1 0 R",
         "broken page tree",
         {}},
        // One page listed by two nodes: two records.
        {"page_listed_twice",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Pages /Kids [5 0 R] >>"},
          {4, "<< /Type /Pages /Kids [5 0 R] >>"},
          {5, kPage}},
         "/Root 1 0 R",
         "",
         {{5, 3, 0}, {5, 4, 0}}},
        // Kid 9 has no record.
        {"missing_kid",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 9 0 R] >>"},
          {3, kPage}},
         "/Root 1 0 R",
         "broken page tree",
         {}},
        // Kid 4 is typed neither /Page nor /Pages, and has no /Kids: viewers read it as
        // the page it stands for.
        {"kid_of_other_type",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, kPage},
          {4, "<< /Type /Font >>"}},
         "/Root 1 0 R",
         "",
         {{3, 2, 0}, {4, 2, 0}}},
        // A kid of another type (fault: /Template for /Page) is a page by what it holds.
        {"kid_typed_template",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
          {3, kPage},
          {4, "<< /Type /Template /Parent 2 0 R /MediaBox [0 0 612 792] >>"}},
         "/Root 1 0 R",
         "",
         {{3, 2, 0}, {4, 2, 0}},
         true},
        // A misspelt node (fault: /Pagez) with kids of its own is a node, and passes its
        // rotation down, as poppler and qpdf read it (MuPDF takes such a node for a blank
        // page); a misspelt page (fault: /Pag) is a page.
        {"kids_with_misspelt_types",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
          {3, "<< /Type /Pagez /Parent 2 0 R /Kids [4 0 R] /Count 1 /Rotate 90 >>"},
          {4, "<< /Type /Pag /Parent 3 0 R /MediaBox [0 0 612 792] >>"},
          {5, kPage}},
         "/Root 1 0 R",
         "",
         {{4, 3, 90}, {5, 2, 0}},
         true},
        // The root of the tree has no /Type (fault) but has kids: it is the node.
        {"untyped_root_with_kids",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Kids [3 0 R 4 0 R] /Count 2 >>"},
          {3, kPage},
          {4, kPage}},
         "/Root 1 0 R",
         "",
         {{3, 2, 0}, {4, 2, 0}},
         true},
        // Without kids an untyped root stands for nothing.
        {"untyped_root_without_kids",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Count 0 >>"}},
         "/Root 1 0 R",
         "broken page tree",
         {}},
        {"root_without_kids",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Count 0 >>"}},
         "/Root 1 0 R",
         "document has no pages",
         {}},
        {"root_with_empty_kids",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [ ] >>"}},
         "/Root 1 0 R",
         "document has no pages",
         {}},
        // A /Kids whose value is not an array is passed over for the next one.
        {"second_kids_is_the_array",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids 7 0 R /Kids [3 0 R] >>"},
          {3, kPage}},
         "/Root 1 0 R",
         "",
         {{3, 2, 0}}},
        // /Type /Pagesx is no node, so the root is broken.
        {"pagesx_root",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pagesx /Kids [3 0 R] >>"},
          {3, kPage}},
         "/Root 1 0 R",
         "broken page tree",
         {}},
        // 450 on the root reduces to 90; -90 on the middle node is 270 as viewers take
        // it, and overrides the root; the page's own /Rotate is not part of the
        // inherited value.
        {"rotation_inheritance",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Rotate 450 /Kids [3 0 R 5 0 R] >>"},
          {3, "<< /Type /Pages /Rotate -90 /Kids [4 0 R] >>"},
          {4, "<< /Type /Page /Rotate 180 >>"},
          {5, "<< /Type /Pages /Rotate 270 /Kids [6 0 R] >>"},
          {6, kPage}},
         "/Root 1 0 R",
         "",
         {{4, 3, 270}, {6, 5, 270}}},
        // Negative rotations on nodes, each reduced modulo 360; a node whose /Rotate has
        // no integer passes the value from above through.
        {"negative_rotation_inheritance",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Rotate -270 /Kids [3 0 R 4 0 R 6 0 R] >>"},
          {3, kPage},
          {4, "<< /Type /Pages /Rotate -450 /Kids [5 0 R] >>"},
          {5, kPage},
          {6, "<< /Type /Pages /Rotate /Foo /Kids [7 0 R] >>"},
          {7, kPage}},
         "/Root 1 0 R",
         "",
         {{3, 2, 90}, {5, 4, 270}, {7, 6, 90}}},
        // Generations and spacing in /Kids: "3 5 R" is object 3, and "[4 6]" reads 6 as
        // the generation of 4.
        {"kids_generations",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 5 R\n4 6] >>"},
          {3, kPage},
          {4, kPage},
          {6, "<< /Type /Font >>"}},
         "/Root 1 0 R",
         "",
         {{3, 2, 0}, {4, 2, 0}}},
    };
}

class PageTree : public ::testing::TestWithParam<tree_case> {};

TEST_P(PageTree, LoadsOrReports) {
    const tree_case& c = GetParam();
    quill_doc doc;
    failure f;
    const int r = load(fixture::pdf_of(c.objs, c.trailer), doc, f);
    if (*c.message) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(doc.pages.count, 0); // released
        return;
    }
    ASSERT_EQ(r, 0) << f.message;
    ASSERT_EQ(doc.pages.count, int32_t(c.pages.size()));
    for (size_t i = 0; i < c.pages.size(); ++i) {
        EXPECT_EQ(doc.pages.items[i].obj_num, c.pages[i].num) << i;
        EXPECT_EQ(doc.pages.items[i].parent_num, c.pages[i].parent) << i;
        EXPECT_EQ(doc.pages.items[i].rotate, c.pages[i].rotate) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageTree, ::testing::ValuesIn(tree_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The page count qpdf reads from pdf, -1 when qpdf is not installed or fails.
int64_t qpdf_pages(std::string_view pdf) {
    const std::string path = fixture::write_temp(pdf, "qpdf-pages.pdf");
    const std::string out = fixture::command_output("qpdf --show-npages " +
                                                    fixture::shell_quote(path) + " 2>/dev/null");
    return out.empty() ? -1 : std::stoll(out);
}

// The trees that viewers read as this reader does: poppler and qpdf count the same pages.
TEST(PageTreeViewers, CountTheSamePages) {
    if (!fixture::have_tool("pdfinfo -v") || !fixture::have_tool("qpdf --version"))
        GTEST_SKIP() << "poppler-utils or qpdf not installed";
    for (const tree_case& c : tree_cases()) {
        if (!c.viewers_agree) continue;
        const std::string pdf = fixture::pdf_of(c.objs, c.trailer);
        const int64_t poppler = fixture::pdfinfo_pages(pdf);
        const int64_t qpdf = qpdf_pages(pdf);
        EXPECT_EQ(poppler, int64_t(c.pages.size())) << c.name;
        EXPECT_EQ(qpdf, int64_t(c.pages.size())) << c.name;
    }
}

TEST(PageTreeLoad, CatalogNumberIsRecorded) {
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(fixture::pdf_of({{3, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [4 0 R] >>"},
                                    {4, kPage}},
                                   "/Root 3 0 R"),
                   doc, f),
              0)
        << f.message;
    EXPECT_EQ(doc.catalog_num, 3);
}

TEST(PageTreeLoad, OwnRotationIsReportedSeparately) {
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(fixture::pdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Rotate 90 /Kids [3 0 R 4 0 R 5 0 R] >>"},
                                    {3, "<< /Type /Page /Rotate 180 >>"},
                                    {4, "<< /Type /Page /Rotate -90 >>"},
                                    {5, "<< /Type /Page >>"}}),
                   doc, f),
              0)
        << f.message;
    ASSERT_EQ(doc.pages.count, 3);
    // A negative own rotation is reported reduced (-90 is 270); only a page without
    // /Rotate reports -1.
    const int64_t expect[3] = {180, 270, -1};
    for (int i = 0; i < 3; ++i) {
        const quill_obj* o = quill_obj_find(doc.objects, doc.pages.items[i].obj_num);
        ASSERT_NE(o, nullptr);
        int64_t rot = -7;
        quill_pageinfo_own_rot(doc.file(), *o, &rot);
        EXPECT_EQ(rot, expect[i]);
        EXPECT_EQ(doc.pages.items[i].rotate, 90);
    }
}

// The resources of a page are found from the dictionary entries the walk read for it,
// wherever that dictionary stands: after white space or a comment in an object stream, or
// after a comment behind a file object's header; a page without its own inherits them.
TEST(PageTreeLoad, ResourcesOfPagesFoundWhereverTheirDictionaryStarts) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.objstm(10, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 11 0 R] "
                      "/Resources << /Font << /F0 9 0 R >> >> >>"},
                  {3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F3 9 0 R >> >> >>"},
                  // Space and a comment before the member's dictionary.
                  {4, " \n% page four\n<< /Type /Page /Parent 2 0 R /Resources << /F4 1 >> >>"},
                  // Inherits the node's resources.
                  {5, "\n<< /Type /Page /Parent 2 0 R >>"},
                  // The word endobj in a string before the resources: a member is its value
                  // alone, with no object boundary inside it.
                  {11, "<< /Type /Page /Parent 2 0 R /Title (endobj) /Resources << /F11 1 >> >>"}});
    // A comment between the header and the dictionary of a file object.
    b.raw("6 0 obj % page six\n<< /Type /Page /Parent 2 0 R /Resources << /F6 1 >> >>\nendobj\n");
    // Resources by reference.
    b.obj(7, "<< /Type /Page /Parent 2 0 R /Resources 8 0 R >>");
    b.obj(8, "<< /F8 1 >>");
    b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(b.finish(), doc, f), 0) << f.message;
    const std::string_view want[] = {"<< /Font << /F3 9 0 R >> >>",
                                     "<< /F4 1 >>",
                                     "<< /Font << /F0 9 0 R >> >>",
                                     "<< /F6 1 >>",
                                     "<< /F8 1 >>",
                                     "<< /F11 1 >>"};
    ASSERT_EQ(doc.pages.count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(doc.pages.items[i].obj_num, i < 5 ? 3 + i : 11);
        EXPECT_EQ(doc.pages.items[i].resources, want[i]) << i;
        // The same span as the lookup on its own finds.
        const quill_obj* o = quill_obj_find(doc.objects, doc.pages.items[i].obj_num);
        ASSERT_NE(o, nullptr);
        std::string_view text;
        int64_t end = 0;
        if (o->in_objstm) {
            text = std::string_view(o->data, size_t(o->data_len));
            end = o->data_len;
        } else {
            text = doc.file().substr(size_t(o->hdr_pos));
            end = o->endobj_pos - o->hdr_pos;
        }
        EXPECT_EQ(page_resources_span(doc.file(), doc.objects, text, end, -1).data(),
                  doc.pages.items[i].resources.data())
            << i;
    }
}

TEST(PageTreeLoad, PagesInsideObjectStream) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.objstm(10, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Rotate 90 >>"},
                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"},
                  {4, "<< /Type /Page /Parent 2 0 R >>"}});
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(b.finish(), doc, f), 0) << f.message;
    ASSERT_EQ(doc.pages.count, 2);
    EXPECT_EQ(doc.pages.items[0].obj_num, 3);
    EXPECT_EQ(doc.pages.items[0].rotate, 90);
    EXPECT_EQ(doc.pages.items[0].x1, 200);
    EXPECT_EQ(doc.pages.items[0].y1, 300);
    // No media box anywhere up the tree: US Letter, as viewers show such a page.
    EXPECT_EQ(doc.pages.items[1].x1, 612);
    EXPECT_EQ(doc.pages.items[1].y1, 792);
}

// A tree nested a million levels deep must be walked without exhausting the call stack.
TEST(PageTreeLoad, MillionLevelsDeep) {
    constexpr int64_t kDepth = 1000000;
    std::string pdf = "%PDF-1.4\n";
    pdf.reserve(size_t(kDepth) * 64 + 1024);
    // The catalog comes first, so nothing depends on the trailer.
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    for (int64_t k = 2; k < kDepth + 2; ++k) {
        pdf += std::to_string(k);
        pdf += k == 2 ? " 0 obj\n<</Type/Pages/Rotate 90/Kids[" : " 0 obj\n<</Type/Pages/Kids[";
        pdf += std::to_string(k + 1);
        pdf += " 0 R]>>\nendobj\n";
    }
    const int64_t page = kDepth + 2;
    pdf += std::to_string(page) + " 0 obj\n<< /Type /Page /Parent " + std::to_string(page - 1) +
           " 0 R /MediaBox [0 0 100 200] >>\nendobj\n";
    pdf += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";

    quill_doc doc;

    failure f;
    ASSERT_EQ(load(pdf, doc, f), 0) << f.message;
    ASSERT_EQ(doc.pages.count, 1);
    EXPECT_EQ(doc.pages.items[0].obj_num, page);
    EXPECT_EQ(doc.pages.items[0].parent_num, page - 1);
    EXPECT_EQ(doc.pages.items[0].rotate, 90);
    EXPECT_EQ(doc.pages.items[0].y1, 200);
}

// The same depth closed into a cycle at the bottom fails with its message.
TEST(PageTreeLoad, DeepCycleIsBroken) {
    constexpr int64_t kDepth = 50000;
    std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    for (int64_t k = 2; k < kDepth + 2; ++k) {
        const int64_t kid = k + 1 < kDepth + 2 ? k + 1 : 2; // the last node lists the first
        pdf += std::to_string(k) + " 0 obj\n<</Type/Pages/Kids[" + std::to_string(kid) +
               " 0 R]>>\nendobj\n";
    }
    pdf += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    quill_doc doc;
    failure f;
    EXPECT_EQ(load(pdf, doc, f), -1);
    EXPECT_EQ(f.message, "broken page tree");
}

// ---------------------------------------------------------------------------------------
// Classification, own rotation and the page box on records read from memory, as records
// inside an object stream are.

struct mem_objects {
    std::vector<std::string> texts;
    objvec table;

    void add(std::string text) { texts.push_back(std::move(text)); }
    // Builds the table once all texts are in place (their storage no longer moves).
    void build(const std::vector<int64_t>& nums) {
        for (size_t i = 0; i < nums.size(); ++i) {
            quill_obj o;
            o.num = nums[i];
            o.in_objstm = 1;
            o.data = texts[i].data();
            o.data_len = int64_t(texts[i].size());
            ASSERT_EQ(objvec_push(table, o), 0);
        }
    }
};

quill_obj mem_obj(const std::string& text) {
    quill_obj o;
    o.num = 1;
    o.in_objstm = 1;
    o.data = text.data();
    o.data_len = int64_t(text.size());
    return o;
}

TEST(ObjType, Classification) {
    const struct {
        const char* text;
        int type;
    } cases[] = {
        {"<< /Type /Page >>", 1},
        {"<< /Type /Pages >>", 2},
        {"<</Type/Page>>", 1},
        {"<< /Type /Page", 1}, // the value ends the text
        {"<< /Type /Pages", 2},
        {"<< /Type /Pagesx >>", 0},
        {"<< /Type /Pagex /Type /Page >>", 0}, // the first /Page... value is final
        {"<< /Type /Page_x >>", 1},            // '_' does not continue the value
        // A /Type inside a nested dictionary (depth 2) is not seen.
        {"<< /Resources << /Type /Pages >> /Type /Page >>", 1},
        // A /Type inside a nested dictionary is never the object's own, whatever
        // its own /Type says.
        {"<< /Type /Catalog /X << /Type /Pages >> >>", 0},
        {"<< /Types /Page >>", 0},
        {"<< /Type (/Page) >>", 0},
        // /Type inside a literal string or a comment is not a key.
        {"<< /S (/Type /Page) >>", 0},
        {"<< % /Type /Page\n /Type /Pages >>", 2},
        {"", 0},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(obj_type("", mem_obj(text)), c.type) << c.text;
    }
    quill_obj file_obj; // a file record whose body is not a dictionary
    file_obj.num = 1;
    EXPECT_EQ(obj_type("1 0 obj 5 endobj", file_obj), 0);
}

TEST(ObjType, OwnRotation) {
    const struct {
        const char* text;
        int64_t rot;
    } cases[] = {
        // Any integer is taken modulo 360, negative ones included (-90 is 270).
        {"<< /Rotate 90 >>", 90},
        {"<< /Rotate 450 >>", 90},
        {"<< /Rotate 360 >>", 0},
        {"<< /Rotate -90 >>", 270},
        {"<< /Rotate -270 >>", 90},
        {"<< /Rotate -450 >>", 270},
        {"<< /Rotate -360 >>", 0},
        {"<< /Rotate -1 >>", 359},
        {"<< /Rotate +90 >>", 90},
        {"<< /Rotate 99999999999999999999999 >>", 9223372036854775807LL % 360}, // saturates
        {"<< /Rotate -99999999999999999999999 >>", 360 - 9223372036854775807LL % 360},
        {"<< /Rotate 0 >>", 0},
        {"<< /Rotate\n\t270 >>", 270},
        // No integer after the name: absent.
        {"<< /Rotate /X 90 >>", -1},
        {"<< /Rotate - 90 >>", -1},
        {"<< /Rotate -", -1},
        {"<< >>", -1},
        {"<< /Rotates 90 >>", -1},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(obj_rotate_own("", mem_obj(text)), c.rot) << c.text;
    }
}

TEST(ObjBox, OwnBoxes) {
    const struct {
        const char* text;
        int found;
        double x0, y0, x1, y1;
    } cases[] = {
        {"<< /MediaBox [0 0 612 792] >>", 1, 0, 0, 612, 792},
        {"<< /MediaBox [0 0 612 792] /CropBox [10 20 300 400] >>", 1, 10, 20, 300, 400},
        // Corners given in reverse order still span a 612 x 792 box, as viewers show
        // it; the numbers are kept as written (the writer puts the corners in order).
        {"<< /MediaBox [612 792 0 0] /MediaBox [1 2 3 4] >>", 1, 612, 792, 0, 0},
        {"<< /MediaBox [612 0 0 792] >>", 1, 612, 0, 0, 792},
        // A crop box that does not overlap the media box is ignored.
        {"<< /CropBox [10 800 600 20] /MediaBox [0 0 5 6] >>", 1, 0, 0, 5, 6},
        // Rejected arrays: no width, no height, too few numbers; the search goes on.
        {"<< /MediaBox [0 0 0 792] /MediaBox [1 2 3 4] >>", 1, 1, 2, 3, 4},
        {"<< /MediaBox [5 7 9 7] /MediaBox [1 2 3 4] >>", 1, 1, 2, 3, 4},
        {"<< /CropBox [612 792 612 792] /MediaBox [0 0 5 6] >>", 1, 0, 0, 5, 6},
        {"<< /MediaBox [0 0 0 0] >>", 0, 0, 0, 0, 0},
        {"<< /CropBox [0 0 612] /MediaBox [0 0 5 6] >>", 1, 0, 0, 5, 6},
        {"<< /CropBox 7 0 R /MediaBox [0 0 5 6] >>", 1, 0, 0, 5, 6},
        {"<< /MediaBox [0 0 .5 .5] >>", 1, 0, 0, 5, 5},
        {"<< /MediaBox [0 0 72.5 72] >>", 1, 0, 0, 72.5, 72},
        // After a sign a '.' opens the fraction: -.5 is -0.5, and the box is -10.25..-0.5.
        {"<< /MediaBox [-10.25 +3 -.5 8] >>", 1, -10.25, 3, -0.5, 8},
        {"<< /MediaBox [-10.25 +3 1.5 8] >>", 1, -10.25, 3, 1.5, 8},
        {"<< /MediaBox [0 0 612 792", 1, 0, 0, 612, 792},
        {"<< /MediaBox [0 0 612", 0, 0, 0, 0, 0},
        {"<< /MediaBoxes [0 0 1 1] >>", 0, 0, 0, 0, 0},
    };
    objvec none;
    for (const auto& c : cases) {
        const std::string text = c.text;
        double v[4] = {-1, -1, -1, -1};
        EXPECT_EQ(obj_box_deep("", none, mem_obj(text), &v[0], &v[1], &v[2], &v[3]), c.found)
            << c.text;
        if (!c.found) {
            EXPECT_EQ(v[0], -1) << "nothing stored: " << c.text;
            continue;
        }
        EXPECT_DOUBLE_EQ(v[0], c.x0) << c.text;
        EXPECT_DOUBLE_EQ(v[1], c.y0) << c.text;
        EXPECT_DOUBLE_EQ(v[2], c.x1) << c.text;
        EXPECT_DOUBLE_EQ(v[3], c.y1) << c.text;
    }
}

// A chain of 40 objects, each naming the next as /Parent; the box is placed on one of
// them. The whole chain is searched, however long.
TEST(ObjBox, InheritedThroughParents) {
    const struct {
        int64_t box_at; // object carrying the box (object 1 is the page)
        int found;
    } cases[] = {{1, 1}, {2, 1}, {33, 1}, {34, 1}, {40, 1}, {41, 0}};
    for (const auto& c : cases) {
        mem_objects m;
        std::vector<int64_t> nums;
        for (int64_t k = 1; k <= 40; ++k) {
            std::string t = "<< /Parent " + std::to_string(k + 1) + " 0 R";
            if (k == c.box_at) t += " /MediaBox [0 0 " + std::to_string(k) + " 7]";
            t += " >>";
            m.add(t);
            nums.push_back(k);
        }
        m.build(nums);
        const quill_obj* page = quill_obj_find(m.table, 1);
        ASSERT_NE(page, nullptr);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        EXPECT_EQ(obj_box_deep("", m.table, *page, &x0, &y0, &x1, &y1), c.found) << c.box_at;
        if (c.found) {
            EXPECT_EQ(x1, double(c.box_at));
        }
    }
}

// The page's own /MediaBox does not hide the crop box it inherits: the crop box clips it.
TEST(ObjBox, OwnMediaBoxIsClippedByAncestorCropBox) {
    mem_objects m;
    m.add("<< /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    m.add("<< /CropBox [0 0 50 50] >>");
    m.build({1, 2});
    double v[4];
    ASSERT_EQ(obj_box_deep("", m.table, *quill_obj_find(m.table, 1), &v[0], &v[1], &v[2], &v[3]),
              1);
    EXPECT_EQ(v[2], 50);
}

TEST(ObjBox, LoadedPagesCarryTheirBoxes) {
    quill_doc doc;
    failure f;
    ASSERT_EQ(
        load(fixture::pdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /CropBox [5 5 50 60] >>"},
                              {3, "<< /Type /Page /Parent 2 0 R >>"},
                              {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}}),
             doc, f),
        0)
        << f.message;
    ASSERT_EQ(doc.pages.count, 2);
    EXPECT_EQ(doc.pages.items[0].x0, 5);
    EXPECT_EQ(doc.pages.items[0].y1, 60);
    // Its own media box, clipped by the crop box it inherits.
    EXPECT_EQ(doc.pages.items[1].x0, 5);
    EXPECT_EQ(doc.pages.items[1].x1, 50);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The attributes one loaded page gets: its box as viewers show it, its rotations and its
// /UserUnit, read from the top level of each dictionary and followed through references.

struct attr_case {
    const char* name;
    objlist objs; // catalog 1 comes first; the page asked about is the first page
    double box[4];
    int64_t rotate;     // inherited
    int64_t own_rotate; // -1: none
    double unit;
};

void PrintTo(const attr_case& c, std::ostream* os) {
    *os << c.name;
}

std::string digits(size_t n) {
    return std::string(n, '9');
}

std::string repeated(std::string_view piece, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k)
        s += piece;
    return s;
}

std::vector<attr_case> attr_cases() {
    const std::string node = "<< /Type /Pages /Kids [3 0 R] ";
    const std::string page = "<< /Type /Page /Parent 2 0 R ";
    return {
        {"own_media_under_node_crop",
         {{2, node + "/CropBox [10 20 300 400] >>"}, {3, page + "/MediaBox [0 0 612 792] >>"}},
         {10, 20, 300, 400},
         0,
         -1,
         1},
        {"own_crop_under_node_media",
         {{2, node + "/MediaBox [0 0 500 600] >>"}, {3, page + "/CropBox [50 60 450 550] >>"}},
         {50, 60, 450, 550},
         0,
         -1,
         1},
        {"crop_past_media_is_cut",
         {{2, node + ">>"}, {3, page + "/MediaBox [0 0 500 600] /CropBox [-10 100 700 900] >>"}},
         {0, 100, 500, 600},
         0,
         -1,
         1},
        {"crop_outside_media_ignored",
         {{2, node + ">>"}, {3, page + "/MediaBox [0 0 500 600] /CropBox [600 700 800 900] >>"}},
         {0, 0, 500, 600},
         0,
         -1,
         1},
        {"boxes_and_rotation_by_reference",
         {{2, node + "/Rotate 11 0 R >>"},
          {3, page + "/MediaBox 8 0 R /CropBox 9 0 R /Rotate 10 0 R >>"},
          {8, "[0 0 600 800]"},
          {9, "[10 10 590 700]"},
          {10, "180"},
          {11, "90"}},
         {10, 10, 590, 700},
         90,
         180,
         1},
        // The box's numbers given one by one by reference are followed, as viewers do.
        {"box_numbers_by_reference",
         {{2, node + ">>"},
          {3, page + "/MediaBox [6 0 R 7 0 R 8 0 R 9 0 R] >>"},
          {6, "0"},
          {7, "0"},
          {8, "300"},
          {9, "400.5"}},
         {0, 0, 300, 400.5},
         0,
         -1,
         1},
        // References mixed with numbers, in a crop box inherited from the node.
        {"crop_numbers_by_reference",
         {{2, node + "/CropBox [10 8 0 R 200 9 0 R] >>"},
          {3, page + "/MediaBox [0 0 612 792] >>"},
          {8, "20"},
          {9, "300"}},
         {10, 20, 200, 300},
         0,
         -1,
         1},
        // A number whose object is missing leaves the box unreadable: the node's applies.
        {"box_number_reference_missing",
         {{2, node + "/MediaBox [0 0 400 400] >>"}, {3, page + "/MediaBox [0 0 8 0 R 500] >>"}},
         {0, 0, 400, 400},
         0,
         -1,
         1},
        {"reference_to_missing_box",
         {{2, node + "/MediaBox [0 0 400 400] >>"}, {3, page + "/MediaBox 8 0 R >>"}},
         {0, 0, 400, 400},
         0,
         -1,
         1},
        {"no_media_box_is_letter",
         {{2, node + ">>"}, {3, page + ">>"}},
         {0, 0, 612, 792},
         0,
         -1,
         1},
        {"crop_without_media_clipped_to_letter",
         {{2, node + ">>"}, {3, page + "/CropBox [100 100 900 900] >>"}},
         {100, 100, 612, 792},
         0,
         -1,
         1},
        // Keys inside nested values are not the page's: the annotation's /Rotate and
        // /MediaBox and the resources' /UserUnit are not taken.
        {"nested_keys_not_taken",
         {{2, node + ">>"},
          {3, page + "/Annots [<< /Rotate 90 /MediaBox [0 0 5 5] >>] /Resources << /UserUnit 3 >> "
                     "/MediaBox [0 0 200 300] >>"}},
         {0, 0, 200, 300},
         0,
         -1,
         1},
        // A 400-digit number reads as infinity, and 1e8 is past any page: no box.
        {"infinite_box_number",
         {{2, node + ">>"}, {3, page + "/MediaBox [0 0 612 " + digits(400) + "] >>"}},
         {0, 0, 612, 792},
         0,
         -1,
         1},
        {"absurd_box_number",
         {{2, node + "/MediaBox [0 0 300 300] >>"}, {3, page + "/MediaBox [0 0 612 100000000] >>"}},
         {0, 0, 300, 300},
         0,
         -1,
         1},
        // Thousands of "/MediaBox[" with no box after them: none is a box, and the page
        // takes its parent's (the candidates are one unclosed value, read once).
        {"open_box_candidates",
         {{2, node + "/MediaBox [0 0 300 400] >>"},
          {3, page + "/Contents 9 0 R" + repeated(" /MediaBox[", 5000) + " >>"}},
         {0, 0, 300, 400},
         0,
         -1,
         1},
        {"user_unit", {{2, node + ">>"}, {3, page + "/UserUnit 3 >>"}}, {0, 0, 612, 792}, 0, -1, 3},
        {"user_unit_by_reference",
         {{2, node + ">>"}, {3, page + "/UserUnit 8 0 R >>"}, {8, "2.5"}},
         {0, 0, 612, 792},
         0,
         -1,
         2.5},
        // /UserUnit is no inherited attribute; unusable values count as absent.
        {"user_unit_not_inherited",
         {{2, node + "/UserUnit 3 >>"}, {3, page + ">>"}},
         {0, 0, 612, 792},
         0,
         -1,
         1},
        {"user_unit_zero",
         {{2, node + ">>"}, {3, page + "/UserUnit 0 >>"}},
         {0, 0, 612, 792},
         0,
         -1,
         1},
        {"user_unit_negative",
         {{2, node + ">>"}, {3, page + "/UserUnit -2 >>"}},
         {0, 0, 612, 792},
         0,
         -1,
         1},
        {"user_unit_huge",
         {{2, node + ">>"}, {3, page + "/UserUnit 1e9 >>"}},
         {0, 0, 612, 792},
         0,
         -1,
         1},
    };
}

class PageAttrs : public ::testing::TestWithParam<attr_case> {};

TEST_P(PageAttrs, AsViewersShow) {
    const attr_case& c = GetParam();
    objlist objs = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    objs.insert(objs.end(), c.objs.begin(), c.objs.end());
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(fixture::pdf_of(objs), doc, f), 0) << f.message;
    ASSERT_GE(doc.pages.count, 1);
    const quill_page& p = doc.pages.items[0];
    EXPECT_DOUBLE_EQ(p.x0, c.box[0]);
    EXPECT_DOUBLE_EQ(p.y0, c.box[1]);
    EXPECT_DOUBLE_EQ(p.x1, c.box[2]);
    EXPECT_DOUBLE_EQ(p.y1, c.box[3]);
    EXPECT_EQ(p.rotate, c.rotate);
    EXPECT_EQ(p.own_rotate, c.own_rotate);
    EXPECT_DOUBLE_EQ(p.user_unit, c.unit);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageAttrs, ::testing::ValuesIn(attr_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// poppler reads the box whose numbers are given by reference as the reader does.
TEST(PageAttrsViewers, BoxNumbersByReference) {
    const std::string pdf =
        fixture::pdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [6 0 R 7 0 R 8 0 R 9 0 R] >>"},
                         {6, "0"},
                         {7, "0"},
                         {8, "300"},
                         {9, "400"}});
    if (!fixture::have_tool("pdfinfo -v")) GTEST_SKIP() << "poppler-utils not installed";
    const std::string path = fixture::write_temp(pdf, "box-refs.pdf");
    const std::string info = fixture::command_output("pdfinfo " + fixture::shell_quote(path));
    EXPECT_EQ(fixture::info_field(info, "Page size").substr(0, 14), "300 x 400 pts") << info;
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(pdf, doc, f), 0) << f.message;
    EXPECT_EQ(doc.pages.items[0].x1, 300);
    EXPECT_EQ(doc.pages.items[0].y1, 400);
}

// The shapes of trees that viewers accept: /Kids by reference, kids without /Type.
TEST(PageTreeLoad, KidsByReferenceAndUntypedKids) {
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(fixture::pdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids 9 0 R >>"},
                                    {9, "[3 0 R 4 0 R]"},
                                    {3, "<< /Parent 2 0 R /MediaBox [0 0 10 10] >>"}, // no /Type
                                    // No /Type, but kids of its own: a node.
                                    {4, "<< /Parent 2 0 R /Kids [5 0 R] /Rotate 90 >>"},
                                    {5, "<< /Type /Page /Parent 4 0 R >>"}}),
                   doc, f),
              0)
        << f.message;
    ASSERT_EQ(doc.pages.count, 2);
    EXPECT_EQ(doc.pages.items[0].obj_num, 3);
    EXPECT_EQ(doc.pages.items[1].obj_num, 5);
    EXPECT_EQ(doc.pages.items[1].parent_num, 4);
    EXPECT_EQ(doc.pages.items[1].rotate, 90);
}

// A kid without /Type that is no dictionary at all is still refused, whether it stands in
// the file or in an object stream (where a first numbering once took it for a page that a
// second one, reading the update's copy in the file, refused), and a /Kids reference to
// something that is no array leaves the node without kids.
TEST(PageTreeLoad, UntypedKidMustBeADictionary) {
    quill_doc doc;
    failure f;
    EXPECT_EQ(load(fixture::pdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                    {3, "42"}}),
                   doc, f),
              -1);
    EXPECT_EQ(f.message, "broken page tree");
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.objstm(4, {{3, " 42"}}); // the fault: the kid's text, after a space, is a number
    const std::string packed = b.finish_xref_stream(5);
    if (fixture::have_tool("qpdf --version")) {
        const std::string kid = fixture::command_output(
            "qpdf --show-object=3 " + fixture::shell_quote(fixture::write_temp(packed)) +
            " 2>/dev/null");
        EXPECT_EQ(kid, "42\n");
    }
    quill_doc packed_doc;
    failure packed_f;
    EXPECT_EQ(load(packed, packed_doc, packed_f), -1);
    EXPECT_EQ(packed_f.message, "broken page tree");
    quill_doc doc2;
    failure f2;
    EXPECT_EQ(load(fixture::pdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids 9 0 R >>"},
                                    {9, "<< /A 1 >>"}}),
                   doc2, f2),
              -1);
    EXPECT_EQ(f2.message, "document has no pages");
}

// Attributes inherited over 40 levels of /Pages nodes: the root's box and rotation reach
// the page (the tree itself bounds the climb, not a fixed count).
TEST(PageTreeLoad, FortyLevelsInherit) {
    objlist objs = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, "<< /Type /Pages /Kids [10 0 R] /MediaBox [0 0 420 595] /CropBox [5 5 400 "
                        "590] /Rotate 270 >>"}};
    for (int64_t k = 10; k < 50; ++k)
        objs.push_back({k, "<< /Type /Pages /Parent " + std::to_string(k == 10 ? 2 : k - 1) +
                               " 0 R /Kids [" + std::to_string(k + 1 < 50 ? k + 1 : 3) +
                               " 0 R] >>"});
    objs.push_back({3, "<< /Type /Page /Parent 49 0 R >>"});
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(fixture::pdf_of(objs), doc, f), 0) << f.message;
    ASSERT_EQ(doc.pages.count, 1);
    EXPECT_EQ(doc.pages.items[0].x1, 400);
    EXPECT_EQ(doc.pages.items[0].y0, 5);
    EXPECT_EQ(doc.pages.items[0].rotate, 270);
}

// The page record carries what the writer takes from the page, settled at load: the
// resources found on the page or inherited (a span of the document, shared by the pages
// that share the dictionary), what /Contents says, and the rotation viewers apply.
TEST(PageTree, PageRecordCarriesResourcesContentsAndRotation) {
    const std::string pdf = fixture::pdf_of({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /Rotate 90 "
            "/Resources << /Font << /F1 9 0 R >> >> >>"},
        // Own resources, by reference; own rotation; contents as a reference.
        {3, "<< /Type /Page /Parent 2 0 R /Resources 8 0 R /Rotate -90 /Contents 7 0 R >>"},
        // Inherited resources and rotation; contents as an array.
        {4, "<< /Type /Page /Parent 2 0 R /Contents [7 0 R] >>"},
        // No /Contents: nothing drawn. An annotation's /Contents string is not the page's.
        {5, "<< /Type /Page /Parent 2 0 R /Annots [<< /Contents (note) >>] >>"},
        // A /Contents key without a value: no content can be had from it.
        {6, "<< /Type /Page /Parent 2 0 R /Contents >>"},
        {7, "<< /Length 0 >>\nstream\n\nendstream"},
        {8, "<< /XObject << >> >>"},
        {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    });
    quill_doc doc;
    failure f;
    ASSERT_EQ(load(pdf, doc, f), 0) << f.message;
    ASSERT_EQ(doc.pages.count, 4);
    struct Expect {
        std::string_view resources;
        page_contents kind;
        std::string_view contents_start;
        int64_t rotation;
    };
    const Expect want[] = {
        {"<< /XObject << >> >>", page_contents::given, "7 0 R >>", 270},
        {"<< /Font << /F1 9 0 R >> >>", page_contents::given, "[7 0 R] >>", 90},
        {"<< /Font << /F1 9 0 R >> >>", page_contents::absent, "", 90},
        {"<< /Font << /F1 9 0 R >> >>", page_contents::given, ">>", 90},
    };
    for (int i = 0; i < 4; ++i) {
        const quill_page& p = doc.pages.items[i];
        EXPECT_EQ(p.resources, want[i].resources) << i;
        EXPECT_EQ(p.contents_kind, want[i].kind) << i;
        EXPECT_EQ(p.contents.substr(0, want[i].contents_start.size()), want[i].contents_start) << i;
        EXPECT_EQ(p.rotation(), want[i].rotation) << i;
    }
    // Pages that inherit one dictionary share one span of the document.
    EXPECT_EQ(doc.pages.items[1].resources.data(), doc.pages.items[2].resources.data());
    quill_buf out;
    EXPECT_EQ(quill_page_content(doc.file(), doc.objects, doc.pages.items[2], out), 1);
    EXPECT_EQ(quill_page_content(doc.file(), doc.objects, doc.pages.items[3], out), 0);
}
