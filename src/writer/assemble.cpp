// assemble.cpp - assembles the numbered output file in memory and writes it to disk.
#include "writer.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Longest body of a copied object without a stream; a longer one is written as null.
constexpr int64_t kMaxCopiedBody = 0x0FFFFFFF;
// Bytes of the fixed content that draws a page's form: "q /Fm1 Do Q\n".
constexpr std::string_view kDrawForm = "q /Fm1 Do Q\n";
constexpr int64_t kDrawFormLen = 12;

constexpr const char* kMsgDamaged = "failed to build output (damaged page tree or content)";

// ---------------------------------------------------------------------------------------
// Appending to the output buffer.

void put(quill_buf& b, std::string_view s) { quill_buf_str(b, s); }
void put_int(quill_buf& b, int64_t v) { quill_buf_int(b, v); }
void put_f(quill_buf& b, double x) {
    char area[64];
    size_t n = quill_fmt_f(area, sizeof area, x);
    quill_buf_bytes(b, area, n < sizeof area ? n : sizeof area - 1);
}
// "%010ld": at least ten digits, zero-padded (offsets are never negative).
void put_int10(quill_buf& b, int64_t v) {
    char digits[32];
    auto res = std::to_chars(digits, digits + sizeof digits, v < 0 ? 0 : v);
    const size_t n = size_t(res.ptr - digits);
    for (size_t k = n; k < 10; ++k) quill_buf_bytes(b, "0", 1);
    quill_buf_bytes(b, digits, n);
}

// ---------------------------------------------------------------------------------------
// Object lookup by number.

// The first record of the table with a given number, without scanning the table: through
// the table's own index when the load built one, else through a map built here once.
class obj_lookup {
  public:
    explicit obj_lookup(const objvec& v) : v_(v) {
        if (v.index != nullptr || v.count <= 0) return;
        own_.reserve(size_t(v.count));
        for (int32_t i = 0; i < v.count; ++i) own_.emplace(v.items[i].num, &v.items[i]);
        use_own_ = true;
    }
    const quill_obj* find(int64_t num) const {
        if (!use_own_) return quill_obj_find(v_, num);
        auto it = own_.find(num);
        return it == own_.end() ? nullptr : it->second;
    }

  private:
    const objvec& v_;
    std::unordered_map<int64_t, const quill_obj*> own_;
    bool use_own_ = false;
};

// The text and end that the resource lookups take for object o: an object-stream member's
// own bytes, or the whole file ending where o's object text ends. False when o has none.
bool lookup_text(std::string_view file, const quill_obj& o, std::string_view& text,
                 int64_t& end) {
    if (o.in_objstm) {
        if (!o.data || o.data_len <= 0) return false;
        text = std::string_view(o.data, size_t(o.data_len));
        end = o.data_len;
        return true;
    }
    if (o.dict_pos < 0) return false;
    text = file;
    end = o.dict_end > 0 ? o.dict_end : o.endobj_pos > 0 ? o.endobj_pos : int64_t(file.size());
    return true;
}

// The resource dictionary text of page object o, found on it or inherited through
// /Parent; a failed or empty buffer when there is none.
quill_buf page_resources(std::string_view file, const objvec& objs, const quill_obj& o) {
    std::string_view text;
    int64_t end = 0;
    if (!lookup_text(file, o, text, end)) return quill_buf();
    return quill_page_resources_dict_deep(file, objs, text, end, kMaxParentSteps);
}

bool has_text(const quill_buf& b) { return !b.failed && b.data != nullptr && b.len > 0; }

// ---------------------------------------------------------------------------------------
// Stream dictionaries: /Length rewritten as a direct count.

bool is_delim(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}
bool is_regular(unsigned char c) { return !is_pdf_ws(c) && !is_delim(c); }

// Position just past the literal string whose "(" is at i (nested parentheses balanced,
// backslash escapes honoured), or the end of d.
size_t skip_literal(std::string_view d, size_t i) {
    int nest = 0;
    while (i < d.size()) {
        const char c = d[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '(') ++nest;
        if (c == ')' && --nest == 0) return i + 1;
        ++i;
    }
    return d.size();
}

// The end of the value of a /Length entry starting at i: one past the "R" of an indirect
// reference "N G R", else one past a run of regular characters. i itself when the value
// starts with a delimiter (a dictionary, an array, a string): it is then left alone.
size_t length_value_end(std::string_view d, size_t i) {
    size_t e = i;
    while (e < d.size() && is_regular(static_cast<unsigned char>(d[e]))) ++e;
    if (e == i) return i;
    bool all_digits = true;
    for (size_t k = i; k < e; ++k) all_digits = all_digits && is_digit(static_cast<unsigned char>(d[k]));
    if (!all_digits) return e;
    // An indirect reference: number, white space, generation, white space, R.
    size_t k = e;
    while (k < d.size() && is_pdf_ws(static_cast<unsigned char>(d[k]))) ++k;
    const size_t gen_at = k;
    while (k < d.size() && is_digit(static_cast<unsigned char>(d[k]))) ++k;
    if (k == gen_at || k == e) return e;
    while (k < d.size() && is_pdf_ws(static_cast<unsigned char>(d[k]))) ++k;
    if (k < d.size() && d[k] == 'R' &&
        (k + 1 == d.size() || !is_regular(static_cast<unsigned char>(d[k + 1]))))
        return k + 1;
    return e;
}

// The stream dictionary text d with the value of its top-level /Length replaced by the
// decimal count n (an indirect length, "N G R", is replaced whole), or with " /Length n"
// added before its closing ">>" when it has none. An empty d gives a minimal dictionary.
// Strings, hex strings and comments are passed over; nested dictionaries and arrays are
// not searched.
std::string with_direct_length(std::string_view d, uint64_t n) {
    char digits[32];
    auto res = std::to_chars(digits, digits + sizeof digits, n);
    const std::string_view count(digits, size_t(res.ptr - digits));
    if (d.empty()) return "<< /Length " + std::string(count) + " >>\n";

    int dict_depth = 0, array_depth = 0;
    size_t i = 0;
    while (i < d.size()) {
        const char c = d[i];
        if (c == '%') {
            while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
        } else if (c == '(') {
            i = skip_literal(d, i);
        } else if (c == '<' && i + 1 < d.size() && d[i + 1] == '<') {
            ++dict_depth;
            i += 2;
        } else if (c == '<') {
            while (i < d.size() && d[i] != '>') ++i;
            if (i < d.size()) ++i;
        } else if (c == '>' && i + 1 < d.size() && d[i + 1] == '>') {
            if (--dict_depth == 0) {
                std::string out(d.substr(0, i));
                out += " /Length ";
                out += count;
                out += ' ';
                out += d.substr(i);
                return out;
            }
            i += 2;
        } else if (c == '[') {
            ++array_depth;
            ++i;
        } else if (c == ']') {
            if (array_depth > 0) --array_depth;
            ++i;
        } else if (c == '/') {
            size_t e = i + 1;
            while (e < d.size() && is_regular(static_cast<unsigned char>(d[e]))) ++e;
            if (dict_depth == 1 && array_depth == 0 && d.substr(i + 1, e - i - 1) == "Length") {
                size_t v = e;
                while (v < d.size() && is_pdf_ws(static_cast<unsigned char>(d[v]))) ++v;
                const size_t ve = length_value_end(d, v);
                if (ve == v) return std::string(d);
                std::string out(d.substr(0, v));
                out += count;
                out += d.substr(ve);
                return out;
            }
            i = e;
        } else {
            ++i;
        }
    }
    return std::string(d);  // no balanced dictionary: left as stored
}

// ---------------------------------------------------------------------------------------
// The copies of referenced objects.

// How one referenced input object is written. text() is the part whose references are
// collected and renumbered (a member's bytes, a stream's dictionary with its direct
// /Length, a file object's body); `data` is a stream's data, copied unchanged.
struct copy_item {
    enum kind_t { null_obj, member, stream, plain } kind = null_obj;
    std::string_view body;  // member bytes or plain body, inside the document
    std::string dict;       // a stream's rewritten dictionary
    std::string_view data;

    std::string_view text() const { return kind == stream ? std::string_view(dict) : body; }
};

// Settles how input object o (null when the input does not define the number) is copied.
void prepare_copy(std::string_view file, const quill_obj* o, copy_item& c) {
    c.kind = copy_item::null_obj;
    if (!o) return;
    if (o->in_objstm) {
        if (!o->data || o->data_len <= 0) return;
        c.kind = copy_item::member;
        c.body = std::string_view(o->data, size_t(o->data_len));
        return;
    }
    const int64_t flen = int64_t(file.size());
    if (quill_obj_has_stream(*o)) {
        int64_t s0 = o->stream_pos, s1 = o->stream_end;
        if (s0 < 0 || s0 > flen) s0 = flen;
        if (s1 < s0 || s1 > flen) s1 = s0;
        c.data = file.substr(size_t(s0), size_t(s1 - s0));
        std::string_view dict;
        if (o->dict_pos >= 0 && o->dict_pos < flen && o->dict_end > o->dict_pos &&
            o->dict_end <= flen)
            dict = file.substr(size_t(o->dict_pos), size_t(o->dict_end - o->dict_pos));
        c.dict = with_direct_length(dict, c.data.size());
        c.kind = copy_item::stream;
        return;
    }
    // The body: after "num gen obj" and white space, up to the keyword endobj.
    if (o->hdr_pos < 0 || o->hdr_pos >= flen) return;
    int64_t pos = o->hdr_pos;
    quill_parse_long(file, pos);
    pos = quill_skip_ws(file, pos);
    if (pos >= 0 && pos < flen && is_digit(static_cast<unsigned char>(file[size_t(pos)])))
        quill_parse_long(file, pos);
    pos = quill_skip_ws(file, pos);
    if (quill_kw_at(file, pos, "obj")) pos += 3;
    pos = quill_skip_ws(file, pos);
    const int64_t end = o->endobj_pos;
    if (end <= 0 || end <= pos || pos < 0 || pos >= flen || end > flen ||
        end - pos > kMaxCopiedBody)
        return;
    c.kind = copy_item::plain;
    c.body = file.substr(size_t(pos), size_t(end - pos));
}

// The output numbering of every input object that the output refers to.
struct numbering_plan {
    int64_t first_copy = 0;         // output number of the first copy, 3P + 3
    refmap map;                     // input number -> output number
    std::vector<int64_t> copies;    // input numbers of the copies, in output order
    std::vector<copy_item> items;   // how each copy is written, parallel to `copies`
};

// Gives input number n its output number on first meeting: a listed page keeps the number
// set in advance, another page or a page-tree node becomes the one output page tree (2),
// anything else the next copy number (queued for copying, and for scanning in its turn).
void meet(numbering_plan& plan, std::string_view file, const obj_lookup& objs, int64_t n) {
    if (n < 1 || plan.map.count(n)) return;
    const quill_obj* o = objs.find(n);
    if (o) {
        const int t = obj_type(file, *o);
        if (t == 1 || t == 2) {
            plan.map.emplace(n, 2);
            return;
        }
    }
    plan.map.emplace(n, plan.first_copy + int64_t(plan.copies.size()));
    plan.copies.push_back(n);
}

// Builds the plan. Pages get 3 + 3i (a page listed twice keeps its first), the catalog 1.
// Copies are numbered in the order a queue first meets them: the references of page 0's
// resource dictionary in text order, then page 1's and so on; then, taking the queue from
// its front, the references of each copied object in text order are appended as that
// object is processed. Objects are reached only through references in dictionaries,
// arrays and stream dictionaries, never through stream data.
void plan_copies(const quill_doc& doc, const obj_lookup& objs, numbering_plan& plan) {
    const std::string_view file = doc.file();
    const int32_t P = doc.pages.count;
    plan.first_copy = 3 * int64_t(P) + 3;
    for (int32_t i = 0; i < P; ++i) plan.map.emplace(doc.pages.items[i].obj_num, 3 + 3 * int64_t(i));
    if (doc.catalog_num >= 1) plan.map.emplace(doc.catalog_num, 1);

    std::vector<int64_t> refs;
    for (int32_t i = 0; i < P; ++i) {
        const quill_obj* page = objs.find(doc.pages.items[i].obj_num);
        if (!page) continue;
        quill_buf res = page_resources(file, doc.objects, *page);
        if (!has_text(res)) continue;
        refs.clear();
        quill_collect_text_refs(res.view(), refs);
        for (int64_t n : refs) meet(plan, file, objs, n);
    }
    for (size_t j = 0; j < plan.copies.size(); ++j) {
        copy_item item;
        prepare_copy(file, objs.find(plan.copies[j]), item);
        refs.clear();
        if (item.kind != copy_item::null_obj) quill_collect_text_refs(item.text(), refs);
        plan.items.push_back(std::move(item));
        for (int64_t n : refs) meet(plan, file, objs, n);
    }
}

// ---------------------------------------------------------------------------------------
// One page.

// The page's rotation in 0..359: its own /Rotate when it has one, else the inherited one.
int64_t page_rotation(std::string_view file, const quill_obj& o, const quill_page& p) {
    int64_t own = -1;
    quill_pageinfo_own_rot(file, o, &own);
    if (own >= 0) return own % 360;
    int64_t r = p.rotate % 360;
    return r < 0 ? r + 360 : r;
}

// Appends the three objects of page i (page dictionary, form, content stream). False on
// a failure of the page (no page object, an empty box, no content, no label).
bool write_page(const quill_doc& doc, const obj_lookup& objs, const numbering_plan& plan,
                int32_t i, int64_t F, int position, const char* format, int64_t first,
                int64_t last, double font_size, int64_t start_number, int r, int g, int b,
                std::vector<int64_t>& offsets, quill_buf& out) {
    const std::string_view file = doc.file();
    const quill_page& p = doc.pages.items[i];
    const quill_obj* o = objs.find(p.obj_num);
    if (!o) return false;
    const int64_t R = page_rotation(file, *o, p);

    // The box with its corners in order; the output page spans its size from the origin.
    double x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    double W = x1 - x0, H = y1 - y0;
    const bool quarter = R == 90 || R == 270;
    if (quarter) std::swap(W, H);
    if (!(W > 0) || !(H > 0)) return false;

    quill_buf res = page_resources(file, doc.objects, *o);
    quill_buf content;
    if (!quill_get_page_content(file, doc.objects, *o, content)) return false;
    const int64_t L = content.failed || !content.data ? 0 : int64_t(content.len);

    const int64_t pnum = 3 + 3 * int64_t(i);
    // Page dictionary.
    offsets[size_t(pnum)] = int64_t(out.len);
    put_int(out, pnum);
    put(out, " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ");
    put_f(out, W);
    put(out, " ");
    put_f(out, H);
    put(out, "]");
    if (R != 0 && R != 90 && R != 180 && R != 270) {
        put(out, " /Rotate ");
        put_int(out, R);
    }
    put(out, " /Resources <</Font <</PN ");
    put_int(out, F);
    put(out, " 0 R>> /XObject <</Fm1 ");
    put_int(out, pnum + 1);
    put(out, " 0 R>>>> /Contents ");
    put_int(out, pnum + 2);
    put(out, " 0 R >>\nendobj\n");

    // Form XObject holding the page content. The matrix turns the content clockwise by R
    // and moves the box's lower-left corner to the origin: a content point (x, y) lands at
    // (x - x0, y - y0) for 0, (y - y0, x1 - x) for 90, (x1 - x, y1 - y) for 180 and
    // (y1 - y, x - x0) for 270.
    offsets[size_t(pnum + 1)] = int64_t(out.len);
    put_int(out, pnum + 1);
    put(out, " 0 obj\n<< /Type /XObject /Subtype /Form /BBox [");
    put_f(out, x0);
    put(out, " ");
    put_f(out, y0);
    put(out, " ");
    put_f(out, x1);
    put(out, " ");
    put_f(out, y1);
    put(out, "]");
    if (R == 90) {
        put(out, " /Matrix [0 -1 1 0 ");
        put_f(out, 0.0 - y0);
        put(out, " ");
        put_f(out, x1);
        put(out, "]");
    } else if (R == 180) {
        put(out, " /Matrix [-1 0 0 -1 ");
        put_f(out, x1);
        put(out, " ");
        put_f(out, y1);
        put(out, "]");
    } else if (R == 270) {
        put(out, " /Matrix [0 1 -1 0 ");
        put_f(out, y1);
        put(out, " ");
        put_f(out, 0.0 - x0);
        put(out, "]");
    } else if (x0 != 0 || y0 != 0) {
        put(out, " /Matrix [1 0 0 1 ");
        put_f(out, 0.0 - x0);
        put(out, " ");
        put_f(out, 0.0 - y0);
        put(out, "]");
    }
    put(out, " /Length ");
    put_f(out, double(L));
    if (has_text(res)) {
        put(out, " /Resources ");
        quill_remap_res_text(res.view(), plan.map, out);
    }
    put(out, " >> stream\n");
    if (L > 0) quill_buf_bytes(out, content.data, uint64_t(L));
    quill_buf_free(content);
    put(out, "\nendstream\nendobj\n");

    // Content stream: draw the form, then the label on a numbered page.
    offsets[size_t(pnum + 2)] = int64_t(out.len);
    put_int(out, pnum + 2);
    put(out, " 0 obj\n<< /Length ");
    if (i < first || i > last) {
        put(out, "12 >> stream\n");
        put(out, kDrawForm);
    } else {
        int64_t number = 0;
        if (__builtin_add_overflow(start_number, int64_t(i) - first, &number))
            number = start_number < 0 ? INT64_MIN : INT64_MAX;
        quill_buf label = expand_label(format, number, doc.pages.count);
        if (label.failed || !label.data) return false;
        quill_buf ops = stamp_ops(label.view(), W, H, position, font_size, r, g, b);
        if (ops.failed || !ops.data) return false;
        put_int(out, kDrawFormLen + int64_t(ops.len));
        put(out, " >> stream\n");
        put(out, kDrawForm);
        quill_buf_bytes(out, ops.data, ops.len);
    }
    put(out, "endstream\nendobj\n");
    return true;
}

// Appends copy j of the plan under its output number.
void write_copy(const numbering_plan& plan, size_t j, std::vector<int64_t>& offsets,
                quill_buf& out) {
    const int64_t N = plan.first_copy + int64_t(j);
    const copy_item& c = plan.items[j];
    offsets[size_t(N)] = int64_t(out.len);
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
        quill_remap_res_text(c.text(), plan.map, out);
        put(out, "stream\n");
        quill_buf_bytes(out, c.data.data(), c.data.size());
        put(out, "\nendstream\nendobj\n");
        break;
    case copy_item::plain:
        quill_remap_res_text(c.text(), plan.map, out);
        put(out, "endobj\n");
        break;
    }
}

int build(const quill_doc& doc, int position, const char* format, int64_t first, int64_t last,
          double font_size, int64_t start_number, int r, int g, int b, quill_buf& out) {
    if (position < 0 || position > 5) {
        set_error("position must be 0..5 (got %d)", position);
        return 0;
    }
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
        set_error("colour components must be 0..255");
        return 0;
    }
    if (!(font_size > 0)) font_size = 12;
    else if (font_size > 300) font_size = 300;
    const int64_t P = doc.pages.count;
    if (P <= 0) {
        set_error("document has no pages");
        return 0;
    }
    if (first < 0) first = 0;
    if (last > P - 1) last = P - 1;
    if (last < first) {
        set_error("empty page range (start %ld > end %ld of %ld)", long(first + 1),
                  long(last + 1), long(P));
        return 0;
    }

    const obj_lookup objs(doc.objects);
    numbering_plan plan;
    plan_copies(doc, objs, plan);
    const int64_t F = plan.first_copy + int64_t(plan.copies.size());
    std::vector<int64_t> offsets(size_t(F + 1), -1);

    quill_buf_free(out);
    quill_buf_init(out);
    if (out.failed || !out.data) {
        set_error("out of memory");
        return 0;
    }
    quill_buf_bytes(out, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", 15);

    offsets[1] = int64_t(out.len);
    put(out, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets[2] = int64_t(out.len);
    put(out, "2 0 obj\n<< /Type /Pages /Count ");
    put_int(out, P);
    put(out, " /Kids [");
    for (int64_t i = 0; i < P; ++i) {
        if (i > 0) put(out, " ");
        put_int(out, 3 + 3 * i);
        put(out, " 0 R");
    }
    put(out, "]>>\nendobj\n");

    for (int32_t i = 0; i < int32_t(P); ++i) {
        if (!write_page(doc, objs, plan, i, F, position, format, first, last, font_size,
                        start_number, r, g, b, offsets, out)) {
            set_error("%s", kMsgDamaged);
            return 0;
        }
    }
    for (size_t j = 0; j < plan.copies.size(); ++j) write_copy(plan, j, offsets, out);

    offsets[size_t(F)] = int64_t(out.len);
    put_int(out, F);
    put(out, " 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
             "/WinAnsiEncoding >>\nendobj\n");

    const int64_t xref_at = int64_t(out.len);
    put(out, "xref\n0 ");
    put_int(out, F + 1);
    put(out, "\n0000000000 65535 f \n");
    for (int64_t k = 1; k <= F; ++k) {
        put_int10(out, offsets[size_t(k)]);
        put(out, " 00000 n \n");
    }
    put(out, "trailer\n<< /Size ");
    put_int(out, F + 1);
    put(out, " /Root 1 0 R >>\nstartxref ");
    put_int(out, xref_at);
    put(out, "\n%%EOF\n");

    if (out.failed || !out.data || out.len == 0) {
        set_error("failed to build output");
        return 0;
    }
    return 1;
}

}  // namespace

int build_numbered(const quill_doc& doc, int position, const char* format, int64_t first,
                   int64_t last, double font_size, int64_t start_number, int r, int g, int b,
                   quill_buf& out) {
    int ok = 0;
    try {
        ok = build(doc, position, format, first, last, font_size, start_number, r, g, b, out);
    } catch (const std::bad_alloc&) {
        set_error("out of memory");
        ok = 0;
    }
    if (!ok) quill_buf_free(out);
    return ok;
}

int numbered_doc(const quill_doc& doc, const char* out_path, int position, const char* format,
                 int64_t first, int64_t last, double font_size, int64_t start_number, int r,
                 int g, int b) {
    if (!out_path) {
        set_error("NULL output path");
        return 0;
    }
    quill_buf out;
    if (!build_numbered(doc, position, format, first, last, font_size, start_number, r, g, b,
                        out))
        return 0;
    if (out.failed || !out.data || out.len == 0) {
        set_error("failed to build output");
        return 0;
    }
    std::FILE* f = std::fopen(out_path, "wb");
    if (!f) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    // Unbuffered, so the whole file goes out in one write and a failure shows here.
    std::setvbuf(f, nullptr, _IONBF, 0);
    const size_t written = std::fwrite(out.data, 1, size_t(out.len), f);
    const int closed = std::fclose(f);
    if (written != size_t(out.len)) {
        if (closed != 0) set_error("close error on %s", out_path);
        else set_error("short write to %s", out_path);
        return 0;
    }
    if (closed != 0) {
        set_error("close error on %s", out_path);
        return 0;
    }
    clear_error();
    return 1;
}
