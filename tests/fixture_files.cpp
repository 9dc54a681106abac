// fixture_files.cpp - builds the fixture documents of the end-to-end table.
#include "fixture_files.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "pdf_builder.h"

namespace fixture {

namespace {

// ---------------------------------------------------------------------------------------
// Object scan, stream extents and object streams.

// Where one object of a file is: at a file offset, or as the index-th object of the
// object stream numbered `container`.
struct xref_row {
    int64_t num;
    int64_t offset; // -1 for an object in an object stream
    int64_t container = 0;
    int64_t index = 0;
};

// b's bytes ended with a cross-reference stream (object xref_num) that gives every row:
// type 1 entries for file objects, type 2 for members of object streams.
std::string finish_with_members(PdfBuilder& b, std::vector<xref_row> rows, int64_t xref_num) {
    const int64_t at = int64_t(b.size());
    rows.push_back({xref_num, at});
    int64_t size = 0;
    for (const xref_row& r : rows)
        size = std::max(size, r.num + 1);
    std::string data(size_t(size) * 6, '\0');
    for (const xref_row& r : rows) {
        char* e = data.data() + r.num * 6;
        const int64_t v = r.offset >= 0 ? r.offset : r.container;
        e[0] = r.offset >= 0 ? 1 : 2;
        for (int k = 0; k < 4; ++k)
            e[1 + k] = char((v >> (24 - 8 * k)) & 0xff);
        e[5] = char(r.offset >= 0 ? 0 : r.index);
    }
    b.raw(std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
          " /W [1 4 1] /Root 1 0 R /Length " + std::to_string(data.size()) + " >>\nstream\n" +
          data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n");
    return b.bytes();
}

const char* const kObjCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* const kObjPages = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
const char* const kObjFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string kObjPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
    ">> /Contents 5 0 R >>";
const std::string kObjText = "BT /F1 24 Tf 72 600 Td (Scanned objects text) Tj ET";

// A Form XObject whose stream has no /Length: it draws the page's words.
std::string form_without_length() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    b.obj(2, kObjPages);
    b.obj(3, kObjFont);
    b.obj(
        4,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        "/XObject << /X1 6 0 R >> >> /Contents 5 0 R >>");
    b.stream(5, "", "q /X1 Do Q BT /F1 12 Tf 72 700 Td (Page words) Tj ET");
    // Deliberate fault: the form's dictionary has no /Length at all.
    b.obj(6, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 "
             "R >> >> >>\n"
             "stream\n" +
                 kObjText + "\nendstream");
    return b.finish();
}

// The content stream's /Length is object 9, stored in an object stream (PDF 1.5).
std::string length_in_object_stream() {
    PdfBuilder b("%PDF-1.5\n");
    std::vector<xref_row> rows;
    rows.push_back({1, b.obj(1, kObjCatalog)});
    rows.push_back({2, b.obj(2, kObjPages)});
    rows.push_back({3, b.obj(3, kObjFont)});
    rows.push_back({4, b.obj(4, kObjPage)});
    // Deliberate fault for a scan that reads only file objects: the length lives in 7.
    rows.push_back({5, b.obj(5, "<< /Length 9 0 R >>\nstream\n" + kObjText + "\nendstream")});
    rows.push_back({7, b.objstm(7, {{9, std::to_string(kObjText.size() + 1)}})});
    rows.push_back({9, -1, 7, 0});
    return finish_with_members(b, rows, 8);
}

// A /Length too short, with the data running straight into endstream; the font follows.
std::string short_length_into_endstream() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    b.obj(2, kObjPages);
    b.obj(4, kObjPage);
    // Deliberate fault: /Length 10 for longer data, and no end-of-line before endstream.
    b.obj(5, "<< /Length 10 >>\nstream\n" + kObjText + "endstream");
    b.obj(3, kObjFont);
    return b.finish();
}

// Filters given by reference and by their abbreviated names, in content and in an
// object stream that holds the page tree.
std::string filters_by_reference() {
    PdfBuilder b("%PDF-1.5\n");
    std::vector<xref_row> rows;
    rows.push_back({1, b.obj(1, kObjCatalog)});
    rows.push_back({3, b.obj(3, kObjFont)});
    // Deliberate faults: /Filter and /DecodeParms by reference in the content stream...
    rows.push_back({5, b.stream(5, "/Filter 10 0 R /DecodeParms 11 0 R", flate(kObjText))});
    rows.push_back({10, b.obj(10, "/FlateDecode")});
    rows.push_back({11, b.obj(11, "<< /Predictor 1 >>")});
    // ... and the abbreviated /Fl for the object stream that holds pages 2 and 4.
    const std::string head = "2 0 4 " + std::to_string(std::string(kObjPages).size() + 1) + " ";
    const std::string data = head + kObjPages + "\n" + kObjPage + "\n";
    rows.push_back(
        {7, b.stream(7, "/Type /ObjStm /N 2 /First " + std::to_string(head.size()) + " /Filter /Fl",
                     flate(data))});
    rows.push_back({2, -1, 7, 0});
    rows.push_back({4, -1, 7, 1});
    return finish_with_members(b, rows, 8);
}

// The font object run into the endobj before it ("endobj3 0 obj").
std::string glued_endobj() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    b.obj(2, kObjPages);
    b.obj(4, kObjPage);
    b.stream(5, "", kObjText);
    // Deliberate fault: no end-of-line between the page's endobj and the font's header.
    b.raw("6 0 obj\n<< /Producer (x) >>\nendobj3 0 obj\n" + std::string(kObjFont) + "\nendobj\n");
    return b.finish_bare() + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// A comment between the page's header and its dictionary.
std::string comment_after_header() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    b.obj(2, kObjPages);
    b.obj(3, kObjFont);
    // Deliberate fault for a scan that wants the dictionary right after "obj".
    b.raw("4 0 obj % the only page\n" + kObjPage + "\nendobj\n");
    b.stream(5, "", kObjText);
    return b.finish_bare() + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// Header and endobj lookalikes inside a literal string, a hex string and a comment.
std::string lookalikes_in_tokens() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    b.obj(2, kObjPages);
    b.obj(3, kObjFont);
    // Deliberate faults: the page's first string holds "endobj", which must not end it.
    b.obj(4, "<< /Type /Page /Parent 2 0 R /PZ 1 /Note (endobj) /MediaBox [0 0 612 792] "
             "/Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>");
    b.stream(5, "", kObjText);
    // A later object whose string, hex string and comment each hold a definition of the
    // content stream 5 that draws nothing.
    b.obj(9, "<< /Note (5 0 obj << /Length 3 >> stream\nq Q\nendstream endobj) /Id <5 0 obj> "
             "% 5 0 obj << /Length 3 >> stream\n>>");
    b.raw("% 5 0 obj << /Length 3 >> stream\n");
    return b.finish();
}

} // namespace

std::vector<fixture_file> fixture_files() {
    std::vector<fixture_file> files;
    // The plain case every other entry is a variation of: three clean text pages.
    files.push_back({"plain-3p", simple_doc(3)});

    // Object scan, stream extents and object streams (each entry's fault is commented
    // where its builder makes it).
    files.push_back({"objects-form-without-length", form_without_length()});
    files.push_back({"objects-length-in-object-stream", length_in_object_stream()});
    files.push_back({"objects-short-length-into-endstream", short_length_into_endstream()});
    files.push_back({"objects-filters-by-reference", filters_by_reference()});
    files.push_back({"objects-glued-endobj", glued_endobj()});
    files.push_back({"objects-comment-after-header", comment_after_header()});
    files.push_back({"objects-lookalikes-in-tokens", lookalikes_in_tokens()});
    return files;
}

} // namespace fixture
