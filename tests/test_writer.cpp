// test_writer.cpp - the output writer: file layout, pages, copied resources and failures.
#include "pdf_builder.h"
#include "test_support.h"
#include "writer/rebuild/rebuild.h"
#include "writer/xref_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

namespace {

using fixture::PdfBuilder;

using fixture::build;
using fixture::load;
using fixture::object;
using fixture::one_page;

// Every cross-reference entry of an output points at its own object header, startxref at
// the table, and qpdf --check finds the file clean.
void expect_consistent_xref(const std::string& pdf) {
    fixture::expect_qpdf_clean(pdf, "writer-out.pdf");
    size_t sx = pdf.rfind("startxref ");
    ASSERT_NE(sx, std::string::npos);
    size_t xref_at = std::stoul(pdf.substr(sx + 10));
    ASSERT_EQ(pdf.compare(xref_at, 5, "xref\n"), 0);
    size_t line = pdf.find('\n', xref_at + 5);
    int64_t count = std::stol(pdf.substr(xref_at + 7, line - xref_at - 7));
    size_t entry = line + 1 + 20; // past the free head
    for (int64_t k = 1; k < count; ++k, entry += 20) {
        size_t off = std::stoul(pdf.substr(entry, 10));
        std::string head = std::to_string(k) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(off, head.size(), head), 0) << "object " << k;
    }
    EXPECT_EQ(pdf.substr(pdf.size() - 7), "\n%%EOF\n");
}

TEST(Writer, OnePageWithoutResourcesByteForByte) {
    std::string pdf = build(one_page("/MediaBox [0 0 612 792]").finish());
    const std::string S = "BT\n/PN 12 Tf\n0 0 0 rg\n302.6640 21.2400 Td\n(1) Tj\nET\n";
    std::vector<std::string> objs = {
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
        "2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R]>>\nendobj\n",
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</Font "
        "<</PN 6 0 R>> /XObject <</Fm1 4 0 R>>>> /Contents 5 0 R >>\nendobj\n",
        "4 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Length 5 >> "
        "stream\nBT ET\nendstream\nendobj\n",
        "5 0 obj\n<< /Length " + std::to_string(12 + S.size()) + " >> stream\nq /Fm1 Do Q\n" + S +
            "endstream\nendobj\n",
        "6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
        "/WinAnsiEncoding >>\nendobj\n",
    };
    std::string expected = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (const auto& o : objs) {
        offsets.push_back(expected.size());
        expected += o;
    }
    size_t xref_at = expected.size();
    expected += "xref\n0 7\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        expected += line;
    }
    expected +=
        "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref " + std::to_string(xref_at) + "\n%%EOF\n";
    EXPECT_EQ(pdf, expected);
}

TEST(Writer, TwoPagesListTheirKids) {
    std::string pdf = build(fixture::simple_doc(2));
    EXPECT_NE(pdf.find("<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R]>>"), std::string::npos);
    expect_consistent_xref(pdf);
    const int64_t pages = fixture::pdfinfo_pages(pdf);
    if (pages >= 0) {
        EXPECT_EQ(pages, 2);
    }
}

TEST(Writer, RotationTurnsTheContent) {
    struct {
        const char* entries;
        const char* mediabox;
        const char* form_tail; // what follows the /BBox in the form dictionary
        bool rotate_entry;
    } cases[] = {
        {"/Rotate 90", "[0 0 792 612]", " /Matrix [0 -1 1 0 0 612] /Length", false},
        {"/Rotate 180", "[0 0 612 792]", " /Matrix [-1 0 0 -1 612 792] /Length", false},
        {"/Rotate 270", "[0 0 792 612]", " /Matrix [0 1 -1 0 792 0] /Length", false},
        {"/Rotate 450", "[0 0 792 612]", " /Matrix [0 -1 1 0 0 612] /Length", false},
        {"/Rotate 0", "[0 0 612 792]", " /Length", false},
        {"/Rotate 45", "[0 0 612 792]", " /Length", true},
    };
    for (const auto& c : cases) {
        std::string pdf =
            build(one_page("/MediaBox [0 0 612 792] " + std::string(c.entries)).finish());
        std::string page = object(pdf, 3), form = object(pdf, 4);
        EXPECT_NE(page.find(std::string("/MediaBox ") + c.mediabox), std::string::npos)
            << c.entries;
        EXPECT_NE(form.find(std::string("/BBox [0 0 612 792]") + c.form_tail), std::string::npos)
            << c.entries << "\n"
            << form;
        EXPECT_EQ(page.find("/Rotate 45") != std::string::npos, c.rotate_entry) << c.entries;
        fixture::expect_qpdf_clean(pdf, "rotated-out.pdf");
    }
}

TEST(Writer, InheritedRotationApplies) {
    // The rotation sits on the page-tree node; the page's own /Rotate is negative, which
    // counts as absent.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] /Rotate 270 /MediaBox [0 0 612 792] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Rotate -90 /Contents 4 0 R >>");
    b.stream(4, "", "BT ET");
    std::string pdf = build(b.finish());
    EXPECT_NE(object(pdf, 3).find("/MediaBox [0 0 792 612]"), std::string::npos);
    EXPECT_NE(object(pdf, 4).find("/Matrix [0 1 -1 0 792 0]"), std::string::npos);
}

TEST(Writer, BoxesAwayFromTheOrigin) {
    struct {
        const char* entries;
        const char* mediabox;
        const char* form;
    } cases[] = {
        {"/MediaBox [10 10 622 802]", "[0 0 612 792]",
         "/BBox [10 10 622 802] /Matrix [1 0 0 1 -10 -10] /Length"},
        {"/MediaBox [10 20 622 802] /Rotate 90", "[0 0 782 612]",
         "/BBox [10 20 622 802] /Matrix [0 -1 1 0 -20 622] /Length"},
        {"/MediaBox [10 20 622 802] /Rotate 180", "[0 0 612 782]",
         "/BBox [10 20 622 802] /Matrix [-1 0 0 -1 622 802] /Length"},
        {"/MediaBox [10 20 622 802] /Rotate 270", "[0 0 782 612]",
         "/BBox [10 20 622 802] /Matrix [0 1 -1 0 802 -10] /Length"},
        // Corners in reverse order are put in order first.
        {"/MediaBox [622 802 10 10]", "[0 0 612 792]",
         "/BBox [10 10 622 802] /Matrix [1 0 0 1 -10 -10] /Length"},
        {"/MediaBox [-11.96 11.99 600 800]", "[0 0 611.9600 788.0100]",
         "/BBox [-11.9600 11.9900 600 800] /Matrix [1 0 0 1 11.9600 -11.9900] /Length"},
        {"/MediaBox [0 0 595.276 841.89]", "[0 0 595.2760 841.8900]",
         "/BBox [0 0 595.2760 841.8900] /Length"},
    };
    for (const auto& c : cases) {
        std::string pdf = build(one_page(c.entries).finish());
        EXPECT_NE(object(pdf, 3).find(std::string("/MediaBox ") + c.mediabox), std::string::npos)
            << c.entries << "\n"
            << object(pdf, 3);
        EXPECT_NE(object(pdf, 4).find(c.form), std::string::npos) << c.entries << "\n"
                                                                  << object(pdf, 4);
        fixture::expect_qpdf_clean(pdf, "boxes-out.pdf");
    }
}

TEST(Writer, LabelIsPlacedWithinTheShiftedBox) {
    // A 612 x 792 box starting at (100, 100): the label is centred in 612, as at the origin.
    std::string pdf = build(one_page("/MediaBox [100 100 712 892]").finish());
    EXPECT_NE(object(pdf, 5).find("302.6640 21.2400 Td"), std::string::npos);
}

TEST(Writer, PagesOutsideTheRangeOnlyDrawTheirForm) {
    label_request a;
    a.first = 1;
    a.last = 1;
    a.start = 5;
    a.look.format = "{n}/{total}";
    std::string pdf = build(fixture::simple_doc(3), a);
    const std::string plain = " 0 obj\n<< /Length 12 >> stream\nq /Fm1 Do Q\nendstream\nendobj\n";
    EXPECT_EQ(object(pdf, 5), "5" + plain);
    EXPECT_EQ(object(pdf, 11), "11" + plain);
    EXPECT_NE(object(pdf, 8).find("(5/3) Tj"), std::string::npos);
    expect_consistent_xref(pdf);
    // As poppler shows it: every page keeps its text, and only the second has the label.
    const std::string shown = fixture::pdftotext_of(pdf);
    if (!shown.empty()) {
        size_t at = 0;
        for (int i = 1; i <= 3; ++i) {
            const size_t end = shown.find('\f', at);
            ASSERT_NE(end, std::string::npos) << "page " << i;
            const std::string page = shown.substr(at, end - at);
            EXPECT_TRUE(fixture::has(page, "Page text " + std::to_string(i))) << page;
            EXPECT_EQ(fixture::has(page, "5/3"), i == 2) << page;
            at = end + 1;
        }
    }
}

TEST(Writer, RangeIsClampedToTheDocument) {
    label_request a;
    a.first = -4;
    a.last = 99;
    std::string pdf = build(fixture::simple_doc(2), a);
    EXPECT_NE(object(pdf, 5).find("(1) Tj"), std::string::npos);
    EXPECT_NE(object(pdf, 8).find("(2) Tj"), std::string::npos);
}

TEST(Writer, FontSizeIsSettled) {
    struct {
        double given;
        const char* tf;
    } cases[] = {{0, "/PN 12 Tf"}, {-5, "/PN 12 Tf"}, {1000, "/PN 300 Tf"}, {20, "/PN 20 Tf"}};
    for (const auto& c : cases) {
        label_request a;
        a.look.font_size = c.given;
        std::string pdf = build(fixture::simple_doc(1), a);
        EXPECT_NE(object(pdf, 5).find(c.tf), std::string::npos) << c.given;
    }
}

TEST(Writer, EmptyPageGetsAnEmptyForm) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"); // no /Contents
    std::string pdf = build(b.finish());
    EXPECT_EQ(object(pdf, 4), "4 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                              "/Length 0 >> stream\n\nendstream\nendobj\n");
    EXPECT_NE(object(pdf, 5).find("(1) Tj"), std::string::npos);
}

// A two-page document whose pages (objects 3 and 4) carry the given entries.
std::string two_pages(std::string_view entries0, std::string_view entries1) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R " + std::string(entries0) + " /Contents 5 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R " + std::string(entries1) + " /Contents 5 0 R >>");
    b.stream(5, "", "BT ET");
    return b.finish();
}

// Resources that reach further objects: fonts with descriptors and font files, an image
// with a soft mask, shared between two pages, with references to pages, the page tree,
// the catalog, a page outside the tree and an undefined number.
std::string resource_doc() {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
             "/F1 10 0 R >> /XObject << /Im1 20 0 R >> >> /Contents 5 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 30 0 R "
             "/Contents 6 0 R >>");
    b.stream(5, "", "BT /F1 12 Tf (one) Tj ET /Im1 Do");
    b.stream(6, "", "BT /F1 12 Tf (two) Tj ET");
    b.obj(30, "<< /Font << /F1 10 0 R /F2 40 0 R >> >>");
    b.obj(10, "<< /Type /Font /Subtype /TrueType /BaseFont /Demo /FontDescriptor 11 0 R "
              "/Back 4 0 R /Tree 2 0 R /Cat 1 0 R /Gone 99 0 R /Orphan 50 0 R /Str (12 0 R) >>");
    // A page object that the page tree does not list.
    b.obj(50, "<< /Type /Page /MediaBox [0 0 10 10] >>");
    b.obj(11, "<< /Type /FontDescriptor /FontName /Demo /FontFile2 12 0 R >>");
    // The font file's /Length is indirect; object 13 is reached only through it.
    b.raw("12 0 obj\n<< /Length 13 0 R >>\nstream\nFONTDATA 10 0 R\nendstream\nendobj\n");
    b.obj(13, "17");
    b.stream(20,
             "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
             "/ColorSpace /DeviceGray /SMask 21 0 R",
             "A");
    b.stream(21,
             "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
             "/ColorSpace /DeviceGray",
             "B");
    b.obj(40, "[10 0 R 11 0 R]");
    return b.finish();
}

TEST(Writer, ResourcesAreCopiedWholeAndRenumbered) {
    std::string pdf = build(resource_doc());
    // Pages 3..8; copies from 9 in the order first met: page 0 gives 10 (9) and 20 (10);
    // page 1 gives 40 (11); then 10's references: 11 (12), 99 (13); 20's: 21 (14);
    // 11's: 12 (15). The font comes last, 16.
    EXPECT_NE(object(pdf, 4).find("/Resources << /Font << /F1 9 0 R >> /XObject << /Im1 10 0 R "
                                  ">> >> >> stream\n"),
              std::string::npos)
        << object(pdf, 4);
    EXPECT_NE(object(pdf, 7).find("/Resources << /Font << /F1 9 0 R /F2 11 0 R >> >> >> stream"),
              std::string::npos)
        << object(pdf, 7);
    EXPECT_EQ(object(pdf, 9),
              "9 0 obj\n<< /Type /Font /Subtype /TrueType /BaseFont /Demo /FontDescriptor 12 0 R "
              "/Back 6 0 R /Tree 2 0 R /Cat 1 0 R /Gone 13 0 R /Orphan 2 0 R /Str (12 0 R) "
              ">>\nendobj\n");
    EXPECT_NE(object(pdf, 10).find("/SMask 14 0 R"), std::string::npos);
    EXPECT_EQ(object(pdf, 11), "11 0 obj\n[9 0 R 12 0 R]\nendobj\n");
    EXPECT_EQ(object(pdf, 12), "12 0 obj\n<< /Type /FontDescriptor /FontName /Demo /FontFile2 "
                               "15 0 R >>\nendobj\n");
    EXPECT_EQ(object(pdf, 13), "13 0 obj\nnull\nendobj\n");
    // Stream data is copied as stored, references inside it included; /Length is direct.
    EXPECT_EQ(object(pdf, 15),
              "15 0 obj\n<< /Length 15 >>\nstream\nFONTDATA 10 0 R\nendstream\nendobj\n");
    EXPECT_NE(object(pdf, 16).find("/BaseFont /Helvetica"), std::string::npos);
    EXPECT_NE(pdf.find("trailer\n<< /Size 17 /Root 1 0 R >>"), std::string::npos);
    EXPECT_EQ(object(pdf, 17), "");
    expect_consistent_xref(pdf);
}

TEST(Writer, ObjectStreamMembersAreCopied) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
             "/F1 7 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "BT ET");
    b.objstm(6, {{7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Extra 8 0 R >>"},
                 {8, "<< /Note (x) >>"}});
    std::string pdf = build(b.finish_xref_stream(9));
    // A member is written as its bytes in the object stream (maybe with the separator
    // that follows them there).
    EXPECT_EQ(object(pdf, 6).rfind("6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier "
                                   "/Extra 7 0 R >>",
                                   0),
              0u)
        << object(pdf, 6);
    EXPECT_EQ(object(pdf, 7).rfind("7 0 obj\n<< /Note (x) >>", 0), 0u) << object(pdf, 7);
    expect_consistent_xref(pdf);
}

TEST(Writer, OutputPassesQpdfCheck) {
    if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf not installed";
    fixture::expect_qpdf_clean(build(resource_doc()), "resources-out.pdf");
}

TEST(Writer, XrefOffsetsKeepTenDigits) {
    struct {
        int64_t offset;
        const char* entry; // nullptr: refused
    } cases[] = {
        {0, "0000000000 00000 n \n"},    {-5, "0000000000 00000 n \n"},
        {1234, "0000001234 00000 n \n"}, {9999999999, "9999999999 00000 n \n"},
        {10000000000, nullptr}, // eleven digits would break the 20-byte entry
    };
    for (const auto& c : cases) {
        quill_buf b;
        bool ok = false;
        {
            buffer_sink sink(b);
            ok = put_xref_entry(sink, c.offset);
            sink.flush();
        }
        EXPECT_EQ(ok, c.entry != nullptr) << c.offset;
        EXPECT_EQ(std::string(b.view()), c.entry ? c.entry : "") << c.offset;
    }
    // The output limit keeps every object below that: 64 times a 200 MB input would pass it.
    EXPECT_EQ(output_budget(uint64_t(200) * 1000 * 1000), kMaxOutputBytes);
    EXPECT_EQ(output_budget(uint64_t(100) * 1000 * 1000), uint64_t(6400) * 1000 * 1000);
    EXPECT_EQ(output_budget(1000), kOutputBudgetMin);
    EXPECT_EQ(output_budget(UINT64_MAX), kMaxOutputBytes);
}

// Entries the update writes: any generation up to 65535, free or in use.
TEST(Writer, XrefEntriesKeepTheirWidths) {
    struct {
        int64_t offset, gen;
        bool in_use;
        const char* entry; // nullptr: refused
    } cases[] = {
        {0, 65535, false, "0000000000 65535 f \n"},
        {1234, 7, true, "0000001234 00007 n \n"},
        {9999999999, 0, true, "9999999999 00000 n \n"},
        {10000000000, 0, true, nullptr},
        {5, 65536, true, nullptr}, // six digits would break the 20-byte entry
        {5, -1, true, nullptr},
    };
    for (const auto& c : cases) {
        std::array<char, kXrefEntryBytes> line;
        line.fill('.');
        const bool ok = xref_entry_text(line, c.offset, c.gen, c.in_use);
        EXPECT_EQ(ok, c.entry != nullptr) << c.offset << " " << c.gen;
        EXPECT_EQ(std::string(line.data(), line.size()), c.entry ? c.entry : "....................")
            << c.offset << " " << c.gen;
    }
}

TEST(Writer, ArgumentChecks) {
    struct {
        label_request a;
        const char* message;
    } cases[] = {
        {{.look = {.position = -1}}, "position must be 0..5 (got -1)"},
        {{.look = {.position = 6}}, "position must be 0..5 (got 6)"},
        {{.look = {.r = 256}}, "colour components must be 0..255"},
        {{.look = {.g = -1}}, "colour components must be 0..255"},
        {{.look = {.b = 300}}, "colour components must be 0..255"},
        {{.first = 2, .last = 1}, "empty page range (start 3 > end 2 of 2)"},
        {{.first = 5, .last = 9}, "empty page range (start 6 > end 2 of 2)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(build(fixture::simple_doc(2), c.a, &error), "");
        EXPECT_EQ(error, c.message);
    }
}

TEST(Writer, DocumentWithoutPages) {
    quill_doc doc; // the empty document
    label_request req;
    failure f;
    EXPECT_FALSE(check_request(doc, req, reporter(f)));
    EXPECT_EQ(f.code, fail_code::no_pages);
    EXPECT_EQ(f.message, "document has no pages");
}

TEST(Writer, DamagedPagesFailTheBuild) {
    const char* damaged = "failed to build output (damaged page tree or content)";
    struct {
        std::string pdf;
        label_request a;
        const char* message; // null: the build succeeds
    } cases[] = {
        // A media box of zero width is no media box: the page gets US Letter.
        {one_page("/MediaBox [0 0 0 792]").finish(), {}, nullptr},
        // A page of 20 x 20 points is too small for the margins once it is numbered...
        {one_page("/MediaBox [0 0 20 20]").finish(), {}, damaged},
        // ...and fine when it is not.
        {two_pages("/MediaBox [0 0 612 792]", "/MediaBox [0 0 20 20]"), {.last = 0}, nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        std::string pdf = build(c.pdf, c.a, &error);
        if (c.message) {
            EXPECT_EQ(pdf, "");
            EXPECT_EQ(error, c.message);
        } else {
            EXPECT_NE(pdf, "") << error;
        }
    }
}

// A /Rotate given by reference is followed: the 612 x 792 page is turned a quarter, and
// the number of the object holding the rotation is never written as a rotation.
TEST(Writer, RotationByReference) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 9 0 R /Contents 4 0 R >>");
    b.stream(4, "", "BT ET");
    b.obj(9, "90");
    std::string error;
    const std::string pdf = build(b.finish(), label_request(), &error);
    ASSERT_NE(pdf, "") << error;
    EXPECT_EQ(pdf.find("/Rotate"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 792 612]"), std::string::npos);
}

// On a page with /UserUnit 3 the 12 pt label is 4 units of the page: 12 pt on paper.
TEST(Writer, LabelInPointsOnUserUnitPage) {
    std::string error;
    const std::string pdf =
        build(one_page("/MediaBox [0 0 204 264] /UserUnit 3").finish(), label_request(), &error);
    ASSERT_NE(pdf, "") << error;
    EXPECT_NE(pdf.find("/UserUnit 3"), std::string::npos);
    EXPECT_NE(pdf.find("/PN 4 Tf"), std::string::npos);
}

TEST(Writer, UnreadableContentFailsTheBuild) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    // The content stream claims Flate compression but holds bytes that do not inflate.
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.stream(4, "/Filter /FlateDecode", "this is not deflate data");
    std::string error;
    EXPECT_EQ(build(b.finish(), label_request(), &error), "");
    EXPECT_EQ(error, "failed to build output (damaged page tree or content)");
}

TEST(Writer, WriteMessages) {
    quill_doc doc;
    load(fixture::simple_doc(1), doc);
    struct {
        const char* path;
        int position;
        const char* message;
    } cases[] = {
        {nullptr, 0, "NULL output path"},
        {"/nonexistent-dir/out.pdf", 0, "cannot write /nonexistent-dir/out.pdf"},
        {"/dev/full", 0, "short write to /dev/full"},
        // The path is checked before the arguments: a bad position with no output path
        // reports the path.
        {nullptr, 9, "NULL output path"},
    };
    for (const auto& c : cases) {
        if (c.path && std::string(c.path) == "/dev/full" && access(c.path, W_OK) != 0) continue;
        failure f;
        EXPECT_EQ(numbered_doc(doc, c.path, c.position, nullptr, 0, 0, 12, 1, 0, 0, 0, reporter(f)),
                  0);
        EXPECT_EQ(f.message, c.message);
    }

    std::string dir = fixture::temp_dir("writer-out");
    std::string path = dir + "/out.pdf";
    // A success reports nothing; clearing the C interface's error text is the entry
    // points' business, not the writer's.
    failure none;
    EXPECT_EQ(numbered_doc(doc, path.c_str(), 0, nullptr, 0, 0, 12, 1, 0, 0, 0, reporter(none)), 1);
    EXPECT_EQ(none.code, fail_code::none);
    EXPECT_EQ(none.message, "");
    EXPECT_EQ(fixture::read_file(path), build(fixture::simple_doc(1)));
    fixture::expect_qpdf_clean(fixture::read_file(path), "written-out.pdf");
}

// Dictionaries that strict readers cannot read are written from the entries that read: a
// page's resources (which MuPDF drops the page for) and a copied font dictionary that is not
// closed (which swallows the object after it). poppler, MuPDF and qpdf read the output.
TEST(Writer, DictionariesStrictReadersRefuseAreWrittenFromTheirEntries) {
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
    struct {
        const char* name;
        std::string resources; // the page's /Resources value
        std::string font;      // object 5, the font /F1
        const char* dropped;   // what the output must not hold
    } cases[] = {
        // deliberate fault: a key without its slash
        {"key-without-slash", "<< /Font << /F1 5 0 R >> ProcSet [/PDF /Text] >>", font, "ProcSet"},
        // deliberate fault: a number of 100,000 digits
        {"huge-number", "<< /Font << /F1 5 0 R >> /Junk " + std::string(100000, '1') + " >>", font,
         "/Junk"},
        // deliberate fault: the font's dictionary is not closed before its endobj
        {"unclosed-font", "<< /Font << /F1 5 0 R >> >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + c.resources +
                     " /Contents 4 0 R >>");
        b.stream(4, "", "BT /F1 24 Tf 72 700 Td (Hello world) Tj ET");
        b.obj(5, c.font);
        b.obj(6, "<< /Producer (after the font) >>");
        std::string error;
        const std::string pdf = build(b.finish(), label_request(), &error);
        ASSERT_NE(pdf, "") << error;
        if (c.dropped) {
            EXPECT_FALSE(fixture::has(pdf, c.dropped));
        }
        // The copy of the font (object 6) is closed and names Times-Roman.
        EXPECT_TRUE(fixture::has(object(pdf, 6), "/BaseFont /Times-Roman >>")) << object(pdf, 6);
        fixture::expect_qpdf_clean(pdf, "strict-dicts-out.pdf");
        const std::string path = fixture::write_temp(pdf, "strict-dicts-out.pdf");
        if (fixture::have_tool("mutool -v")) {
            EXPECT_TRUE(
                fixture::has(fixture::command_output("mutool draw -F txt -o - " +
                                                     fixture::shell_quote(path) + " 2>/dev/null"),
                             "Hello world"));
        }
        if (fixture::have_tool("pdffonts -v")) {
            EXPECT_TRUE(fixture::has(
                fixture::command_output("pdffonts " + fixture::shell_quote(path) + " 2>/dev/null"),
                "Times-Roman"));
        }
    }
}

// A locale whose decimal separator is a comma, made when the system has its definition.
bool comma_locale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
    // localedef may report warnings through its status and still make the locale.
    [[maybe_unused]] int made =
        std::system("localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1");
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(Writer, NumbersIgnoreTheLocale) {
    const std::string input = one_page("/MediaBox [0.5 0 595.276 841.89] /Rotate 90").finish();
    label_request a;
    a.look.r = 128;
    const std::string plain = build(input, a);
    ASSERT_NE(plain, "");
    if (!comma_locale()) GTEST_SKIP() << "no comma locale on this system";
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    const std::string localised = build(input, a);
    std::setlocale(LC_ALL, "C");
    ASSERT_STREQ(check, "0,5"); // the locale really uses a comma
    EXPECT_EQ(localised, plain);
    EXPECT_NE(plain.find("/BBox [0.5000 0 595.2760 841.8900]"), std::string::npos);
}

} // namespace
