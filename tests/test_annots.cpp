// test_annots.cpp - annotations and destinations follow their page into the output.
#include "fixture_files.h"
#include "pdf_builder.h"
#include "test_support.h"
#include "writer/rebuild/annots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using fixture::build;
using fixture::has;
using fixture::object;
using fixture::one_page;
using fixture::PdfBuilder;

// ---------------------------------------------------------------------------------------
// Destinations.

TEST(Dests, TransformedForTheirPage) {
    // Page 10 is turned by 90 degrees on a 612 x 792 box: (x, y) lands at (y, 612 - x).
    const page_index_map pages = {{10, 0}, {20, 1}};
    page_xform turned;
    turned.R = 90;
    turned.x1 = 612;
    turned.y1 = 792;
    const std::vector<page_xform> geometry = {turned, page_xform{0, 0, 0, 612, 792}};
    struct {
        const char* text;
        const char* expected; // null: unchanged
    } cases[] = {
        {"[10 0 R /XYZ 50 700 null]", "[10 0 R /XYZ 700 562 null]"},
        {"[10 0 R /XYZ null 700 2]", "[10 0 R /XYZ 700 null 2]"},
        {"[10 0 R /FitH 700]", "[10 0 R /FitV 700]"},
        {"[10 0 R /FitV 50]", "[10 0 R /FitH 562]"},
        {"[10 0 R /FitBH null]", "[10 0 R /FitBV null]"},
        {"[10 0 R /FitR 100 200 300 250]", "[10 0 R /FitR 200 312 250 512]"},
        {"[10 0 R /Fit]", nullptr},
        {"[10 0 R /Unknown 1 2]", nullptr},
        {"[10 0 R /XYZ (x) 1 1]", nullptr}, // not a number: left alone
        // A page whose geometry is the identity, a page not in the list, a number that
        // is no reference, and a destination inside a string keep their text.
        {"[20 0 R /XYZ 50 700 null]", nullptr},
        {"[30 0 R /XYZ 50 700 null]", nullptr},
        {"[10 /XYZ 50 700 null]", nullptr},
        {"<< /T ([10 0 R /XYZ 50 700 null]) >>", nullptr},
        // A destination nested in what only looks like one: the inner one is transformed.
        {"[10 0 R /XYZ [10 0 R /XYZ 1 2 3]]", "[10 0 R /XYZ [10 0 R /XYZ 2 611 3]]"},
        // Wherever they stand: an action in a dictionary, a name tree's leaf array.
        {"<< /A << /S /GoTo /D [10 0 R /FitH 700] >> >>",
         "<< /A << /S /GoTo /D [10 0 R /FitV 700] >> >>"},
        {"<< /Names [(a) [10 0 R /Fit] (b) [10 0 R /FitV 12]] >>",
         "<< /Names [(a) [10 0 R /Fit] (b) [10 0 R /FitH 600]] >>"},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        const bool changed = rewrite_dests(c.text, pages, geometry, out);
        EXPECT_EQ(changed, c.expected != nullptr) << c.text;
        EXPECT_EQ(out, c.expected ? c.expected : "untouched") << c.text;
    }
}

TEST(Dests, XyzUnderEveryGeometry) {
    struct {
        int64_t R;
        double x0, y0, x1, y1;
        const char* expected;
    } cases[] = {
        {180, 0, 0, 612, 792, "[1 0 R /XYZ 562 92 0]"},
        {270, 0, 0, 612, 792, "[1 0 R /XYZ 92 50 0]"},
        {0, 10, 20, 622, 812, "[1 0 R /XYZ 40 680 0]"},
        {90, 10, 20, 622, 812, "[1 0 R /XYZ 680 572 0]"},
        {45, 10, 20, 622, 812, "[1 0 R /XYZ 40 680 0]"}, // stays a /Rotate: moved only
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(rewrite_dests("[1 0 R /XYZ 50 700 0]", {{1, 0}},
                                  {page_xform{c.R, c.x0, c.y0, c.x1, c.y1}}, out))
            << c.R;
        EXPECT_EQ(out, c.expected) << c.R;
    }
}

// ---------------------------------------------------------------------------------------
// Annotations in the output.

TEST(Annots, LinkOnARotatedPage) {
    struct {
        const char* page;
        const char* rect;
        const char* dest;
    } cases[] = {
        {"/MediaBox [0 0 612 792]", "/Rect [100 200 300 250]", "/Dest [3 0 R /XYZ 50 700 null]"},
        {"/MediaBox [0 0 612 792] /Rotate 90", "/Rect [200 312 250 512]",
         "/Dest [3 0 R /XYZ 700 562 null]"},
        {"/MediaBox [0 0 612 792] /Rotate 180", "/Rect [312 542 512 592]",
         "/Dest [3 0 R /XYZ 562 92 null]"},
        {"/MediaBox [0 0 612 792] /Rotate -90", "/Rect [542 100 592 300]",
         "/Dest [3 0 R /XYZ 92 50 null]"},
        {"/MediaBox [10 20 622 812] /Rotate 90", "/Rect [180 322 230 522]",
         "/Dest [3 0 R /XYZ 680 572 null]"},
    };
    for (const auto& c : cases) {
        PdfBuilder b = one_page(std::string(c.page) + " /Annots [12 0 R]");
        // The /P names the page; the destination names it too.
        b.obj(12,
              "<< /Type /Annot /Subtype /Link /Rect [100 200 300 250] /P 10 0 R /Border [0 0 0] "
              "/Dest [10 0 R /XYZ 50 700 null] >>");
        const std::string pdf = build(b.finish());
        fixture::expect_qpdf_clean(pdf, "annots-out.pdf");
        const std::string page = object(pdf, 3);
        EXPECT_TRUE(has(page, " /Contents 5 0 R /Annots [6 0 R] >>")) << page;
        const std::string link = object(pdf, 6);
        EXPECT_TRUE(has(link, c.rect)) << c.page << "\n" << link;
        EXPECT_TRUE(has(link, c.dest)) << c.page << "\n" << link;
        EXPECT_TRUE(has(link, "/P 3 0 R")) << link;
    }
}

TEST(Annots, MarkupCoordinatesFollowTheTurn) {
    // On a page turned by 90 degrees, (x, y) lands at (y, 612 - x).
    PdfBuilder b =
        one_page("/MediaBox [0 0 612 792] /Rotate 90 /Annots [12 0 R 13 0 R 14 0 R 15 0 R 16 0 R]");
    b.obj(12, "<< /Subtype /Highlight /Rect [100 200 300 250] /QuadPoints [100 250 300 250 100 200 "
              "300 200] >>");
    b.obj(13, "<< /Subtype /Ink /Rect [0 0 10 10] /InkList [[0 0 10 10] [5 5]] >>");
    b.obj(14, "<< /Subtype /Polygon /Rect [0 0 10 10] /Vertices [0 0 10 0 10 10] >>");
    b.obj(15, "<< /Subtype /Line /Rect [0 0 10 10] /L [0 0 10 10] >>");
    // NoRotate (flag 16) keeps its 20 x 20 size, pinned at its upper-left corner (100, 220).
    b.obj(16, "<< /Subtype /Text /F 28 /Rect [100 200 120 220] >>");
    const std::string pdf = build(b.finish());
    fixture::expect_qpdf_clean(pdf, "annots-out.pdf");
    EXPECT_TRUE(has(object(pdf, 6), "/QuadPoints [250 512 250 312 200 512 200 312]"))
        << object(pdf, 6);
    EXPECT_TRUE(has(object(pdf, 7), "/InkList [[0 612 10 602] [5 607]]")) << object(pdf, 7);
    EXPECT_TRUE(has(object(pdf, 8), "/Vertices [0 612 0 602 10 602]")) << object(pdf, 8);
    EXPECT_TRUE(has(object(pdf, 9), "/L [0 612 10 602] >>")) << object(pdf, 9);
    EXPECT_TRUE(has(object(pdf, 9), "/Rect [0 602 10 612]")) << object(pdf, 9);
    EXPECT_TRUE(has(object(pdf, 10), "/Rect [220 492 240 512]")) << object(pdf, 10);
}

TEST(Annots, AppearancesTurnWithThePage) {
    PdfBuilder b = one_page("/MediaBox [0 0 612 792] /Rotate 90 /Annots [12 0 R 13 0 R 14 0 R]");
    b.obj(12, "<< /Subtype /Square /Rect [0 0 200 50] /AP << /N 20 0 R >> >>");
    // A dictionary of appearance states, one with a matrix of its own.
    b.obj(13, "<< /Subtype /Widget /FT /Btn /Rect [0 0 20 20] /MK << /R 90 /BG [1] >> "
              "/AP << /N << /On 21 0 R /Off 22 0 R >> >> >>");
    // NoRotate: its appearance stays upright.
    b.obj(14, "<< /Subtype /Stamp /F 16 /Rect [0 0 20 20] /AP << /N 23 0 R >> >>");
    b.stream(20, "/Subtype /Form /BBox [0 0 200 50]", "0 0 200 50 re f");
    b.stream(21, "/Subtype /Form /BBox [0 0 20 20] /Matrix [1 0 0 1 5 5]", "0 0 20 20 re f");
    b.stream(22, "/Subtype /Form /BBox [0 0 20 20]", "");
    b.stream(23, "/Subtype /Form /BBox [0 0 20 20]", "");
    const std::string pdf = build(b.finish());
    // Copies: 6, 7, 8 (annotations), then 20 (9), 21 (10), 22 (11), 23 (12).
    EXPECT_TRUE(has(object(pdf, 9), "/Matrix [0 -1 1 0 0 0]")) << object(pdf, 9);
    EXPECT_TRUE(has(object(pdf, 10), "/Matrix [0 -1 1 0 5 -5]")) << object(pdf, 10);
    EXPECT_TRUE(has(object(pdf, 11), "/Matrix [0 -1 1 0 0 0]")) << object(pdf, 11);
    EXPECT_FALSE(has(object(pdf, 12), "/Matrix")) << object(pdf, 12);
    // The widget's rotation against the page: 90 before, none now the page content is turned.
    EXPECT_TRUE(has(object(pdf, 7), "/MK << /R 0 /BG [1] >>")) << object(pdf, 7);
    // The stream data stays as stored and the length direct.
    EXPECT_TRUE(has(object(pdf, 9), "/Length 15")) << object(pdf, 9);
    fixture::expect_qpdf_clean(pdf, "appearances-out.pdf");
}

TEST(Annots, WidgetWithoutRotationGetsOne) {
    PdfBuilder b = one_page("/MediaBox [0 0 612 792] /Rotate 270 /Annots [12 0 R]");
    b.obj(12, "<< /Subtype /Widget /FT /Tx /T (f) /Rect [0 0 20 20] >>");
    const std::string pdf = build(b.finish());
    fixture::expect_qpdf_clean(pdf, "annots-out.pdf");
    EXPECT_TRUE(has(object(pdf, 6), "/MK << /R 90 >>")) << object(pdf, 6);
}

TEST(Annots, DirectAndIndirectArrays) {
    {
        // A direct annotation dictionary in a direct array is edited where it stands.
        PdfBuilder b = one_page(
            "/MediaBox [0 0 612 792] /Rotate 90 /Annots [<< /Subtype /Link /Rect [100 200 300 250] "
            "/P 10 0 R /A << /S /URI /URI (http://example.org/) >> >> 12 0 R]");
        b.obj(12, "<< /Subtype /Text /Rect [0 0 10 10] >>");
        const std::string page = object(build(b.finish()), 3);
        EXPECT_TRUE(has(page, "/Annots [<< /Subtype /Link /Rect [200 312 250 512] /P 3 0 R "
                              "/A << /S /URI /URI (http://example.org/) >> >> 6 0 R] >>"))
            << page;
    }
    {
        // The array is an object of its own; its annotations are edited all the same.
        PdfBuilder b = one_page("/MediaBox [0 0 612 792] /Rotate 180 /Annots 12 0 R");
        b.obj(12, "[13 0 R]");
        b.obj(13, "<< /Subtype /Text /Rect [0 0 10 10] >>");
        const std::string pdf = build(b.finish());
        fixture::expect_qpdf_clean(pdf, "annots-out.pdf");
        EXPECT_TRUE(has(object(pdf, 3), "/Annots 6 0 R >>")) << object(pdf, 3);
        EXPECT_EQ(object(pdf, 6), "6 0 obj\n[7 0 R]\nendobj\n");
        EXPECT_TRUE(has(object(pdf, 7), "/Rect [602 782 612 792]")) << object(pdf, 7);
    }
}

TEST(Annots, SharedObjectsAreCopiedOnce) {
    // Two pages: the second page's link is also the first page's (a damaged but seen case),
    // and the form lists the widget of the first page; every object is copied once.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [12 0 R] >> >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [10 0 R 20 0 R] /MediaBox [0 0 612 792] >>");
    b.obj(10,
          "<< /Type /Page /Parent 2 0 R /Rotate 90 /Annots [12 0 R 13 0 R] /Contents 11 0 R >>");
    b.obj(20, "<< /Type /Page /Parent 2 0 R /Annots [13 0 R] /Contents 11 0 R >>");
    b.stream(11, "", "BT ET");
    b.obj(12, "<< /Subtype /Widget /FT /Tx /T (name) /Rect [100 200 300 250] /P 10 0 R >>");
    b.obj(13, "<< /Subtype /Link /Rect [100 200 300 250] /P 20 0 R /Dest [20 0 R /Fit] >>");
    const std::string pdf = build(b.finish());
    fixture::expect_qpdf_clean(pdf, "annots-out.pdf");
    // Pages 3 and 6; copies 9 (widget) and 10 (link); the font 11.
    EXPECT_TRUE(has(object(pdf, 1), "/AcroForm << /Fields [9 0 R] >>")) << object(pdf, 1);
    EXPECT_TRUE(has(object(pdf, 3), "/Annots [9 0 R 10 0 R]")) << object(pdf, 3);
    EXPECT_TRUE(has(object(pdf, 6), "/Annots [10 0 R]")) << object(pdf, 6);
    // The link takes the geometry and /P of the first page listing it.
    EXPECT_TRUE(has(object(pdf, 10), "/Rect [200 312 250 512] /P 3 0 R /Dest [6 0 R /Fit]"))
        << object(pdf, 10);
    EXPECT_TRUE(has(object(pdf, 11), "/BaseFont /Helvetica")) << object(pdf, 11);
    EXPECT_EQ(object(pdf, 12), "");
}

// The fixture's bytes named name from the end-to-end table.
std::string fixture_named(const std::string& name) {
    for (const fixture::fixture_file& f : fixture::fixture_files())
        if (f.name == name) return f.bytes;
    ADD_FAILURE() << "no fixture " << name;
    return "";
}

TEST(Annots, AppearancesWithoutResourcesGetThePages) {
    const std::string pdf = build(fixture_named("appearance-without-resources"));
    // Pages 3 and 6; copies: the fonts 8 (9) and 9 (10), the annotations 5 (11) and 10 (12),
    // the form 11 (13), the appearances 20 (14), 21 (15) and 22 (16).
    EXPECT_TRUE(has(object(pdf, 14), "/Resources << /Font << /F1 9 0 R >> >> >>"))
        << object(pdf, 14);
    // Inherited resources, given to both appearance states, which also turn with the page.
    for (int n : {15, 16}) {
        EXPECT_TRUE(has(object(pdf, n), "/Resources << /Font << /F2 10 0 R >> >> >>"))
            << object(pdf, n);
        EXPECT_TRUE(has(object(pdf, n), "/Matrix [0 -1 1 0 0 0]")) << object(pdf, n);
    }
    // The output pages themselves keep the layout's own resources.
    EXPECT_TRUE(has(object(pdf, 3), "/Resources <</Font <</PN 17 0 R>> /XObject <</Fm1 4 0 R>>>>"))
        << object(pdf, 3);
    fixture::expect_qpdf_clean(pdf, "appearance-resources-out.pdf");
}

TEST(Annots, AppearanceResourcesOfTheirOwnOrShared) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [10 0 R 20 0 R] /MediaBox [0 0 612 792] >>");
    b.obj(10, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 30 0 R >> >> "
              "/Annots [12 0 R 13 0 R] /Contents 11 0 R >>");
    b.obj(20, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 31 0 R >> >> "
              "/Annots [21 0 R] /Contents 11 0 R >>");
    b.stream(11, "", "BT ET");
    b.obj(12, "<< /Subtype /Square /Rect [0 0 20 20] /AP << /N 40 0 R >> >>");
    b.obj(13, "<< /Subtype /Square /Rect [0 0 20 20] /AP << /N 41 0 R >> >>");
    // The second page's annotation shares the first one's appearance.
    b.obj(21, "<< /Subtype /Square /Rect [0 0 20 20] /AP << /N 40 0 R >> >>");
    b.obj(30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(31, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.stream(40, "/Subtype /Form /BBox [0 0 20 20]", "BT /F1 9 Tf (a) Tj ET");
    // Resources of its own: kept as they are, nothing added.
    b.stream(41, "/Subtype /Form /BBox [0 0 20 20] /Resources << /Font << /F9 31 0 R >> >>",
             "BT /F9 9 Tf (b) Tj ET");
    const std::string pdf = build(b.finish());
    fixture::expect_qpdf_clean(pdf, "annots-out.pdf");
    // Pages 3 and 6; copies 9 (30), 10 (31), 11 (12), 12 (13), 13 (21), 14 (40), 15 (41).
    // A shared appearance takes the resources of the first page that shows it.
    EXPECT_TRUE(has(object(pdf, 14), "/Resources << /Font << /F1 9 0 R >> >> >>"))
        << object(pdf, 14);
    const std::string own = object(pdf, 15);
    EXPECT_TRUE(has(own, "/Resources << /Font << /F9 10 0 R >> >> /Length")) << own;
    EXPECT_EQ(own.find("/Resources"), own.rfind("/Resources")) << own;
}

TEST(Annots, AppearanceFontsMissingFromTheirResourcesComeFromThePage) {
    struct {
        const char* name;
        const char* ap_resources; // the appearance's own /Resources value
        const char* want;         // what its copy's /Resources hold
    } cases[] = {
        // Resources without /Font: the page's /F1 (object 30, copy 8) is added.
        {"no-font", "<< /ProcSet [/PDF] >>",
         "/Resources << /ProcSet [/PDF] /Font << /F1 6 0 R >> >>"},
        // A /Font that names other fonts keeps them and gains /F1.
        {"other-font", "<< /Font << /F9 31 0 R >> >>",
         "/Resources << /Font << /F9 9 0 R /F1 6 0 R >> >>"},
        // Resources by reference: the shared object is left as it is, the copy's dictionary
        // gets its own completed one.
        {"by-reference", "32 0 R", "/Resources << /Font << /F9 9 0 R /F1 6 0 R >> >>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [10 0 R] >>");
        b.obj(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << "
                  "/F1 30 0 R >> >> /Annots [12 0 R] /Contents 11 0 R >>");
        b.stream(11, "", "");
        b.obj(12, "<< /Type /Annot /Subtype /Square /Rect [20 20 180 180] /AP << /N 40 0 R >> >>");
        b.obj(30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
        b.obj(31, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        b.obj(32, "<< /Font << /F9 31 0 R >> >>");
        // The appearance selects /F1, which its own resources lack: viewers find it in the
        // resources of the page that draws it.
        b.stream(40,
                 std::string("/Type /XObject /Subtype /Form /BBox [0 0 160 160] /Resources ") +
                     c.ap_resources,
                 "BT /F1 120 Tf 10 30 Td (W) Tj ET");
        const std::string input = b.finish();
        const std::string pdf = build(input);
        fixture::expect_qpdf_clean(pdf, "appearance-font-out.pdf");
        // Page 3; copies: the page's font 30 (6), the annotation 12 (7), its appearance 40 (8),
        // then the font 31 (9) that the appearance names (a completed dictionary by reference
        // is written in its place, so object 32 is not copied).
        std::string copy = object(pdf, 8);
        for (size_t at; (at = copy.find("  ")) != std::string::npos;)
            copy.erase(at, 1);
        EXPECT_TRUE(has(copy, c.want)) << copy;
        // poppler draws the letter in the output as in the input.
        const int64_t before = fixture::dark_pixels(input, "appearance-font-in.pdf");
        if (before < 0) continue;
        EXPECT_GT(before, 1000);
        EXPECT_GT(fixture::dark_pixels(pdf, "appearance-font-out.pdf"), before / 2);
    }
}

} // namespace
