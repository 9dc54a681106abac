// load.cpp - quill_doc_load: reading the file, the stage order, and the trailer walk.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/threads.h"
#include "pdf_parse.h"
#include "syntax/syntax.h"

namespace {

constexpr const char* kMsgNullPath = "NULL path argument";
constexpr const char* kMsgCannotOpen = "cannot open %s";
constexpr const char* kMsgEmpty = "empty input file: %s";
constexpr const char* kMsgReadError = "read error on %s";
constexpr const char* kMsgNoWriter = "no writer on pipe: %s";
constexpr const char* kMsgTooLarge = "input larger than %ld bytes: %s";
constexpr const char* kMsgNotPdf = "no PDF objects found \xe2\x80\x94 not a PDF: %s";
constexpr const char* kMsgEncrypted = "encrypted PDFs are not supported: %s";

// Remembers the last answer of a forward search "first match at or after s" over a
// fixed set of matches, so that a run of searches from increasing starts costs one pass.
struct fwd_memo {
    int64_t start = -1;
    int64_t hit = -1;
    bool valid = false;

    template <class Search> int64_t get(int64_t s, Search search) {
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

// How a section of the walk ends: the walk ends here with the chain broken, or ends
// because the section names no /Prev, or goes on to the section at the /Prev value.
enum class section_end { broken, last, prev };

// The value of the first /key in [start, end), read right after the name; -1 when it
// cannot be read; false when there is no such name.
bool read_after(std::string_view t, int64_t start, int64_t end, std::string_view key,
                int64_t& value) {
    const int64_t at = find_name(t, start, end, key);
    if (at < 0) return false;
    int64_t pos = at + 1 + int64_t(key.size());
    value = parse_int_at(t, pos);
    return true;
}

// The end of a section whose trailer region is [start, end): prev holds the raw "Prev"
// value (negative values come back as they are) when there is one.
section_end read_prev(std::string_view t, int64_t start, int64_t end, int64_t& value) {
    return read_after(t, start, end, "Prev", value) ? section_end::prev : section_end::last;
}

// The dictionary that opens at `open` (its "<<") up to its closing ">>"; empty when open is
// -1 or the dictionary does not close.
std::string_view dict_at(std::string_view t, int64_t open) {
    const int64_t close = open >= 0 ? dict_close_at(t, open) : -1;
    return close > open ? t.substr(size_t(open), size_t(close - open)) : std::string_view();
}

// A classic section whose "xref" keyword is at o. Applies the Root and Info rules to every
// trailer region from there to the end of the file, the encryption rule to the first (the
// section's own trailer); prev holds the raw "Prev" value of the first trailer, hybrid its
// /XRefStm value (or -1), trailer its dictionary (see dict_at).
section_end classic_section(quill_doc& d, std::string_view t, int64_t o, int64_t& prev,
                            int64_t& hybrid, std::string_view& trailer) {
    const int64_t n = int64_t(t.size());
    const int64_t x = o + 4;
    fwd_memo next_startxref;
    // Regions sharing one "startxref" end share their matches, so the name searches
    // are remembered per end; a new end starts them afresh.
    fwd_memo root_memo, info_memo;
    int64_t memo_end = -1;
    int64_t first_p = -1, first_s = -1;
    for (int64_t tr = find_kw(t, x, "trailer"); tr >= 0; tr = find_kw(t, tr + 1, "trailer")) {
        int64_t p = skip_ws(t, tr + 7);
        int64_t s =
            next_startxref.get(p, [&](int64_t from) { return find_kw(t, from, "startxref"); });
        if (s < 0) s = n;
        const bool own = first_p < 0;
        if (own) {
            first_p = p;
            first_s = s;
            trailer = dict_at(t, find_bytes(t, tr, "<<"));
        }
        if (p < s && t[size_t(p)] == '<') {
            if (s != memo_end) {
                root_memo.reset();
                info_memo.reset();
                memo_end = s;
            }
            // A later "trailer" may stand inside an object (stream data, such as an update's
            // copy of a stream that holds a trailer's text); the trailers that stand between
            // objects, in this section's chain or not, are read by mark_encrypted.
            if (own && find_name(t, p, s, "Encrypt") >= 0) d.encrypted = 1;
            const int64_t root =
                root_memo.get(p, [&](int64_t from) { return first_readable(t, from, s, "Root"); });
            if (root >= 0) d.root_num = value_after(t, root, "Root");
            const int64_t info =
                info_memo.get(p, [&](int64_t from) { return first_readable(t, from, s, "Info"); });
            if (info >= 0) d.info_num = value_after(t, info, "Info");
        }
    }
    if (first_p < 0) return section_end::broken;
    if (!read_after(t, first_p, first_s, "XRefStm", hybrid)) hybrid = -1;
    return read_prev(t, first_p, first_s, prev);
}

// A dictionary section opening at o; pairs of "<<" and ">>" are counted without regard
// to strings. It holds no cross-reference entries, so the chain counts as broken.
section_end dict_section(quill_doc& d, std::string_view t, int64_t o, int64_t& prev) {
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
    if (e < 0) return section_end::broken;
    apply_ref_rules(d, t, o, e);
    apply_encrypt_rule(d, t, o, e);
    return read_prev(t, o, e, prev);
}

// Position of the body of the object whose header "num gen obj" begins at o (PDF white
// space after the keyword passed over), with num and gen set; -1 when no header begins there.
int64_t header_body(std::string_view t, int64_t o, int64_t& num, int64_t& gen) {
    obj_header h;
    if (!read_obj_header(t, o, h)) return -1;
    num = h.num;
    gen = h.gen;
    return skip_ws(t, h.end);
}

// A section offset holding an object header, as a cross-reference stream stands: the
// object's dictionary (its "<<" up to the "stream" keyword, or to its closing ">>" when
// no stream follows) is the trailer region, and trailer its dictionary (see dict_at).
section_end object_section(quill_doc& d, std::string_view t, int64_t o, int64_t& prev,
                           std::string_view& trailer) {
    const int64_t n = int64_t(t.size());
    int64_t num = 0, gen = 0;
    const int64_t q = header_body(t, o, num, gen);
    if (q < 0 || q + 1 >= n || t[size_t(q)] != '<' || t[size_t(q + 1)] != '<')
        return section_end::broken;
    trailer = dict_at(t, q);
    int64_t end = dict_stream_kw(t, q);
    if (end < 0) end = dict_close_at(t, q);
    if (end < 0) return section_end::broken;
    apply_ref_rules(d, t, q, end);
    apply_encrypt_rule(d, t, q, end);
    return read_prev(t, q, end, prev);
}

// When the walk found no "Info" (as when "startxref" points nowhere useful), the document
// information dictionary has no other mark to be found by: the region after the file's
// last whole-word "trailer" up to the next "startxref" (or the end) is read with the same
// rule instead.
void info_from_last_trailer(quill_doc& d) {
    const std::string_view t = d.file();
    const int64_t last = find_kw_last(t, "trailer");
    if (last < 0) return;
    int64_t end = find_kw(t, last + 7, "startxref");
    if (end < 0) end = int64_t(t.size());
    const int64_t info = first_readable(t, last + 7, end, "Info");
    if (info >= 0) d.info_num = value_after(t, info, "Info");
}

// How reading the input ended.
enum class read_outcome { ok, empty, no_writer, too_large, error };

// Waits for a writer of the FIFO that fd reads without blocking: true once one has data
// for it or has come and gone, or holds it open; false when none has it open after
// kPipeWriterWaitMs. A byte that the test had to read is appended to bytes.
bool wait_for_writer(int fd, quill_buf& bytes) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPipeWriterWaitMs) > 0) return true;
    // An empty FIFO reads as its end only while no writer has it open; with a writer
    // that has not written yet the read would block (EAGAIN here).
    char c;
    const ssize_t r = ::read(fd, &c, 1);
    if (r == 1) quill_buf_bytes(bytes, &c, 1);
    return r != 0;
}

// Asks the system to back the whole huge pages inside [p, p + n) with huge pages
// (transparent huge pages, where the system serves them on request): an input of many
// megabytes is then faulted in, read and given back in a few large pages instead of
// thousands of small ones. Advice only: where the system declines, nothing changes.
void advise_huge_pages(char* p, uint64_t n) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20; // with 4 KiB pages, on x86-64 and arm64
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

// Reads the bytes [from, to) of the file that fd has open, at offset start + from, into
// dst + from, with pread (fd's offset is left as it is). 0 once all are read, else the
// error number: EIO when the file ends first.
int read_range(int fd, int64_t start, char* dst, uint64_t from, uint64_t to) noexcept {
    while (from < to) {
        const ssize_t r = ::pread(fd, dst + from, size_t(to - from), off_t(start + int64_t(from)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return EIO; // the file shrank while it was read
        if (r < 0) return errno;
        from += uint64_t(r);
    }
    return 0;
}

// Reads exactly size bytes from fd into bytes: ok, or error when the file gives fewer
// (or memory runs out), with errno set. A large file is read in up to kMaxReadThreads
// parts at once (each at least kMinReadShare bytes), so that copying it and faulting the
// buffer in are shared out; fd's offset then moves past the bytes read, as one read
// leaves it.
read_outcome read_exactly(int fd, uint64_t size, quill_buf& bytes) {
    quill_buf_reserve(bytes, size);
    if (!bytes.data) return read_outcome::error;
    if (size >= kHugePageAdviceMin) advise_huge_pages(bytes.data + bytes.len, size);
    const uint64_t parts = std::min<uint64_t>(kMaxReadThreads, size / kMinReadShare);
    const off_t start = parts > 1 ? ::lseek(fd, 0, SEEK_CUR) : off_t(-1);
    if (start >= 0) {
        std::array<int, kMaxReadThreads> errs{};
        const auto part = [&](uint64_t k) {
            errs[k] = read_range(fd, start, bytes.data, size * k / parts, size * (k + 1) / parts);
        };
        {
            // Part 0, and the parts no thread took, are read on this thread.
            const std::vector<std::jthread> pool =
                start_threads(unsigned(parts - 1), [&](unsigned k) { part(k + 1); });
            part(0);
            for (uint64_t k = pool.size() + 1; k < parts; ++k)
                part(k);
        }
        for (uint64_t k = 0; k < parts; ++k)
            if (errs[k] != 0) {
                errno = errs[k];
                return read_outcome::error;
            }
        if (::lseek(fd, start + off_t(size), SEEK_SET) < 0) return read_outcome::error;
        bytes.len = size;
        return read_outcome::ok;
    }
    while (bytes.len < size) {
        const ssize_t r = ::read(fd, bytes.data + bytes.len, size_t(size - bytes.len));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = EIO; // the file shrank while it was read
        if (r <= 0) return read_outcome::error;
        bytes.len += uint64_t(r);
    }
    return read_outcome::ok;
}

// Appends what fd gives up to its end to bytes, at most kMaxStreamedInput bytes in all.
read_outcome read_to_end(int fd, quill_buf& bytes) {
    constexpr uint64_t kChunk = uint64_t(1) << 16;
    for (;;) {
        quill_buf_reserve(bytes, kChunk);
        if (!bytes.data) return read_outcome::error;
        const ssize_t r = ::read(fd, bytes.data + bytes.len, size_t(kChunk));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return read_outcome::error;
        if (r == 0) break;
        bytes.len += uint64_t(r);
        if (bytes.len > kMaxStreamedInput) return read_outcome::too_large;
    }
    return bytes.len == 0 ? read_outcome::empty : read_outcome::ok;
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

// Stages 3 to 8 over the bytes already in doc; name is what the messages quote. An encrypted
// document is decrypted when req asks it and the trailer walk found it encrypted.
int run_pipeline(quill_doc& doc, const char* name, quill_err_fn err, const load_request& req) {
    trailer_walk(doc);
    if (doc.info_num < 0) info_from_last_trailer(doc);
    scan_objects(doc);
    measure_streams(doc);
    filter_objects(doc);
    read_chain_records(doc);
    if (req.decrypt && doc.objects.count > 0 && decrypt_records(doc, req, name, err) != 0) {
        quill_doc_free(doc);
        return -1;
    }
    expand_objstms(doc);
    if (decrypt_remaining_streams(doc, req, name, err) != 0) {
        quill_doc_free(doc);
        return -1;
    }
    mark_encrypted(doc);
    select_objects(doc);
    recover_info(doc);
    if (doc.objects.count == 0)
        return fail(doc, err, fail_code::not_pdf, fail_path::input, 0, kMsgNotPdf, name);
    if (doc.encrypted && !doc.encryption)
        return fail(doc, err, fail_code::encrypted, fail_path::input, 0, kMsgEncrypted, name);
    if (load_page_tree(doc, err) != 0) {
        quill_doc_free(doc);
        return -1;
    }
    return 0;
}

// Reads what fd (blocking, described by st) gives: a regular file from its current offset
// (0 for a file just opened; a shell's standard input may stand further in) to the size it
// has; anything else (pipes, sockets, devices, and files such as those of /proc that tell
// no size) to its end.
read_outcome read_whole(int fd, const struct stat& st, quill_buf& bytes) {
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && at < st.st_size) return read_exactly(fd, uint64_t(st.st_size - at), bytes);
        if (at >= st.st_size) return read_outcome::empty;
    }
    return read_to_end(fd, bytes);
}

// Ends a load whose reading came to got (the system's error number read_errno): the
// pipeline over bytes (taken into doc) when they were read, else the failure; path is
// what the messages quote. The result of quill_doc_load.
int load_read(read_outcome got, int read_errno, quill_buf& bytes, const char* path, quill_doc& doc,
              quill_err_fn err, const load_request& req) {
    switch (got) {
    case read_outcome::ok:
        break;
    case read_outcome::empty:
        return fail(doc, err, fail_code::empty_input, fail_path::input, 0, kMsgEmpty, path);
    case read_outcome::no_writer:
        return fail(doc, err, fail_code::no_writer, fail_path::input, 0, kMsgNoWriter, path);
    case read_outcome::too_large:
        return fail(doc, err, fail_code::input_too_large, fail_path::input, 0, kMsgTooLarge,
                    int64_t(kMaxStreamedInput), path);
    case read_outcome::error:
        return fail(doc, err, fail_code::read_error, fail_path::input, read_errno, kMsgReadError,
                    path);
    }
    doc.len = int64_t(bytes.len);
    doc.data = bytes.data;
    bytes.data = nullptr;
    bytes.len = bytes.cap = 0;
    return run_pipeline(doc, path, err, req);
}

} // namespace

// Follows the trailer chain from the last "startxref" (at most kMaxTrailerSections
// sections), records it in d.xref, and sets root_num and info_num from the newest section
// that names each, and encrypted; never fails, and ends silently at anything it cannot
// follow.
void trailer_walk(quill_doc& d) {
    d.xref = xref_chain{};
    const std::string_view t = d.file();
    const int64_t n = int64_t(t.size());
    const int64_t last_trailer = find_kw_last(t, "trailer");
    if (last_trailer >= 0)
        d.xref.last_classic_trailer = dict_at(t, find_bytes(t, last_trailer + 7, "<<"));
    int64_t sx = find_kw_last(t, "startxref");
    if (sx < 0) return;
    int64_t pos = sx + 9;
    int64_t o = parse_int_at(t, pos);
    if (o < 0 || o >= n) return;
    // Each section's values are its own; the first section (newest) that has one wins.
    int64_t root = d.root_num, info = d.info_num;
    bool broken = false;
    for (int done = 0;;) {
        o = skip_ws(t, o);
        if (o >= n) {
            broken = true;
            break;
        }
        int64_t prev = -1;
        section_end end = section_end::broken;
        xref_section sec;
        sec.pos = o;
        d.root_num = d.info_num = -1;
        if (kw_at(t, o, "xref")) {
            end = classic_section(d, t, o, prev, sec.hybrid, sec.trailer);
        } else if (kw_at(t, o, "<<")) {
            end = dict_section(d, t, o, prev);
            broken = true; // a trailer without entries: the chain cannot decide anything
        } else if (is_digit(static_cast<unsigned char>(t[size_t(o)]))) {
            sec.stream = true;
            end = object_section(d, t, o, prev, sec.trailer);
        }
        if (root < 0) root = d.root_num;
        if (info < 0) info = d.info_num;
        if (end == section_end::broken) {
            broken = true;
            break;
        }
        // A chain that comes back to a section it has read loops.
        for (const xref_section& x : d.xref.sections)
            broken = broken || x.pos == o;
        d.xref.sections.push_back(sec);
        if (end == section_end::last) break;
        ++done;
        if (prev < 0 || prev >= n || done >= kMaxTrailerSections) {
            broken = true;
            break;
        }
        o = prev;
    }
    const bool whole = !broken;
    d.root_num = root;
    d.info_num = info;
    d.xref.whole = whole;
}

// The end of the dictionary that opens at pos (the "<<"), as the writer's lexing reads it;
// -1 when none opens there or it is not closed.
int64_t dict_end_at(std::string_view t, int64_t pos) {
    if (pos < 0 || pos + 1 >= int64_t(t.size()) || t[size_t(pos)] != '<' ||
        t[size_t(pos + 1)] != '<')
        return -1;
    return dict_close_at(t, pos);
}

// The spans [hdr_pos, end) that the direct records of the table cover, sorted.
std::vector<std::pair<int64_t, int64_t>> object_spans(const quill_doc& d) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int32_t i = 0; i < d.objects.count; ++i) {
        const quill_obj& o = d.objects.items[i];
        if (o.in_objstm || o.hdr_pos < 0) continue;
        const int64_t end = o.obj_end > o.hdr_pos
                                ? o.obj_end
                                : (o.stream_end > o.hdr_pos ? o.stream_end : o.hdr_pos + 1);
        spans.emplace_back(o.hdr_pos, end);
    }
    // The table lists the records mostly in file order, so the spans often come sorted.
    if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
    // Running maximum of the ends, so that one search tells whether a position is covered.
    for (size_t i = 1; i < spans.size(); ++i)
        spans[i].second = std::max(spans[i].second, spans[i - 1].second);
    return spans;
}

// True when pos lies inside one of the spans.
bool covered(const std::vector<std::pair<int64_t, int64_t>>& spans, int64_t pos) {
    auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(pos, INT64_MAX));
    return it != spans.begin() && pos < (it - 1)->second;
}

// True when one of the spans begins in (from, to): another object's header stands there.
bool header_inside(const std::vector<std::pair<int64_t, int64_t>>& spans, int64_t from,
                   int64_t to) {
    auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(from, INT64_MAX));
    return it != spans.end() && it->first < to;
}

// Position of the first whole-word kw at or after from that lies outside every span (as
// covered tells), or -1. Only the gaps between the spans are searched, so the bytes of
// the objects (stream data above all) cost nothing.
int64_t find_kw_outside(std::string_view t, const std::vector<std::pair<int64_t, int64_t>>& spans,
                        int64_t from, std::string_view kw) {
    // Gaps shorter than this (the line ends between objects) are tried byte by byte.
    constexpr int64_t kShortGap = 64;
    const int64_t n = int64_t(t.size());
    const int64_t l = int64_t(kw.size());
    if (l == 0) return -1;
    int64_t p = std::max<int64_t>(from, 0);
    // spans[0, k) start at or before p; the running end of the last of them tells whether
    // p is covered, and spans[k] begins where the gap that p is in ends.
    size_t k = size_t(std::upper_bound(spans.begin(), spans.end(), std::make_pair(p, INT64_MAX)) -
                      spans.begin());
    while (p < n) {
        while (k < spans.size() && spans[k].first <= p)
            ++k;
        if (k > 0 && p < spans[k - 1].second) {
            p = spans[k - 1].second;
            continue;
        }
        const int64_t gap_end = k == spans.size() ? n : spans[k].first;
        if (gap_end - p < kShortGap) {
            for (int64_t q = p; q < gap_end; ++q)
                if (t[size_t(q)] == kw[0] && kw_at(t, q, kw)) return q;
        } else {
            // The keyword and the byte after it are in view, so kw_at judges as on the
            // whole text.
            const std::string_view view = t.substr(0, size_t(std::min(n, gap_end + l)));
            const int64_t at = find_kw(view, p, kw);
            if (at >= 0 && at < gap_end) return at;
        }
        p = gap_end;
    }
    return -1;
}

void mark_encrypted(quill_doc& d) {
    if (d.encrypted) return;
    const std::string_view file = d.file();
    const auto spans = object_spans(d);
    // Cross-reference streams: measuring the streams has settled what their dictionaries
    // name. A dictionary that runs over another object's header (one left open, which the
    // count of "<<" and ">>" closes in later objects' bytes) names what those objects hold.
    for (int32_t i = 0; i < d.objects.count; ++i) {
        quill_obj& o = d.objects.items[i];
        settle_stream_names(file, o);
        if (o.encrypted_xref && !header_inside(spans, o.dict_pos, o.dict_end)) {
            d.encrypted = 1;
            return;
        }
    }
    // Trailer dictionaries: a keyword "trailer" inside an object (a string, stream data)
    // is none. Each dictionary is sought only up to the next "trailer" or "startxref", so
    // unclosed ones cost no more than the bytes between them.
    const int64_t n = int64_t(file.size());
    fwd_memo next_startxref;
    for (int64_t at = find_kw_outside(file, spans, 0, "trailer"); at >= 0;) {
        const int64_t next = find_kw(file, at + 7, "trailer");
        int64_t stop = next < 0 ? n : next;
        const int64_t sx =
            next_startxref.get(at, [&](int64_t from) { return find_kw(file, from, "startxref"); });
        if (sx >= 0 && sx < stop) stop = sx;
        const std::string_view window = file.substr(0, size_t(stop));
        const int64_t open = skip_ws(window, at + 7);
        const int64_t close = dict_end_at(window, open);
        if (close >= 0 &&
            !dict_get(file.substr(size_t(open), size_t(close - open)), "Encrypt").empty()) {
            d.encrypted = 1;
            return;
        }
        at = next < 0 ? -1 : find_kw_outside(file, spans, next, "trailer");
    }
}

void recover_info(quill_doc& d) {
    if (d.info_num < 1 || d.info_num > kMaxObjNum || quill_obj_find(d.objects, d.info_num) ||
        std::binary_search(d.xref_freed.begin(), d.xref_freed.end(), d.info_num))
        return;
    const std::string_view t = d.file();
    const std::string digits = std::to_string(d.info_num);
    const auto spans = object_spans(d);
    // Headers of the number outside every recorded object, in file order.
    std::vector<int64_t> heads;
    for (int64_t at = find_bytes(t, 0, digits); at >= 0; at = find_bytes(t, at + 1, digits)) {
        if (at > 0 && is_alnum(static_cast<unsigned char>(t[size_t(at - 1)]))) continue;
        int64_t num = 0, gen = 0;
        if (header_body(t, at, num, gen) >= 0 && num == d.info_num && !covered(spans, at))
            heads.push_back(at);
    }
    // The last one whose dictionary closes before the next header of the number; each
    // dictionary is sought only up to there.
    quill_obj found;
    for (size_t k = heads.size(); k-- > 0 && found.hdr_pos < 0;) {
        const std::string_view window =
            t.substr(0, k + 1 < heads.size() ? size_t(heads[k + 1]) : t.size());
        int64_t num = 0, gen = 0;
        const int64_t body = header_body(window, heads[k], num, gen);
        const int64_t close = body < 0 ? -1 : dict_end_at(window, body);
        if (close < 0) continue;
        // The object ends where its dictionary closes, as if "endobj" stood there.
        found.num = num;
        found.gen = gen;
        found.hdr_pos = heads[k];
        found.dict_pos = body;
        found.endobj_pos = close;
        found.obj_end = close;
    }
    if (found.hdr_pos < 0 || objvec_push(d.objects, found) != 0) return;
    if (found.num > d.max_obj_num) d.max_obj_num = found.num;
    objvec_index(d.objects);
}

// 0 with doc loaded (owned by the caller, released with quill_doc_free), or -1 after
// exactly one call of err with doc already released.
int quill_doc_load(const char* path, quill_doc& doc, quill_err_fn err, const load_request& req) {
    quill_doc_free(doc);
    if (!path) return fail(doc, err, fail_code::null_path, fail_path::none, 0, "%s", kMsgNullPath);
    // Opened without blocking, so that a FIFO without a writer does not hold the call in
    // open(); reads block again once the file is open.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(doc, err, fail_code::cannot_open, fail_path::input, errno, kMsgCannotOpen,
                    path);
    struct stat st {};
    read_outcome got = read_outcome::error;
    quill_buf bytes;
    if (::fstat(fd, &st) == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        const bool fifo = S_ISFIFO(st.st_mode);
        if (fifo && !wait_for_writer(fd, bytes)) {
            got = read_outcome::no_writer;
        } else if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            got = read_whole(fd, st, bytes);
        }
    }
    const int read_errno = errno;
    ::close(fd);
    return load_read(got, read_errno, bytes, path, doc, err, req);
}

int quill_doc_load_fd(int fd, const char* name, quill_doc& doc, quill_err_fn err,
                      const load_request& req) {
    quill_doc_free(doc);
    if (!name) return fail(doc, err, fail_code::null_path, fail_path::none, 0, "%s", kMsgNullPath);
    struct stat st {};
    quill_buf bytes;
    const read_outcome got =
        ::fstat(fd, &st) == 0 ? read_whole(fd, st, bytes) : read_outcome::error;
    return load_read(got, errno, bytes, name, doc, err, req);
}

// As quill_doc_load over a copy of bytes; name stands for the path in the messages.
int quill_doc_load_mem(const char* name, std::string_view bytes, quill_doc& doc, quill_err_fn err,
                       const load_request& req) {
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
    return run_pipeline(doc, name, err, req);
}
