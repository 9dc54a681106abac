// test_catalog.cpp - the catalog, the trailer's /Info and the kept page entries carried into the
// output.
#include "pdf_builder.h"
#include "test_support.h"
#include "writer/rebuild/rebuild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using fixture::build;
using fixture::has;
using fixture::object;
using fixture::one_page;
using fixture::PdfBuilder;

using fixture::command_output;
using fixture::info_field;

// The input catalog mixes entries that must survive with the two that describe tagged structure,
// /StructTreeRoot and /MarkInfo, which must go. The >> inside the /Lang string checks that a
// dictionary is not taken to end in the middle of a string.
TEST(Catalog, KeepsItsEntriesButTheStructure) {
    PdfBuilder b =
        one_page("/MediaBox [0 0 612 792]",
                 "/Lang (en >> GB) /PageLayout /OneColumn /StructTreeRoot 20 0 R "
                 "/MarkInfo << /Marked true >> /PageLabels 21 0 R /OpenAction [10 0 R /Fit] "
                 "/Metadata 22 0 R ");
    b.obj(20, "<< /Type /StructTreeRoot /K 23 0 R >>");
    // Reachable only through the structure root, and it points back at the page. Following
    // /StructTreeRoot would bring in both 20 and 23.
    b.obj(23, "<< /S /P /Pg 10 0 R >>");
    b.obj(21, "<< /Nums [0 << /S /r >>] >>");
    b.stream(22, "/Type /Metadata /Subtype /XML", "<x:xmpmeta/>");
    const std::string pdf = build(b.finish());
    fixture::expect_qpdf_clean(pdf, "catalog-out.pdf");
    // The whole object is compared, so an extra or reordered entry fails too. References are
    // renumbered: page 10 becomes 3 inside /OpenAction, and 21 and 22 become 6 and 7, the first
    // numbers free for copies.
    EXPECT_EQ(object(pdf, 1),
              "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (en >> GB) /PageLayout "
              "/OneColumn /PageLabels 6 0 R /OpenAction [3 0 R /Fit] /Metadata 7 0 R "
              ">>\nendobj\n");
    EXPECT_EQ(object(pdf, 6), "6 0 obj\n<< /Nums [0 << /S /r >>] >>\nendobj\n");
    // /Length 12 counts the bytes of <x:xmpmeta/> alone, without the line break before endstream.
    EXPECT_TRUE(has(object(pdf, 7), "/Subtype /XML /Length 12 >>\nstream\n<x:xmpmeta/>\nendstream"))
        << object(pdf, 7);
    EXPECT_TRUE(has(object(pdf, 8), "/BaseFont /Helvetica"))
        << object(pdf, 8); // nothing else copied
    // /Size is the highest object number plus one, so 9 means the font at 8 is the last object and
    // nothing from the structure tree was written.
    EXPECT_TRUE(has(pdf, "trailer\n<< /Size 9 /Root 1 0 R >>"));
}

// An outline of two items and named destinations (a /Dests dictionary and a /Names tree
// with a kid), all on a page whose box starts at (100, 50): output coordinates are 100 and
// 50 less.
std::string outline_doc() {
    PdfBuilder b = one_page("/MediaBox [100 50 712 842]",
                            "/Outlines 30 0 R /Dests 40 0 R /Names << /Dests 41 0 R >> ");
    b.obj(30, "<< /Type /Outlines /First 31 0 R /Last 32 0 R /Count 2 >>");
    b.obj(31, "<< /Title (Intro) /Parent 30 0 R /Next 32 0 R /Dest [10 0 R /XYZ 150 800 0] >>");
    // This item has no /Dest of its own. Its action gives the string ch1, which is found through
    // the name tree in 41 and 42.
    b.obj(32, "<< /Title (Chapter) /Parent 30 0 R /Prev 31 0 R /A << /S /GoTo /D (ch1) >> >>");
    // Two forms of a named destination: /intro is the array itself, while /far refers to a
    // dictionary that holds the array under /D. Both must be shifted.
    b.obj(40, "<< /intro [10 0 R /FitH 800] /far 43 0 R >>");
    b.obj(41, "<< /Kids [42 0 R] >>");
    b.obj(42, "<< /Limits [(ch1) (ch1)] /Names [(ch1) [10 0 R /XYZ 200 300 null]] >>");
    b.obj(43, "<< /D [10 0 R /FitR 100 100 200 200] >>");
    return b.finish();
}

TEST(Catalog, OutlineAndNamedDestinationsOnAnOffsetPage) {
    const std::string pdf = build(outline_doc());
    // Copies in the order met: 30 (6), 40 (7), 41 (8), then 31 (9), 32 (10), 43 (11), 42 (12).
    EXPECT_TRUE(has(object(pdf, 1), "/Outlines 6 0 R /Dests 7 0 R /Names << /Dests 8 0 R >> >>"))
        << object(pdf, 1);
    // 150 - 100 = 50 and 800 - 50 = 750. The last number is a zoom, not a coordinate, so it stays
    // 0.
    EXPECT_TRUE(has(object(pdf, 9), "/Dest [3 0 R /XYZ 50 750 0]")) << object(pdf, 9);
    // The name passes through unchanged; the shift is made once, where ch1 is defined.
    EXPECT_TRUE(has(object(pdf, 10), "/A << /S /GoTo /D (ch1) >>")) << object(pdf, 10);
    // /FitH carries only a vertical position, so just the 50 is taken off: 800 becomes 750.
    EXPECT_TRUE(has(object(pdf, 7), "<< /intro [3 0 R /FitH 750] /far 11 0 R >>"))
        << object(pdf, 7);
    // /FitR lists left, bottom, right and top, so the offsets alternate: 100-100, 100-50, 200-100,
    // 200-50.
    EXPECT_TRUE(has(object(pdf, 11), "/D [3 0 R /FitR 0 50 100 150]")) << object(pdf, 11);
    // A null operand means "keep the current value" and must stay null rather than be treated as a
    // number.
    EXPECT_TRUE(has(object(pdf, 12), "/Names [(ch1) [3 0 R /XYZ 100 250 null]]"))
        << object(pdf, 12);
    // The skip comes after the text checks, so those still run on a machine without qpdf.
    if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf not installed";
    const std::string path = fixture::write_temp(pdf, "outline-out.pdf");
    EXPECT_EQ(fixture::qpdf_check(pdf), fixture::qpdf_verdict::clean) << path;
    // qpdf resolves both items, the named one through the name tree, to the first page.
    const std::string json = command_output("qpdf --json --json-key=outlines '" + path + "'");
    size_t hits = 0;
    // Each search starts one past the last match, so the loop moves on and ends at npos.
    for (size_t at = json.find("\"destpageposfrom1\": 1"); at != std::string::npos;
         at = json.find("\"destpageposfrom1\": 1", at + 1))
        ++hits;
    EXPECT_EQ(hits, 2u) << json;
}

TEST(Catalog, TextFieldOfAForm) {
    // A text field merged with its widget, on the page and in /AcroForm /Fields.
    PdfBuilder b = one_page("/MediaBox [0 0 612 792] /Annots [12 0 R]",
                            "/AcroForm << /Fields [12 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << "
                            "/Helv 14 0 R >> >> >> ");
    b.obj(12,
          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (surname) /V (Doe) /Rect [100 700 300 720] "
          "/P 10 0 R /DA (/Helv 0 Tf 0 g) /AP << /N 13 0 R >> >>");
    b.stream(13,
             "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv 14 0 R "
             ">> >>",
             "/Tx BMC BT /Helv 12 Tf 2 5 Td (Doe) Tj ET EMC");
    // The font is named by both the form's /DR and the widget's appearance stream.
    b.obj(14, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string pdf = build(b.finish());
    // The widget is met on the page first (6); the form's entry names the same copy.
    EXPECT_TRUE(has(object(pdf, 3), "/Annots [6 0 R]")) << object(pdf, 3);
    // If /Fields pointed to a second copy, the form's field and the widget shown on the page would
    // be separate objects.
    EXPECT_TRUE(has(
        object(pdf, 1),
        "/AcroForm << /Fields [6 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 7 0 R >> >> >>"))
        << object(pdf, 1);
    // /P leads back to the page that lists the widget. It must become the output page 3, not start
    // another copy of page 10.
    EXPECT_TRUE(has(object(pdf, 6), "/P 3 0 R /DA (/Helv 0 Tf 0 g) /AP << /N 8 0 R >>"))
        << object(pdf, 6);
    if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf not installed";
    const std::string path = fixture::write_temp(pdf, "form-out.pdf");
    EXPECT_EQ(fixture::qpdf_check(pdf), fixture::qpdf_verdict::clean) << path;
    const std::string json = command_output("qpdf --json --json-key=acroform '" + path + "'");
    EXPECT_TRUE(has(json, "\"fullname\": \"surname\"")) << json;
    EXPECT_TRUE(has(json, "\"pageposfrom1\": 1")) << json;
}

TEST(Catalog, DocumentInformationIsKept) {
    PdfBuilder b = one_page("/MediaBox [0 0 612 792]");
    // The escaped parentheses must come out byte for byte as written here; pdfinfo below shows
    // them unescaped.
    b.obj(9, "<< /Title (A Thesis \\(draft\\)) /Author (A. Student) /Producer (fixture) >>");
    const std::string pdf = build(b.finish("/Root 1 0 R /Info 9 0 R"));
    fixture::expect_qpdf_clean(pdf, "catalog-out.pdf");
    EXPECT_EQ(object(pdf, 6), "6 0 obj\n<< /Title (A Thesis \\(draft\\)) /Author (A. Student) "
                              "/Producer (fixture) >>\nendobj\n");
    // The information dictionary takes number 6, the first one free for copies, and the trailer
    // must name that number instead of 9.
    EXPECT_TRUE(has(pdf, "trailer\n<< /Size 8 /Root 1 0 R /Info 6 0 R >>"))
        << pdf.substr(pdf.rfind("trailer"));
    if (!fixture::have_tool("pdfinfo -v")) GTEST_SKIP() << "pdfinfo not installed";
    const std::string info =
        command_output("pdfinfo '" + fixture::write_temp(pdf, "info-out.pdf") + "'");
    EXPECT_EQ(info_field(info, "Title"), "A Thesis (draft)") << info;
    EXPECT_EQ(info_field(info, "Author"), "A. Student") << info;
}

// Object 99 does not exist in the input. The output trailer must drop the entry rather than carry
// a dangling reference, and /Size 7 is one less than in the test above because no dictionary was
// copied.
TEST(Catalog, InfoNamingNoObjectIsLeftOut) {
    PdfBuilder b = one_page("/MediaBox [0 0 612 792]");
    const std::string pdf = build(b.finish("/Root 1 0 R /Info 99 0 R"));
    fixture::expect_qpdf_clean(pdf, "catalog-out.pdf");
    EXPECT_TRUE(has(pdf, "trailer\n<< /Size 7 /Root 1 0 R >>"));
}

TEST(Catalog, PageKeepsItsOwnEntries) {
    // The entries are given in a different order from the one expected in the output, with /Tabs
    // first here and last there.
    PdfBuilder b = one_page("/MediaBox [0 0 612 792] /Tabs /S /Rotate 90 /UserUnit 2 "
                            "/AA << /O << /S /GoTo /D [10 0 R /FitH 700] >> >> /Dur 5 "
                            "/Trans << /S /Dissolve >> /Group 20 0 R /StructParents 3");
    b.obj(20, "<< /S /Transparency /CS /DeviceRGB >>");
    const std::string pdf = build(b.finish());
    fixture::expect_qpdf_clean(pdf, "catalog-out.pdf");
    // In a fixed order, after /Contents; the action's destination turns with the page.
    EXPECT_TRUE(has(object(pdf, 3),
                    "/Contents 5 0 R /Group 6 0 R /UserUnit 2 /Trans << /S /Dissolve >> "
                    "/Dur 5 /AA << /O << /S /GoTo /D [3 0 R /FitV 700] >> >> /Tabs /S >>\n"))
        << object(pdf, 3);
    // /StructParents is a key into the structure tree, which is not carried over, so keeping it
    // would leave an index into nothing.
    EXPECT_FALSE(has(object(pdf, 3), "StructParents"));
}

} // namespace
