// resources.cpp - page resource lookup and indirect-reference collection and renumbering.
#include "pdf_parse.h"

#include "syntax/syntax.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

// The result that stands for "no resource dictionary".
quill_buf no_text() {
    quill_buf b;
    b.failed = true;
    return b;
}

// Where the object ending at end begins: just past the last "endobj" lying wholly in
// [0, end), or 0. Reads backwards from end, so it costs the distance to that keyword.
int64_t object_start(std::string_view t, int64_t end) {
    static constexpr std::string_view kw = "endobj";
    const int64_t L = int64_t(kw.size());
    if (end > int64_t(t.size())) end = int64_t(t.size());
    for (int64_t i = end - L; i >= 0; --i) {
        const size_t at = size_t(i);
        if (t[at + L - 1] == 'j' && t.compare(at, size_t(L), kw) == 0) return i + L;
    }
    return 0;
}

// True when a "<<" stands at p in t.
bool dict_opens_at(std::string_view t, size_t p) {
    return p + 1 < t.size() && t[p] == '<' && t[p + 1] == '<';
}

// True when t opens with an object header "N G obj" (the text of a file object from its
// header on; a text that opens with anything else, a comment included, is not one).
bool opens_with_header(std::string_view t) {
    obj_header h;
    return read_obj_header(t, 0, h);
}

// True when text lies outside the document's bytes `file`: an object-stream member's own
// data, which holds the object's value alone.
bool member_text(std::string_view file, std::string_view text) {
    const std::less<const char*> before;
    return before(text.data(), file.data()) || !before(text.data(), file.data() + file.size());
}

// The dictionary text of the object whose text ends at end in t, from its "<<" to end: the
// text is the whole of t when t is a member's own data (`member`) or opens with the
// object's header (an "endobj" inside one of its strings is then no boundary), else it
// begins after the last endobj before end; it is either the value itself (an object-stream
// member) or runs through the keyword obj of the object's header (after what else lies
// between two objects: an xref section, startxref, comments). Empty when no dictionary
// opens there.
std::string_view object_dict_text(std::string_view t, int64_t end, bool member) {
    const int64_t start =
        member || opens_with_header(t.substr(0, size_t(end))) ? 0 : object_start(t, end);
    const std::string_view obj = t.substr(size_t(start), size_t(end - start));
    size_t p = pdf_skip_space(obj, 0);
    while (p < obj.size() && !dict_opens_at(obj, p)) {
        const size_t e = pdf_token_end(obj, p);
        const bool header_end = obj.substr(p, e - p) == "obj";
        p = pdf_skip_space(obj, e);
        if (header_end) break;
    }
    if (!dict_opens_at(obj, p)) return {};
    return obj.substr(p);
}

// Replaces `entries` by the top-level entries of the dictionary text d (none when d is
// empty; an unclosed dictionary keeps the entries read).
void read_entries(std::string_view d, std::vector<dict_entry>& entries) {
    entries.clear();
    if (!d.empty()) (void)dict_entries(d, entries);
}

// object_dict_text, with the dictionary's top-level entries in `entries`; the returned
// view is the text they index.
std::string_view object_dict(std::string_view t, int64_t end, bool member,
                             std::vector<dict_entry>& entries) {
    const std::string_view d = object_dict_text(t, end, member);
    read_entries(d, entries);
    return d;
}

// True when `known` holds the entries of the dictionary text d: its text is d, or d
// with only space and comments before it, so that dict_entries reads the same entries
// from either.
bool holds_entries_of(const read_dictionary& known, std::string_view d) {
    const std::string_view t = known.text;
    if (d.empty() || !known.entries || d.data() < t.data() ||
        d.data() + d.size() != t.data() + t.size())
        return false;
    return pdf_skip_space(t, 0) == size_t(d.data() - t.data());
}

// The value text of the first top-level entry `key` of the object dictionary d.
std::string_view entry_value(std::string_view d, const std::vector<dict_entry>& entries,
                             std::string_view key) {
    for (const dict_entry& e : entries)
        if (e.key == key) return d.substr(e.value_at, e.end - e.value_at);
    return {};
}

// End of a file record's object text: its dictionary's end, else its endobj, else the
// end of the file.
int64_t text_end(std::string_view file, const quill_obj& o) {
    const int64_t n = int64_t(file.size());
    int64_t end = o.dict_end > 0 ? o.dict_end : (o.endobj_pos > 0 ? o.endobj_pos : n);
    return end > n ? n : end;
}

// The dictionary opening at pos in t, "<<" through its ">>", as a span of t; empty when
// there is none.
std::string_view dict_span_at(std::string_view t, int64_t pos) {
    if (pos < 0 || pos + 1 >= int64_t(t.size()) || t[size_t(pos)] != '<' ||
        t[size_t(pos) + 1] != '<')
        return {};
    const int64_t close = dict_close_at(t, pos);
    if (close < 0) return {};
    return t.substr(size_t(pos), size_t(close - pos));
}

// The dictionary of the object numbered num (a referenced resource dictionary).
std::string_view referenced_dict(std::string_view file, const objvec& objs, int64_t num) {
    if (num <= 0) return {};
    const quill_obj* rec = quill_obj_find(objs, num);
    if (!rec) return {};
    if (rec->in_objstm) {
        if (!rec->data || rec->data_len <= 0) return {};
        const std::string_view d(rec->data, size_t(rec->data_len));
        const size_t lt = d.find('<');
        if (lt == std::string_view::npos) return {};
        return dict_span_at(d, int64_t(lt));
    }
    if (rec->dict_pos < 0) return {};
    return dict_span_at(file.substr(0, size_t(text_end(file, *rec))), rec->dict_pos);
}

// The resources that the object dictionary d (its top-level entries in `entries`, as
// object_dict gives them) names, as a span: its inline /Resources dictionary or the one
// its reference leads to; empty when there is none.
std::string_view resources_in(std::string_view file, const objvec& objs, std::string_view d,
                              const std::vector<dict_entry>& entries) {
    const std::string_view v = entry_value(d, entries, "Resources");
    if (v.empty()) return {};
    const unsigned char c = static_cast<unsigned char>(v[0]);
    if (c == '<') return dict_span_at(v, 0);
    int64_t pos = 0;
    if (is_digit(c)) return referenced_dict(file, objs, parse_int_at(v, pos));
    return {};
}

// The resources of one object, as page_resources_dict finds them, as a span.
std::string_view own_resources(std::string_view file, const objvec& objs, std::string_view text,
                               int64_t end) {
    if (!text.data() || end <= 0) return {};
    if (end > int64_t(text.size())) end = int64_t(text.size());
    std::vector<dict_entry> entries;
    const std::string_view d = object_dict(text, end, member_text(file, text), entries);
    return resources_in(file, objs, d, entries);
}

// A copy of a span found by the lookups; failed when the span is empty.
quill_buf copy_of(std::string_view span) {
    return span.empty() ? no_text() : quill_buf_copy(span);
}

// The text and end that the resource lookups take for object o: an object-stream member's
// own bytes, or the file from o's header to where its object text ends. False when o has
// none.
bool lookup_text(std::string_view file, const quill_obj& o, std::string_view& text, int64_t& end) {
    if (o.in_objstm) {
        if (!o.data || o.data_len <= 0) return false;
        text = std::string_view(o.data, size_t(o.data_len));
        end = o.data_len;
        return true;
    }
    if (o.dict_pos < 0 || o.hdr_pos < 0 || o.hdr_pos > o.dict_pos) return false;
    text = file.substr(size_t(o.hdr_pos));
    end = o.dict_end > 0 ? o.dict_end : o.endobj_pos > 0 ? o.endobj_pos : int64_t(file.size());
    end -= o.hdr_pos;
    return true;
}

} // namespace

quill_buf page_resources_dict(std::string_view file, const objvec& objs, std::string_view text,
                              int64_t end) {
    return copy_of(own_resources(file, objs, text, end));
}

std::string_view page_resources_span(std::string_view file, const objvec& objs,
                                     std::string_view text, int64_t end, int depth, res_memo* memo,
                                     const read_dictionary* first) {
    if (!text.data()) return {};
    // The ancestors climbed without finding resources (memo keys), to be told the result.
    std::vector<std::pair<const quill_obj*, int>> climbed;
    std::vector<dict_entry> entries;
    std::string_view found;
    // A climb longer than the table has entered a cycle: it ends there.
    for (int64_t step = 0; step <= int64_t(objs.count); ++step) {
        // One reading of the object's dictionary serves both its /Resources and its /Parent;
        // the first object's may have been read by the caller.
        if (end > int64_t(text.size())) end = int64_t(text.size());
        if (end <= 0) break;
        std::string_view d = object_dict_text(text, end, member_text(file, text));
        const std::vector<dict_entry>* read = &entries;
        if (step == 0 && first && holds_entries_of(*first, d)) {
            d = first->text;
            read = first->entries;
        } else {
            read_entries(d, entries);
        }
        found = resources_in(file, objs, d, *read);
        if (!found.empty() || depth == 0) break;
        const std::string_view pv = entry_value(d, *read, "Parent");
        int64_t pos = 0;
        const int64_t parent = pv.empty() ? -1 : parse_int_at(pv, pos);
        const quill_obj* rec = parent > 0 ? quill_obj_find(objs, parent) : nullptr;
        if (!rec) break;
        if (depth > 0) --depth;

        // The pages under one node all climb to it: what it supplies is found once.
        const std::pair<const quill_obj*, int> at{rec, depth};
        if (memo) {
            if (auto hit = memo->found.find(at); hit != memo->found.end()) {
                found = hit->second;
                break;
            }
            climbed.push_back(at);
        }
        if (rec->in_objstm) {
            if (!rec->data) break;
            text = std::string_view(rec->data, size_t(rec->data_len));
            end = rec->data_len;
        } else {
            // The node's text starts at its own header, so that finding where it begins
            // does not read back through the objects before it.
            if (rec->dict_pos < 0 || rec->hdr_pos < 0 || rec->hdr_pos > rec->dict_pos) break;
            text = file.substr(size_t(rec->hdr_pos));
            end = text_end(file, *rec) - rec->hdr_pos;
        }
    }
    if (memo)
        for (const auto& at : climbed)
            memo->found.emplace(at, found);
    return found;
}

quill_buf quill_page_resources_dict_deep(std::string_view file, const objvec& objs,
                                         std::string_view text, int64_t end, int depth,
                                         res_memo* memo) {
    return copy_of(page_resources_span(file, objs, text, end, depth, memo));
}

std::string_view page_resources_of(std::string_view file, const objvec& objs, const quill_obj& o,
                                   res_memo& memo, const read_dictionary& own) {
    std::string_view text;
    int64_t end = 0;
    if (!lookup_text(file, o, text, end)) return {};
    return page_resources_span(file, objs, text, end, -1, &memo, &own);
}
