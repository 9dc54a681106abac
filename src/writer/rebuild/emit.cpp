// emit.cpp - writes the rebuilt output into a sink: pages, copies, font, xref, trailer.
#include "writer/rebuild/rebuild.h"

#include "writer/decode_ahead.h"
#include "writer/output_file.h"
#include "writer/rebuild/plan.h"
#include "writer/xref_entry.h"

#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace writer_detail;

// Bytes of the fixed content that draws a page's form: "q /Fm1 Do Q\n".
constexpr std::string_view kDrawForm = "q /Fm1 Do Q\n";
constexpr int64_t kDrawFormLen = 12;

// Reports the failure of an output that would pass `limit`, the limit for an input of
// input_len bytes.
void report_over(uint64_t limit, int64_t input_len, const reporter& err) {
    err(fail_code::output_too_large, fail_path::none,
        "output would exceed %lu bytes (the limit for a %ld-byte input)",
        static_cast<unsigned long>(limit), long(input_len));
}

// One rebuild of a document into a sink.
class rebuild_writer {
  public:
    rebuild_writer(const quill_doc& doc, const label_request& req, output_sink& out,
                   std::vector<std::string>& warnings, const reporter& err)
        : doc_(doc), req_(req), out_(out), warnings_(warnings), err_(err), objs_(doc.objects),
          states_(req.state_entries()) {}

    // The whole output: 1, with its warnings appended; 0 after one report through err.
    int run();

  private:
    // Appends the three objects of page i (page dictionary, form, content stream): true;
    // false after one report through err for a failure of the page.
    bool write_page(content_ahead& ahead, int32_t i);
    // Appends copy j of the plan under its output number.
    void write_copy(size_t j);

    const quill_doc& doc_;
    const label_request& req_;
    output_sink& out_;
    std::vector<std::string>& warnings_;
    const reporter& err_;
    const obj_lookup objs_;
    const std::string states_; // the labels' graphics states, as resource entries
    numbering_plan plan_;
    std::vector<int64_t> cut_short_;  // 1-based pages whose content was cut short
    std::vector<int64_t> left_small_; // 1-based pages left unlabelled as too small
    int64_t font_num_ = 0;            // F, the label font's object, the highest number
    std::vector<int64_t> offsets_;    // per output object number, -1 until written
};

bool rebuild_writer::write_page(content_ahead& ahead, int32_t i) {
    const quill_obj* o = nullptr;
    const displayed_page shown = displayed(doc_.pages.items[i]);
    page_verdict v = frame_verdict(doc_, objs_, i, &o);
    std::string_view content;
    if (v == page_verdict::ok) v = ahead.get(i, doc_.pages.items[i], content);
    if (v != page_verdict::ok) {
        err_(page_failure(v, i, shown, ahead.refused_filter()));
        return false;
    }
    if (ahead.cut_short()) cut_short_.push_back(int64_t(i) + 1);
    const page_xform& x = plan_.geometry[size_t(i)];
    const int64_t R = x.R;
    // The output page spans the displayed page from the origin.
    const double W = shown.width, H = shown.height;
    const std::string_view res = plan_.page_res_out(i);
    const int64_t L = int64_t(content.size());
    output_sink& out = out_;

    const int64_t pnum = 3 + 3 * int64_t(i);
    // Page dictionary.
    offsets_[size_t(pnum)] = int64_t(out.count());
    put_int(out, pnum);
    put(out, " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ");
    quill_buf_f(out, W);
    put(out, " ");
    quill_buf_f(out, H);
    put(out, "]");
    if (R != 0 && R != 90 && R != 180 && R != 270) {
        put(out, " /Rotate ");
        put_int(out, R);
    }
    put(out, " /Resources <</Font <</PN ");
    put_int(out, font_num_);
    put(out, " 0 R>> /XObject <</Fm1 ");
    put_int(out, pnum + 1);
    put(out, " 0 R>>");
    if (!states_.empty()) {
        put(out, " /ExtGState <<");
        put(out, states_);
        put(out, " >>");
    }
    put(out, ">> /Contents ");
    put_int(out, pnum + 2);
    put(out, " 0 R");
    quill_remap_res_text(plan_.page_extra[size_t(i)], plan_.map, out);
    put(out, " >>\nendobj\n");

    // Form XObject holding the page content, its matrix the page geometry's (none when
    // that is the identity).
    offsets_[size_t(pnum + 1)] = int64_t(out.count());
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
    if (L > 0) out.bytes(content.data(), uint64_t(L));
    put(out, "\nendstream\nendobj\n");

    // Content stream: draw the form, then the label on a numbered page.
    offsets_[size_t(pnum + 2)] = int64_t(out.count());
    put_int(out, pnum + 2);
    put(out, " 0 obj\n<< /Length ");
    page_stamp stamp;
    v = stamp_page(doc_, req_, i, stamp);
    if (v != page_verdict::ok) {
        err_(page_failure(v, i, shown));
        return false;
    }
    if (stamp.left_small) left_small_.push_back(int64_t(i) + 1);
    if (!stamp.number) {
        put(out, "12 >> stream\n");
        put(out, kDrawForm);
    } else {
        put_int(out, kDrawFormLen + int64_t(stamp.ops.len));
        put(out, " >> stream\n");
        put(out, kDrawForm);
        out.bytes(stamp.ops.data, stamp.ops.len);
    }
    put(out, "endstream\nendobj\n");
    return true;
}

void rebuild_writer::write_copy(size_t j) {
    const numbering_plan& plan = plan_;
    output_sink& out = out_;
    const int64_t N = plan.first_copy + int64_t(j);
    const copy_item& c = plan.items[j];
    offsets_[size_t(N)] = int64_t(out.count());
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

int rebuild_writer::run() {
    const quill_doc& doc = doc_;
    output_sink& out = out_;
    const int64_t P = doc.pages.count;
    plan_.page_labels = req_.page_labels;
    plan_copies(doc, objs_, plan_);
    if (plan_.res_out.failed) {
        err_(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
    // Pages may share one content stream or one resource dictionary, each holding its own
    // copy: the whole output is bounded so that a small file cannot make it grow without
    // end, and what the plan already shows is checked before anything is written.
    const uint64_t limit = output_budget(uint64_t(doc.len));
    if (planned_bytes(plan_) > limit) {
        report_over(limit, doc.len, err_);
        return 0;
    }
    const int64_t F = plan_.first_copy + int64_t(plan_.copies.size());
    font_num_ = F;
    offsets_.assign(size_t(F + 1), -1);

    if (out.failed()) {
        err_(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
    out.bytes("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", 15);

    offsets_[1] = int64_t(out.count());
    put(out, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R");
    quill_remap_res_text(plan_.catalog_extra, plan_.map, out);
    put(out, " >>\nendobj\n");
    offsets_[2] = int64_t(out.count());
    put(out, "2 0 obj\n<< /Type /Pages /Count ");
    put_int(out, P);
    put(out, " /Kids [");
    for (int64_t i = 0; i < P; ++i) {
        if (i > 0) put(out, " ");
        put_int(out, 3 + 3 * i);
        put(out, " 0 R");
    }
    put(out, "]>>\nendobj\n");

    content_ahead ahead(doc, objs_);
    for (int32_t i = 0; i < int32_t(P); ++i) {
        if (!write_page(ahead, i)) return 0;
        if (out.count() > limit) {
            report_over(limit, doc.len, err_);
            return 0;
        }
    }
    for (size_t j = 0; j < plan_.copies.size(); ++j) {
        write_copy(j);
        if (out.count() > limit) {
            report_over(limit, doc.len, err_);
            return 0;
        }
    }

    offsets_[size_t(F)] = int64_t(out.count());
    put_int(out, F);
    put(out, " 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
             "/WinAnsiEncoding >>\nendobj\n");

    const int64_t xref_at = int64_t(out.count());
    put(out, "xref\n0 ");
    put_int(out, F + 1);
    put(out, "\n0000000000 65535 f \n");
    for (int64_t k = 1; k <= F; ++k) {
        if (!put_xref_entry(out, offsets_[size_t(k)])) {
            report_over(limit, doc.len, err_);
            return 0;
        }
    }
    put(out, "trailer\n<< /Size ");
    put_int(out, F + 1);
    put(out, " /Root 1 0 R");
    if (plan_.info > 0) {
        put(out, " /Info ");
        put_int(out, plan_.info);
        put(out, " 0 R");
    }
    put(out, " >>\nstartxref ");
    put_int(out, xref_at);
    put(out, "\n%%EOF\n");

    out.flush();
    if (out.failed()) {
        err_(fail_code::build_failed, fail_path::none, "failed to build output");
        return 0;
    }
    if (!cut_short_.empty()) warnings_.push_back(cut_short_warning(cut_short_));
    if (!left_small_.empty()) warnings_.push_back(small_pages_warning(left_small_));
    return 1;
}
} // namespace

int build_numbered(const quill_doc& doc, const label_request& req, output_sink& out,
                   std::vector<std::string>& warnings, const reporter& err) {
    try {
        rebuild_writer w(doc, req, out, warnings, err);
        return w.run();
    } catch (const std::bad_alloc&) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
}

int build_numbered(const quill_doc& doc, const label_request& req, quill_buf& out,
                   std::vector<std::string>& warnings, const reporter& err) {
    quill_buf_free(out);
    int ok = 0;
    {
        buffer_sink sink(out);
        ok = build_numbered(doc, req, sink, warnings, err);
    }
    if (!ok) quill_buf_free(out);
    return ok;
}

int numbered_doc(const quill_doc& doc, const char* out_path, int position, const char* format,
                 int64_t first, int64_t last, double font_size, int64_t start_number, int r, int g,
                 int b, const reporter& err) {
    if (!out_path) {
        err(fail_code::null_path, fail_path::none, "NULL output path");
        return 0;
    }
    try {
        label_request req;
        req.look.position = position;
        if (format) req.look.format = format;
        req.look.font_size = font_size;
        req.look.r = r, req.look.g = g, req.look.b = b;
        req.first = first, req.last = last, req.start = start_number;
        if (!check_request(doc, req, err)) return 0;
        file_sink out(out_path);
        std::vector<std::string> unused;
        return build_numbered(doc, req, out, unused, err) && out.commit(err);
    } catch (const std::bad_alloc&) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
}
