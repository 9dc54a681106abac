// fixture_files.cpp - builds the fixture documents of the end-to-end table.
#include "fixture_files.h"

#include "pdf_builder.h"

namespace fixture {

namespace {

// Cross-reference data and updates -------------------------------------------------------

// Two pages; an incremental update frees the note annotation of page 2 and its
// appearance without rewriting the page (a reference to a free object is the null object,
// ISO 32000-1 7.3.10): viewers that follow the cross-reference data show no note, and
// numbering must not bring it back.
std::string update_deletes_content() {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [4 0 R 5 0 R] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 "
             "R >> >> "
             "/Contents 6 0 R >>");
    b.obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 "
             "R >> >> "
             "/Contents 8 0 R /Annots [9 0 R] >>");
    b.stream(6, "", "BT /F1 24 Tf 72 600 Td (Kept words) Tj ET");
    b.stream(8, "", "BT /F1 24 Tf 72 600 Td (Second page) Tj ET");
    b.obj(9, "<< /Type /Annot /Subtype /FreeText /Rect [72 400 400 440] /DA (/Helv 12 Tf 0 g) "
             "/Contents (Removed note) /AP << /N 10 0 R >> >>");
    b.stream(
        10,
        "/Type /XObject /Subtype /Form /BBox [0 0 328 40] /Resources << /Font << /F1 3 0 R >> >>",
        "BT /F1 12 Tf 2 20 Td (Removed note) Tj ET");
    b.finish();
    return b.update("/Root 1 0 R", {9, 10}); // the deliberate fault: freed, still referenced
}

// A PDF 1.5 file whose update, with a cross-reference stream, writes a new document
// information dictionary under a new number: the newest revision's /Info is the current one.
std::string update_new_info() {
    PdfBuilder b("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 "
             "R >> >> "
             "/Contents 5 0 R >>");
    b.stream(5, "", "BT /F1 24 Tf 72 600 Td (Information update) Tj ET");
    b.obj(6, "<< /Title (Old title) /Producer (first revision) >>");
    b.finish_xref_stream(7, "/Root 1 0 R /Info 6 0 R");
    b.obj(8, "<< /Title (New title) /Producer (second revision) >>");
    return b.update_xref_stream(9, "/Root 1 0 R /Info 8 0 R");
}

} // namespace

std::vector<fixture_file> fixture_files() {
    std::vector<fixture_file> files;
    // The plain case every other entry is a variation of: three clean text pages.
    files.push_back({"plain-3p", simple_doc(3)});

    // Writer: resources and annotations.
    {
        // Appearance streams without /Resources of their own (objects 20 to 22), which
        // viewers draw with the resources of the page: the text note's appearance names
        // the page's font /F1; the rotated page's widget has appearance states under /N
        // and /D, drawn with the page tree's inherited font /F2.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 11 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R] /MediaBox [0 0 612 792] "
                 "/Resources << /Font << /F2 9 0 R >> >> >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 8 0 R >> >> "
                 "/Contents 4 0 R /Annots [5 0 R] >>");
        b.stream(4, "", "BT /F1 14 Tf 72 700 Td (Appearance streams borrow page fonts) Tj ET");
        b.obj(5, "<< /Type /Annot /Subtype /FreeText /Rect [72 600 272 630] /DA (/F1 12 Tf 0 g) "
                 "/Contents (Note) /AP << /N 20 0 R >> >>");
        b.obj(6, "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 7 0 R /Annots [10 0 R] >>");
        b.stream(7, "", "BT /F2 14 Tf 72 700 Td (Second page with a checked box) Tj ET");
        b.obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        b.obj(10, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /V /On /AS /On "
                  "/Rect [72 500 92 520] /AP << /N << /On 21 0 R >> /D << /On 22 0 R >> >> >>");
        b.obj(11, "<< /Fields [10 0 R] >>");
        b.stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 200 30]",
                 "BT /F1 12 Tf 4 10 Td (Note) Tj ET");
        b.stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]",
                 "BT /F2 16 Tf 4 4 Td (X) Tj ET");
        b.stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]",
                 "0.5 g 0 0 20 20 re f BT /F2 16 Tf 4 4 Td (X) Tj ET");
        files.push_back({"appearance-without-resources", b.finish()});
    }
    // Cross-reference data and updates.
    files.push_back({"xref-update-deletes", update_deletes_content()});
    files.push_back({"xref-stream-update-info", update_new_info()});
    return files;
}

fixture_file fixture_named(const std::string& name) {
    for (fixture_file& f : fixture_files())
        if (f.name == name) return f;
    return {name, ""};
}

} // namespace fixture
