// content.cpp - stream data decoding and page content extraction.
#include "pdf_parse.h"

#include "filters/decode.h"
#include "syntax/syntax.h"

#include <algorithm>
#include <vector>

namespace {

// Truncates out back to len bytes (keeping it NUL-terminated when it has storage).
void truncate_to(quill_buf& out, uint64_t len) {
    if (!out.data) return;
    out.len = len;
    out.data[len] = '\0';
}

// Failure exit of quill_get_page_content: out goes back to what the caller gave.
int fail_content(quill_buf& out, uint64_t len0, bool fresh0) {
    if (fresh0) {
        quill_buf_free(out);
        out.failed = false;
    } else {
        truncate_to(out, len0);
    }
    return 0;
}

// True for a stream object whose data is empty: such a content stream draws nothing.
bool empty_stream(const quill_obj& o) {
    return quill_obj_has_stream(o) && o.stream_pos >= 0 && o.stream_end == o.stream_pos;
}

// Notes in lim the filter that kept stream object o from being decoded, unless a part
// read before has already named one.
void note_refused_filter(std::string_view file, const quill_obj& o, content_limit& lim) {
    if (lim.refused_filter.empty()) lim.refused_filter = undecodable_filter(obj_text(file, o));
}

// Appends the data of stream object o to out: decoded straight into out when it is
// compressed (at most `limit` bytes), copied from the file otherwise. False when the object
// gives no data (with the filter that kept it from being decoded noted in lim).
bool append_stream(std::string_view file, const objvec& objs, const quill_obj& o, quill_buf& out,
                   uint64_t limit, content_limit& lim) {
    const uint64_t before = out.len;
    int64_t n = 0;
    cut_short_policy cut;
    cut.take_cut_short = true;
    const char* p = decoded_stream(o, file, out, &n, &objs, limit, &cut);
    lim.cut_short = lim.cut_short || (p && cut.cut_short);
    if (!p) {
        truncate_to(out, before);
        note_refused_filter(file, o, lim);
        return false;
    }
    // Raw bytes point into the file and leave out untouched; decoded ones are in place.
    if (out.len == before && n > 0) quill_buf_bytes(out, p, uint64_t(n));
    return out.data != nullptr;
}

// The length of an in-place content stream whose /Length refers to object num: the
// integer that the object holds, or -1.
int64_t referenced_length(std::string_view file, const objvec& objs, int64_t num) {
    if (num <= 0) return -1;
    const quill_obj* rec = quill_obj_find(objs, num);
    if (!rec || quill_obj_has_stream(*rec)) return -1;
    if (rec->in_objstm) {
        // A member of an object stream is only its value: read the integer it holds.
        if (!rec->data || rec->data_len <= 0) return -1;
        const std::string_view t(rec->data, size_t(rec->data_len));
        int64_t pos = 0;
        return parse_int_at(t, pos);
    }
    if (rec->hdr_pos < 0 || rec->hdr_pos >= int64_t(file.size())) return -1;
    int64_t pos = obj_header_body(file, rec->hdr_pos);
    return pos < 0 ? -1 : parse_int_at(file, pos);
}

// The in-place form: a stream dictionary at p inside the page text t, its data after
// the stream keyword, copied as it stands. True with the bytes appended to out.
bool append_inline_stream(std::string_view file, const objvec& objs, std::string_view t, int64_t p,
                          quill_buf& out) {
    const int64_t n = int64_t(t.size());
    const int64_t s = dict_stream_kw(t, p);
    if (s < 0) return false;
    int64_t direct = -1, reference = -1;
    parse_length(t, p, s, direct, reference);
    int64_t length = direct;
    if (length < 0) length = referenced_length(file, objs, reference);
    if (length < 0) return false;

    int64_t start = s + 6;
    if (start < n) {
        if (t[size_t(start)] == '\r' && start + 1 < n && t[size_t(start) + 1] == '\n')
            start += 2;
        else
            start += 1;
    }
    if (length > n - start) return false;
    quill_buf_bytes(out, t.data() + start, uint64_t(length));
    return out.data != nullptr;
}

// True when v begins with the keyword null (PDF's null object, which stands for an
// absent value).
bool is_null_value(std::string_view v) {
    return kw_at(v, 0, "null") != 0;
}

// The array form: the array whose '[' is at open in t names the parts of the content,
// whose stream bytes are appended to out in array order, one line feed between two
// parts. An element naming a missing object, one without stream data (an array
// included), an empty stream or one that cannot be decoded is passed over (in a strict
// read, one that cannot be decoded fails it). True when at least one part gave bytes, or
// when no part failed to decode (the parts there are draw nothing); false otherwise, when
// memory runs out, and with lim.exceeded set when the joined parts would pass lim.bytes.
bool append_parts(std::string_view file, const objvec& objs, std::string_view t, int64_t open,
                  quill_buf& out, content_limit& lim) {
    const uint64_t start = out.len;
    const int64_t n = int64_t(t.size());
    int64_t pos = open + 1;
    if (pos >= n) return false;
    bool undecodable = false;
    bool appended = false;
    while (pos < n) {
        const unsigned char b = static_cast<unsigned char>(t[size_t(pos)]);
        if (b == ']') break;
        if (!is_digit(b)) {
            ++pos;
            continue;
        }
        const int64_t num = read_ref_item(t, pos);
        const quill_obj* rec = num > 0 ? quill_obj_find(objs, num) : nullptr;
        if (!rec || !quill_obj_has_stream(*rec) || empty_stream(*rec)) continue;

        // Each part decodes into its own scratch, so a part that fails (even for want of
        // memory) costs nothing of what was joined before it.
        quill_buf part;
        int64_t len = 0;
        const uint64_t joined = out.len - start + (appended ? 1 : 0);
        cut_short_policy cut;
        cut.take_cut_short = true;
        const char* bytes = decoded_stream(
            *rec, file, part, &len, &objs,
            lim.strict ? lim.bytes - std::min(lim.bytes, joined) : kMaxInflate, &cut);
        lim.cut_short = lim.cut_short || (bytes && cut.cut_short);
        if (!bytes) note_refused_filter(file, *rec, lim);
        if (!bytes && lim.strict) return false;
        if (!bytes) {
            undecodable = true;
            continue;
        }
        if (uint64_t(len) > lim.bytes - std::min(lim.bytes, joined)) {
            lim.exceeded = true;
            return false;
        }
        // Parts are separated by one line feed, so that the last token of one part and
        // the first of the next never run together.
        if (appended) quill_buf_bytes(out, "\n", 1);
        quill_buf_bytes(out, bytes, uint64_t(len));
        if (!out.data) return false;
        appended = true;
    }
    return appended ? out.data != nullptr : !undecodable;
}

// True, with lim.exceeded set, when a strict read has appended more than its bound to out
// since len0 (a strict read holds even a single stream to its bound).
bool past_strict_bound(const quill_buf& out, uint64_t len0, content_limit& lim) {
    if (!lim.strict || out.len - len0 <= lim.bytes) return false;
    lim.exceeded = true;
    return true;
}

} // namespace

const char* decoded_stream(const quill_obj& o, std::string_view file, quill_buf& scratch,
                           int64_t* len, const objvec* objs, uint64_t limit,
                           cut_short_policy* cut) {
    if (!o.has_stream || o.stream_pos < 0 || o.stream_end > int64_t(file.size())) return nullptr;
    const int64_t raw = o.stream_end - o.stream_pos;
    if (raw <= 0) return nullptr;
    const std::string_view in = file.substr(size_t(o.stream_pos), size_t(raw));

    // Without a /Filter the data stands in the file as it is meant to be read.
    const std::string_view dict = obj_text(file, o);
    if (find_name(dict, 0, int64_t(dict.size()), "Filter") < 0) {
        if (len) *len = raw;
        return in.data();
    }
    const uint64_t before = scratch.len;
    ref_lookup lookup;
    if (objs) {
        lookup = [&](int64_t num) {
            const quill_obj* r = quill_obj_find(*objs, num);
            return r ? obj_body(file, *r) : std::string_view();
        };
    }
    if (!decode_stream_limited(dict, in, scratch, limit, lookup, cut) || !scratch.data)
        return nullptr;
    if (len) *len = int64_t(scratch.len - before);
    return scratch.data + before;
}

page_contents page_contents_of(std::string_view file, const quill_obj& page,
                               std::string_view& value) {
    value = {};
    if (!page.in_objstm && page.dict_pos < 0) return page_contents::unreadable;
    const std::string_view t = obj_text(file, page);
    // Only the page dictionary's own /Contents counts, not one inside a nested value
    // (an annotation dictionary written in /Annots has a /Contents string of its own).
    std::vector<dict_entry> entries;
    (void)dict_entries(t, entries); // an unclosed dictionary keeps the entries read
    const auto key = std::find_if(entries.begin(), entries.end(),
                                  [](const dict_entry& e) { return e.key == "Contents"; });
    if (key == entries.end()) return page_contents::absent;
    value = t.substr(key->value_at);
    return page_contents::given;
}

int quill_page_content(std::string_view file, const objvec& objs, const quill_page& page,
                       quill_buf& out, content_limit* limit) {
    content_limit unbounded;
    content_limit& lim = limit ? *limit : unbounded;
    lim.exceeded = false;
    lim.refused_filter = {};
    lim.cut_short = false;
    const uint64_t len0 = out.len;
    const bool fresh0 = out.data == nullptr;
    if (page.contents_kind == page_contents::unreadable) return fail_content(out, len0, fresh0);
    // No /Contents at all: a page with nothing drawn on it.
    if (page.contents_kind == page_contents::absent) return 1;
    const std::string_view t = page.contents;
    const int64_t n = int64_t(t.size());
    if (t.empty()) return fail_content(out, len0, fresh0);
    int64_t pos = 0;
    const unsigned char c = static_cast<unsigned char>(t[0]);

    if (is_digit(c)) {
        const int64_t num = parse_int_at(t, pos);
        const quill_obj* rec = num > 0 ? quill_obj_find(objs, num) : nullptr;
        // A missing object stands for null (ISO 32000-1, 7.3.10), and an empty stream
        // draws nothing: either way the page is blank.
        if (!rec || empty_stream(*rec)) return 1;
        if (quill_obj_has_stream(*rec)) {
            if (!append_stream(file, objs, *rec, out, lim.strict ? lim.bytes : kMaxInflate, lim))
                return fail_content(out, len0, fresh0);
            if (past_strict_bound(out, len0, lim)) return fail_content(out, len0, fresh0);
            return 1;
        }
        // Not a stream: the object may hold the array of parts itself, or null.
        const std::string_view body = obj_body(file, *rec);
        if (is_null_value(body)) return 1;
        if (body.empty() || body[0] != '[') return fail_content(out, len0, fresh0);
        if (!append_parts(file, objs, body, 0, out, lim)) return fail_content(out, len0, fresh0);
        return 1;
    }

    if (c == '[') {
        if (!append_parts(file, objs, t, pos, out, lim)) return fail_content(out, len0, fresh0);
        return 1;
    }

    if (c == '<' && pos + 1 < n && t[size_t(pos) + 1] == '<') {
        if (!append_inline_stream(file, objs, t, pos, out)) return fail_content(out, len0, fresh0);
        if (past_strict_bound(out, len0, lim)) return fail_content(out, len0, fresh0);
        return 1;
    }

    // /Contents null is the same as no /Contents.
    if (is_null_value(t.substr(size_t(pos)))) return 1;
    return fail_content(out, len0, fresh0);
}

int quill_get_page_content(std::string_view file, const objvec& objs, const quill_obj& page,
                           quill_buf& out, content_limit* limit) {
    quill_page p;
    p.contents_kind = page_contents_of(file, page, p.contents);
    return quill_page_content(file, objs, p, out, limit);
}
