// resources.cpp - page resource lookup and indirect-reference collection and renumbering.
#include "pdf_parse.h"

#include <cstring>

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

// End of a file record's object text: its dictionary's end, else its endobj, else the
// end of the file.
int64_t text_end(std::string_view file, const quill_obj& o) {
    const int64_t n = int64_t(file.size());
    int64_t end = o.dict_end > 0 ? o.dict_end : (o.endobj_pos > 0 ? o.endobj_pos : n);
    return end > n ? n : end;
}

// The dictionary text of the object numbered num (a referenced resource dictionary).
quill_buf referenced_dict(std::string_view file, const objvec& objs, int64_t num) {
    if (num <= 0) return no_text();
    const quill_obj* rec = quill_obj_find(objs, num);
    if (!rec) return no_text();
    if (rec->in_objstm) {
        if (!rec->data || rec->data_len <= 0) return no_text();
        const std::string_view d(rec->data, size_t(rec->data_len));
        const size_t lt = d.find('<');
        if (lt == std::string_view::npos) return no_text();
        return dict_text_at(d, int64_t(lt));
    }
    if (rec->dict_pos < 0) return no_text();
    return dict_text_at(file.substr(0, size_t(text_end(file, *rec))), rec->dict_pos);
}

}  // namespace

quill_buf page_resources_dict(std::string_view file, const objvec& objs, std::string_view text,
                              int64_t end) {
    if (!text.data() || end <= 0) return no_text();
    if (end > int64_t(text.size())) end = int64_t(text.size());
    const std::string_view t = text.substr(0, size_t(end));
    const int64_t start = object_start(t, end);
    const int64_t key = find_name(t, start, end, "Resources");
    if (key < 0) return no_text();
    int64_t pos = skip_ws(t, key + 10);
    if (pos >= end) return no_text();
    const unsigned char c = static_cast<unsigned char>(t[size_t(pos)]);
    if (c == '<' && pos + 1 < end && t[size_t(pos) + 1] == '<') return dict_text_at(t, pos);
    if (is_digit(c)) return referenced_dict(file, objs, parse_int_at(t, pos));
    return no_text();
}

quill_buf quill_page_resources_dict_deep(std::string_view file, const objvec& objs,
                                         std::string_view text, int64_t end, int depth,
                                         res_memo* memo) {
    if (!text.data()) return no_text();
    quill_buf r = page_resources_dict(file, objs, text, end);
    if (r.data || depth <= 0) return r.data ? std::move(r) : no_text();

    if (end > int64_t(text.size())) end = int64_t(text.size());
    if (end <= 0) return no_text();
    const int64_t start = object_start(text, end);
    const int64_t key = find_name(text, start, end, "Parent");
    if (key < 0) return no_text();
    const std::string_view t = text.substr(0, size_t(end));
    int64_t pos = skip_ws(t, key + 7);
    const int64_t parent = parse_int_at(t, pos);
    if (parent <= 0) return no_text();
    const quill_obj* rec = quill_obj_find(objs, parent);
    if (!rec) return no_text();

    // The pages under one node all climb to it: what it supplies is found once.
    const std::pair<const quill_obj*, int> at{rec, depth - 1};
    if (memo) {
        if (auto hit = memo->found.find(at); hit != memo->found.end())
            return hit->second.data ? quill_buf_copy(hit->second.view()) : no_text();
    }
    quill_buf up;
    if (rec->in_objstm) {
        if (!rec->data) return no_text();
        up = quill_page_resources_dict_deep(file, objs,
                                            std::string_view(rec->data, size_t(rec->data_len)),
                                            rec->data_len, depth - 1, memo);
    } else {
        // The node's text starts at its own header, so that finding where it begins does
        // not read back through the objects before it.
        if (rec->dict_pos < 0 || rec->hdr_pos < 0 || rec->hdr_pos > rec->dict_pos) return no_text();
        up = quill_page_resources_dict_deep(file, objs, file.substr(size_t(rec->hdr_pos)),
                                            text_end(file, *rec) - rec->hdr_pos, depth - 1, memo);
    }
    if (memo) memo->found.emplace(at, up.data ? quill_buf_copy(up.view()) : no_text());
    return up;
}

namespace {

// Walks a PDF text token by token and calls on_ref(start, end, num) for each indirect
// reference "N G R": start and end span it from N's first digit to just past R. Literal
// and hex strings, names and dictionary or array punctuation are tokens that are never
// part of a reference; white space and comments only separate tokens.
template <class F>
void scan_refs(std::string_view t, F&& on_ref) {
    const size_t n = t.size();
    // The two tokens before the current one, when they were unsigned integers: their
    // start and value; a start of npos means "not an integer".
    static constexpr size_t none = std::string_view::npos;
    size_t older_start = none, newer_start = none;
    int64_t older_val = 0, newer_val = 0;
    auto other = [&] { older_start = newer_start = none; };

    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (is_pdf_ws(c)) {
            ++i;
            continue;
        }
        if (c == '%') {  // a comment runs to the end of the line
            while (i < n && t[i] != '\r' && t[i] != '\n') ++i;
            continue;
        }
        if (c == '(') {  // literal string with nesting and backslash escapes
            const int64_t end = literal_string_end(t, int64_t(i));
            i = end < 0 ? n : size_t(end);
            other();
            continue;
        }
        if (c == '<') {
            if (i + 1 < n && t[i + 1] == '<') {
                i += 2;
            } else {  // hex string through its '>'
                const size_t close = t.find('>', i + 1);
                i = close == std::string_view::npos ? n : close + 1;
            }
            other();
            continue;
        }
        if (c == '/') {  // a name: the slash and the regular characters after it
            ++i;
            while (i < n) {
                const unsigned char b = static_cast<unsigned char>(t[i]);
                if (is_pdf_ws(b) || is_pdf_delim(b)) break;
                ++i;
            }
            other();
            continue;
        }
        if (is_pdf_delim(c)) {  // > ] [ ) { } and ">>"
            i += (c == '>' && i + 1 < n && t[i + 1] == '>') ? 2 : 1;
            other();
            continue;
        }

        // A run of regular characters: an integer, the keyword R, or anything else.
        const size_t start = i;
        bool digits = true;
        int64_t value = 0;
        while (i < n) {
            const unsigned char b = static_cast<unsigned char>(t[i]);
            if (is_pdf_ws(b) || is_pdf_delim(b)) break;
            if (is_digit(b))
                value = sat_mul10_add(value, b - '0');
            else
                digits = false;
            ++i;
        }
        const size_t len = i - start;
        if (digits) {
            older_start = newer_start;
            older_val = newer_val;
            newer_start = start;
            newer_val = value;
        } else if (len == 1 && t[start] == 'R' && older_start != none && newer_start != none &&
                   older_val >= 1) {
            on_ref(older_start, i, older_val);
            other();
        } else {
            other();
        }
    }
}

}  // namespace

void quill_collect_text_refs(std::string_view t, std::vector<int64_t>& out) {
    scan_refs(t, [&](size_t, size_t, int64_t num) { out.push_back(num); });
}

void quill_remap_res_text(std::string_view t, const refmap& map, quill_buf& out) {
    const char* base = t.data() ? t.data() : "";
    size_t copied = 0;
    scan_refs(t, [&](size_t start, size_t end, int64_t num) {
        const auto it = map.find(num);
        if (it == map.end()) return;
        quill_buf_bytes(out, base + copied, start - copied);
        quill_buf_int(out, it->second);
        quill_buf_str(out, " 0 R");
        copied = end;
    });
    quill_buf_bytes(out, base + copied, t.size() - copied);
}
