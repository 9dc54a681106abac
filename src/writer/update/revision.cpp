// revision.cpp - makes a labelled page's closing stream and page revision, and puts them in the
// update.
#include "writer/update/revision.h"

#include "syntax/syntax.h"
#include "writer/update/copies.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

// The operators that make the displayed page's coordinates (origin at its lower left,
// upright after the viewer turns the page by /Rotate) the current ones, from the page's
// default user space; empty when they are the same.
std::string displayed_space(const quill_page& p, int64_t R) {
    const double x0 = std::min(p.x0, p.x1), x1 = std::max(p.x0, p.x1);
    const double y0 = std::min(p.y0, p.y1), y1 = std::max(p.y0, p.y1);
    // A viewer turns the page clockwise by R (ISO 32000-1, 7.7.3.3); each matrix maps the
    // displayed page back onto the box.
    std::vector<double> m;
    switch (R) {
    case 90:
        m = {0, 1, -1, 0, x1, y0};
        break;
    case 180:
        m = {-1, 0, 0, -1, x1, y1};
        break;
    case 270:
        m = {0, -1, 1, 0, x0, y1};
        break;
    default:
        if (x0 == 0 && y0 == 0) return {};
        m = {1, 0, 0, 1, x0, y0};
        break;
    }
    std::string s = number_array(m);
    s = s.substr(1, s.size() - 2) + " cm\n";
    return s;
}

// True when the value text v is one whole value that strict readers take: it ends where
// its entry ends, closed, and no token in it is longer than kMaxCopiedToken (strings pass
// whole).
bool copyable_value(std::string_view v) {
    if (v.empty() || pdf_value_end(v, 0) < v.size() || !pdf_value_closed(v, 0)) return false;
    for (size_t i = pdf_skip_space(v, 0); i < v.size(); i = pdf_skip_space(v, i)) {
        const size_t e = pdf_token_end(v, i);
        if (v[i] != '(' && v[i] != '<' && e - i > kMaxCopiedToken) return false;
        i = e > i ? e : i + 1;
    }
    return true;
}

} // namespace

std::string dict_from_entries(std::string_view d, std::initializer_list<std::string_view> skip) {
    std::vector<dict_entry> entries;
    dict_entries(d, entries);
    std::string out = "<< ";
    for (const dict_entry& e : entries) {
        if (e.key.empty() || std::find(skip.begin(), skip.end(), e.key) != skip.end() ||
            e.key.size() > kMaxCopiedToken ||
            !copyable_value(d.substr(e.value_at, e.end - e.value_at)))
            continue;
        (out += d.substr(e.key_at, e.end - e.key_at)) += ' ';
    }
    return out;
}

bool page_dictionary(const quill_doc& doc, const quill_obj& o) {
    if (quill_obj_has_stream(o) || o.num == doc.catalog_num || o.num == doc.root_num) return false;
    const std::string_view d = first_value(obj_body(doc.file(), o));
    if (d.size() < 2 || d[0] != '<' || d[1] != '<') return false;
    const std::string_view type = first_value(dict_find(d, "Type"));
    return type.empty() || type[0] != '/' || !name_is(type.substr(1), "Catalog");
}

std::string page_revisions::label_font_name(std::string_view res) const {
    const std::string_view fonts = resolve_value(doc_, dict_get(res, "Font"));
    std::string name = "PN";
    for (int k = 1; !dict_get(fonts, name).empty(); ++k)
        name = "PN" + std::to_string(k);
    return name;
}

std::string page_revisions::resources_for(std::string_view res, update_text& u) {
    // Pages that share one dictionary find it by its place; equal dictionary texts are
    // equal resources too (their references name the same objects).
    const auto span_key = std::make_pair(res.data(), res.size());
    auto known = res_spans_.find(span_key);
    if (known == res_spans_.end()) {
        auto hit = res_done_.find(res);
        if (hit != res_done_.end()) known = res_spans_.emplace(span_key, hit->second).first;
    }
    if (known != res_spans_.end()) return std::to_string(known->second) + " 0 R";
    const std::string font_name = label_font_name(res);
    const std::string_view fonts = resolve_value(doc_, dict_get(res, "Font"));
    const std::string font_ref = std::to_string(font_num_) + " 0 R";
    const std::string font_dict =
        dict_from_entries(fonts, {font_name}) + '/' + font_name + ' ' + font_ref + " >>";
    std::string dict =
        dict_from_entries(res, {"Font", states_.empty() ? "" : "ExtGState"}) + "/Font " + font_dict;
    // The labels' graphics states join the page's own (ISO 32000-1, 8.4.5).
    if (!states_.empty())
        dict += " /ExtGState " +
                dict_from_entries(resolve_value(doc_, dict_get(res, "ExtGState")), {}) + states_ +
                " >>";
    dict += " >>";
    const int64_t num = u.put_object(dict);
    res_done_.emplace(std::string(res), num);
    res_spans_.emplace(span_key, num);
    return std::to_string(num) + " 0 R";
}

std::string page_revisions::parent_entry(const quill_page& p) const {
    const quill_obj* parent =
        p.parent_num > 0 ? quill_obj_find(doc_.objects, p.parent_num) : nullptr;
    if (!parent) return {};
    return "/Parent " + std::to_string(parent->num) + ' ' + std::to_string(parent->gen) + " R ";
}

std::string page_revisions::minimal_page(const quill_page& p, int64_t R) const {
    // The box stands as the crop box too, so that no box the page inherits changes it.
    const std::string box = number_array(
        {std::min(p.x0, p.x1), std::min(p.y0, p.y1), std::max(p.x0, p.x1), std::max(p.y0, p.y1)});
    std::string d = "/MediaBox " + box + " /CropBox " + box;
    if (R != 0) d += " /Rotate " + std::to_string(R);
    if (p.user_unit != 1) d += " /UserUnit " + pdf_number(p.user_unit);
    return d + ' ';
}

void page_revisions::prepare(int32_t i, const quill_obj& o, const revision_numbers& nums,
                             const content_balance& bal, const page_stamp& stamp,
                             page_revision& out, revision_memo& memo) const {
    const quill_page& p = doc_.pages.items[i];
    const int64_t R = p.rotation();

    // The page's content parts, by reference, as the page names them. Only references to
    // stream objects draw (ISO 32000-1, 7.7.3.3); a missing object or null is no part.
    std::vector<std::string_view> named;
    const std::string_view contents =
        p.contents_kind == page_contents::given ? first_value(p.contents) : std::string_view();
    const std::string_view target = resolve_value(doc_, contents);
    if (!target.empty() && target[0] == '[')
        array_items(target, named);
    else
        named.push_back(contents);
    for (std::string_view part : named) {
        int64_t num = 0;
        const quill_obj* s = pdf_read_ref(part, num) ? quill_obj_find(doc_.objects, num) : nullptr;
        if (s && quill_obj_has_stream(*s)) (out.contents_tail += ' ') += part;
    }
    out.contents_tail += ' ' + std::to_string(nums.closing) + " 0 R]";

    // The closing stream: back to the page's default state, then the label on the displayed
    // page, in the label font's name in the page's new resources.
    std::string draw(stamp.ops.view());
    if (memo.font_name.empty() || memo.font_for.data() != p.resources.data() ||
        memo.font_for.size() != p.resources.size()) {
        memo.font_name = label_font_name(p.resources);
        memo.font_for = p.resources;
    }
    draw.replace(draw.find("/PN "), 4, "/" + memo.font_name + ' ');
    std::string closing = closing_ops(bal) + "q\n" + displayed_space(p, R);
    if (tagged_) {
        const char* sub = stamp.position < 3 ? "Footer" : "Header";
        closing += std::string("/Artifact << /Type /Pagination /Subtype /") + sub + " >> BDC\n";
        closing += draw + "EMC\n";
    } else {
        closing += draw;
    }
    closing += "Q\n";
    out.closing = stream_object(nums.closing, closing);

    // The revision: the page's entries that parse, /Contents and /Resources to follow. A page
    // dictionary that is not closed is read as far as it goes; its revision is then made
    // from what the reader knows of the page.
    const std::string_view page = first_value(obj_body(doc_.file(), o));
    std::vector<dict_entry> keys;
    const bool closed = !page.empty() && dict_entries(page, keys) != std::string_view::npos;
    out.revised = std::to_string(nums.page) + ' ' + std::to_string(nums.gen) + " obj\n";
    // The reader may have taken the object for a page by its place in the tree; the revision
    // says what it is, and names as its parent the node the page list found it under (a
    // copy's own).
    const std::string parent = parent_entry(p);
    // A copy's annotations follow with put().
    if (closed)
        out.revised += dict_from_entries(page, {"Type", "Contents", "Resources",
                                                parent.empty() ? "" : "Parent",
                                                nums.page != o.num ? "Annots" : ""});
    else
        out.revised += "<< " + minimal_page(p, R);
    out.revised += "/Type /Page " + parent;
}

void page_revisions::put(int32_t i, const revision_numbers& nums, const content_balance& bal,
                         const page_revision& rev, update_text& u) {
    const std::string res_ref = resources_for(doc_.pages.items[i].resources, u);
    const std::string opening = opening_ops(bal);
    auto seen = openings_.find(opening);
    if (seen == openings_.end()) seen = openings_.emplace(opening, u.put_stream(opening)).first;
    u.put_whole(nums.closing, 0, rev.closing);
    const quill_obj* o = quill_obj_find(doc_.objects, doc_.pages.items[i].obj_num);
    const std::string annots =
        o && nums.page != o->num ? copy_annots(doc_, *o, nums.page, u) : std::string();

    u.entries.push_back({nums.page, u.offset_now(), nums.gen, true});
    u.text += rev.revised;
    (u.text += "/Contents [") += std::to_string(seen->second) + " 0 R";
    u.text += rev.contents_tail;
    u.text += " /Resources " + res_ref;
    if (!annots.empty()) u.text += " /Annots " + annots;
    u.text += " >>\nendobj\n";
}
