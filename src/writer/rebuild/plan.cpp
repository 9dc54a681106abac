// plan.cpp - plans the output: copies of referenced objects, their numbers, edits, kept entries.
#include "writer/rebuild/plan.h"

#include "syntax/syntax.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace writer_detail {
namespace {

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
        // A dictionary that strict readers cannot read (not closed before the object ends,
        // a stray token, a key without its value, an absurd number) would make them drop
        // what follows it or the whole object: it is written from the entries that read.
        if (pair_at(value, pdf_skip_space(value, 0), '<') && !value_reads_whole(value))
            c.set_text(dict_rewritten(value) + "\n");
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

// The catalog's entries that the output catalog keeps, each " /Key value", in input order,
// and the plan's /PageLabels in place of the catalog's own when it has them.
std::string catalog_entries(const numbering_plan& plan, std::string_view catalog) {
    std::vector<dict_entry> entries;
    dict_entries(catalog, entries);
    std::string extra;
    for (const dict_entry& e : entries) {
        if (e.value_at == e.end) continue;
        bool dropped = false;
        for (std::string_view key : kCatalogDropped)
            dropped = dropped || e.key == key;
        if (dropped || (e.key == "PageLabels" && !plan.page_labels.empty())) continue;
        extra += ' ';
        extra += catalog.substr(e.key_at, e.end - e.key_at);
    }
    if (!plan.page_labels.empty()) extra += " /PageLabels " + plan.page_labels;
    return with_dests(plan, std::move(extra));
}

// When input object num (o) is an appearance stream, completes its copy item c from the
// resources of the page it follows: without /Resources of its own it gets the page's whole
// dictionary; with resources whose /Font lacks a font that its content selects, the page's
// font of that name is added to a copy of them, written in place of its /Resources value
// (an appearance drawn inside a page finds such a font in the page's resources, as poppler
// draws it; the output page's own resources hold only the label font and the page's form).
void give_page_resources(const numbering_plan& plan, std::string_view file, const obj_lookup& objs,
                         const quill_obj& o, copy_item& c) {
    const auto ap = plan.ap_page.find(o.num);
    if (ap == plan.ap_page.end() || c.kind != copy_item::stream) return;
    const int32_t res = plan.page_res[size_t(ap->second)];
    if (res < 0) return;
    const std::string_view page_res = plan.res_spans[size_t(res)];
    std::vector<dict_entry> entries;
    const size_t close = dict_entries(c.text(), entries);
    if (close == std::string_view::npos) return;
    std::string_view own;
    bool has_own = false;
    for (const dict_entry& e : entries)
        if (e.key == "Resources" && !has_own) {
            own = resolved(file, objs, c.text().substr(e.value_at, e.end - e.value_at));
            has_own = true;
        }
    if (!has_own) {
        c.page_res = page_res;
        c.res_at = close;
        return;
    }
    const std::string_view own_fonts = resolved(file, objs, dict_get(own, "Font"));
    const std::string_view page_fonts = resolved(file, objs, dict_get(page_res, "Font"));
    if (page_fonts.empty()) return;
    quill_buf scratch;
    int64_t len = 0;
    const char* content = decoded_stream(o, file, scratch, &len, objs.table());
    if (!content || len <= 0) return;
    std::string fonts;
    for (std::string_view name : fonts_selected(std::string_view(content, size_t(len)))) {
        if (!dict_get(own_fonts, name).empty()) continue;
        const std::string_view font = dict_get(page_fonts, name);
        if (font.empty()) continue;
        if (fonts.empty()) fonts = !own_fonts.empty() && own_fonts[0] == '<' ? own_fonts : "<< >>";
        fonts = dict_set(fonts, name, font);
    }
    if (fonts.empty()) return;
    const std::string base = !own.empty() && own[0] == '<' ? std::string(own) : "<< >>";
    c.set_text(dict_set(c.text(), "Resources", dict_set(base, "Font", fonts)));
}

// Applies to copy item c of input object num its edit, if the plan has one, and the
// transformation of the destinations in its text; an appearance stream's resources are
// completed from its page's (give_page_resources).
void edit_copy(const numbering_plan& plan, std::string_view file, const obj_lookup& objs,
               int64_t num, copy_item& c) {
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
    if (const quill_obj* o = objs.find(num)) give_page_resources(plan, file, objs, *o, c);
}

} // namespace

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
        // Resources that strict readers cannot read make them drop the page whose form
        // holds them: they are written from the entries that read.
        if (!value_reads_whole(res)) {
            plan.res_rewritten.push_back(dict_rewritten(res));
            plan.res_spans.push_back(plan.res_rewritten.back());
        } else {
            plan.res_spans.push_back(res);
        }
        meet_refs(plan, file, objs, plan.res_spans.back(), refs);
    }
    for (int32_t i = 0; i < P; ++i) {
        const quill_page& p = doc.pages.items[i];
        const quill_obj* page = objs.find(p.obj_num);
        if (!page) continue;
        plan.page_extra[size_t(i)] = page_entries(plan, file, objs, *page, p.obj_num, i);
        meet_refs(plan, file, objs, plan.page_extra[size_t(i)], refs);
    }
    if (doc.catalog_num >= 1 || !plan.page_labels.empty()) {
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
        edit_copy(plan, file, objs, plan.copies[j], item);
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

uint64_t planned_bytes(const numbering_plan& plan) {
    uint64_t n = 0;
    for (int32_t i = 0; i < int32_t(plan.page_res.size()); ++i)
        n += plan.page_res_out(i).size();
    for (const copy_item& c : plan.items)
        n += c.text().size() + c.data.size() + c.page_res.size();
    return n;
}

} // namespace writer_detail
