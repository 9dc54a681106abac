// revision.cpp - makes a labelled page's closing stream and page revision, and puts them in the
// update.
#include "writer/update/revision.h"

#include "syntax/syntax.h"
#include "writer/update/copies.h"
#include "writer/update/wrap.h"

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
        append_without_obj_keywords(d.substr(e.key_at, e.end - e.key_at), out);
        out += ' ';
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
    return unused_name(resolve_value(doc_, dict_get(res, "Font")), "PN");
}

std::string page_revisions::resources_text(std::string_view res) const {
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
    return dict + " >>";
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
    const int64_t num = u.put_object(resources_text(res));
    res_done_.emplace(std::string(res), num);
    res_spans_.emplace(span_key, num);
    return std::to_string(num) + " 0 R";
}

int64_t page_revisions::shared_stream(const std::string& data, update_text& u) {
    auto seen = shared_.find(data);
    if (seen == shared_.end()) seen = shared_.emplace(data, u.put_stream(data)).first;
    return seen->second;
}

std::string page_revisions::content_refs(const quill_page& p) const {
    // Only references to stream objects draw (ISO 32000-1, 7.7.3.3); a missing object or null
    // is no part.
    std::vector<std::string_view> named;
    const std::string_view contents =
        p.contents_kind == page_contents::given ? first_value(p.contents) : std::string_view();
    const std::string_view target = resolve_value(doc_, contents);
    if (!target.empty() && target[0] == '[')
        array_items(target, named);
    else
        named.push_back(contents);
    std::string refs;
    for (std::string_view part : named) {
        int64_t num = 0;
        const quill_obj* s = pdf_read_ref(part, num) ? quill_obj_find(doc_.objects, num) : nullptr;
        if (s && quill_obj_has_stream(*s)) (refs += ' ') += part;
    }
    return refs;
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
                             std::string_view content, const content_balance& bal,
                             const page_stamp& stamp, page_revision& out,
                             revision_memo& memo) const {
    const quill_page& p = doc_.pages.items[i];
    const int64_t R = p.rotation();

    out.contents_tail = content_refs(p);

    // What follows the content: back to the page's default state (or, for content that
    // viewers stop reading before its end, the form that holds it), then the label on the
    // displayed page, in the label font's name in the page's new resources. Its head, up to
    // the first operator that depends on the label or its place, is the same on many pages
    // and stands in a stream they share; the rest is the page's closing stream. Content
    // streams are read as one (ISO 32000-1, 7.8.2), divided between any two tokens.
    std::string draw(stamp.ops.view());
    if (memo.font_name.empty() || memo.font_for.data() != p.resources.data() ||
        memo.font_for.size() != p.resources.size()) {
        memo.font_name = label_font_name(p.resources);
        memo.font_for = p.resources;
    }
    const std::string font = "/" + memo.font_name + ' ';
    const size_t font_at = draw.find("/PN ");
    draw.replace(font_at, 4, font);
    const size_t head = stamp.ops_head + (font_at < stamp.ops_head ? font.size() - 4 : 0);
    if (bal.fault != content_fault::none) {
        out.form = form_body(p, content);
        out.form_name = form_name(doc_, p.resources);
    }
    out.closing_head = (out.form.empty() ? closing_ops(bal) : draw_form(out.form_name)) + "q\n" +
                       displayed_space(p, R);
    if (tagged_) {
        const char* sub = stamp.position < 3 ? "Footer" : "Header";
        out.closing_head +=
            std::string("/Artifact << /Type /Pagination /Subtype /") + sub + " >> BDC\n";
    }
    out.closing_head += std::string_view(draw).substr(0, head);
    std::string closing = draw.substr(head);
    if (tagged_) closing += "EMC\n";
    closing += "Q\n";
    out.closing = stream_object(nums.closing, closing);

    // The revision: the page's entries that parse, /Contents and /Resources to follow. A page
    // dictionary that is not closed is read as far as it goes; its revision is then made
    // from what the reader knows of the page.
    const std::string_view page = first_value(obj_body(doc_.file(), o));
    std::vector<dict_entry> keys;
    const bool closed = !page.empty() && dict_entries(page, keys) != std::string_view::npos;
    // The reader may have taken the object for a page by its place in the tree; the revision
    // says what it is, and names as its parent the node the page list found it under (a
    // copy's own).
    const std::string parent = parent_entry(p);
    // A copy's annotations follow with put().
    if (closed)
        out.revised = dict_from_entries(page, {"Type", "Contents", "Resources",
                                               parent.empty() ? "" : "Parent",
                                               nums.page != o.num ? "Annots" : ""});
    else
        out.revised = "<< " + minimal_page(p, R);
    out.revised += "/Type /Page " + parent;
}

void page_revisions::put(int32_t i, const revision_numbers& nums, const content_balance& bal,
                         const page_revision& rev, update_text& u) {
    const std::string_view res = doc_.pages.items[i].resources;
    const int64_t head = shared_stream(rev.closing_head, u);
    u.put_whole(nums.closing, 0, rev.closing);
    const std::string closing =
        std::to_string(head) + " 0 R " + std::to_string(nums.closing) + " 0 R]";

    std::string page = rev.revised;
    if (!rev.form.empty()) {
        // The form, then resources of the page's own that name it; the form and the label are
        // the page's whole content.
        const int64_t form_num = u.numbers.take();
        u.begin_object(form_num, 0);
        u.text += rev.form;
        u.end_object();
        const int64_t res_num =
            u.put_object(with_form(doc_, resources_text(res), rev.form_name, form_num));
        page += "/Contents [" + closing + " /Resources " + std::to_string(res_num) + " 0 R";
    } else {
        const std::string res_ref = resources_for(res, u);
        const int64_t opening = shared_stream(opening_ops(bal), u);
        ((page += "/Contents [") += std::to_string(opening) + " 0 R") += rev.contents_tail;
        page += ' ' + closing + " /Resources " + res_ref;
    }
    // A copy of a page named twice names its own copies of the annotations that point back
    // at the page (/P).
    const quill_obj* o = quill_obj_find(doc_.objects, doc_.pages.items[i].obj_num);
    if (o && nums.page != o->num) {
        const std::string annots = copy_annots(doc_, *o, nums.page, u);
        if (!annots.empty()) page += " /Annots " + annots;
    }
    page += " >>";
    u.put_body(nums.page, nums.gen, page);
}

void page_revisions::put_copy(int32_t i, const revision_numbers& nums, update_text& u) const {
    const quill_page& p = doc_.pages.items[i];
    const quill_obj* o = quill_obj_find(doc_.objects, p.obj_num);
    if (!o) return;
    const std::string_view page = first_value(obj_body(doc_.file(), *o));
    std::vector<dict_entry> keys;
    std::string copy =
        dict_entries(page, keys) != std::string_view::npos
            ? dict_from_entries(page, {"Type", "Contents", "Resources", "Parent", "Annots"})
            : "<< " + minimal_page(p, p.rotation());
    copy += "/Type /Page " + parent_entry(p) + "/Contents [" + content_refs(p) + " ]";
    if (!p.resources.empty()) copy += " /Resources " + dict_from_entries(p.resources, {}) + ">>";
    const std::string annots = copy_annots(doc_, *o, nums.page, u);
    if (!annots.empty()) copy += " /Annots " + annots;
    u.put_body(nums.page, nums.gen, copy + " >>");
}
