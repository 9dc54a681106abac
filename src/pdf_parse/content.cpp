// content.cpp - stream data decoding and page content extraction.
#include "pdf_parse.h"

#include "inflate.h"

namespace {

// First decoding capacity for raw compressed bytes; each further attempt is 4 times
// larger, up to kMaxInflate.
inline constexpr uint64_t kContentExpand = 20;
inline constexpr uint64_t kContentSlack = 4096;
inline constexpr uint64_t kContentGrowth = 4;

// True when the two bytes open a zlib stream that inflate_decompress accepts (deflate
// method, no preset dictionary); any capacity fails the same way otherwise.
bool zlib_header_ok(std::string_view in) {
    if (in.size() < 2) return false;
    const unsigned char b0 = static_cast<unsigned char>(in[0]);
    const unsigned char b1 = static_cast<unsigned char>(in[1]);
    return (b0 & 0x0F) == 8 && (b1 & 0x20) == 0;
}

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

// Appends the data of stream object o to out: decoded straight into out when it is
// compressed, copied from the file otherwise. False when the object gives no data.
bool append_stream(std::string_view file, const quill_obj& o, quill_buf& out) {
    const uint64_t before = out.len;
    int64_t n = 0;
    const char* p = decoded_stream(o, file, out, &n);
    if (!p) {
        truncate_to(out, before);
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
    int64_t pos = rec->hdr_pos;
    (void)parse_int_at(file, pos);
    pos = skip_ws(file, pos);
    if (pos < int64_t(file.size()) && is_digit(static_cast<unsigned char>(file[size_t(pos)])))
        (void)parse_int_at(file, pos);
    pos = skip_ws(file, pos);
    if (kw_at(file, pos, "obj")) pos = skip_ws(file, pos + 3);
    return parse_int_at(file, pos);
}

// The in-place form: a stream dictionary at p inside the page text t, its data after
// the stream keyword, copied as it stands. True with the bytes appended to out.
bool append_inline_stream(std::string_view file, const objvec& objs, std::string_view t,
                          int64_t p, quill_buf& out) {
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

}  // namespace

const char* decoded_stream(const quill_obj& o, std::string_view file, quill_buf& scratch,
                           int64_t* len) {
    if (!o.has_stream || o.stream_pos < 0 || o.stream_end > int64_t(file.size())) return nullptr;
    const int64_t raw = o.stream_end - o.stream_pos;
    if (raw <= 0) return nullptr;
    const std::string_view in = file.substr(size_t(o.stream_pos), size_t(raw));

    bool flate = false;
    if (o.dict_pos >= 0) {
        const std::string_view t = obj_text(file, o);
        flate = find_name(t, 0, int64_t(t.size()), "FlateDecode") >= 0;
    }
    if (!flate) {
        if (len) *len = raw;
        return in.data();
    }
    if (!zlib_header_ok(in)) return nullptr;

    // raw is below the file size, so the product cannot wrap; anything past the limit
    // is clamped to it.
    uint64_t cap = uint64_t(raw) > kMaxInflate ? kMaxInflate
                                               : uint64_t(raw) * kContentExpand + kContentSlack;
    for (;;) {
        if (cap > kMaxInflate) cap = kMaxInflate;
        quill_buf_reserve(scratch, cap);
        if (!scratch.data) return nullptr;
        uint64_t got = 0;
        if (inflate_decompress(in, scratch.data + scratch.len, cap, &got) == 0) {
            const char* first = scratch.data + scratch.len;
            scratch.len += got;
            scratch.data[scratch.len] = '\0';
            if (len) *len = int64_t(got);
            return first;
        }
        if (cap >= kMaxInflate) return nullptr;
        cap *= kContentGrowth;
        // Nothing of the caller's is in the scratch: drop the failed attempt's storage
        // instead of letting the next reservation copy it.
        if (scratch.len == 0) quill_buf_free(scratch);
    }
}

int quill_get_page_content(std::string_view file, const objvec& objs, const quill_obj& page,
                           quill_buf& out) {
    const uint64_t len0 = out.len;
    const bool fresh0 = out.data == nullptr;
    if (!page.in_objstm && page.dict_pos < 0) return fail_content(out, len0, fresh0);
    const std::string_view t = obj_text(file, page);
    const int64_t n = int64_t(t.size());

    // No /Contents at all: a page with nothing drawn on it.
    const int64_t key = find_name(t, 0, n, "Contents");
    if (key < 0) return 1;

    int64_t pos = skip_ws(t, key + 9);
    if (pos >= n) return fail_content(out, len0, fresh0);
    const unsigned char c = static_cast<unsigned char>(t[size_t(pos)]);

    if (is_digit(c)) {
        const int64_t num = parse_int_at(t, pos);
        const quill_obj* rec = num > 0 ? quill_obj_find(objs, num) : nullptr;
        if (!rec || !append_stream(file, *rec, out)) return fail_content(out, len0, fresh0);
        return 1;
    }

    if (c == '[') {
        ++pos;
        if (pos >= n) return fail_content(out, len0, fresh0);
        bool any_element = false;
        bool appended = false;
        while (pos < n) {
            const unsigned char b = static_cast<unsigned char>(t[size_t(pos)]);
            if (b == ']') break;
            if (!is_digit(b)) {
                ++pos;
                continue;
            }
            any_element = true;
            const int64_t num = parse_int_at(t, pos);
            const quill_obj* rec = num > 0 ? quill_obj_find(objs, num) : nullptr;
            pos = skip_ws(t, pos);
            if (pos < n && is_digit(static_cast<unsigned char>(t[size_t(pos)])))
                (void)parse_int_at(t, pos);
            pos = skip_ws(t, pos);
            if (pos < n && t[size_t(pos)] == 'R') pos = skip_ws(t, pos + 1);
            if (!rec) continue;

            // Each part decodes into its own scratch, so a part that fails (even for
            // want of memory) costs nothing of what was joined before it.
            quill_buf part;
            int64_t len = 0;
            const char* bytes = decoded_stream(*rec, file, part, &len);
            if (!bytes) continue;
            // Parts are separated by one line feed, so that the last token of one part
            // and the first of the next never run together.
            if (appended) quill_buf_bytes(out, "\n", 1);
            quill_buf_bytes(out, bytes, uint64_t(len));
            if (!out.data) return fail_content(out, len0, fresh0);
            appended = true;
        }
        if (!any_element) return 1;  // an empty array: an empty page
        if (!appended || !out.data) return fail_content(out, len0, fresh0);
        return 1;
    }

    if (c == '<' && pos + 1 < n && t[size_t(pos) + 1] == '<') {
        if (!append_inline_stream(file, objs, t, pos, out)) return fail_content(out, len0, fresh0);
        return 1;
    }
    return fail_content(out, len0, fresh0);
}
