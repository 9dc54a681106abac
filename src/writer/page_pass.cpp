// page_pass.cpp - the request's check, the page verdicts and their failures, each page's label.
#include "writer/page_pass.h"

#include "writer/font/label_font.h"
#include "writer/label.h"

#include <algorithm>
#include <new>
#include <string>

namespace {

constexpr const char* kMsgDamaged = "failed to build output (damaged page tree or content)";

} // namespace

std::optional<int64_t> label_request::number_of(int64_t i) const {
    if (!numbers.empty()) {
        if (i >= 0 && size_t(i) < numbers.size()) return numbers[size_t(i)];
        return std::nullopt;
    }
    if (i < first || i > last) return std::nullopt;
    int64_t n = 0;
    if (__builtin_add_overflow(start, i - first, &n)) n = start < 0 ? INT64_MIN : INT64_MAX;
    return n;
}

std::string label_request::state_entries() const {
    std::vector<double> seen;
    std::string entries;
    for (const label_rule& rule : rules) {
        const double a = rule.look.opacity;
        if (a >= 1 || std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
        seen.push_back(a);
        entries += label_state_entry(a);
    }
    return entries;
}

std::vector<std::string> label_request::font_objects(int64_t first) const {
    const label_look& any = rules.empty() ? look : rules[0].look;
    if (any.font) return any.font->objects(first);
    return {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
}

size_t label_request::font_object_count() const {
    const label_look& any = rules.empty() ? look : rules[0].look;
    return any.font ? any.font->object_count() : 1;
}

bool label_request::font_embedded() const {
    const label_look& any = rules.empty() ? look : rules[0].look;
    return any.font && any.font->embedded();
}

bool check_request(const quill_doc& doc, label_request& req, const reporter& err) {
    if (req.rules.empty()) req.rules.push_back({req.look});
    for (label_rule& rule : req.rules) {
        label_look& look = rule.look;
        if (look.position < 0 || look.position > 5) {
            err(fail_code::bad_position, fail_path::none, "position must be 0..5 (got %d)",
                look.position);
            return false;
        }
        if (look.r < 0 || look.r > 255 || look.g < 0 || look.g > 255 || look.b < 0 ||
            look.b > 255) {
            err(fail_code::bad_colour, fail_path::none, "colour components must be 0..255");
            return false;
        }
        if (!(look.font_size > 0))
            look.font_size = kDefaultLabelSize;
        else if (look.font_size > kMaxLabelSize)
            look.font_size = kMaxLabelSize;
    }
    const int64_t P = doc.pages.count;
    if (P <= 0) {
        err(fail_code::no_pages, fail_path::input, "document has no pages");
        return false;
    }
    if (!req.numbers.empty()) req.first = 0, req.last = P - 1;
    if (req.first < 0) req.first = 0;
    if (req.last > P - 1) req.last = P - 1;
    if (req.last < req.first) {
        err(fail_code::empty_range, fail_path::none,
            "empty page range (start %ld > end %ld of %ld)", long(req.first + 1),
            long(req.last + 1), long(P));
        return false;
    }
    for (label_rule& rule : req.rules)
        rule.count = 0, rule.last = INT64_MIN;
    int32_t first_small = -1;
    bool any = false;
    for (int64_t i = req.first; i <= req.last; ++i) {
        const std::optional<int64_t> n = req.number_of(i);
        if (!n) continue;
        if (!gets_label(doc, req, int32_t(i))) {
            if (first_small < 0) first_small = int32_t(i);
            continue;
        }
        any = true;
        label_rule& rule = req.rules[req.rule_index(i)];
        ++rule.count;
        rule.last = std::max(rule.last, *n);
    }
    if (any || first_small < 0) return true;
    err(page_failure(page_verdict::too_small, first_small,
                     displayed(doc.pages.items[first_small])));
    return false;
}

bool gets_label(const quill_doc& doc, const label_request& req, int32_t i) {
    if (!req.number_of(i)) return false;
    if (!req.leave_small_pages) return true;
    const displayed_page d = displayed(doc.pages.items[i]);
    return label_fits(d.width * d.unit, d.height * d.unit, req.rule_at(i).look);
}

displayed_page displayed(const quill_page& p) {
    displayed_page d;
    p.displayed_size(d.width, d.height);
    d.unit = p.user_unit;
    return d;
}

failure page_failure(page_verdict v, int32_t i, const displayed_page& shown,
                     std::string_view filter) {
    failure f;
    switch (v) {
    case page_verdict::too_large:
        f = make_failure(
            fail_code::page_content_too_large, fail_path::input,
            "page %ld: content parts join to more than %lu bytes (the limit for one page)",
            long(i) + 1, static_cast<unsigned long>(kMaxPageContent));
        break;
    case page_verdict::undecodable:
        f = make_failure(fail_code::page_undecodable, fail_path::input, "%s", kMsgDamaged);
        f.filter = filter;
        break;
    case page_verdict::too_small:
        f = make_failure(fail_code::page_too_small, fail_path::input, "%s", kMsgDamaged);
        f.page_width = shown.width * shown.unit;
        f.page_height = shown.height * shown.unit;
        break;
    case page_verdict::out_of_memory:
        f = make_failure(fail_code::out_of_memory, fail_path::input, "%s", kMsgDamaged);
        break;
    case page_verdict::ok:
    case page_verdict::no_object:
    case page_verdict::empty_box:
        f = make_failure(fail_code::page_damaged, fail_path::input, "%s", kMsgDamaged);
        break;
    }
    f.page = int64_t(i) + 1;
    return f;
}

page_verdict frame_verdict(const quill_doc& doc, const obj_lookup& objs, int32_t i,
                           const quill_obj** o) {
    const quill_page& p = doc.pages.items[i];
    *o = objs.find(p.obj_num);
    if (!*o) return page_verdict::no_object;
    double width = 0, height = 0;
    p.displayed_size(width, height);
    if (!(width > 0) || !(height > 0)) return page_verdict::empty_box;
    return page_verdict::ok;
}

quill_buf page_label_text(const quill_doc& doc, const label_request& req, int32_t i,
                          bool* outgrown) {
    const label_rule& rule = req.rule_at(i);
    label_values v;
    v.number = req.number_of(i).value_or(0);
    v.total = doc.pages.count;
    v.page = int64_t(i) + 1;
    v.count = rule.count;
    v.last = rule.last;
    if (size_t(i) < req.doc_labels.size()) v.label = req.doc_labels[size_t(i)];
    v.file = req.file_name;
    return expand_label(rule.look, v, outgrown);
}

page_verdict stamp_page(const quill_doc& doc, const label_request& req, int32_t i, page_stamp& out,
                        bool with_ops) {
    const quill_page& p = doc.pages.items[i];
    out.shown = displayed(p);
    out.number = req.number_of(i);
    if (!out.number) return page_verdict::ok;
    const label_look& look = req.rule_at(i).look;
    const displayed_page& d = out.shown;
    out.text = page_label_text(doc, req, i, &out.outgrown);
    if (out.text.failed || !out.text.data) return page_verdict::out_of_memory;
    const double W = d.width * d.unit, H = d.height * d.unit;
    if (!label_fits(W, H, look)) {
        if (!req.leave_small_pages) return page_verdict::too_small;
        out.number.reset();
        out.left_small = true;
        return page_verdict::ok;
    }
    // Page 1 is a right-hand page unless the request says otherwise; the sides alternate.
    out.position = label_position(look, (i % 2 == 0) != req.first_page_left);
    out.past_edge = label_past_edge(out.text.view(), W, H, look, out.position);
    if (!with_ops) return page_verdict::ok;
    out.ops =
        label_ops(out.text.view(), d.width, d.height, d.unit, look, out.position, &out.ops_head);
    if (out.ops.failed || !out.ops.data) return page_verdict::out_of_memory;
    return page_verdict::ok;
}

std::string pages_text(const std::vector<int64_t>& pages) {
    std::string text = pages.size() == 1 ? "page " : "pages ";
    for (size_t k = 0; k < pages.size();) {
        size_t end = k;
        while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1)
            ++end;
        if (k > 0) text += ", ";
        text += std::to_string(pages[k]);
        if (end > k) text += "-" + std::to_string(pages[end]);
        k = end + 1;
    }
    return text;
}

std::string cut_short_warning(const std::vector<int64_t>& pages) {
    return pages_text(pages) + ": content ends early; drawn as far as it goes";
}

std::string small_pages_warning(const std::vector<int64_t>& pages) {
    return pages_text(pages) + (pages.size() == 1 ? " is" : " are") +
           " too small for a label; left unlabelled";
}
