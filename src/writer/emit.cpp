// emit.cpp - writes the numbered output into a sink: checks, pages, copies, font, xref, trailer.
#include "writer.h"

#include "decode_ahead.h"
#include "plan.h"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace writer_detail;

// Bytes of the fixed content that draws a page's form: "q /Fm1 Do Q\n".
constexpr std::string_view kDrawForm = "q /Fm1 Do Q\n";
// Must equal the length of kDrawForm: "q /Fm1 Do Q" is 11 characters and the newline makes 12. The
// unnumbered page in write_page spells the same 12 as text, so a change to the drawing operators
// has to reach all three places, or /Length no longer matches the stream.
constexpr int64_t kDrawFormLen = 12;

// One wording for every code that goes through page_failure; the code and the page number tell the
// failures apart.
constexpr const char* kMsgDamaged = "failed to build output (damaged page tree or content)";

// Reports the failure of an output that would pass `limit`, the limit for an input of
// input_len bytes.
void report_over(uint64_t limit, int64_t input_len, const reporter& err) {
    err(fail_code::output_too_large, fail_path::none,
        "output would exceed %lu bytes (the limit for a %ld-byte input)",
        static_cast<unsigned long>(limit), long(input_len));
}

// ---------------------------------------------------------------------------------------
// One page.

// Appends the three objects of page i (page dictionary, form, content stream): true; false
// after one report through err for a failure of the page (no page object, an empty box, no
// content, content over the limit for one page, no room or no memory for the label).
bool write_page(const quill_doc& doc, const obj_lookup& objs, const numbering_plan& plan,
                content_ahead& ahead, int32_t i, int64_t F, int position, const char* format,
                int64_t first, int64_t last, double font_size, int64_t start_number, int r, int g,
                int b, page_numbers numbers, std::vector<int64_t>& offsets, output_sink& out,
                const reporter& err) {
    // The checks of the object, box and content come before the first byte of the page is written,
    // but a label failure comes after the dictionary and form are already in the sink. A false
    // result therefore means the output is incomplete and must be dropped, not continued with the
    // next page.
    const quill_page& p = doc.pages.items[i];
    const quill_obj* o = objs.find(p.obj_num);
    if (!o) {
        err(page_failure(fail_code::page_damaged, i));
        return false;
    }
    const page_xform& x = plan.geometry[size_t(i)];
    const int64_t R = x.R;

    // The output page spans the box's size from the origin.
    double W = x.x1 - x.x0, H = x.y1 - x.y0;
    // Only the output page's size is swapped: a 612 by 792 box becomes a 792 by 612 page. The
    // form's /BBox below keeps the unswapped corners, since it is given in the content's own
    // coordinates, before the matrix applies.
    if (x.swaps_axes()) std::swap(W, H);
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!(W > 0) || !(H > 0)) {
        err(page_failure(fail_code::page_damaged, i));
        return false;
    }

    const std::string_view res = plan.page_res_out(i);
    std::string_view content;
    // The bytes may point into a buffer that the next get() reuses, so they have to be written out
    // before the following page is asked for.
    const content_status got = ahead.get(i, p, content);
    if (got == content_status::too_large) {
        err(page_too_large_failure(i));
        return false;
    }
    if (got != content_status::ok) {
        failure f = page_failure(fail_code::page_undecodable, i);
        f.filter = ahead.refused_filter();
        err(std::move(f));
        return false;
    }
    const int64_t L = int64_t(content.size());

    // Each page owns three consecutive numbers after the catalog (1) and page tree (2): page 0 has
    // 3, 4 and 5, page 1 has 6, 7 and 8. The /Kids array in build uses the same formula, so the
    // two must change together.
    const int64_t pnum = 3 + 3 * int64_t(i);
    // Page dictionary.
    offsets[size_t(pnum)] = int64_t(out.count());
    put_int(out, pnum);
    put(out, " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ");
    quill_buf_f(out, W);
    put(out, " ");
    quill_buf_f(out, H);
    put(out, "]");
    // The four right-angle values leave no /Rotate in the dictionary; a value outside them is
    // passed on as it was read.
    if (R != 0 && R != 90 && R != 180 && R != 270) {
        put(out, " /Rotate ");
        put_int(out, R);
    }
    // The page itself needs only the label font and the form. The source page's resources go on
    // the form instead, which keeps their names apart from PN and Fm1.
    put(out, " /Resources <</Font <</PN ");
    put_int(out, F);
    put(out, " 0 R>> /XObject <</Fm1 ");
    put_int(out, pnum + 1);
    put(out, " 0 R>>>> /Contents ");
    put_int(out, pnum + 2);
    put(out, " 0 R");
    // Object references in the carried-over entries still use the input's numbers, so the text is
    // renumbered through plan.map while it is written.
    quill_remap_res_text(plan.page_extra[size_t(i)], plan.map, out);
    put(out, " >>\nendobj\n");

    // Form XObject holding the page content, its matrix the page geometry's (none when
    // that is the identity).
    offsets[size_t(pnum + 1)] = int64_t(out.count());
    put_int(out, pnum + 1);
    put(out, " 0 obj\n<< /Type /XObject /Subtype /Form /BBox [");
    quill_buf_f(out, x.x0);
    put(out, " ");
    quill_buf_f(out, x.y0);
    put(out, " ");
    quill_buf_f(out, x.x1);
    put(out, " ");
    quill_buf_f(out, x.y1);
    put(out, "]");
    if (!x.identity()) {
        double m[6];
        x.matrix(m);
        put(out, " /Matrix [");
        for (int k = 0; k < 6; ++k) {
            if (k > 0) put(out, " ");
            quill_buf_f(out, m[k]);
        }
        put(out, "]");
    }
    put(out, " /Length ");
    quill_buf_f(out, double(L));
    if (!res.empty()) {
        put(out, " /Resources ");
        put(out, res);
    }
    put(out, " >> stream\n");
    // An empty page can come back as a view with a null data pointer, so nothing is passed to the
    // sink for it. The newline written before endstream is not counted in L.
    if (L > 0) out.bytes(content.data(), uint64_t(L));
    put(out, "\nendstream\nendobj\n");

    // Content stream: draw the form, then the label on a numbered page.
    offsets[size_t(pnum + 2)] = int64_t(out.count());
    put_int(out, pnum + 2);
    put(out, " 0 obj\n<< /Length ");
    // The number is settled here because /Length, the next thing written, depends on whether a
    // label follows the form.
    const std::optional<int64_t> number = label_number(i, first, last, start_number, numbers);
    if (!number) {
        put(out, "12 >> stream\n");
        put(out, kDrawForm);
    } else {
        // The total given to the label is the document's page count, not the size of the numbered
        // range.
        quill_buf label = expand_label(format, *number, doc.pages.count);
        if (label.failed || !label.data) {
            err(page_failure(fail_code::out_of_memory, i));
            return false;
        }
        quill_buf ops = stamp_ops(label.view(), W, H, p.user_unit, position, font_size, r, g, b);
        if (ops.failed || !ops.data) {
            // stamp_ops gives no reason for an empty result, so the cause is worked out
            // afterwards: if the page has room for a label, memory must have run out. Sizes are
            // scaled by the user unit, so a page 100 units wide with a unit of 2 is judged and
            // reported as 200.
            failure f = page_failure(label_fits(W * p.user_unit, H * p.user_unit)
                                         ? fail_code::out_of_memory
                                         : fail_code::page_too_small,
                                     i);
            f.page_width = W * p.user_unit;
            f.page_height = H * p.user_unit;
            err(std::move(f));
            return false;
        }
        // The length covers both parts: 80 bytes of label operators give 92.
        put_int(out, kDrawFormLen + int64_t(ops.len));
        put(out, " >> stream\n");
        put(out, kDrawForm);
        out.bytes(ops.data, ops.len);
    }
    put(out, "endstream\nendobj\n");
    return true;
}

// Appends copy j of the plan under its output number.
void write_copy(const numbering_plan& plan, size_t j, std::vector<int64_t>& offsets,
                output_sink& out) {
    // Copies follow one another from first_copy, and the font takes the number after the last, so
    // j must stay below plan.copies.size().
    const int64_t N = plan.first_copy + int64_t(j);
    const copy_item& c = plan.items[j];
    offsets[size_t(N)] = int64_t(out.count());
    put_int(out, N);
    put(out, " 0 obj\n");
    switch (c.kind) {
    case copy_item::null_obj:
        put(out, "null\nendobj\n");
        break;
    case copy_item::member:
        quill_remap_res_text(c.text(), plan.map, out);
        put(out, "\nendobj\n");
        break;
    case copy_item::stream:
        // When the stream takes over a page's resources, they are inserted at res_at: the text
        // before it, then /Resources with its value, then the rest. All three pieces are
        // renumbered separately, and the stream's data is copied without renumbering.
        if (c.page_res.empty()) {
            quill_remap_res_text(c.text(), plan.map, out);
        } else {
            quill_remap_res_text(c.text().substr(0, c.res_at), plan.map, out);
            put(out, " /Resources ");
            quill_remap_res_text(c.page_res, plan.map, out);
            put(out, " ");
            quill_remap_res_text(c.text().substr(c.res_at), plan.map, out);
        }
        put(out, "stream\n");
        out.slice(c.data);
        put(out, "\nendstream\nendobj\n");
        break;
    case copy_item::plain:
        quill_remap_res_text(c.text(), plan.map, out);
        put(out, "endobj\n");
        break;
    }
}

// Checks arguments, plans the copies, then writes every object in one forward pass, noting in
// offsets where each starts so that the xref table can be written last. Returns 1, or 0 after one
// report; on 0 the sink may already hold part of the output. std::bad_alloc is left to
// build_numbered.
int build(const quill_doc& doc, int position, const char* format, int64_t first, int64_t last,
          double font_size, int64_t start_number, int r, int g, int b, output_sink& out,
          const reporter& err, page_numbers numbers) {
    if (position < 0 || position > 5) {
        err(fail_code::bad_position, fail_path::none, "position must be 0..5 (got %d)", position);
        return 0;
    }
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
        err(fail_code::bad_colour, fail_path::none, "colour components must be 0..255");
        return 0;
    }
    // The negated test sends NaN to the default of 12 as well as zero and negative sizes; infinity
    // ends up at 300.
    if (!(font_size > 0))
        font_size = 12;
    else if (font_size > 300)
        font_size = 300;
    const int64_t P = doc.pages.count;
    if (P <= 0) {
        err(fail_code::no_pages, fail_path::input, "document has no pages");
        return 0;
    }
    // Explicit per-page numbers replace the range, so it is widened to the whole document and
    // cannot trip the empty-range check below.
    if (!numbers.empty()) first = 0, last = P - 1;
    if (first < 0) first = 0;
    if (last > P - 1) last = P - 1;
    // The range is zero-based and inclusive, and already clamped. With 10 pages, 8..20 becomes
    // 8..9, while a start of 12 leaves last at 9 and is reported one-based as start 13 > end 10 of
    // 10.
    if (last < first) {
        err(fail_code::empty_range, fail_path::none,
            "empty page range (start %ld > end %ld of %ld)", long(first + 1), long(last + 1),
            long(P));
        return 0;
    }

    const obj_lookup objs(doc.objects);
    numbering_plan plan;
    plan_copies(doc, objs, plan);
    // This buffer records a failed allocation in a flag instead of throwing, so it has to be
    // tested by hand.
    if (plan.res_out.failed) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
    // Pages may share one content stream or one resource dictionary, each holding its own
    // copy: the whole output is bounded so that a small file cannot make it grow without
    // end, and what the plan already shows is checked before anything is written.
    const uint64_t limit = output_budget(uint64_t(doc.len));
    if (planned_bytes(plan) > limit) {
        report_over(limit, doc.len, err);
        return 0;
    }
    // F is the font's number and the highest in the file. With first_copy 9 and two copies, F is
    // 11 and offsets has 12 entries; entry 0 stays unused, because object 0's xref line is written
    // as fixed text.
    const int64_t F = plan.first_copy + int64_t(plan.copies.size());
    std::vector<int64_t> offsets(size_t(F + 1), -1);

    if (out.failed()) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
    // The length is explicit: 9 bytes for the version line, then a percent sign, four high bytes
    // and a newline. The high bytes mark the file as binary for tools that would otherwise treat
    // it as text.
    out.bytes("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", 15);

    offsets[1] = int64_t(out.count());
    put(out, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R");
    quill_remap_res_text(plan.catalog_extra, plan.map, out);
    put(out, " >>\nendobj\n");
    offsets[2] = int64_t(out.count());
    put(out, "2 0 obj\n<< /Type /Pages /Count ");
    put_int(out, P);
    put(out, " /Kids [");
    for (int64_t i = 0; i < P; ++i) {
        if (i > 0) put(out, " ");
        put_int(out, 3 + 3 * i);
        put(out, " 0 R");
    }
    put(out, "]>>\nendobj\n");

    // Created only after the cheap checks have passed, since it may start threads. It refers to
    // doc and objs, which outlive it here, and its destructor stops the workers on every return
    // below. The loop asks for pages in increasing order, as it requires.
    content_ahead ahead(doc, objs);
    for (int32_t i = 0; i < int32_t(P); ++i) {
        if (!write_page(doc, objs, plan, ahead, i, F, position, format, first, last, font_size,
                        start_number, r, g, b, numbers, offsets, out, err))
            return 0;
        // Testing after each page, and after each copy below, keeps the overshoot to the objects
        // of a single step.
        if (out.count() > limit) {
            report_over(limit, doc.len, err);
            return 0;
        }
    }
    for (size_t j = 0; j < plan.copies.size(); ++j) {
        write_copy(plan, j, offsets, out);
        if (out.count() > limit) {
            report_over(limit, doc.len, err);
            return 0;
        }
    }

    offsets[size_t(F)] = int64_t(out.count());
    put_int(out, F);
    put(out, " 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
             "/WinAnsiEncoding >>\nendobj\n");

    // Taken before the xref keyword is written, because startxref must point at that keyword.
    const int64_t xref_at = int64_t(out.count());
    put(out, "xref\n0 ");
    put_int(out, F + 1);
    put(out, "\n0000000000 65535 f \n");
    // Entries go out in order of object number, as a single section starting at 0 requires.
    for (int64_t k = 1; k <= F; ++k) {
        if (!put_xref_entry(out, offsets[size_t(k)])) {
            report_over(limit, doc.len, err);
            return 0;
        }
    }
    put(out, "trailer\n<< /Size ");
    put_int(out, F + 1);
    put(out, " /Root 1 0 R");
    if (plan.info > 0) {
        put(out, " /Info ");
        put_int(out, plan.info);
        put(out, " 0 R");
    }
    put(out, " >>\nstartxref ");
    put_int(out, xref_at);
    put(out, "\n%%EOF\n");

    // Writes along the way are not checked one by one. Flushing first pushes out what is still
    // buffered, so that failed() covers the last bytes too.
    out.flush();
    if (out.failed()) {
        err(fail_code::build_failed, fail_path::none, "failed to build output");
        return 0;
    }
    return 1;
}

} // namespace

// Fills the fixed 20-byte entry: ten offset digits, five generation digits, the n or f letter and
// a two-byte line end. Offset 1234, generation 0, in use, gives "0000001234 00000 n" followed by a
// space and a newline. An out-of-range value returns false with line untouched; a negative offset
// is written as 0.
bool xref_entry_text(std::span<char, kXrefEntryBytes> line, int64_t offset, int64_t gen,
                     bool in_use) {
    if (offset > int64_t(kMaxOutputBytes) || gen < 0 || gen > 65535) return false;
    uint64_t v = uint64_t(offset < 0 ? 0 : offset);
    // Digits are filled from the right, so shorter numbers come out padded with zeros.
    for (int k = 9; k >= 0; --k, v /= 10)
        line[size_t(k)] = char('0' + v % 10);
    line[10] = ' ';
    v = uint64_t(gen);
    for (int k = 15; k >= 11; --k, v /= 10)
        line[size_t(k)] = char('0' + v % 10);
    line[16] = ' ';
    line[17] = in_use ? 'n' : 'f';
    line[18] = ' ';
    line[19] = '\n';
    return true;
}

bool put_xref_entry(output_sink& out, int64_t offset) {
    std::array<char, kXrefEntryBytes> line;
    if (!xref_entry_text(line, offset, 0, true)) return false;
    out.bytes(line.data(), line.size());
    return true;
}

int build_numbered(const quill_doc& doc, int position, const char* format, int64_t first,
                   int64_t last, double font_size, int64_t start_number, int r, int g, int b,
                   output_sink& out, const reporter& err, page_numbers numbers) {
    // Turns running out of memory anywhere in the build into an ordinary report and a 0; other
    // exceptions pass through.
    try {
        return build(doc, position, format, first, last, font_size, start_number, r, g, b, out, err,
                     numbers);
    } catch (const std::bad_alloc&) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
}

int build_numbered(const quill_doc& doc, int position, const char* format, int64_t first,
                   int64_t last, double font_size, int64_t start_number, int r, int g, int b,
                   quill_buf& out, const reporter& err, page_numbers numbers) {
    // Whatever the caller had in out is released first, and a failure releases it again, so a
    // partial document is never handed back.
    quill_buf_free(out);
    int ok = 0;
    {
        // The sink lives in its own block so that it is gone before the buffer it refers to can be
        // freed.
        buffer_sink sink(out);
        ok = build_numbered(doc, position, format, first, last, font_size, start_number, r, g, b,
                            sink, err, numbers);
    }
    if (!ok) quill_buf_free(out);
    return ok;
}

int numbered_doc(const quill_doc& doc, const char* out_path, int position, const char* format,
                 int64_t first, int64_t last, double font_size, int64_t start_number, int r, int g,
                 int b, const reporter& err, uint64_t* written, page_numbers numbers) {
    if (!out_path) {
        err(fail_code::null_path, fail_path::none, "NULL output path");
        return 0;
    }
    file_sink out(out_path);
    if (!build_numbered(doc, position, format, first, last, font_size, start_number, r, g, b, out,
                        err, numbers))
        return 0;
    // Commit is reached only after a complete build, and written is set only once the commit has
    // succeeded.
    if (!out.commit(err)) return 0;
    if (written) *written = out.count();
    return 1;
}

failure page_failure(fail_code code, int32_t i) {
    failure f = make_failure(code, fail_path::input, "%s", kMsgDamaged);
    // Pages are counted from 0 in the code and from 1 in reports.
    f.page = int64_t(i) + 1;
    return f;
}

failure page_too_large_failure(int32_t i) {
    failure f =
        make_failure(fail_code::page_content_too_large, fail_path::input,
                     "page %ld: content parts join to more than %lu bytes (the limit for one page)",
                     long(i) + 1, static_cast<unsigned long>(kMaxPageContent));
    f.page = int64_t(i) + 1;
    return f;
}

std::optional<int64_t> label_number(int64_t i, int64_t first, int64_t last, int64_t start_number,
                                    page_numbers numbers) {
    // With explicit numbers, first, last and start_number play no part, and a page beyond the end
    // of the list gets no label.
    if (!numbers.empty()) {
        if (i >= 0 && size_t(i) < numbers.size()) return numbers[size_t(i)];
        return std::nullopt;
    }
    if (i < first || i > last) return std::nullopt;
    int64_t n = 0;
    // The first page of the range gets start_number itself: start 5 with first 2 gives page index
    // 4 the number 7. A sum too large for 64 bits stays at INT64_MAX instead of wrapping to a
    // negative number.
    if (__builtin_add_overflow(start_number, i - first, &n))
        n = start_number < 0 ? INT64_MIN : INT64_MAX;
    return n;
}
