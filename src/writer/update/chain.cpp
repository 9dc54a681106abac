// chain.cpp - checks the input's cross-reference sections as strictly as a strict reader reads
// them.
#include "writer/update/chain.h"

#include "syntax/syntax.h"
#include "writer/xref_entry.h"

#include <vector>

namespace {

// The length of the end of line at i: 1 for LF or CR alone, 2 for CR LF; 0 for none.
size_t eol_at(std::string_view t, size_t i) {
    if (i < t.size() && t[i] == '\n') return 1;
    if (i < t.size() && t[i] == '\r') return i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
    return 0;
}

// The run of digits at i as a number (saturating), with one past it in end; false when no
// digit stands at i.
bool digits_at(std::string_view t, size_t i, int64_t& value, size_t& end) {
    value = 0;
    for (end = i; end < t.size() && is_digit(static_cast<unsigned char>(t[end])); ++end)
        value = sat_mul10_add(value, t[end] - '0');
    return end > i;
}

// True when every top-level entry of the dictionary d (from its "<<") has a key and a
// value, one after another with only space between, up to its closing ">>".
bool strict_dict(std::string_view d) {
    std::vector<dict_entry> entries;
    const size_t close = dict_entries(d, entries);
    if (close == std::string_view::npos) return false;
    size_t at = pdf_skip_space(d, 0) + 2;
    for (const dict_entry& e : entries) {
        if (pdf_skip_space(d, at) != e.key_at || e.value_at >= e.end) return false;
        at = e.end;
    }
    return pdf_skip_space(d, at) == close;
}

// The trailer's /Size when it is an integer from 1 to kMaxObjNum + 1; else -1.
int64_t strict_size(std::string_view trailer) {
    int64_t size = -1;
    if (!pdf_read_int(first_value(dict_get(trailer, "Size")), size)) return -1;
    return size >= 1 && size <= kMaxObjNum + 1 ? size : -1;
}

// Reads the classic section whose "xref" keyword is at pos as a strict reader does, with
// its trailer `trailer`; the numbers its rows give objects set in `named` (grown as
// needed). False when any of it is not as ISO 32000-1, 7.5.4, writes it.
bool strict_table(std::string_view t, size_t pos, std::string_view trailer,
                  std::vector<bool>& named) {
    const int64_t size = strict_size(trailer);
    if (size < 0 || !strict_dict(trailer) || t.compare(pos, 4, "xref") != 0) return false;
    size_t i = pos + 4;
    const size_t eol = eol_at(t, i);
    if (eol == 0) return false;
    i += eol;
    // White space may stand before a subsection and before the trailer, as readers take it.
    for (i = size_t(skip_ws(t, int64_t(i))); !kw_at(t, int64_t(i), "trailer");
         i = size_t(skip_ws(t, int64_t(i)))) {
        int64_t start = 0, count = 0;
        size_t e = 0;
        if (!digits_at(t, i, start, e) || e >= t.size() || t[e] != ' ') return false;
        if (!digits_at(t, e + 1, count, e) || start > size - count) return false;
        if (e < t.size() && t[e] == ' ') ++e;
        const size_t line_end = eol_at(t, e);
        if (line_end == 0) return false;
        i = e + line_end;
        if (count > int64_t((t.size() - i) / kXrefEntryBytes)) return false;
        for (int64_t k = 0; k < count; ++k, i += kXrefEntryBytes) {
            const std::string_view row = t.substr(i, kXrefEntryBytes);
            size_t end = 0;
            int64_t unused = 0;
            const bool fields = digits_at(row, 0, unused, end) && end == 10 && row[10] == ' ' &&
                                digits_at(row, 11, unused, end) && end == 16 && row[16] == ' ' &&
                                (row[17] == 'n' || row[17] == 'f');
            const std::string_view tail = row.substr(18);
            if (!fields || (tail != " \n" && tail != " \r" && tail != "\r\n")) return false;
            if (row[17] == 'n') {
                const size_t num = size_t(start + k);
                if (num >= named.size()) named.resize(num + 1, false);
                named[num] = true;
            }
        }
    }
    return true;
}

// True when the cross-reference stream's dictionary `dict` is strict: its entries whole,
// its /Size within the limit, and each /Index subsection within /Size.
bool strict_stream_dict(std::string_view dict) {
    const int64_t size = strict_size(dict);
    if (size < 0 || !strict_dict(dict)) return false;
    const std::string_view index = first_value(dict_get(dict, "Index"));
    if (index.empty()) return true;
    std::vector<std::string_view> items;
    if (!array_items(index, items) || items.size() % 2 != 0) return false;
    for (size_t k = 0; k < items.size(); k += 2) {
        int64_t start = -1, count = -1;
        if (!pdf_read_int(items[k], start) || !pdf_read_int(items[k + 1], count) || start < 0 ||
            count < 0 || start > size - count)
            return false;
    }
    return true;
}

} // namespace

bool chain_holds(const quill_doc& doc, const kept_input& kept, const label_request& req) {
    if (!doc.xref_decided || !doc.xref.whole || doc.xref.sections.empty() || kept.shifted(0) != 0)
        return false;
    const std::string_view file = doc.file();
    std::vector<bool> named;
    bool streams = false;
    for (const xref_section& s : doc.xref.sections) {
        if (s.stream) {
            streams = true;
            if (!strict_stream_dict(s.trailer)) return false;
        } else if (s.pos < 0 || s.pos >= doc.len ||
                   !strict_table(file, size_t(s.pos), s.trailer, named)) {
            return false;
        }
        streams = streams || s.hybrid >= 0;
    }
    if (streams) return true;
    // What the update relies on: the trailer's objects, and what the labelled pages name.
    std::vector<int64_t> relied;
    quill_collect_text_refs(doc.xref.newest_trailer(), relied);
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        if (!gets_label(doc, req, i)) continue;
        const quill_page& p = doc.pages.items[i];
        const quill_obj* o = quill_obj_find(doc.objects, p.obj_num);
        if (o) quill_collect_text_refs(obj_body(file, *o), relied);
        quill_collect_text_refs(p.resources, relied);
    }
    for (int64_t n : relied)
        if (quill_obj_find(doc.objects, n) && (size_t(n) >= named.size() || !named[size_t(n)]))
            return false;
    return true;
}
