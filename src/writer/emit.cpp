// emit.cpp - assembles the numbered output file and streams it into an output sink.
#include "writer.h"

#include "annots.h"
#include "syntax/syntax.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <thread>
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

// Reports the failure of an output that would pass `limit`, the limit for an input of
// input_len bytes.
void report_over(uint64_t limit, int64_t input_len, const reporter& err) {
    err(fail_code::output_too_large, fail_path::none,
        "output would exceed %lu bytes (the limit for a %ld-byte input)",
        static_cast<unsigned long>(limit), long(input_len));
}

// The failure `code` of page i (0-based), with the message of damage of the page tree or
// content that the C interface gives for every such page.
failure page_failure(fail_code code, int32_t i) {
    failure f = make_failure(code, fail_path::input, "%s", kMsgDamaged);
    f.page = int64_t(i) + 1;
    return f;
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
        for (int32_t i = 0; i < v.count; ++i)
            own_.emplace(v.items[i].num, &v.items[i]);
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

// ---------------------------------------------------------------------------------------
// Stream dictionaries: /Length rewritten as a direct count.

// The stream dictionary text d with the value of its top-level /Length replaced by the
// decimal count n (an indirect length, "N G R", is replaced whole), or with " /Length n "
// added before its closing ">>" when it has none. An empty d gives a minimal dictionary;
// a d that holds no closed dictionary is left as stored.
std::string with_direct_length(std::string_view d, uint64_t n) {
    const std::string count = std::to_string(n);
    if (d.empty()) return "<< /Length " + count + " >>\n";
    return dict_set(d, "Length", count);
}

// ---------------------------------------------------------------------------------------
// Page geometry.

// The geometry of page p: its rotation and its box with the corners in
// order.
page_xform page_geometry(const quill_page& p) {
    page_xform x;
    x.R = p.rotation();
    x.x0 = std::min(p.x0, p.x1);
    x.x1 = std::max(p.x0, p.x1);
    x.y0 = std::min(p.y0, p.y1);
    x.y1 = std::max(p.y0, p.y1);
    return x;
}

// ---------------------------------------------------------------------------------------
// The copies of referenced objects.

// The value text of input object o: an object-stream member's bytes, a stream's
// dictionary as stored (up to the stream keyword), or a file object's body after
// "num gen obj" up to the keyword endobj. Empty when o has none that can be read (a body
// longer than kMaxCopiedBody counts as none).
std::string_view object_value(std::string_view file, const quill_obj& o) {
    if (o.in_objstm)
        return o.data && o.data_len > 0 ? std::string_view(o.data, size_t(o.data_len)) : "";
    const int64_t flen = int64_t(file.size());
    if (quill_obj_has_stream(o)) {
        if (o.dict_pos >= 0 && o.dict_pos < flen && o.dict_end > o.dict_pos && o.dict_end <= flen)
            return file.substr(size_t(o.dict_pos), size_t(o.dict_end - o.dict_pos));
        return {};
    }
    if (o.hdr_pos < 0 || o.hdr_pos >= flen) return {};
    const int64_t pos = obj_header_body(file, o.hdr_pos);
    const int64_t end = o.endobj_pos;
    if (end <= 0 || end <= pos || pos < 0 || pos >= flen || end > flen ||
        end - pos > kMaxCopiedBody)
        return {};
    return file.substr(size_t(pos), size_t(end - pos));
}

// How one referenced input object is written. text() is the part whose references are
// collected and renumbered (a member's bytes, a stream's dictionary with its direct
// /Length, a file object's body), edited where the object needs it; `data` is a stream's
// data, copied unchanged.
struct copy_item {
    enum kind_t { null_obj, member, stream, plain } kind = null_obj;
    std::string_view body; // member bytes or plain body, inside the document
    std::string edited;    // the text as changed for the output, when `is_edited`
    bool is_edited = false;
    std::string_view data;
    // An appearance stream without resources of its own gets a page's resource dictionary
    // (input numbering, a span of the document), written as " /Resources ..." at byte
    // res_at of text(), just before its dictionary's closing ">>".
    std::string_view page_res;
    size_t res_at = 0;

    std::string_view text() const { return is_edited ? std::string_view(edited) : body; }
    void set_text(std::string t) {
        edited = std::move(t);
        is_edited = true;
    }
};

// Settles how input object o (null when the input does not define the number) is copied,
// before any edit.
void prepare_copy(std::string_view file, const quill_obj* o, copy_item& c) {
    c.kind = copy_item::null_obj;
    if (!o) return;
    const std::string_view value = object_value(file, *o);
    if (o->in_objstm || !quill_obj_has_stream(*o)) {
        if (value.empty()) return;
        c.kind = o->in_objstm ? copy_item::member : copy_item::plain;
        c.body = value;
        return;
    }
    const int64_t flen = int64_t(file.size());
    int64_t s0 = o->stream_pos, s1 = o->stream_end;
    if (s0 < 0 || s0 > flen) s0 = flen;
    if (s1 < s0 || s1 > flen) s1 = s0;
    c.data = file.substr(size_t(s0), size_t(s1 - s0));
    c.set_text(with_direct_length(value, c.data.size()));
    c.kind = copy_item::stream;
}

// A change that an input object needs beyond renumbering, for the geometry of one page.
struct copy_edit {
    enum kind_t { annotation, annots_array, appearance } kind;
    int32_t page;     // index in the page list
    int64_t page_num; // the page's input object number
};

// The output numbering of every input object that the output refers to, and what the
// output keeps of the input besides the pages' content and resources.
struct numbering_plan {
    int64_t first_copy = 0;                       // output number of the first copy, 3P + 3
    refmap map;                                   // input number -> output number
    std::vector<int64_t> copies;                  // input numbers of the copies, in output order
    std::vector<copy_item> items;                 // how each copy is written, parallel to `copies`
    std::vector<page_xform> geometry;             // per page
    page_index_map page_of;                       // input page object -> page index
    std::unordered_map<int64_t, copy_edit> edits; // input number -> its edit
    // Entries kept from each page dictionary and from the catalog, " /Key value" each,
    // in input numbering (renumbered as they are written).
    std::vector<std::string> page_extra;
    std::string catalog_extra;
    int64_t info = -1; // output number of the copy of /Info, or -1
    // The distinct resource dictionaries of the pages (spans of the document), in the
    // order first met; per page the index of its own, or -1 for none. Each is renumbered
    // once for the output, into one buffer: res_out_at[k] is where the k-th begins there.
    std::vector<std::string_view> res_spans;
    std::vector<int32_t> page_res;
    quill_buf res_out;
    std::vector<uint64_t> res_out_at;
    // Page i's renumbered resources; empty for none.
    std::string_view page_res_out(int32_t i) const {
        const int32_t k = page_res[size_t(i)];
        if (k < 0 || !res_out.data) return {};
        const uint64_t end =
            size_t(k) + 1 < res_out_at.size() ? res_out_at[size_t(k) + 1] : res_out.len;
        return std::string_view(res_out.data + res_out_at[size_t(k)],
                                size_t(end - res_out_at[size_t(k)]));
    }
    // Appearance streams -> the page whose resources they take when they have none.
    std::unordered_map<int64_t, int32_t> ap_page;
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

// Meets every reference in text t, in text order.
void meet_refs(numbering_plan& plan, std::string_view file, const obj_lookup& objs,
               std::string_view t, std::vector<int64_t>& scratch) {
    scratch.clear();
    quill_collect_text_refs(t, scratch);
    for (int64_t n : scratch)
        meet(plan, file, objs, n);
}

// The value text of object num, or empty when the input has none.
std::string_view value_of(std::string_view file, const obj_lookup& objs, int64_t num) {
    const quill_obj* o = objs.find(num);
    return o ? object_value(file, *o) : std::string_view();
}

// v itself, or the value of the object it refers to when v is a reference.
std::string_view resolved(std::string_view file, const obj_lookup& objs, std::string_view v) {
    int64_t num = 0;
    return pdf_read_ref(v, num) ? value_of(file, objs, num) : v;
}

// Marks the appearance streams of annotation a, on page i (a reference in /AP /N, /R or
// /D, or in a dictionary of appearance states there): each takes page i's resources when
// it has none of its own, and is turned with the page when the page has a quarter turn
// and a is not NoRotate. A stream that several annotations share follows the first page
// that reaches it, in page order, for both.
void mark_appearances(numbering_plan& plan, std::string_view file, const obj_lookup& objs,
                      std::string_view a, int32_t i) {
    const bool turn = plan.geometry[size_t(i)].quarter() != 0 && !annot_no_rotate(a);
    // Marks v when it refers to a stream; false when it does not.
    auto mark_stream = [&](std::string_view v) {
        int64_t num = 0;
        const quill_obj* o = pdf_read_ref(v, num) ? objs.find(num) : nullptr;
        if (!o || !quill_obj_has_stream(*o)) return false;
        plan.ap_page.emplace(num, i);
        if (turn) plan.edits.emplace(num, copy_edit{copy_edit::appearance, i, 0});
        return true;
    };
    const std::string_view ap = resolved(file, objs, dict_get(a, "AP"));
    std::vector<dict_entry> states;
    for (std::string_view key : {"N", "R", "D"}) {
        const std::string_view v = dict_get(ap, key);
        if (mark_stream(v)) continue;
        const std::string_view d = resolved(file, objs, v);
        if (dict_entries(d, states) == std::string_view::npos) continue;
        for (const dict_entry& e : states)
            mark_stream(d.substr(e.value_at, e.end - e.value_at));
    }
}

// Marks the annotations listed in the array arr as those of page i, input object
// page_num (a first listing wins), with their appearance streams; direct annotation
// dictionaries are edited where the array is written.
void mark_annotations(numbering_plan& plan, std::string_view file, const obj_lookup& objs,
                      std::string_view arr, int32_t i, int64_t page_num) {
    std::vector<std::string_view> items;
    if (!array_items(arr, items)) return;
    for (std::string_view item : items) {
        int64_t num = 0;
        if (pdf_read_ref(item, num)) {
            if (plan.edits.emplace(num, copy_edit{copy_edit::annotation, i, page_num}).second)
                mark_appearances(plan, file, objs, value_of(file, objs, num), i);
        } else {
            mark_appearances(plan, file, objs, item, i);
        }
    }
}

// Page-dictionary entries that the output page keeps besides /Annots, in output order.
constexpr std::string_view kPageKeys[] = {"Group", "UserUnit", "Trans", "Dur", "AA", "Tabs"};
// Catalog entries that the output catalog does not take over: its own /Type and /Pages,
// and the structure tree, which no longer matches content moved into forms.
constexpr std::string_view kCatalogDropped[] = {"Type", "Pages", "StructTreeRoot", "MarkInfo"};

// t with its destinations transformed for the pages they name.
std::string with_dests(const numbering_plan& plan, std::string t) {
    std::string changed;
    return rewrite_dests(t, plan.page_of, plan.geometry, changed) ? changed : t;
}

// The entries that page i keeps from its page dictionary, as written after /Contents:
// /Annots (a direct array with its direct annotations edited, or a reference) and the
// entries of kPageKeys, each " /Key value"; marks the annotations on the way.
std::string page_entries(numbering_plan& plan, std::string_view file, const obj_lookup& objs,
                         const quill_obj& page, int64_t page_num, int32_t i) {
    const std::string_view d = object_value(file, page);
    // One reading of the page dictionary; a key met twice keeps its first value.
    std::vector<dict_entry> entries;
    if (dict_entries(d, entries) == std::string_view::npos) entries.clear();
    std::string_view annots;
    std::string_view kept[std::size(kPageKeys)];
    for (const dict_entry& e : entries) {
        const std::string_view v = d.substr(e.value_at, e.end - e.value_at);
        if (e.key == "Annots" && annots.empty()) annots = v;
        for (size_t k = 0; k < std::size(kPageKeys); ++k)
            if (e.key == kPageKeys[k] && kept[k].empty()) kept[k] = v;
    }
    std::string extra;
    int64_t num = 0;
    if (pdf_read_ref(annots, num)) {
        if (plan.edits.emplace(num, copy_edit{copy_edit::annots_array, i, page_num}).second)
            mark_annotations(plan, file, objs, value_of(file, objs, num), i, page_num);
        extra += " /Annots ";
        extra += annots;
    } else if (!annots.empty() && annots[0] == '[') {
        mark_annotations(plan, file, objs, annots, i, page_num);
        extra += " /Annots ";
        extra += edit_annots_array(annots, plan.geometry[size_t(i)], page_num);
    }
    for (size_t k = 0; k < std::size(kPageKeys); ++k) {
        if (kept[k].empty()) continue;
        extra += " /";
        extra += kPageKeys[k];
        extra += ' ';
        extra += kept[k];
    }
    if (extra.empty()) return extra;
    return with_dests(plan, std::move(extra));
}

// The catalog's entries that the output catalog keeps, each " /Key value", in input order.
std::string catalog_entries(const numbering_plan& plan, std::string_view catalog) {
    std::vector<dict_entry> entries;
    dict_entries(catalog, entries);
    std::string extra;
    for (const dict_entry& e : entries) {
        if (e.value_at == e.end) continue;
        bool dropped = false;
        for (std::string_view key : kCatalogDropped)
            dropped = dropped || e.key == key;
        if (dropped) continue;
        extra += ' ';
        extra += catalog.substr(e.key_at, e.end - e.key_at);
    }
    return with_dests(plan, std::move(extra));
}

// When input object num is an appearance stream without /Resources, gives its copy item c
// the resources of the page it follows (none when that page has none).
void give_page_resources(const numbering_plan& plan, int64_t num, copy_item& c) {
    const auto ap = plan.ap_page.find(num);
    if (ap == plan.ap_page.end() || c.kind != copy_item::stream) return;
    const int32_t res = plan.page_res[size_t(ap->second)];
    if (res < 0) return;
    std::vector<dict_entry> entries;
    const size_t close = dict_entries(c.text(), entries);
    if (close == std::string_view::npos) return;
    for (const dict_entry& e : entries)
        if (e.key == "Resources") return;
    c.page_res = plan.res_spans[size_t(res)];
    c.res_at = close;
}

// Applies to copy item c of input object num its edit, if the plan has one, and the
// transformation of the destinations in its text.
void edit_copy(const numbering_plan& plan, int64_t num, copy_item& c) {
    if (c.kind == copy_item::null_obj) return;
    std::string t;
    std::string_view cur = c.text();
    bool changed = false;
    const auto e = plan.edits.find(num);
    if (e != plan.edits.end()) {
        const copy_edit& edit = e->second;
        const page_xform& x = plan.geometry[size_t(edit.page)];
        changed = true;
        if (edit.kind == copy_edit::annotation)
            t = edit_annotation(cur, x, edit.page_num);
        else if (edit.kind == copy_edit::annots_array)
            t = edit_annots_array(cur, x, edit.page_num);
        else if (c.kind == copy_item::stream)
            t = turn_appearance(cur, x.quarter());
        else
            changed = false;
        if (changed) cur = t;
    }
    std::string dests;
    if (rewrite_dests(cur, plan.page_of, plan.geometry, dests)) {
        t = std::move(dests);
        changed = true;
    }
    if (changed) c.set_text(std::move(t));
    give_page_resources(plan, num, c);
}

// Builds the plan. Pages get 3 + 3i (a page listed twice keeps its first), the catalog 1.
// Copies are numbered in the order in which they are first met, each input object once,
// whoever refers to it:
//   1. the references of each page's resource dictionary, page by page, in text order;
//   2. then, page by page, the references of the page's /Annots value and of its kept
//      entries (kPageKeys order);
//   3. then the references of the catalog's kept entries, in text order;
//   4. then the trailer's /Info object;
//   5. then, taking the queue from its front, the references of each copied object in
//      text order, appended as that object is processed.
// An object met in an earlier step keeps the number it got there, wherever else it is
// referred to. Objects are reached only through references in dictionaries, arrays and
// stream dictionaries, never through stream data.
void plan_copies(const quill_doc& doc, const obj_lookup& objs, numbering_plan& plan) {
    const std::string_view file = doc.file();
    const int32_t P = doc.pages.count;
    plan.first_copy = 3 * int64_t(P) + 3;
    plan.geometry.resize(size_t(P));
    plan.page_extra.resize(size_t(P));
    for (int32_t i = 0; i < P; ++i) {
        const quill_page& p = doc.pages.items[i];
        plan.map.emplace(p.obj_num, 3 + 3 * int64_t(i));
        plan.page_of.emplace(p.obj_num, i);
        if (objs.find(p.obj_num)) plan.geometry[size_t(i)] = page_geometry(p);
    }
    if (doc.catalog_num >= 1) plan.map.emplace(doc.catalog_num, 1);

    // Each distinct resource dictionary is read once, however many pages share it.
    std::vector<int64_t> refs;
    std::map<std::pair<const char*, size_t>, int32_t> res_index;
    plan.page_res.assign(size_t(P), -1);
    for (int32_t i = 0; i < P; ++i) {
        const std::string_view res = doc.pages.items[i].resources;
        if (res.empty()) continue;
        const auto [it, fresh] = res_index.emplace(std::make_pair(res.data(), res.size()),
                                                   int32_t(plan.res_spans.size()));
        plan.page_res[size_t(i)] = it->second;
        if (!fresh) continue;
        plan.res_spans.push_back(res);
        meet_refs(plan, file, objs, res, refs);
    }
    for (int32_t i = 0; i < P; ++i) {
        const quill_page& p = doc.pages.items[i];
        const quill_obj* page = objs.find(p.obj_num);
        if (!page) continue;
        plan.page_extra[size_t(i)] = page_entries(plan, file, objs, *page, p.obj_num, i);
        meet_refs(plan, file, objs, plan.page_extra[size_t(i)], refs);
    }
    if (doc.catalog_num >= 1) {
        plan.catalog_extra = catalog_entries(plan, value_of(file, objs, doc.catalog_num));
        meet_refs(plan, file, objs, plan.catalog_extra, refs);
    }
    if (doc.info_num >= 1 && objs.find(doc.info_num)) {
        meet(plan, file, objs, doc.info_num);
        const auto it = plan.map.find(doc.info_num);
        if (it != plan.map.end() && it->second >= plan.first_copy) plan.info = it->second;
    }
    for (size_t j = 0; j < plan.copies.size(); ++j) {
        copy_item item;
        prepare_copy(file, objs.find(plan.copies[j]), item);
        edit_copy(plan, plan.copies[j], item);
        refs.clear();
        if (item.kind != copy_item::null_obj) quill_collect_text_refs(item.text(), refs);
        plan.items.push_back(std::move(item));
        for (int64_t n : refs)
            meet(plan, file, objs, n);
    }
    // Every number is settled: each resource dictionary is renumbered once.
    for (std::string_view res : plan.res_spans) {
        plan.res_out_at.push_back(plan.res_out.len);
        quill_remap_res_text(res, plan.map, plan.res_out);
    }
}

// The bytes that the plan alone shows the output will hold: each page's renumbered
// resources (written into its form) and each copy's text and data. The page content and
// the objects written around these come on top.
uint64_t planned_bytes(const numbering_plan& plan) {
    uint64_t n = 0;
    for (int32_t i = 0; i < int32_t(plan.page_res.size()); ++i)
        n += plan.page_res_out(i).size();
    for (const copy_item& c : plan.items)
        n += c.text().size() + c.data.size() + c.page_res.size();
    return n;
}

// ---------------------------------------------------------------------------------------
// Page content decoded ahead of the writer.

// Pages decoded together by the worker threads; the writer uses one batch while the
// next is decoded.
constexpr int32_t kAheadBatch = 256;
// Most worker threads one document uses.
constexpr unsigned kMaxAheadThreads = 8;
// Documents whose content streams take fewer raw bytes than this are decoded on the
// writer's own thread: threads would cost more than they save.
constexpr int64_t kAheadMinBytes = int64_t(4) << 20;

// What reading a page's content came to.
enum class content_status { ok, none, too_large };

// Hands the writer each page's decoded content (quill_get_page_content's bytes), asked
// for in increasing page order. Large documents are decoded ahead in batches by worker
// threads, one batch while the writer copies the one before. The decoded bytes that the
// workers hold, in both batches together, stay within kMaxAheadBytes: each worker has an
// equal share per batch and reads strictly within what is left of it. A page that a
// worker could not decode (no content, damage, no memory, no room left in its share) is
// decoded again on the writer's thread, so every result is the one
// quill_get_page_content gives for the page on its own.
class content_ahead {
  public:
    content_ahead(const quill_doc& doc, const obj_lookup& objs) : doc_(doc), objs_(objs) {
        const int32_t P = doc.pages.count;
        int64_t raw = 0;
        for (int32_t i = 0; i < doc.objects.count && raw < kAheadMinBytes; ++i)
            if (doc.objects.items[i].has_stream && doc.objects.items[i].stream_end > 0)
                raw += doc.objects.items[i].stream_end - doc.objects.items[i].stream_pos;
        const unsigned cores = std::thread::hardware_concurrency();
        if (raw < kAheadMinBytes || P < 2 * kAheadBatch || cores < 2) return;
        threads_ = std::min(cores, kMaxAheadThreads);
        try {
            for (batch& b : sets_) {
                b.slots.resize(size_t(kAheadBatch));
                b.bufs = std::vector<worker_buf>(threads_);
            }
        } catch (const std::bad_alloc&) {
            threads_ = 0;
        }
    }
    ~content_ahead() { join(); }
    content_ahead(const content_ahead&) = delete;
    content_ahead& operator=(const content_ahead&) = delete;

    // The content of page i, whose record is p: ok with the bytes in `bytes` (valid until
    // the next call); none when the page gives no content (refused_filter() then names the
    // filter that kept it from being decoded, when one did), too_large when its parts join
    // to more than kMaxPageContent bytes.
    content_status get(int32_t i, const quill_page& p, std::string_view& bytes) {
        if (threads_ > 0 && i >= next_lo_) advance(i);
        if (threads_ > 0 && i >= cur_lo_ && i < cur_lo_ + kAheadBatch) {
            const batch& b = sets_[cur_];
            const slot& s = b.slots[size_t(i - cur_lo_)];
            if (s.ok && s.epoch == b.bufs[s.worker].epoch) {
                const quill_buf& buf = b.bufs[s.worker].buf;
                bytes =
                    s.len ? std::string_view(buf.data + s.off, size_t(s.len)) : std::string_view();
                return content_status::ok;
            }
        }
        if (own_.data) {
            own_.len = 0;
            own_.data[0] = '\0';
        }
        content_limit lim;
        if (!quill_page_content(doc_.file(), doc_.objects, p, own_, &lim)) {
            refused_filter_ = lim.refused_filter;
            return lim.exceeded ? content_status::too_large : content_status::none;
        }
        if (own_.failed) {
            quill_buf_free(own_);
            return content_status::none;
        }
        bytes = own_.view();
        return content_status::ok;
    }

    std::string_view refused_filter() const { return refused_filter_; }

  private:
    struct slot {
        uint64_t off = 0, len = 0;
        uint32_t worker = 0;
        uint32_t epoch = 0;
        bool ok = false;
    };
    // A worker's output for one batch; epoch changes whenever its earlier bytes are lost.
    struct worker_buf {
        quill_buf buf;
        uint32_t epoch = 0;
    };
    struct batch {
        std::vector<slot> slots;
        std::vector<worker_buf> bufs;
        std::atomic<int32_t> next{0};
    };

    // Makes the batch holding page i current and starts decoding the one after it.
    void advance(int32_t i) {
        const int32_t P = doc_.pages.count;
        if (started_) {
            join();
            cur_ = 1 - cur_;
            cur_lo_ = next_lo_;
        } else {
            cur_lo_ = i;
            started_ = true;
            start(cur_, cur_lo_);
            join();
        }
        next_lo_ = cur_lo_ + kAheadBatch;
        if (next_lo_ < P)
            start(1 - cur_, next_lo_);
        else
            next_lo_ = INT32_MAX;
    }

    void start(int set, int32_t lo) {
        batch& b = sets_[set];
        b.next.store(0);
        for (slot& s : b.slots)
            s.ok = false;
        const int32_t hi = std::min(doc_.pages.count, lo + kAheadBatch);
        try {
            for (unsigned w = 0; w < threads_; ++w)
                running_.emplace_back([this, set, lo, hi, w] { decode(set, lo, hi, w); });
        } catch (...) {
            // Pages no thread decodes are decoded on the writer's thread.
        }
    }

    void join() {
        for (std::thread& t : running_)
            t.join();
        running_.clear();
    }

    // Worker w of a batch: decodes pages [lo, hi) as it takes them from the batch's counter.
    void decode(int set, int32_t lo, int32_t hi, unsigned w) noexcept {
        batch& b = sets_[set];
        worker_buf& wb = b.bufs[w];
        if (wb.buf.data) {
            wb.buf.len = 0;
            wb.buf.data[0] = '\0';
        }
        const uint64_t share = kMaxAheadBytes / (2 * uint64_t(threads_));
        for (;;) {
            // A worker whose share is used up leaves the rest of the batch to the others.
            if (wb.buf.len >= share) return;
            const int32_t k = b.next.fetch_add(1);
            if (k >= hi - lo) return;
            const quill_page& p = doc_.pages.items[lo + k];
            if (!objs_.find(p.obj_num)) continue;
            const bool had = wb.buf.data != nullptr && wb.buf.len > 0;
            const uint64_t before = wb.buf.len;
            content_limit lim;
            lim.bytes = share - before;
            lim.strict = true;
            const int got = quill_page_content(doc_.file(), doc_.objects, p, wb.buf, &lim);
            if (wb.buf.failed || !wb.buf.data) {
                if (had) ++wb.epoch;
                quill_buf_free(wb.buf);
                continue;
            }
            if (!got) continue;
            slot& s = b.slots[size_t(k)];
            s.off = before;
            s.len = wb.buf.len - before;
            s.worker = w;
            s.epoch = wb.epoch;
            s.ok = true;
        }
    }

    const quill_doc& doc_;
    const obj_lookup& objs_;
    unsigned threads_ = 0;
    batch sets_[2];
    std::vector<std::thread> running_;
    int cur_ = 0;
    bool started_ = false;
    int32_t cur_lo_ = 0, next_lo_ = 0;
    quill_buf own_;                   // the writer thread's own decoding
    std::string_view refused_filter_; // of the last page that gave no content
};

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
    if (x.swaps_axes()) std::swap(W, H);
    if (!(W > 0) || !(H > 0)) {
        err(page_failure(fail_code::page_damaged, i));
        return false;
    }

    const std::string_view res = plan.page_res_out(i);
    std::string_view content;
    const content_status got = ahead.get(i, p, content);
    if (got == content_status::too_large) {
        failure f = make_failure(
            fail_code::page_content_too_large, fail_path::input,
            "page %ld: content parts join to more than %lu bytes (the limit for one page)",
            long(i) + 1, static_cast<unsigned long>(kMaxPageContent));
        f.page = int64_t(i) + 1;
        err(std::move(f));
        return false;
    }
    if (got != content_status::ok) {
        failure f = page_failure(fail_code::page_undecodable, i);
        f.filter = ahead.refused_filter();
        err(std::move(f));
        return false;
    }
    const int64_t L = int64_t(content.size());

    const int64_t pnum = 3 + 3 * int64_t(i);
    // Page dictionary.
    offsets[size_t(pnum)] = int64_t(out.count());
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
    put_int(out, F);
    put(out, " 0 R>> /XObject <</Fm1 ");
    put_int(out, pnum + 1);
    put(out, " 0 R>>>> /Contents ");
    put_int(out, pnum + 2);
    put(out, " 0 R");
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
    if (L > 0) out.bytes(content.data(), uint64_t(L));
    put(out, "\nendstream\nendobj\n");

    // Content stream: draw the form, then the label on a numbered page.
    offsets[size_t(pnum + 2)] = int64_t(out.count());
    put_int(out, pnum + 2);
    put(out, " 0 obj\n<< /Length ");
    std::optional<int64_t> number;
    if (!numbers.empty()) {
        if (size_t(i) < numbers.size()) number = numbers[size_t(i)];
    } else if (i >= first && i <= last) {
        int64_t n = 0;
        if (__builtin_add_overflow(start_number, int64_t(i) - first, &n))
            n = start_number < 0 ? INT64_MIN : INT64_MAX;
        number = n;
    }
    if (!number) {
        put(out, "12 >> stream\n");
        put(out, kDrawForm);
    } else {
        quill_buf label = expand_label(format, *number, doc.pages.count);
        if (label.failed || !label.data) {
            err(page_failure(fail_code::out_of_memory, i));
            return false;
        }
        quill_buf ops = stamp_ops(label.view(), W, H, p.user_unit, position, font_size, r, g, b);
        if (ops.failed || !ops.data) {
            failure f = page_failure(label_fits(W * p.user_unit, H * p.user_unit)
                                         ? fail_code::out_of_memory
                                         : fail_code::page_too_small,
                                     i);
            f.page_width = W * p.user_unit;
            f.page_height = H * p.user_unit;
            err(std::move(f));
            return false;
        }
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
    if (!(font_size > 0))
        font_size = 12;
    else if (font_size > 300)
        font_size = 300;
    const int64_t P = doc.pages.count;
    if (P <= 0) {
        err(fail_code::no_pages, fail_path::input, "document has no pages");
        return 0;
    }
    if (!numbers.empty()) first = 0, last = P - 1;
    if (first < 0) first = 0;
    if (last > P - 1) last = P - 1;
    if (last < first) {
        err(fail_code::empty_range, fail_path::none,
            "empty page range (start %ld > end %ld of %ld)", long(first + 1), long(last + 1),
            long(P));
        return 0;
    }

    const obj_lookup objs(doc.objects);
    numbering_plan plan;
    plan_copies(doc, objs, plan);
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
    const int64_t F = plan.first_copy + int64_t(plan.copies.size());
    std::vector<int64_t> offsets(size_t(F + 1), -1);

    if (out.failed()) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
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

    content_ahead ahead(doc, objs);
    for (int32_t i = 0; i < int32_t(P); ++i) {
        if (!write_page(doc, objs, plan, ahead, i, F, position, format, first, last, font_size,
                        start_number, r, g, b, numbers, offsets, out, err))
            return 0;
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

    const int64_t xref_at = int64_t(out.count());
    put(out, "xref\n0 ");
    put_int(out, F + 1);
    put(out, "\n0000000000 65535 f \n");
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

    out.flush();
    if (out.failed()) {
        err(fail_code::build_failed, fail_path::none, "failed to build output");
        return 0;
    }
    return 1;
}

} // namespace

bool put_xref_entry(output_sink& out, int64_t offset) {
    if (offset > int64_t(kMaxOutputBytes)) return false;
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, offset < 0 ? 0 : offset);
    const size_t n = size_t(res.ptr - digits);
    static constexpr std::string_view kZeros = "0000000000";
    out.put(kZeros.substr(n));
    out.bytes(digits, n);
    out.put(" 00000 n \n");
    return true;
}

int build_numbered(const quill_doc& doc, int position, const char* format, int64_t first,
                   int64_t last, double font_size, int64_t start_number, int r, int g, int b,
                   output_sink& out, const reporter& err, page_numbers numbers) {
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
    quill_buf_free(out);
    int ok = 0;
    {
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
    if (!out.commit(err)) return 0;
    if (written) *written = out.count();
    return 1;
}
