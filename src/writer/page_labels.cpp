// page_labels.cpp - the document's page-label ranges, their texts, and a new /PageLabels value.
#include "writer/page_labels.h"

#include "syntax/syntax.h"

#include <algorithm>
#include <unordered_set>

namespace {

// The style that /S names (ISO 32000-1, Table 159), or nothing.
std::optional<number_style> style_named(std::string_view s) {
    if (s == "/D") return number_style::decimal;
    if (s == "/R") return number_style::roman_upper;
    if (s == "/r") return number_style::roman;
    if (s == "/A") return number_style::letters_upper;
    if (s == "/a") return number_style::letters;
    return std::nullopt;
}

// The /S name of a style.
const char* style_name(number_style s) {
    switch (s) {
    case number_style::decimal:
        break;
    case number_style::roman_upper:
        return "/R";
    case number_style::roman:
        return "/r";
    case number_style::letters_upper:
        return "/A";
    case number_style::letters:
        return "/a";
    }
    return "/D";
}

// Appends the ranges of number-tree node `node` to out, its kids `depth` levels deep at most;
// a node met before (in `seen`, by its place in the document) is not read again, so that
// kids that lead back cannot multiply the work.
void collect(const quill_doc& doc, std::string_view node, int depth,
             std::unordered_set<const char*>& seen, std::vector<label_range>& out) {
    if (!seen.insert(node.data()).second) return;
    std::vector<std::string_view> items;
    if (array_items(resolve_value(doc, dict_get(node, "Nums")), items)) {
        for (size_t k = 0; k + 1 < items.size(); k += 2) {
            int64_t first = 0;
            if (!pdf_read_int(items[k], first) || first < 0) continue;
            const std::string_view d = resolve_value(doc, items[k + 1]);
            label_range r;
            r.first = first;
            r.style = style_named(first_value(dict_get(d, "S")));
            const std::string_view p = first_value(dict_get(d, "P"));
            std::string bytes;
            if (pdf_string_bytes(p, bytes)) {
                r.prefix = pdf_text_utf8(bytes);
                r.prefix_pdf = p;
            }
            int64_t st = 1;
            if (pdf_read_int(first_value(dict_get(d, "St")), st) && st >= 1) r.start = st;
            out.push_back(std::move(r));
        }
    }
    if (depth <= 0 || !array_items(resolve_value(doc, dict_get(node, "Kids")), items)) return;
    for (std::string_view kid : items)
        collect(doc, resolve_value(doc, kid), depth - 1, seen, out);
}

} // namespace

std::vector<label_range> document_label_ranges(const quill_doc& doc) {
    const quill_obj* cat =
        quill_obj_find(doc.objects, doc.catalog_num > 0 ? doc.catalog_num : doc.root_num);
    std::vector<label_range> ranges;
    if (!cat) return ranges;
    const std::string_view tree = resolve_value(
        doc, first_value(dict_get(first_value(obj_body(doc.file(), *cat)), "PageLabels")));
    std::unordered_set<const char*> seen;
    collect(doc, tree, kMaxNumberTreeDepth, seen, ranges);
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const label_range& a, const label_range& b) { return a.first < b.first; });
    std::erase_if(ranges, [&](const label_range& r) { return r.first >= doc.pages.count; });
    return ranges;
}

std::vector<std::string> page_label_texts(const std::vector<label_range>& ranges, int64_t pages) {
    std::vector<std::string> texts(static_cast<size_t>(pages));
    for (int64_t i = 0; i < pages; ++i) {
        const label_range r = kept_range(ranges, i);
        std::string& t = texts[size_t(i)];
        t = r.prefix;
        if (r.style) append_number(t, r.start, *r.style, 0);
    }
    return texts;
}

label_range printed_range(int64_t i, int64_t v, number_style style, int width) {
    label_range r;
    r.first = i;
    std::string text;
    append_number(text, v, style, width);
    std::string plain;
    append_number(plain, v, style, 0);
    // What append_number writes beyond the number itself is its padding, a prefix of zeros;
    // a style it falls back from is decimal, and a number below 1, which page labels cannot
    // count, is a prefix of its own.
    std::string counted;
    append_number(counted, v, number_style::decimal, 0);
    if (v < 1) {
        r.prefix = text;
    } else {
        r.style = plain == counted ? number_style::decimal : style;
        r.start = v;
        r.prefix = text.substr(0, text.size() - plain.size());
    }
    if (!r.prefix.empty()) r.prefix_pdf = "(" + r.prefix + ")";
    return r;
}

label_range kept_range(const std::vector<label_range>& ranges, int64_t i) {
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), i,
                         [](int64_t p, const label_range& r) { return p < r.first; });
    label_range r;
    if (after == ranges.begin()) {
        r.style = number_style::decimal;
        r.start = i + 1;
    } else {
        r = *(after - 1);
        r.start += i - r.first;
    }
    r.first = i;
    return r;
}

std::string page_labels_value(const std::vector<label_range>& per_page) {
    std::string nums;
    const label_range* open = nullptr;
    for (const label_range& r : per_page) {
        if (open && open->style == r.style && open->prefix == r.prefix &&
            (!r.style || open->start + (r.first - open->first) == r.start))
            continue;
        open = &r;
        if (!nums.empty()) nums += ' ';
        nums += std::to_string(r.first) + " <<";
        if (r.style) nums += std::string(" /S ") + style_name(*r.style);
        if (!r.prefix_pdf.empty()) nums += " /P " + r.prefix_pdf;
        if (r.style && r.start != 1) nums += " /St " + std::to_string(r.start);
        nums += " >>";
    }
    return "<< /Nums [" + nums + "] >>";
}
