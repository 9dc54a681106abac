// fixture_files.cpp - builds the fixture documents of the end-to-end table.
#include "fixture_files.h"

#include <algorithm>
#include <cstdint>
#include <string>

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

// ---- Page tree and page content: helpers of the fixtures below.

// A content stream showing `words` in the font /F1 at (x, y).
std::string words_at(std::string_view words, int x = 72, int y = 400, int size = 18) {
    return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) +
           " Td (" + std::string(words) + ") Tj ET\n";
}

// Resources naming the Times-Roman font object 3 as /F1.
const std::string kFontRes = "/Resources << /Font << /F1 3 0 R >> >>";

// Starts a document with catalog 1 (tree root 2) and the font object 3.
PdfBuilder tree_start() {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    return b;
}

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

// The start of a one-page file: catalog 1, page tree 2 and page 4 (content 5, font 3).
PdfBuilder page_objects() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    b.obj(2, kObjPages);
    b.obj(4, kObjPage);
    return b;
}

// A Form XObject whose stream has no /Length: it draws the page's words.
std::string form_without_length() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    b.obj(2, kObjPages);
    b.obj(3, kObjFont);
    b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
             "3 0 R >> "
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
    PdfBuilder b = page_objects();
    // Deliberate fault: /Length 10 for longer data, and no end-of-line before endstream.
    b.obj(5, "<< /Length 10 >>\nstream\n" + kObjText + "endstream");
    b.obj(3, kObjFont);
    return b.finish();
}

// The content stream's /Length is right, but its endstream keyword is missing (with
// `keyword` empty) or misspelt; its endobj and the font follow.
std::string stream_without_endstream(const std::string& keyword) {
    PdfBuilder b = page_objects();
    // Deliberate fault: no "endstream" after the data that /Length gives.
    b.obj(5, "<< /Length " + std::to_string(kObjText.size()) + " >>\nstream\n" + kObjText + "\n" +
                 keyword);
    b.obj(3, kObjFont);
    return b.finish();
}

// A content stream without endstream whose /Length reaches past its own endobj; the
// page tree and the font follow it.
std::string length_past_endobj() {
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, kObjCatalog);
    // Deliberate faults: /Length 500 for shorter data, and no "endstream" anywhere.
    b.obj(5, "<< /Length 500 >>\nstream\n" + kObjText);
    b.obj(2, kObjPages);
    b.obj(4, kObjPage);
    b.obj(3, kObjFont);
    return b.finish();
}

// The font, or with stream_last the content stream, is the last object, and its endobj
// is missing: the cross-reference table follows it.
std::string last_object_without_endobj(bool stream_last) {
    PdfBuilder b = page_objects();
    if (!stream_last) b.stream(5, "", kObjText);
    b.obj(3, kObjFont);
    if (stream_last) b.stream(5, "", kObjText);
    std::string f = b.finish();
    // Deliberate fault: the last object's endobj blanked out (the offsets stay right).
    const size_t at = f.rfind("endobj", f.find("xref\n"));
    f.replace(at, 6, "      ");
    return f;
}

// The page tree and the font in an object stream that the cross-reference stream names
// as their container, but whose /Type is wrong; the font's text there is followed by a
// stray second object before the next offset.
std::string objstm_of_wrong_type() {
    PdfBuilder b("%PDF-1.5\n");
    b.obj(1, kObjCatalog);
    // Deliberate faults: /Type /Potato for /ObjStm, and "endobj" with a stray dictionary
    // after the font's dictionary.
    b.objstm(
        7, {{2, kObjPages}, {4, kObjPage}, {3, std::string(kObjFont) + "\nendobj\n<< /Stray 1 >>"}},
        true, "", "/Potato");
    b.stream(5, "", kObjText);
    return b.finish_xref_stream(8);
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
    PdfBuilder b = page_objects();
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
    // ---- Page tree and page content (boxes, rotation, UserUnit, keys, kids, blank pages).
    {
        // The node's /CropBox is inherited although each page has its own /MediaBox; on
        // the second page the crop box reaches below the media box and is cut to it.
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Type /Pages /Count 2 /Kids [4 0 R 6 0 R] /CropBox [36 36 540 700] >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes +
                     " /Contents 5 0 R >>");
        b.stream(5, "", words_at("inherited crop box"));
        b.obj(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 600] /CropBox [20 -50 480 500] " +
                     kFontRes + " /Contents 7 0 R >>");
        b.stream(7, "", words_at("crop cut to media", 72, 300));
        files.push_back({"pages-crop-inherited", b.finish()});
    }
    {
        // The boxes and the rotation are given by reference to objects holding them; and,
        // the deliberate fault of the second, the four numbers of the media box each by
        // reference.
        const struct {
            const char* name;
            const char* page_entries;
            const char* words;
            std::vector<std::string> held; // objects 10, 11, ...
        } cases[] = {
            {"pages-indirect-boxes-rotate",
             "/MediaBox 10 0 R /CropBox 11 0 R /Rotate 12 0 R ",
             "boxes by reference",
             {"[0 0 600 800]", "[10 10 590 700]", "90"}},
            {"pages-box-numbers-by-reference",
             "/MediaBox [10 0 R 11 0 R 12 0 R 13 0 R] ",
             "box numbers by reference",
             {"0", "0", "420", "595"}},
        };
        for (const auto& c : cases) {
            PdfBuilder b = tree_start();
            b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
            b.obj(4, "<< /Type /Page /Parent 2 0 R " + std::string(c.page_entries) + kFontRes +
                         " /Contents 5 0 R >>");
            b.stream(5, "", words_at(c.words));
            for (size_t k = 0; k < c.held.size(); ++k)
                b.obj(10 + int64_t(k), c.held[k]);
            files.push_back({c.name, b.finish()});
        }
    }
    {
        // No /MediaBox anywhere up the tree: viewers show US Letter.
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R " + kFontRes + " /Contents 5 0 R >>");
        b.stream(5, "", words_at("no media box"));
        files.push_back({"pages-no-mediabox", b.finish()});
    }
    {
        // A chain of 40 /Pages nodes; the box and the rotation come from the root.
        PdfBuilder b = tree_start();
        constexpr int64_t kFirst = 10, kLevels = 40;
        for (int64_t k = 0; k < kLevels; ++k) {
            const int64_t num = k == 0 ? 2 : kFirst + k;
            const int64_t kid = k + 1 < kLevels ? kFirst + k + 1 : 4;
            std::string body = "<< /Type /Pages /Count 1 /Kids [" + std::to_string(kid) + " 0 R]";
            if (k == 0)
                body += " /MediaBox [0 0 420 595] /Rotate 90";
            else
                body += " /Parent " + std::to_string(k == 1 ? 2 : num - 1) + " 0 R";
            b.obj(num, body + " >>");
        }
        b.obj(4, "<< /Type /Page /Parent " + std::to_string(kFirst + kLevels - 1) + " 0 R " +
                     kFontRes + " /Contents 5 0 R >>");
        b.stream(5, "", words_at("forty levels deep", 40, 300));
        files.push_back({"pages-deep-40-levels", b.finish()});
    }
    {
        // /UserUnit 3: the 204 x 264 box is 612 x 792 points on paper.
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 204 264] /UserUnit 3 " + kFontRes +
                     " /Contents 5 0 R >>");
        b.stream(5, "", words_at("three points per unit", 20, 150, 10));
        files.push_back({"pages-userunit-3", b.finish()});
    }
    {
        // A direct annotation in /Annots, before the page's /Contents, has a /Contents
        // string of its own.
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [<< /Type /Annot "
                 "/Subtype /Text "
                 "/Rect [500 700 520 720] /Contents (a note) >>] " +
                     kFontRes + " /Contents 5 0 R >>");
        b.stream(5, "", words_at("page content after annotation"));
        files.push_back({"pages-annotation-contents-first", b.finish()});
    }
    {
        // /Kids given by reference to an array; the second kid has no /Type.
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Type /Pages /Count 2 /Kids 8 0 R >>");
        b.obj(8, "[4 0 R 6 0 R]");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes +
                     " /Contents 5 0 R >>");
        b.stream(5, "", words_at("typed kid"));
        b.obj(6, "<< /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes + " /Contents 7 0 R >>");
        b.stream(7, "", words_at("untyped kid"));
        files.push_back({"pages-kids-by-reference-untyped", b.finish()});
    }
    {
        // Deliberate faults: the root has no /Type, and its second page is typed /Template:
        // each is read by what it holds (/Kids or none).
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Count 2 /Kids [4 0 R 6 0 R] >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes +
                     " /Contents 5 0 R >>");
        b.stream(5, "", words_at("page under an untyped root"));
        b.obj(6, "<< /Type /Template /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes +
                     " /Contents 7 0 R >>");
        b.stream(7, "", words_at("page typed template"));
        files.push_back({"pages-kids-of-other-types", b.finish()});
    }
    {
        // Blank pages: an empty content stream, a missing object, null, an empty array;
        // the fifth page has text.
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Type /Pages /Count 5 /Kids [4 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>");
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes;
        b.obj(4, page + " /Contents 5 0 R >>");
        b.stream(5, "", "");
        b.obj(6, page + " /Contents 99 0 R >>"); // object 99 does not exist
        b.obj(7, page + " /Contents null >>");
        b.obj(8, page + " /Contents [] >>");
        b.obj(9, page + " /Contents 10 0 R >>");
        b.stream(10, "", words_at("after four blank pages"));
        files.push_back({"pages-blank-contents", b.finish()});
    }
    // Object scan, stream extents and object streams (each entry's fault is commented
    // where its builder makes it).
    files.push_back({"objects-form-without-length", form_without_length()});
    files.push_back({"objects-length-in-object-stream", length_in_object_stream()});
    files.push_back({"objects-short-length-into-endstream", short_length_into_endstream()});
    files.push_back({"objects-filters-by-reference", filters_by_reference()});
    files.push_back({"objects-glued-endobj", glued_endobj()});
    files.push_back({"objects-comment-after-header", comment_after_header()});
    files.push_back({"objects-lookalikes-in-tokens", lookalikes_in_tokens()});
    files.push_back({"objects-missing-endstream", stream_without_endstream("")});
    files.push_back({"objects-misspelt-endstream", stream_without_endstream("enxstream")});
    files.push_back({"objects-length-past-endobj", length_past_endobj()});
    files.push_back({"objects-last-without-endobj", last_object_without_endobj(false)});
    files.push_back({"objects-last-stream-without-endobj", last_object_without_endobj(true)});
    files.push_back({"objects-objstm-wrong-type", objstm_of_wrong_type()});

    // Numbering job: what the tool reports comes from the job, not from the output file.
    {
        // The fault: a catalog with 70,000 bytes of direct entries (a private key holding a
        // long string), which the output keeps, so that the page tree stands far past the
        // output's first 64 KiB.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R /FolimarkPadding (" + std::string(70000, 'x') +
                     ") >>");
        b.obj(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 5 0 R 7 0 R] /MediaBox [0 0 612 792] "
                 "/Resources << /Font << /F1 9 0 R >> >> >>");
        for (int k = 0; k < 3; ++k) {
            b.obj(3 + 2 * k, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * k) +
                                 " 0 R >>");
            b.stream(4 + 2 * k, "",
                     "BT /F1 14 Tf 72 700 Td (Large catalog page " + std::to_string(k + 1) +
                         ") Tj ET");
        }
        b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        files.push_back({"large-catalog-3p", b.finish()});
    }
    // Streaming writer: pieces long enough to be handed to the file from where they are.
    {
        // Page 1's content decodes to more than 64 KiB (a long run of drawing operators
        // before its words), and both pages draw one 100 KiB image, whose data the output
        // copies from the input; page 2 shows its words in a content stream of its own.
        PdfBuilder b = tree_start();
        b.obj(2, "<< /Type /Pages /Count 2 /Kids [4 0 R 6 0 R] /MediaBox [0 0 612 792] >>");
        const std::string res = "/Resources << /Font << /F1 3 0 R >> /XObject << /Im1 8 0 R >> >>";
        b.obj(4, "<< /Type /Page /Parent 2 0 R " + res + " /Contents 5 0 R >>");
        std::string strokes;
        for (int k = 0; strokes.size() < 70000; ++k)
            strokes += std::to_string(72 + k % 400) + " 100 m " + std::to_string(72 + k % 400) +
                       " 110 l S\n";
        b.stream(5, "",
                 "0.8 G " + strokes + words_at("long content first page") +
                     "q 200 0 0 200 72 450 cm /Im1 Do Q\n");
        b.obj(6, "<< /Type /Page /Parent 2 0 R " + res + " /Contents 7 0 R >>");
        b.stream(7, "",
                 words_at("shared image second page") + "q 200 0 0 200 72 450 cm /Im1 Do Q\n");
        std::string gray(320 * 320, '\0');
        for (size_t k = 0; k < gray.size(); ++k)
            gray[k] = char(((k / 320) ^ (k % 320)) & 0xff);
        b.stream(8,
                 "/Type /XObject /Subtype /Image /Width 320 /Height 320 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8",
                 gray);
        files.push_back({"stream-long-pieces", b.finish()});
    }

    // Append mode: content that leaves the graphics state changed, which the label drawn
    // after it must not inherit (each fault is commented where it is made).
    {
        const std::string flip = "1 0 0 -1 0 792 cm\n";
        const std::string upright_text =
            "BT /F1 18 Tf 1 0 0 -1 72 392 Tm (flipped coordinates) Tj ET\n";
        const struct {
            const char* name;
            std::string content;
            const char* page_extra;
        } cases[] = {
            // Two Q's more than q's: a plain wrapping q would be popped.
            {"isolation-extra-q", words_at("extra restores") + "Q Q\n", ""},
            // A scaling cm left in force at the end of the content.
            {"isolation-trailing-cm", words_at("trailing matrix") + "2 0 0 2 100 100 cm\n", ""},
            // A text object never closed with ET.
            {"isolation-open-bt", "BT /F1 18 Tf 72 400 Td (open text object) Tj\n", ""},
            // Marked content opened and never closed.
            {"isolation-open-bdc",
             "/Span << /MCID 0 >> BDC " + words_at("open marked content") + "/P BMC\n", ""},
            // The y axis flipped without q, as some producers write every page.
            {"isolation-flipped", flip + upright_text, ""},
            // The same on a page turned by /Rotate with a crop box away from the origin.
            {"isolation-flipped-rotated-crop", flip + upright_text,
             " /Rotate 90 /CropBox [40 50 560 760]"},
        };
        for (const auto& c : cases) {
            PdfBuilder b = tree_start();
            b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
            b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes +
                         " /Contents 5 0 R" + c.page_extra + " >>");
            b.stream(5, "", c.content);
            files.push_back({c.name, b.finish()});
        }
    }
    // Copying the input into the output: the default mode's output starts with the input's
    // bytes from its header on, which it copies from the input file.
    {
        // Deliberate fault: a line of junk before the %PDF header, so the copied range
        // starts past the file's first byte (and every offset of the table is off by it);
        // the page's content, a long comment before its words, makes the file long enough
        // to be copied rather than written.
        PdfBuilder b("junk before the header\n%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
        b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes +
                     " /Contents 5 0 R >>");
        b.stream(5, "", "% " + std::string(70000, 'c') + "\n" + words_at("copied after junk"));
        files.push_back({"copy-junk-before-header", b.finish()});
    }
    return files;
}

fixture_file fixture_named(const std::string& name) {
    for (fixture_file& f : fixture_files())
        if (f.name == name) return f;
    return {name, ""};
}

} // namespace fixture
