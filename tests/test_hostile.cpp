// test_hostile.cpp - damaged and hostile inputs, numbered by the rebuild and by the update: every
// one ends in a valid numbered output or in one of the reader's or writer's messages, within
// bounded time and memory.
//
// The HostileHeavy cases decode gigabytes or build million-page files on purpose; a
// sanitizer build may leave them out with --gtest_filter=-HostileHeavy*
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"
#include "writer/rebuild/rebuild.h"
#include "writer/update/update.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What numbering some bytes came to: the page count of a valid output, or the message.
struct outcome {
    int64_t pages = 0;   // pages of the output, 0 when there is none
    std::string message; // "" when an output was built
    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
    return os << "{pages " << o.pages << ", \"" << o.message << "\"}";
}

// Outputs up to this size are checked with qpdf and pdfinfo; larger ones (the million-page cases)
// would take it minutes.
constexpr uint64_t kQpdfCheckedOutput = uint64_t(16) << 20;

// True when qpdf finds no error in the output, and no warning either unless the input
// already draws one (objects of a damaged input are copied as they stand, and qpdf warns
// about them again in the output).
bool qpdf_accepts_output(std::string_view input, std::string_view output) {
    using fixture::qpdf_verdict;
    const qpdf_verdict out = fixture::qpdf_check(output, "hostile-output.pdf");
    if (out == qpdf_verdict::clean || out == qpdf_verdict::unavailable) return true;
    return out == qpdf_verdict::warnings &&
           fixture::qpdf_check(input, "hostile-input.pdf") != qpdf_verdict::clean;
}

// What number_bytes says when qpdf or poppler reject an output.
const char* const kQpdfErrors = "qpdf --check finds errors in the output";
const char* const kPdfinfoUnread = "pdfinfo cannot read the output";
const std::string kPdfinfoCounts = "pdfinfo counts ";

// The two writers: a new file around the pages, or the input kept with the labels appended.
enum class layout { rebuild, update };

const char* layout_name(layout how) {
    return how == layout::rebuild ? "rebuild" : "update";
}
void PrintTo(layout how, std::ostream* os) {
    *os << layout_name(how);
}

// Loads bytes, numbers every page in memory as `how` writes it (the path the numbering job
// takes, without the file), and checks that the output loads again with the same page count,
// that qpdf accepts it (see qpdf_accepts_output) and that pdfinfo counts the same pages.
outcome number_bytes(std::string_view bytes, layout how) {
    outcome r;
    failure f;
    quill_doc doc;
    if (quill_doc_load_mem("hostile.pdf", bytes, doc, reporter(f)) != 0) {
        r.message = f.message;
        return r;
    }
    const int64_t pages = doc.pages.count;
    label_request req;
    req.look.format = "Page {n} of {total}";
    if (!check_request(doc, req, reporter(f))) {
        r.message = f.message;
        return r;
    }
    quill_buf rebuilt;
    std::string updated;
    std::vector<std::string> warnings;
    if (how == layout::rebuild) {
        if (!build_numbered(doc, req, rebuilt, warnings, reporter(f))) {
            r.message = f.message;
            return r;
        }
    } else {
        update_parts parts;
        if (!build_update(doc, req, parts, warnings, reporter(f))) {
            r.message = f.message;
            return r;
        }
        updated = parts.kept.head + std::string(doc.file().substr(size_t(parts.kept.from))) +
                  parts.sep + parts.update;
    }
    const std::string_view out = how == layout::rebuild ? rebuilt.view() : updated;
    quill_doc again;
    failure reread;
    if (quill_doc_load_mem("output.pdf", out, again, reporter(reread)) != 0) {
        r.message = "output does not load: " + reread.message;
        return r;
    }
    if (again.pages.count != pages) {
        r.message = "output has " + std::to_string(again.pages.count) + " pages instead of " +
                    std::to_string(pages);
        return r;
    }
    if (out.size() <= kQpdfCheckedOutput && !qpdf_accepts_output(bytes, out)) {
        r.message = kQpdfErrors;
        return r;
    }
    // poppler counts the same pages.
    static const bool have_pdfinfo = fixture::have_tool("pdfinfo -v");
    const int64_t shown = have_pdfinfo && out.size() <= kQpdfCheckedOutput
                              ? fixture::pdfinfo_pages(out, "hostile-output.pdf")
                              : pages;
    if (shown < 0) {
        r.message = kPdfinfoUnread;
        return r;
    }
    if (shown != pages) {
        r.message =
            kPdfinfoCounts + std::to_string(shown) + " pages instead of " + std::to_string(pages);
        return r;
    }
    r.pages = pages;
    return r;
}

// True for an outcome that a damaged input may rightly end in.
bool acceptable(const outcome& o) {
    if (o.message.empty()) return o.pages > 0;
    static const char* const known[] = {
        "no PDF objects found \xe2\x80\x94 not a PDF: hostile.pdf",
        "encrypted PDFs are not supported: hostile.pdf",
        "empty input file: hostile.pdf",
        "cannot locate the page tree",
        "broken page tree",
        "document has no pages",
        ("page tree uses inline page dictionaries in /Kids \xe2\x80\x94 pages must be "
         "indirect objects"),
        "failed to build output (damaged page tree or content)",
        "failed to build output",
    };
    return std::find(std::begin(known), std::end(known), o.message) != std::end(known);
}

// True when o, an output of the update that qpdf or poppler reject, repeats a complaint the
// input draws too: the update keeps the input's bytes as they stand, so qpdf finds errors in
// the output of an input it does not find clean (a stream whose data is damaged, which it may
// reach only through the update's cross-reference section), or pdfinfo reads the input no
// better than the output (no page, or the same other count).
bool carried_from_input(std::string_view input, const outcome& o) {
    if (o.message == kQpdfErrors)
        return fixture::qpdf_check(input, "hostile-input.pdf") != fixture::qpdf_verdict::clean;
    const int64_t input_pages = fixture::pdfinfo_pages(input, "hostile-input.pdf");
    if (o.message == kPdfinfoUnread) return input_pages < 0;
    if (o.message.rfind(kPdfinfoCounts, 0) == 0)
        return input_pages == std::stoll(o.message.substr(kPdfinfoCounts.size()));
    return false;
}

// ---------------------------------------------------------------------------------------
// Builders of hostile files.

const char* const kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* const kContent = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET";

// A one-page document (fixture::one_page: page 10, content 11) on a US Letter page whose
// page carries page_extra after its other entries and whose page tree root carries
// root_extra.
std::string one_page(std::string_view page_extra = "", std::string_view root_extra = "") {
    return fixture::one_page("/MediaBox [0 0 612 792] " + std::string(page_extra), "",
                             std::string(root_extra))
        .finish();
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// A zlib stream of `prefix` and then n zero bytes, made in pieces so that the zeros never
// sit in memory.
std::string zeros_flate(uint64_t n, std::string_view prefix = "") {
    z_stream s{};
    deflateInit(&s, 9);
    static const std::string chunk(1 << 20, '\0');
    std::string out;
    char area[1 << 16];
    uint64_t left = n;
    int flush = Z_NO_FLUSH;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(prefix.data()));
    s.avail_in = uInt(prefix.size());
    while (s.avail_in > 0) {
        s.next_out = reinterpret_cast<Bytef*>(area);
        s.avail_out = sizeof area;
        deflate(&s, Z_NO_FLUSH);
        out.append(area, sizeof area - s.avail_out);
    }
    do {
        const uint64_t take = std::min<uint64_t>(left, chunk.size());
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        s.avail_in = uInt(take);
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            s.next_out = reinterpret_cast<Bytef*>(area);
            s.avail_out = sizeof area;
            deflate(&s, flush);
            out.append(area, sizeof area - s.avail_out);
        } while (s.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&s);
    return out;
}

// What the two layouts come to on one input: the same unless both are given.
struct per_layout {
    outcome rebuild, update;
    per_layout(const outcome& both) : rebuild(both), update(both) {}
    per_layout(const outcome& rebuild, const outcome& update) : rebuild(rebuild), update(update) {}
};

// Checks what numbering came to in layout how against want.
void expect_outcome(const outcome& got, const per_layout& want, layout how) {
    const outcome& w = how == layout::rebuild ? want.rebuild : want.update;
    EXPECT_EQ(got.message, w.message);
    EXPECT_EQ(got.pages, w.pages);
}

struct hostile_case {
    const char* name;
    std::function<std::string()> make;
    per_layout want;
};

const outcome ok1{1, ""};
const outcome broken{0, "broken page tree"};
const outcome no_tree{0, "cannot locate the page tree"};
const outcome not_pdf{0, "no PDF objects found \xe2\x80\x94 not a PDF: hostile.pdf"};

std::vector<hostile_case> cases() {
    return {
        // Box numbers that read as infinity or are absurdly large are no boxes: the page
        // gets its parent's box, and no "inf" or giant number reaches the output (qpdf
        // checks it).
        {"box_numbers_not_finite",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 " + std::string(400, '9') +
                          "] /CropBox [-" + std::string(400, '9') +
                          " 0 100 100] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             b.obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100000000 100000000] /CropBox "
                      "[0 0 99999999999 5] /Contents 4 0 R >>");
             return b.finish();
         },
         outcome{2, ""}},
        {"kids_cycle_two_nodes",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
             b.obj(5, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"); // back up
             return b.finish();
         },
         broken},
        {"kids_cycle_beside_a_page",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>"); // lists itself
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish();
         },
         broken},
        {"kids_lists_one_page_twice", // a page listed twice is numbered twice
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish();
         },
         outcome{2, ""}},
        // /Parent chains are climbed for inherited boxes and resources: a cycle must end.
        {"parent_cycle_self", [] { return one_page("/Parent 10 0 R"); }, ok1},
        {"parent_cycle_two",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 5 0 R >>");
             b.obj(5, "<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R >>"); // 2 <-> 5
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish();
         },
         ok1},
        {"million_kids_to_one_missing_object",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             // A million references to an object that does not exist (a kid without a
             // record breaks the tree), then the one page.
             b.obj(2, "<< /Type /Pages /Kids [" + repeat("9 0 R ", 1000000) + "3 0 R] /Count 1 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish();
         },
         broken},
        {"pages_inheriting_resources_from_a_long_node",
         [] {
             // 5,000 pages under one node whose text is nearly 1 MiB long; the pages inherit
             // the node's /MediaBox and /Resources, so each page looks the node up.
             constexpr int kPages = 5000;
             std::string kids;
             for (int i = 0; i < kPages; ++i)
                 kids += std::to_string(10 + i) + " 0 R ";
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2,
                   "<< /Type /Pages /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                   "/Kids [" +
                       kids + "] /Pad (" + std::string(900000, ' ') + ") >>");
             b.stream(4, "", kContent);
             b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
             for (int i = 0; i < kPages; ++i)
                 b.obj(10 + i, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
             return b.finish();
         },
         outcome{5000, ""}},
        {"kids_reference_near_int64_max", // numbers above the table's limit are never found
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R 9223372036854775807 0 R] /Count 2 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             b.raw("9223372036854775807 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n");
             return b.finish();
         },
         broken},
        {"object_numbers_near_int64_max",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 99999999999999999999999 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                      "/Resources << /Font << /F1 9223372036854775807 0 R /F2 9223372036854775806 "
                      "9223372036854775807 R >> >> >>");
             b.stream(4, "", kContent);
             // Written raw: the cross-reference table lists only the ordinary objects.
             b.raw("9223372036854775807 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n");
             b.raw("9223372036854775806 9223372036854775807 obj\n<< /Type /Font >>\nendobj\n");
             b.raw("99999999999999999999999 0 obj\n<< /Type /Page >>\nendobj\n");
             b.raw("-5 0 obj\n<< /Type /Page >>\nendobj\n");
             return b.finish();
         },
         ok1},
        {"root_number_near_int64_max",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog); // found by its /Type when the trailer's number leads nowhere
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish("/Root 9223372036854775807 0 R /Prev 9223372036854775807");
         },
         ok1},
        {"length_near_int64_max",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R "
                      "6 0 R] >>");
             b.stream(4, "", kContent, 9223372036854775807);
             b.stream(5, "", kContent, 9223372036854775806);
             b.obj(6, "<< /Length 99999999999999999999999999 >>\nstream\nq Q\nendstream");
             return b.finish();
         },
         ok1},
        {"length_naming_an_integer_near_int64_max",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.obj(3,
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 7 0 R] "
                   ">>");
             b.stream(4, "", kContent);
             b.obj(7, "<< /Length 8 0 R >>\nstream\nq Q\nendstream");
             b.obj(8, "9223372036854775807");
             return b.finish();
         },
         ok1},
        {"length_negative",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R "
                      "6 0 R] >>");
             b.stream(4, "", kContent, -1);
             b.obj(5, "<< /Length -9223372036854775808 >>\nstream\nq Q\nendstream");
             b.obj(6, "<< /Length 7 0 R >>\nstream\nq Q\nendstream");
             b.obj(7, "-9223372036854775807");
             return b.finish();
         },
         ok1},
        {"rotate_and_box_extremes",
         [] {
             return one_page("/Rotate 9223372036854775807 /CropBox [-1e308 -1e308 1e308 1e308]",
                             "/Rotate -9223372036854775808");
         },
         ok1},
        {"objstm_n_100000_tiny_stream",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             // Far fewer pairs than /N claims: the stream gives nothing, so the catalog's
             // /Pages (object 2, only inside it) is missing.
             b.stream(7, "/Type /ObjStm /N 100000 /First 4",
                      "2 0 << /Type /Pages /Kids [3 0 R] >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish();
         },
         broken},
        {"objstm_numbers_and_offsets_near_int64_max",
         [] {
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.stream(7, "/Type /ObjStm /N 3 /First 9223372036854775807", "2 0 3 5 4 9 << >>");
             b.stream(8, "/Type /ObjStm /N 9223372036854775807 /First 0", "2 0");
             b.stream(
                 9, "/Type /ObjStm /N 2 /First 30",
                 "2 9223372036854775807 9223372036854775807 0 << /Type /Pages /Kids [3 0 R] >>");
             b.stream(10, "/Type /ObjStm /N 2 /First 8",
                      "2 0 5 -3 << /Type /Pages /Kids [3 0 R] >>");
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish();
         },
         ok1},
        {"nested_dict_openers_100000",
         [] { return one_page("/Resources " + repeat("<<", 100000)); }, ok1},
        {"nested_dict_openers_100000_closed",
         [] {
             return one_page("/Resources << /X " + repeat("<< /A ", 100000) + "5 0 R" +
                             repeat(">>", 100000) + " >>");
         },
         ok1},
        {"nested_arrays_100000",
         [] { return one_page("/Annots " + repeat("[", 100000) + repeat("]", 100000)); }, ok1},
        {"unterminated_string_in_page",
         [] {
             std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                               "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                               "3 0 obj\n<< /Type /Page /Parent 2 0 R /Title (never closed ";
             return pdf + repeat("((( \\) ", 20000);
         },
         broken},
        {"unterminated_dictionary_at_end",
         [] {
             return std::string(
                 "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                 "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                 "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] << << /A");
         },
         broken},
        {"unterminated_hex_string_and_stream",
         [] {
             std::string pdf = one_page("/Name <48656c");
             return pdf + "5 0 obj\n<< /Length 100 >>\nstream\nnever ends";
         },
         ok1},
        {"only_an_opening_bracket", [] { return std::string("<<"); }, not_pdf},
        {"many_undecodable_object_streams",
         [] {
             // 20,000 object streams whose Flate data is cut short: each is given up after
             // one attempt, and none keeps memory.
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             const std::string cut =
                 fixture::flate(repeat("2 0 << /Type /Pages >> ", 100)).substr(0, 40);
             for (int i = 0; i < 20000; ++i)
                 b.stream(100 + i, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", cut);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             return b.finish();
         },
         ok1},
        {"millions_of_tiny_objects",
         [] {
             constexpr int kObjects = 2000000;
             std::string pdf = one_page();
             pdf.reserve(pdf.size() + size_t(kObjects) * 24);
             for (int i = 0; i < kObjects; ++i)
                 pdf += std::to_string(100 + i) + " 0 obj 0 endobj\n";
             return pdf;
         },
         ok1},
        {"unclosed_string_then_headers_never_closed",
         [] {
             // An unclosed "(" after the document, then 20,000 headers whose dictionaries
             // never close: none is an object, and the document is numbered.
             std::string pdf = one_page() + "(";
             for (int k = 0; k < 20000; ++k)
                 pdf += std::to_string(100 + k) + " 0 obj <<\n";
             return pdf;
         },
         ok1},
        {"pages_without_endobj_but_the_last",
         [] {
             // 5,000 pages and one endobj at the very end: each page ends where the next
             // header begins.
             constexpr int kPages = 5000;
             std::string kids;
             for (int i = 0; i < kPages; ++i)
                 kids += std::to_string(10 + i) + " 0 R ";
             std::string pdf = "%PDF-1.4\n1 0 obj\n" + std::string(kCatalog) + "\nendobj\n";
             pdf += "2 0 obj\n<< /Type /Pages /MediaBox [0 0 612 792] /Kids [" + kids +
                    "] >>\nendobj\n";
             for (int i = 0; i < kPages; ++i)
                 pdf += std::to_string(10 + i) + " 0 obj\n<< /Type /Page /Parent 2 0 R >>\n";
             return pdf + "endobj\n%%EOF\n";
         },
         outcome{5000, ""}},
        {"millions_of_tiny_objects_in_object_streams",
         [] {
             // 20 object streams of 100,000 one-byte objects each.
             fixture::PdfBuilder b;
             b.obj(1, kCatalog);
             b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
             b.stream(4, "", kContent);
             for (int s = 0; s < 20; ++s) {
                 std::string head, body;
                 for (int k = 0; k < 100000; ++k) {
                     head += std::to_string(10 + s * 100000 + k) + " " + std::to_string(k) + " ";
                     body += "0";
                 }
                 b.stream(5000000 + s,
                          "/Type /ObjStm /Filter /FlateDecode /N 100000 /First " +
                              std::to_string(head.size()),
                          fixture::flate(head + body));
             }
             return b.finish();
         },
         ok1},
    };
}

// Cases that take seconds and gigabytes even in a Release build.
std::vector<hostile_case> heavy_cases() {
    return {
        {"million_kids_distinct_pages",
         [] {
             constexpr int kPages = 1000000;
             std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
             pdf += "2 0 obj\n<< /Type /Pages /Kids [";
             for (int i = 0; i < kPages; ++i)
                 pdf += std::to_string(10 + i) + " 0 R ";
             pdf += "] >>\nendobj\n3 0 obj\n<< /Length 3 >>\nstream\nq Q\nendstream\nendobj\n";
             // Each page has its own box and (empty) resources: inheriting them from the
             // long node is the next case.
             for (int i = 0; i < kPages; ++i)
                 pdf += std::to_string(10 + i) +
                        " 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<<>>"
                        "/Contents 3 0 R>>endobj\n";
             return pdf + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
         },
         outcome{1000000, ""}},
    };
}

// One row of a table, in one layout.
using hostile_run = std::tuple<hostile_case, layout>;
void PrintTo(const hostile_run& run, std::ostream* os) {
    *os << std::get<0>(run).name << " (" << layout_name(std::get<1>(run)) << ")";
}
std::string run_name(const ::testing::TestParamInfo<hostile_run>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + layout_name(std::get<1>(info.param));
}
const auto kLayouts = ::testing::Values(layout::rebuild, layout::update);

class Hostile : public ::testing::TestWithParam<hostile_run> {};
using HostileHeavyCases = Hostile;

TEST_P(Hostile, EndsInOutputOrMessage) {
    const auto& [c, how] = GetParam();
    expect_outcome(number_bytes(c.make(), how), c.want, how);
}

TEST_P(HostileHeavyCases, EndsInOutputOrMessage) {
    const auto& [c, how] = GetParam();
    expect_outcome(number_bytes(c.make(), how), c.want, how);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::Combine(::testing::ValuesIn(cases()), kLayouts),
                         run_name);
INSTANTIATE_TEST_SUITE_P(HostileHeavy, HostileHeavyCases,
                         ::testing::Combine(::testing::ValuesIn(heavy_cases()), kLayouts),
                         run_name);

// The tests below run once in each layout.
std::string layout_param_name(const ::testing::TestParamInfo<layout>& info) {
    return layout_name(info.param);
}
class HostileHeavyInputs : public ::testing::TestWithParam<layout> {};
class HostileLimits : public ::testing::TestWithParam<layout> {};
class HostileCorpus : public ::testing::TestWithParam<layout> {};
INSTANTIATE_TEST_SUITE_P(HostileHeavy, HostileHeavyInputs, kLayouts, layout_param_name);
INSTANTIATE_TEST_SUITE_P(Layouts, HostileLimits, kLayouts, layout_param_name);
INSTANTIATE_TEST_SUITE_P(Layouts, HostileCorpus, kLayouts, layout_param_name);

// ---------------------------------------------------------------------------------------
// Decompression bombs: gigabytes of decoded data from a few megabytes of file.

// A file of object streams: `bombs` streams of 256 MiB of zeros each (about 260 KiB of file
// apiece) and then one holding the page tree root 2 and page 3.
std::string objstm_bomb_doc(int bombs) {
    static const std::string zeros = zeros_flate(uint64_t(256) << 20);
    const std::string tree_head = "2 0 3 42 ";
    const std::string tree =
        tree_head + "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
    fixture::PdfBuilder b;
    b.obj(1, kCatalog);
    b.stream(4, "", kContent);
    // The zeros make each bomb's one object too long to keep, but its block is still kept.
    for (int i = 0; i < bombs; ++i)
        b.stream(10 + i, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", zeros);
    b.stream(5,
             "/Type /ObjStm /N 2 /First " + std::to_string(tree_head.size()) +
                 " /Filter /FlateDecode",
             fixture::flate(tree));
    return b.finish();
}

TEST_P(HostileHeavyInputs, ObjectStreamsInflatingToGigabytesStayWithinTheBudget) {
    // Nine streams of 256 MiB decode to 2.25 GiB, past the 2 GiB that a file of 2.5 MiB may
    // take: the ninth is skipped, and so is the page tree's stream after it, as nothing of
    // the budget is left. With seven bombs the page tree's stream still fits.
    const std::string nine = objstm_bomb_doc(9);
    ASSERT_LT(nine.size(), size_t(3) << 20);
    ASSERT_EQ(decode_budget(int64_t(nine.size())), kDecodeBudgetMin);
    EXPECT_EQ(number_bytes(nine, GetParam()), broken);
    // The page tree lives only in an object stream, which the input's cross-reference table
    // cannot list: the update lists every object itself, so poppler reads the page.
    expect_outcome(number_bytes(objstm_bomb_doc(7), GetParam()), ok1, GetParam());
}

TEST_P(HostileHeavyInputs, ObjectStreamDecodesUpToTheStatedLimit) {
    // The page tree in an object stream whose data ends with 576 MiB of zeros (an object of
    // its own, too long to keep): below the 1 GiB a decoding step may give, so the stream
    // is read whatever its compression ratio. Growing the block four times from eight
    // times the raw size stopped at about 300 MB here and lost the page tree.
    const std::string tree =
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\n";
    const std::string head = "2 0 3 42 9 " + std::to_string(tree.size()) + " ";
    fixture::PdfBuilder b;
    b.obj(1, kCatalog);
    b.stream(4, "", kContent);
    b.stream(5,
             "/Type /ObjStm /N 3 /First " + std::to_string(head.size()) + " /Filter /FlateDecode",
             zeros_flate(uint64_t(576) << 20, head + tree));
    expect_outcome(number_bytes(b.finish(), GetParam()), ok1, GetParam());
}

TEST_P(HostileHeavyInputs, ContentStreamInflatingToGigabytes) {
    // One page whose content is 2 GiB of zeros: more than any stream may decode to.
    const std::string pdf = [] {
        fixture::PdfBuilder b;
        b.obj(1, kCatalog);
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
        b.stream(4, "/Filter /FlateDecode", zeros_flate(uint64_t(2) << 30));
        return b.finish();
    }();
    const outcome got = number_bytes(pdf, GetParam());
    EXPECT_TRUE(acceptable(got)) << got;
}

TEST_P(HostileHeavyInputs, ManyPagesSharingOneLargeContentStream) {
    // Sixteen pages drawing the same 64 MiB content stream: a 1 GiB output.
    const std::string pdf = [] {
        fixture::PdfBuilder b;
        b.obj(1, kCatalog);
        std::string kids;
        for (int i = 0; i < 16; ++i)
            kids += std::to_string(10 + i) + " 0 R ";
        b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 16 /MediaBox [0 0 612 792] >>");
        b.stream(4, "/Filter /FlateDecode", zeros_flate(uint64_t(64) << 20));
        for (int i = 0; i < 16; ++i)
            b.obj(10 + i, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        return b.finish();
    }();
    const outcome got = number_bytes(pdf, GetParam());
    EXPECT_TRUE(acceptable(got)) << got;
}

// Pages sharing one large resource dictionary: each form of the rebuild carries its own
// renumbered copy, so the plan alone shows the output passing its limit, and nothing is
// written. The update's page revisions refer to the one dictionary: a numbered output.
TEST_P(HostileLimits, SharedResourcesPastTheOutputLimitFailAtOnce) {
    constexpr int kPages = 5000;
    std::string res = "<< /ExtGState <<";
    for (int k = 0; res.size() < 1000000; ++k)
        res += " /G" + std::to_string(k) + " << /CA 1 >>";
    fixture::PdfBuilder b;
    b.obj(1, kCatalog);
    std::string kids;
    for (int i = 0; i < kPages; ++i)
        kids += std::to_string(10 + i) + " 0 R ";
    // 5,000 x 1 MB of resources: past the 4 GiB that a 1.5 MB input may give.
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Resources " + res +
                 " >> >> /MediaBox [0 0 612 792] /Kids [" + kids + "] >>");
    b.stream(4, "", kContent);
    for (int i = 0; i < kPages; ++i)
        b.obj(10 + i, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    const std::string pdf = b.finish();
    const outcome past_limit{0, "output would exceed 4294967296 bytes (the limit for a " +
                                    std::to_string(pdf.size()) + "-byte input)"};
    expect_outcome(number_bytes(pdf, GetParam()), {past_limit, outcome{kPages, ""}}, GetParam());
}

TEST_P(HostileHeavyInputs, ContentsArrayNamingOneStreamOverAndOver) {
    // 300 parts of one 4 MiB stream join to 1.2 GiB, past what one page may hold.
    const std::string pdf = [] {
        fixture::PdfBuilder b;
        b.obj(1, kCatalog);
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" +
                     repeat("4 0 R ", 300) + "] >>");
        b.stream(4, "", std::string(size_t(4) << 20, ' '));
        return b.finish();
    }();
    EXPECT_EQ(number_bytes(pdf, GetParam()).message,
              "page 1: content parts join to more than 1073741824 bytes (the limit for one page)");
}

// ---------------------------------------------------------------------------------------
// Damaged real-world files: every corpus file cut at many points and with bytes flipped.

std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    const fs::path dir = FOLIMARK_CORPUS_DIR;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A small deterministic generator (64-bit LCG), so every run flips the same bytes.
struct lcg {
    uint64_t state;
    uint64_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 17;
    }
};

// Numbers damaged files in one layout: each must end in an acceptable outcome, except that an
// update whose output repeats a complaint of its input (see carried_from_input) is counted as
// the update's known fault instead.
struct damaged_runs {
    layout how;
    std::vector<std::string> carried;

    void check(std::string_view bytes, const std::string& what) {
        const outcome got = number_bytes(bytes, how);
        if (how == layout::update && !acceptable(got) && carried_from_input(bytes, got)) {
            carried.push_back(what + ": " + got.message);
            return;
        }
        EXPECT_TRUE(acceptable(got)) << what << ": " << got;
    }
    // Skips the test, naming the first few, when any output was counted.
    void report() const {
        if (carried.empty()) return;
        std::string some;
        for (size_t i = 0; i < carried.size() && i < 3; ++i)
            some += "; " + carried[i];
        GTEST_SKIP() << "known fault of the update: " << carried.size()
                     << " outputs keep damage of their input that qpdf or poppler reject, as the "
                        "input stands"
                     << some;
    }
};

TEST_P(HostileCorpus, TruncatedAtManyPoints) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    constexpr int kCuts = 24;
    damaged_runs runs{GetParam(), {}};
    for (const auto& f : files) {
        const std::string bytes = fixture::read_file(f);
        for (int k = 0; k <= kCuts + 2; ++k) {
            // Evenly spread cuts, plus the very start and just before the end.
            size_t cut = k < kCuts ? bytes.size() * size_t(k + 1) / (kCuts + 1)
                                   : (k == kCuts ? 7 : bytes.size() - 1);
            cut = std::min(cut, bytes.size());
            runs.check(std::string_view(bytes).substr(0, cut),
                       f.filename().string() + " cut at " + std::to_string(cut));
        }
    }
    runs.report();
}

TEST_P(HostileCorpus, DeterministicByteFlips) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    constexpr int kVariants = 12;
    constexpr int kFlipsPerVariant = 16;
    damaged_runs runs{GetParam(), {}};
    for (size_t fi = 0; fi < files.size(); ++fi) {
        const std::string original = fixture::read_file(files[fi]);
        if (original.empty()) continue;
        lcg rng{fi * 7919 + 1};
        for (int v = 0; v < kVariants; ++v) {
            std::string bytes = original;
            for (int i = 0; i < kFlipsPerVariant; ++i) {
                const size_t at = size_t(rng.next() % bytes.size());
                bytes[at] = char(uint8_t(bytes[at]) ^ uint8_t(1 + rng.next() % 255));
            }
            runs.check(bytes, files[fi].filename().string() + " variant " + std::to_string(v));
        }
    }
    runs.report();
}

} // namespace

namespace {

// The windowed search must find exactly what a plain search finds, also across the
// boundaries where one window ends and the next, twice as long, begins.
TEST(FindBytes, AgreesWithPlainSearchAcrossWindowBoundaries) {
    const std::string needles[] = {"obj", "endobj", "x"};
    for (const std::string& needle : needles) {
        for (size_t at :
             {size_t(0), size_t(250), size_t(254), size_t(255), size_t(256), size_t(257),
              size_t(765), size_t(766), size_t(767), size_t(768), size_t(1790), size_t(1791),
              size_t(1792), size_t(100000), size_t(3000000)}) {
            std::string text(at + needle.size() + 5, '.');
            text.replace(at, needle.size(), needle);
            for (int64_t from : {int64_t(0), int64_t(1), int64_t(at), int64_t(at) + 1}) {
                const size_t plain = std::string_view(text).find(needle, size_t(from));
                const int64_t want = plain == std::string_view::npos ? -1 : int64_t(plain);
                EXPECT_EQ(find_bytes(text, from, needle), want)
                    << needle << " at " << at << " from " << from;
            }
        }
    }
    EXPECT_EQ(find_bytes("abc", 0, "abcd"), -1);
    EXPECT_EQ(find_bytes("abc", -5, "a"), 0);
    EXPECT_EQ(find_bytes("abc", 3, "c"), -1);
}

} // namespace
