// revision.cpp - makes a labelled page's closing stream and page revision, and puts them in the
// update.
#include "writer/update/revision.h"

#include "syntax/syntax.h"

#include <algorithm>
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

} // namespace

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
    const std::string font_dict = fonts.empty() || fonts[0] != '<'
                                      ? "<< /" + font_name + ' ' + font_ref + " >>"
                                      : dict_set(fonts, font_name, font_ref);
    std::string dict = res.empty() || res[0] != '<' ? "<< /Font " + font_dict + " >>"
                                                    : dict_set(res, "Font", font_dict);
    if (!states_.empty()) {
        // The labels' graphics states join the page's own (ISO 32000-1, 8.4.5).
        // A dictionary of its own that is not closed counts as none.
        const std::string_view own = resolve_value(doc_, dict_get(res, "ExtGState"));
        std::vector<dict_entry> entries;
        const size_t close = dict_entries(own, entries);
        const std::string_view kept = close == std::string_view::npos ? "<<" : own.substr(0, close);
        dict = dict_set(dict, "ExtGState", std::string(kept) + states_ + " >>");
    }
    const int64_t num = u.put_object(dict);
    res_done_.emplace(std::string(res), num);
    res_spans_.emplace(span_key, num);
    return std::to_string(num) + " 0 R";
}

std::string page_revisions::minimal_page(const quill_page& p, int64_t R) const {
    std::string d = "<< /Type /Page";
    const quill_obj* parent =
        p.parent_num > 0 ? quill_obj_find(doc_.objects, p.parent_num) : nullptr;
    if (parent)
        d += " /Parent " + std::to_string(parent->num) + ' ' + std::to_string(parent->gen) + " R";
    d += " /MediaBox " + number_array({std::min(p.x0, p.x1), std::min(p.y0, p.y1),
                                       std::max(p.x0, p.x1), std::max(p.y0, p.y1)});
    if (R != 0) d += " /Rotate " + std::to_string(R);
    if (p.user_unit != 1) d += " /UserUnit " + pdf_number(p.user_unit);
    return d + " >>";
}

void page_revisions::prepare(int32_t i, const quill_obj& o, int64_t closing_num,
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
    out.contents_tail += ' ' + std::to_string(closing_num) + " 0 R]";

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
    out.closing = stream_object(closing_num, closing);

    // The revision: /Contents and /Resources set to stand-ins of the same kind of first and
    // last byte as the values they stand for, so that the spacing around them is that of
    // the values, which put() sets in their place. A page dictionary that is not closed is
    // read as far as it goes; its revision is then made from what the reader knows of the
    // page.
    const std::string_view page = first_value(obj_body(doc_.file(), o));
    std::vector<dict_entry> keys;
    const bool closed = !page.empty() && dict_entries(page, keys) != std::string_view::npos;
    const std::string head = std::to_string(o.num) + ' ' + std::to_string(o.gen) + " obj\n";
    std::string revised = closed ? std::string(page) : minimal_page(p, R);
    revised = dict_set(revised, "Contents", "[]");
    revised = dict_set(revised, "Resources", "R");
    // The reader took the object for a page by its place in the tree; the revision says so.
    if (dict_get(revised, "Type").empty()) revised = dict_set(revised, "Type", "/Page");
    dict_entries(revised, keys);
    for (const dict_entry& e : keys) {
        if (e.key == "Contents" && out.contents_at == 0)
            out.contents_at = head.size() + pdf_skip_space(revised, e.value_at);
        else if (e.key == "Resources" && out.resources_at == 0)
            out.resources_at = head.size() + pdf_skip_space(revised, e.value_at);
    }
    out.revised = head + revised + "\nendobj\n";
}

void page_revisions::put(int32_t i, const quill_obj& o, const content_balance& bal,
                         int64_t closing_num, const page_revision& rev, update_text& u) {
    const std::string res_ref = resources_for(doc_.pages.items[i].resources, u);
    const std::string opening = opening_ops(bal);
    auto seen = openings_.find(opening);
    if (seen == openings_.end()) seen = openings_.emplace(opening, u.put_stream(opening)).first;
    u.put_whole(closing_num, 0, rev.closing);

    // The revision, its stand-ins replaced in the order they stand.
    const std::string_view revised = rev.revised;
    const std::string opening_ref = "[" + std::to_string(seen->second) + " 0 R";
    const auto put_value = [&](bool contents) {
        if (contents)
            (u.text += opening_ref) += rev.contents_tail;
        else
            u.text += res_ref;
    };
    const bool contents_first = rev.contents_at < rev.resources_at;
    const size_t first = std::min(rev.contents_at, rev.resources_at);
    const size_t second = std::max(rev.contents_at, rev.resources_at);
    const size_t first_len = contents_first ? 2 : 1, second_len = contents_first ? 1 : 2;
    u.entries.push_back({o.num, u.offset_now(), o.gen, true});
    u.text += revised.substr(0, first);
    put_value(contents_first);
    u.text += revised.substr(first + first_len, second - first - first_len);
    put_value(!contents_first);
    u.text += revised.substr(second + second_len);
}
