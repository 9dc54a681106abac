// load.cpp - quill_doc_load: reading the file, the stage order, and the trailer walk.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pdf_parse.h"

namespace {

constexpr const char* kMsgNullPath = "NULL path argument";
constexpr const char* kMsgCannotOpen = "cannot open %s";
constexpr const char* kMsgEmpty = "empty input file: %s";
constexpr const char* kMsgReadError = "read error on %s";
constexpr const char* kMsgNotPdf = "no PDF objects found \xe2\x80\x94 not a PDF: %s";
constexpr const char* kMsgEncrypted = "encrypted PDFs are not supported: %s";

// Remembers the last answer of a forward search "first match at or after s" over a
// fixed set of matches, so that a run of searches from increasing starts costs one pass.
struct fwd_memo {
    int64_t start = -1;
    int64_t hit = -1;
    bool valid = false;

    template <class Search>
    int64_t get(int64_t s, Search search) {
        if (valid && s >= start && (hit < 0 || s <= hit)) return hit;
        start = s;
        hit = search(s);
        valid = true;
        return hit;
    }
    void reset() { valid = false; }
};

// The integer read after the /name whose slash is at `at`, past the name and the
// delimiter byte that follows it; -1 when none can be read.
int64_t value_after(std::string_view t, int64_t at, std::string_view name) {
    int64_t pos = at + 2 + int64_t(name.size());
    return parse_int_at(t, pos);
}

// Slash of the first /name in [start, end) followed by a readable integer of 0 or more
// (see value_after), or -1.
int64_t first_readable(std::string_view t, int64_t start, int64_t end, std::string_view name) {
    for (int64_t at = find_name(t, start, end, name); at >= 0; at = find_name(t, at + 1, end, name))
        if (value_after(t, at, name) >= 0) return at;
    return -1;
}

// The trailer keys whose value a region sets: "Root" gives root_num, "Info" info_num, each
// from its first readable occurrence. A region without one leaves the number found earlier.
void apply_ref_rules(quill_doc& d, std::string_view t, int64_t start, int64_t end) {
    const int64_t root = first_readable(t, start, end, "Root");
    if (root >= 0) d.root_num = value_after(t, root, "Root");
    const int64_t info = first_readable(t, start, end, "Info");
    if (info >= 0) d.info_num = value_after(t, info, "Info");
}

void apply_encrypt_rule(quill_doc& d, std::string_view t, int64_t start, int64_t end) {
    if (find_name(t, start, end, "Encrypt") >= 0) d.encrypted = 1;
}

// Value of the first "Prev" in [start, end), read right after the name; -1 when there
// is no such name or its value cannot be read (negative values come back as they are).
bool read_prev(std::string_view t, int64_t start, int64_t end, int64_t& value) {
    int64_t at = find_name(t, start, end, "Prev");
    if (at < 0) return false;
    int64_t pos = at + 5;
    value = parse_int_at(t, pos);
    return true;
}

// A classic section whose "xref" keyword is at o. Applies the rules to every trailer
// region from there to the end of the file; returns false when the walk ends here,
// else true with prev holding the raw "Prev" value of the first trailer.
bool classic_section(quill_doc& d, std::string_view t, int64_t o, int64_t& prev) {
    const int64_t n = int64_t(t.size());
    const int64_t x = o + 4;
    fwd_memo next_startxref;
    // Regions sharing one "startxref" end share their matches, so the name searches
    // are remembered per end; a new end starts them afresh.
    fwd_memo encrypt_memo, root_memo, info_memo;
    int64_t memo_end = -1;
    int64_t first_p = -1, first_s = -1;
    for (int64_t tr = find_kw(t, x, "trailer"); tr >= 0; tr = find_kw(t, tr + 1, "trailer")) {
        int64_t p = skip_ws(t, tr + 7);
        int64_t s = next_startxref.get(p, [&](int64_t from) { return find_kw(t, from, "startxref"); });
        if (s < 0) s = n;
        if (first_p < 0) {
            first_p = p;
            first_s = s;
        }
        if (p < s && t[size_t(p)] == '<') {
            if (s != memo_end) {
                encrypt_memo.reset();
                root_memo.reset();
                info_memo.reset();
                memo_end = s;
            }
            if (encrypt_memo.get(p, [&](int64_t from) { return find_name(t, from, s, "Encrypt"); }) >= 0)
                d.encrypted = 1;
            const int64_t root =
                root_memo.get(p, [&](int64_t from) { return first_readable(t, from, s, "Root"); });
            if (root >= 0) d.root_num = value_after(t, root, "Root");
            const int64_t info =
                info_memo.get(p, [&](int64_t from) { return first_readable(t, from, s, "Info"); });
            if (info >= 0) d.info_num = value_after(t, info, "Info");
        }
    }
    if (first_p < 0) return false;
    return read_prev(t, first_p, first_s, prev);
}

// A dictionary section opening at o; pairs of "<<" and ">>" are counted without regard
// to strings. Returns false when the walk ends here.
bool dict_section(quill_doc& d, std::string_view t, int64_t o, int64_t& prev) {
    const int64_t n = int64_t(t.size());
    int64_t depth = 0, e = -1;
    for (int64_t i = o; i < n;) {
        if (i + 1 < n && t[size_t(i)] == '<' && t[size_t(i + 1)] == '<') {
            ++depth;
            i += 2;
        } else if (i + 1 < n && t[size_t(i)] == '>' && t[size_t(i + 1)] == '>') {
            if (depth == 1) {
                e = i + 2;
                break;
            }
            --depth;
            i += 2;
        } else {
            ++i;
        }
    }
    if (e < 0) return false;
    apply_ref_rules(d, t, o, e);
    apply_encrypt_rule(d, t, o, e);
    return read_prev(t, o, e, prev);
}

// A section offset holding an object header, as a cross-reference stream stands: the
// object's dictionary (its "<<" up to the "stream" keyword, or to its closing ">>" when
// no stream follows) is the trailer region. Returns false when the walk ends here.
bool object_section(quill_doc& d, std::string_view t, int64_t o, int64_t& prev) {
    const int64_t n = int64_t(t.size());
    int64_t q = o;
    if (parse_int_at(t, q) < 0) return false;
    q = skip_ws(t, q);
    if (q >= n || !is_digit(static_cast<unsigned char>(t[size_t(q)]))) return false;
    if (parse_int_at(t, q) < 0) return false;
    q = skip_ws(t, q);
    if (!kw_at(t, q, "obj")) return false;
    q = skip_ws(t, q + 3);
    if (q + 1 >= n || t[size_t(q)] != '<' || t[size_t(q + 1)] != '<') return false;
    int64_t end = dict_stream_kw(t, q);
    if (end < 0) end = dict_close_at(t, q);
    if (end < 0) return false;
    apply_ref_rules(d, t, q, end);
    apply_encrypt_rule(d, t, q, end);
    return read_prev(t, q, end, prev);
}

// Offset of the last whole-word "startxref", or -1.
int64_t last_startxref(std::string_view t) {
    int64_t last = -1;
    for (int64_t at = find_kw(t, 0, "startxref"); at >= 0; at = find_kw(t, at + 9, "startxref"))
        last = at;
    return last;
}

// True when text[q..] is the name /XRef ending at a name boundary.
bool xref_name_at(std::string_view text, int64_t q) {
    const int64_t n = int64_t(text.size());
    if (q < 0 || q + 5 > n || text.substr(size_t(q), 5) != "/XRef") return false;
    return q + 5 == n || !is_name_char(static_cast<unsigned char>(text[size_t(q + 5)]));
}

// When the walk found no "Info" (as when "startxref" points nowhere useful), the document
// information dictionary has no other mark to be found by: the region after the file's
// last whole-word "trailer" up to the next "startxref" (or the end) is read with the same
// rule instead.
void info_from_last_trailer(quill_doc& d) {
    const std::string_view t = d.file();
    int64_t last = -1;
    for (int64_t at = find_kw(t, 0, "trailer"); at >= 0; at = find_kw(t, at + 7, "trailer")) last = at;
    if (last < 0) return;
    int64_t end = find_kw(t, last + 7, "startxref");
    if (end < 0) end = int64_t(t.size());
    const int64_t info = first_readable(t, last + 7, end, "Info");
    if (info >= 0) d.info_num = value_after(t, info, "Info");
}

// Releases doc, reports one failure (with the system's error number sys_errno, 0 for
// none) and gives the load's failure result.
template <class... Args>
int fail(quill_doc& doc, quill_err_fn err, fail_code code, fail_path path, int sys_errno,
         const char* fmt, Args... args) {
    quill_doc_free(doc);
    failure f = make_failure(code, path, fmt, args...);
    f.sys_errno = sys_errno;
    err(std::move(f));
    return -1;
}

// Stages 3 to 8 over the bytes already in doc; name is what the messages quote.
int run_pipeline(quill_doc& doc, const char* name, quill_err_fn err) {
    trailer_walk(doc);
    if (doc.info_num < 0) info_from_last_trailer(doc);
    scan_objects(doc);
    measure_streams(doc);
    filter_objects(doc);
    expand_objstms(doc);
    select_objects(doc);
    mark_xref_encrypt(doc);
    if (doc.objects.count == 0)
        return fail(doc, err, fail_code::not_pdf, fail_path::input, 0, kMsgNotPdf, name);
    if (doc.encrypted)
        return fail(doc, err, fail_code::encrypted, fail_path::input, 0, kMsgEncrypted, name);
    if (load_page_tree(doc, err) != 0) {
        quill_doc_free(doc);
        return -1;
    }
    return 0;
}

}  // namespace

// Follows the trailer chain from the last "startxref" (at most kMaxTrailerSections
// sections) and sets root_num, info_num and encrypted from what it finds; never fails, and ends
// silently at anything it cannot follow.
void trailer_walk(quill_doc& d) {
    const std::string_view t = d.file();
    const int64_t n = int64_t(t.size());
    int64_t sx = last_startxref(t);
    if (sx < 0) return;
    int64_t pos = sx + 9;
    int64_t o = parse_int_at(t, pos);
    if (o < 0 || o >= n) return;
    for (int done = 0;;) {
        o = skip_ws(t, o);
        if (o >= n) return;
        int64_t prev = -1;
        bool go_on;
        if (kw_at(t, o, "xref"))
            go_on = classic_section(d, t, o, prev);
        else if (kw_at(t, o, "<<"))
            go_on = dict_section(d, t, o, prev);
        else if (is_digit(static_cast<unsigned char>(t[size_t(o)])))
            go_on = object_section(d, t, o, prev);
        else
            return;
        if (!go_on) return;
        ++done;
        if (prev < 0 || prev >= n) return;
        if (done >= kMaxTrailerSections) return;
        o = prev;
    }
}

// Sets encrypted when a record of the final table is a cross-reference stream
// (/Type /XRef) whose dictionary names /Encrypt; nothing when the walk already set it.
void mark_xref_encrypt(quill_doc& d) {
    if (d.encrypted) return;
    const std::string_view file = d.file();
    for (int32_t i = 0; i < d.objects.count; ++i) {
        std::string_view text = obj_text(file, d.objects.items[i]);
        if (text.empty()) continue;
        const int64_t end = int64_t(text.size());
        bool is_xref = false;
        for (int64_t at = find_name(text, 0, end, "Type"); at >= 0 && !is_xref;
             at = find_name(text, at + 1, end, "Type"))
            is_xref = xref_name_at(text, skip_ws(text, at + 5));
        if (is_xref && find_name(text, 0, end, "Encrypt") >= 0) {
            d.encrypted = 1;
            return;
        }
    }
}

// 0 with doc loaded (owned by the caller, released with quill_doc_free), or -1 after
// exactly one call of err with doc already released.
int quill_doc_load(const char* path, quill_doc& doc, quill_err_fn err) {
    quill_doc_free(doc);
    if (!path) return fail(doc, err, fail_code::null_path, fail_path::none, 0, "%s", kMsgNullPath);
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return fail(doc, err, fail_code::cannot_open, fail_path::input, errno, kMsgCannotOpen,
                    path);
    // A directory opens for reading on Linux, but its size is no count of bytes to read.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return fail(doc, err, fail_code::read_error, fail_path::input, EISDIR, kMsgReadError, path);
    }
    long size = -1;
    errno = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 1 || std::fseek(f, 0, SEEK_SET) != 0) {
        const int e = errno;
        std::fclose(f);
        return fail(doc, err, fail_code::empty_input, fail_path::input, e, kMsgEmpty, path);
    }
    char* bytes = static_cast<char*>(std::malloc(size_t(size)));
    if (!bytes) {
        std::fclose(f);
        return fail(doc, err, fail_code::read_error, fail_path::input, ENOMEM, kMsgReadError, path);
    }
    errno = 0;
    size_t got = std::fread(bytes, 1, size_t(size), f);
    // A short read without an error is a file that shrank while it was read.
    const int read_errno = got == size_t(size) ? 0 : errno ? errno : EIO;
    std::fclose(f);
    if (got != size_t(size)) {
        std::free(bytes);
        return fail(doc, err, fail_code::read_error, fail_path::input, read_errno, kMsgReadError,
                    path);
    }
    doc.data = bytes;
    doc.len = int64_t(size);
    return run_pipeline(doc, path, err);
}

// As quill_doc_load over a copy of bytes; name stands for the path in the messages.
int quill_doc_load_mem(const char* name, std::string_view bytes, quill_doc& doc,
                       quill_err_fn err) {
    quill_doc_free(doc);
    if (!name) return fail(doc, err, fail_code::null_path, fail_path::none, 0, "%s", kMsgNullPath);
    if (bytes.empty())
        return fail(doc, err, fail_code::empty_input, fail_path::input, 0, kMsgEmpty, name);
    char* copy = static_cast<char*>(std::malloc(bytes.size()));
    if (!copy)
        return fail(doc, err, fail_code::read_error, fail_path::input, ENOMEM, kMsgReadError, name);
    std::memcpy(copy, bytes.data(), bytes.size());
    doc.data = copy;
    doc.len = int64_t(bytes.size());
    return run_pipeline(doc, name, err);
}
