// scan.cpp - the brute-force object scan, stream extents and removal of false records.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "pdf_parse.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// A stream's data range [start, end) in file offsets; sorted with sx_rng_cmp.
struct sx_rng {
    int64_t start;
    int64_t end;
};

// ASCII white space as isspace() sees it in the POSIX locale: SP TAB LF VT FF CR.
bool is_space(unsigned char c) {
    return is_ascii_ws(c);
}

bool is_letter(unsigned char c) {
    return is_alnum(c) && !is_digit(c);
}

// True when the keyword endobj stands at i: no letter or digit before it, and no letter
// after it (a digit may follow, as where a writer runs the keyword straight into the next
// header: "endobj5 0 obj").
bool endobj_at(std::string_view t, int64_t i) {
    constexpr std::string_view kw = "endobj";
    const int64_t n = int64_t(t.size());
    const int64_t after = i + int64_t(kw.size());
    if (i < 0 || after > n || t.compare(size_t(i), kw.size(), kw) != 0) return false;
    if (i > 0 && is_alnum(static_cast<unsigned char>(t[size_t(i - 1)]))) return false;
    return after == n || !is_letter(static_cast<unsigned char>(t[size_t(after)]));
}

// First endobj at or after s that endobj_at accepts, or -1.
int64_t find_endobj(std::string_view t, int64_t s) {
    for (int64_t i = find_bytes(t, s, "endobj"); i >= 0; i = find_bytes(t, i + 1, "endobj"))
        if (endobj_at(t, i)) return i;
    return -1;
}

// The keywords that start a part of the file's structure no object runs into: a
// cross-reference table, the trailer and the offset of the last section (ISO 32000-1,
// 7.5.4 and 7.5.5). Each stands at the start of a line, so one counts only after white
// space (a name such as /xref is none).
constexpr std::string_view kStructureKws[] = {"xref", "trailer", "startxref"};

// True when kw stands at i as a structure keyword: kw_at accepts it, after white space.
bool structure_kw_at(std::string_view t, int64_t i, std::string_view kw) {
    return i > 0 && is_pdf_ws(static_cast<unsigned char>(t[size_t(i - 1)])) && kw_at(t, i, kw);
}

// First structure keyword at or after s, or -1.
int64_t find_structure_kw(std::string_view t, int64_t s) {
    int64_t first = -1;
    for (const std::string_view kw : kStructureKws) {
        int64_t at = find_kw(t, s, kw);
        while (at >= 0 && !structure_kw_at(t, at, kw))
            at = find_kw(t, at + 1, kw);
        if (at >= 0 && (first < 0 || at < first)) first = at;
    }
    return first;
}

// First "endstream" at or after s that no letter or digit follows; the byte before is not
// examined, since stream data may run straight into the keyword. -1 when none.
int64_t find_endstream(std::string_view t, int64_t s) {
    constexpr std::string_view kw = "endstream";
    const int64_t n = int64_t(t.size());
    for (int64_t i = find_bytes(t, s, kw); i >= 0; i = find_bytes(t, i + 1, kw)) {
        const int64_t after = i + int64_t(kw.size());
        if (after == n || !is_alnum(static_cast<unsigned char>(t[size_t(after)]))) return i;
    }
    return -1;
}

using search_fn = int64_t (*)(std::string_view, int64_t);

// Remembers the last answer of a forward search ("first match at or after s"), so that
// searches from nearby increasing starts cost one pass in all.
struct search_memo {
    std::string_view text;
    search_fn search;
    int64_t start = -1;
    int64_t hit = -1;
    bool valid = false;

    search_memo(std::string_view t, search_fn f) : text(t), search(f) {}
    int64_t find(int64_t s) {
        if (valid && s >= start && (hit < 0 || s <= hit)) return hit;
        start = s;
        hit = search(text, s);
        valid = true;
        return hit;
    }
};

// Where an object that no endobj follows ends: before the white space in front of the
// first structure keyword at or after from (found through `structure`, a memo of
// find_structure_kw), but not before from; -1 when there is none.
int64_t end_before_structure(std::string_view t, search_memo& structure, int64_t from) {
    int64_t k = structure.find(from);
    if (k < 0) return -1;
    while (k > from && is_pdf_ws(static_cast<unsigned char>(t[size_t(k - 1)])))
        --k;
    return k;
}

// Decimal value of the digits t[from, to], saturating instead of overflowing.
int64_t digit_run(std::string_view t, int64_t from, int64_t to) {
    int64_t v = 0;
    for (int64_t i = from; i <= to; ++i)
        v = sat_mul10_add(v, t[size_t(i)] - '0');
    return v;
}

// True when the bytes before pos are the word `word` standing on its own in front (no
// letter or digit before it).
bool word_before(std::string_view t, int64_t pos, std::string_view word) {
    const int64_t l = int64_t(word.size());
    if (pos < l || t.substr(size_t(pos - l), size_t(l)) != word) return false;
    return pos == l || !is_alnum(static_cast<unsigned char>(t[size_t(pos - l - 1)]));
}

// True when the five bytes before pos are the end-of-file marker "%%EOF".
bool eof_marker_before(std::string_view t, int64_t pos) {
    constexpr std::string_view kEof = "%%EOF";
    return pos >= int64_t(kEof.size()) && t.substr(size_t(pos) - kEof.size(), kEof.size()) == kEof;
}

// Recognises the object header whose "obj" keyword is at p (p >= 2) by reading
// backwards; fills num, gen and hdr_pos and returns true, or false when it does not fit.
bool header_before(std::string_view t, int64_t p, quill_obj& o) {
    auto at = [&](int64_t i) { return static_cast<unsigned char>(t[size_t(i)]); };
    // Generation: its last digit stands after at least one white space byte.
    int64_t i = p - 1;
    while (i > 0 && is_space(at(i)))
        --i;
    if (i == 0 || !is_digit(at(i))) return false;
    int64_t g = i;
    while (g > 0 && is_digit(at(g - 1)))
        --g;
    if (g == 0) return false; // no room left for an object number
    // Object number: white space, then its digits.
    int64_t k = g - 1;
    while (k > 0 && is_space(at(k)))
        --k;
    int64_t first, last;
    if (k == 0) {
        if (!is_digit(at(0))) return false;
        first = last = 0;
    } else {
        if (!is_digit(at(k))) return false;
        last = k;
        first = k;
        while (first > 0 && is_digit(at(first - 1)))
            --first;
        // A letter before the number means the digits end a word, not start a header;
        // except the end-of-file marker of an earlier revision, which some writers run
        // straight into the first object of their update ("%%EOF1 0 obj"), and the
        // keyword endobj of the object before ("endobj5 0 obj").
        if (first > 0 && is_letter(at(first - 1)) && !eof_marker_before(t, first) &&
            !word_before(t, first, "endobj"))
            return false;
    }
    int64_t num = digit_run(t, first, last);
    if (num < 1) return false;
    o.num = num;
    o.gen = digit_run(t, g, i);
    o.hdr_pos = first;
    return true;
}

// First byte of the stream data after the "stream" keyword at s.
int64_t stream_data_start(std::string_view t, int64_t s) {
    const int64_t n = int64_t(t.size());
    if (s + 6 >= n) return s + 6;
    int64_t i = s + 6;
    while (i < n && (t[size_t(i)] == ' ' || t[size_t(i)] == '\t'))
        ++i;
    if (i >= n) return s + 7;
    if (t[size_t(i)] == '\n') return i + 1;
    if (t[size_t(i)] == '\r') return (i + 1 < n && t[size_t(i + 1)] == '\n') ? i + 2 : i + 1;
    return s + 7;
}

// The integer that the body of record r holds; -1 when there is none (a stream, or a
// body that does not start with a non-negative integer).
int64_t integer_object(std::string_view t, const quill_obj& r) {
    if (r.has_stream) return -1;
    int64_t q = 0;
    const int64_t len = parse_int_at(obj_body(t, r), q);
    return len >= 0 ? len : -1;
}

// The stream length named by the record's dictionary, resolved through the table when
// it is a reference (*member is then set when the record that holds it comes from an
// object stream); -1 when it cannot be had.
int64_t stream_length(std::string_view t, const objvec& objs, const quill_obj& o,
                      bool* member = nullptr) {
    int64_t direct = -1, reference = -1;
    parse_length(t, o.dict_pos, o.dict_end, direct, reference);
    if (direct >= 0) return direct;
    if (reference < 0) return -1;
    const quill_obj* r = quill_obj_find(objs, reference);
    if (!r) return -1;
    if (member) *member = r->in_objstm != 0;
    return integer_object(t, *r);
}

// First position at or after i that is no ASCII white space (the size of t when none is).
int64_t skip_space(std::string_view t, int64_t i) {
    const int64_t n = int64_t(t.size());
    while (i < n && is_space(static_cast<unsigned char>(t[size_t(i)])))
        ++i;
    return i;
}

// Where an object ends when a keyword or header at q (white space before it passed over)
// ends it: at q, with the end of its object text in *obj_end (q + 6 after endobj, q itself
// before the next object's header or a structure keyword); -1 when none stands there.
int64_t object_end_at(std::string_view t, int64_t q, int64_t* obj_end) {
    obj_header h;
    if (endobj_at(t, q)) {
        *obj_end = q + 6;
        return q;
    }
    const bool structure =
        std::any_of(std::begin(kStructureKws), std::end(kStructureKws),
                    [&](std::string_view kw) { return structure_kw_at(t, q, kw); });
    if (structure || read_obj_header(t, q, h)) {
        *obj_end = q;
        return q;
    }
    return -1;
}

// The end of the object of a stream whose data, as its /Length gives it, ends at e and is
// not followed by "endstream": the endobj or the next object's header that follows the
// data after white space, maybe behind one misspelt keyword (a run of at most
// kMaxMisspeltKeyword letters, as "enxstream"); -1 when neither stands there.
int64_t end_after_data(std::string_view t, int64_t e, int64_t* obj_end) {
    const int64_t q = skip_space(t, e);
    const int64_t at = object_end_at(t, q, obj_end);
    if (at >= 0) return at;
    const int64_t n = int64_t(t.size());
    int64_t w = q;
    while (w < n && w - q <= kMaxMisspeltKeyword &&
           is_letter(static_cast<unsigned char>(t[size_t(w)])))
        ++w;
    if (w == q || w - q > kMaxMisspeltKeyword) return -1;
    return object_end_at(t, skip_space(t, w), obj_end);
}

// True when an object header "N G obj" stands in [from, to).
bool header_between(std::string_view t, int64_t from, int64_t to) {
    const std::string_view w = t.substr(0, size_t(to));
    quill_obj h;
    for (int64_t p = find_bytes(w, from, "obj"); p >= 0; p = find_bytes(w, p + 1, "obj"))
        if (p >= 2 && kw_at(w, p, "obj") && header_before(w, p, h) && h.hdr_pos >= from)
            return true;
    return false;
}

// The end of stream data that runs up to a keyword at k: one end-of-line before it
// removed, none of the data's own bytes (from start).
int64_t data_end_before(std::string_view t, int64_t start, int64_t k) {
    if (k > start && t[size_t(k - 1)] == '\n')
        return (k - 2 >= start && t[size_t(k - 2)] == '\r') ? k - 2 : k - 1;
    if (k > start && t[size_t(k - 1)] == '\r') return k - 1;
    return k;
}

// Measures the data of stream record o. With a usable length len (-1 when there is none):
// when "endstream" follows the data that len gives, the data ends there; when no
// "endstream" stands there nor anywhere in that data, but the object's endobj or the
// next object's header follows it (a missing or misspelt keyword), the data ends there
// too. When len reaches past the object's endobj (the first endobj after the data start,
// with no object header before it) and no "endstream" comes before that, the stream ends
// at its endobj (an end-of-line before it removed). Otherwise the data
// ends before the first "endstream" after the data start, one end-of-line removed;
// without any "endstream" the record is marked damaged and runs to the end of the file.
// A stream that no endobj follows at all ends before the structure keyword after it.
void measure_one(std::string_view t, quill_obj& o, int64_t len, search_memo& endstream,
                 search_memo& endobj, search_memo& structure) {
    const int64_t n = int64_t(t.size());
    int64_t end = -1, endobj_pos = -1, obj_end = -1;
    int64_t f = -2; // the first "endstream" after the data start, once looked for
    const auto first_endstream = [&] {
        return f == -2 ? (f = endstream.find(o.stream_pos + 1)) : f;
    };
    // True when no "endstream" begins before position p (the data start included).
    const auto no_endstream_before = [&](int64_t p) {
        if (o.stream_pos + 9 <= n && std::memcmp(t.data() + o.stream_pos, "endstream", 9) == 0)
            return false;
        return first_endstream() < 0 || f >= p;
    };
    if (len >= 0 && len < n - o.stream_pos) {
        const int64_t e = o.stream_pos + len;
        const int64_t q = skip_space(t, e);
        int64_t at = -1;
        if (q + 9 <= n && std::memcmp(t.data() + q, "endstream", 9) == 0) {
            end = e;
        } else if ((at = end_after_data(t, e, &obj_end)) >= 0 && no_endstream_before(at)) {
            end = e;
            endobj_pos = at;
        }
    }
    if (end < 0 && len >= 0) {
        const int64_t j = endobj.find(o.stream_pos);
        if (j >= 0 && len > j - o.stream_pos && no_endstream_before(j) &&
            !header_between(t, o.stream_pos, j)) {
            end = data_end_before(t, o.stream_pos, j);
            endobj_pos = j;
            obj_end = j + 6;
        }
    }
    o.stream_damaged = 0;
    if (end < 0) {
        if (first_endstream() < 0) {
            end = n;
            o.stream_damaged = 1;
        } else {
            end = data_end_before(t, o.stream_pos, f);
        }
    }
    if (endobj_pos < 0 && !o.stream_damaged) {
        endobj_pos = endobj.find(end);
        obj_end = endobj_pos >= 0 ? endobj_pos + 6 : -1;
        // The last stream of a revision without endobj ends before the structure after it.
        if (endobj_pos < 0) endobj_pos = obj_end = end_before_structure(t, structure, end);
    }
    o.stream_end = end;
    o.stream_len = end - o.stream_pos;
    o.endobj_pos = endobj_pos;
    o.obj_end = obj_end;
}

// Position of the first byte at or after i that is a, b, c or d; the size of t when none is.
int64_t first_of(std::string_view t, int64_t i, char a, char b, char c, char d) {
    const int64_t n = int64_t(t.size());
    const char* s = t.data();
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c),
                  vd = _mm_set1_epi8(d);
    for (; i <= n - 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                         _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + __builtin_ctz(mask);
    }
#endif
    for (; i < n; ++i)
        if (s[i] == a || s[i] == b || s[i] == c || s[i] == d) return i;
    return n;
}

// Answers dict_stream_kw for the object bodies of one scan without rescanning the same
// bytes for every header. One reference pass from the first queried "<" to the end of
// the file records every "<<" and ">>" outside literal strings with the depth after it,
// and the literal strings themselves. A scan from a later "<" that the reference pass
// met outside a string tokenises exactly as the reference pass does from there on, only
// with its depth offset, so its closing ">>" is found from the recorded depths. A "(" that
// never closes is passed over by the reference pass and remembered: a scan that meets it
// before its dictionary's end fails there, as dict_stream_kw does. Queries
// must come with increasing positions; a position inside a recorded string, or any query
// when the working memory cannot be had, is answered by dict_stream_kw itself.
// The reference pass reads every byte after the first query, stream data included, while
// the dictionaries of a sound file are a small part of it: until the dictionaries read on
// their own have cost kDirectDictShare of the text's bytes, a query is answered by reading
// its dictionary alone, within what is left of that share; the first one that does not
// close there builds the reference pass from its position.
class dict_scanner {
  public:
    explicit dict_scanner(std::string_view t)
        : t_(t), n_(int64_t(t.size())), direct_left_(n_ / kDirectDictShare) {}

    int64_t stream_kw(int64_t b) {
        if (!built_) {
            const int64_t window = std::min(n_ - b, direct_left_);
            const int64_t close =
                window > 0 ? dict_close_at(t_.substr(0, size_t(b + window)), b) : -1;
            if (close >= 0 || (window > 0 && window == n_ - b)) {
                // Closed within the window, or not closed before the end of the text.
                direct_left_ -= close >= 0 ? close - b : window;
                if (close < 0) return -1;
                const int64_t k = skip_ws(t_, close);
                return kw_at(t_, k, "stream") ? k : -1;
            }
            build(b);
        }
        if (!ok_ || b < start_) return dict_stream_kw(t_, b);
        while (str_ < strings_.size() && strings_[str_].second <= b)
            ++str_;
        if (str_ < strings_.size() && strings_[str_].first < b) return dict_stream_kw(t_, b);
        const size_t count = pos_.size();
        while (ev_ < count && pos_[ev_] < b)
            ++ev_;
        const size_t j0 = ev_;
        int64_t close = -1;
        if (b + 1 < n_ && t_[size_t(b + 1)] == '<') {
            // The reference pass saw this "<<" as event j0; its match returns below it.
            if (j0 >= count || pos_[j0] != b) return dict_stream_kw(t_, b);
            close = down_[j0];
        } else {
            // A single "<": the scan closes at the match of the first "<<" that climbs
            // above the depth at b.
            if (j0 >= count) return -1;
            int64_t c = int64_t(j0);
            if (!open_[j0]) {
                c = up_[j0];
                if (c >= 0) c = up_[size_t(c)];
            }
            if (c >= 0) close = down_[size_t(c)];
        }
        if (close < 0) return -1;
        // A string that never closes, met before the dictionary's end, swallows the rest.
        const auto u = std::upper_bound(unclosed_.begin(), unclosed_.end(), b);
        if (u != unclosed_.end() && *u < pos_[size_t(close)]) return -1;
        const int64_t k = skip_ws(t_, pos_[size_t(close)] + 2);
        return kw_at(t_, k, "stream") ? k : -1;
    }

  private:
    void build(int64_t r0) {
        built_ = true;
        start_ = r0;
        try {
            int64_t depth = 0;
            for (int64_t i = r0; i < n_;) {
                i = first_of(t_, i, '<', '>', '(', '(');
                if (i >= n_) break;
                const char c = t_[size_t(i)];
                if (c == '<' && i + 1 < n_ && t_[size_t(i + 1)] == '<') {
                    push_event(i, ++depth, true);
                    i += 2;
                } else if (c == '>' && i + 1 < n_ && t_[size_t(i + 1)] == '>') {
                    push_event(i, --depth, false);
                    i += 2;
                } else if (c == '(') {
                    const int64_t end = string_end(i);
                    if (end < 0) {
                        // Never closed: read on as if the "(" were an ordinary byte; a
                        // scan that meets it as a string start fails at it (see below).
                        unclosed_.push_back(i);
                        ++i;
                        continue;
                    }
                    strings_.emplace_back(i, end);
                    i = end;
                } else {
                    ++i;
                }
            }
            const size_t count = pos_.size();
            if (count >= size_t(INT32_MAX)) return;
            up_.assign(count, -1);
            down_.assign(count, -1);
            std::vector<int32_t> stack;
            for (size_t j = count; j-- > 0;) {
                while (!stack.empty() && depth_[size_t(stack.back())] >= depth_[j])
                    stack.pop_back();
                down_[j] = stack.empty() ? -1 : stack.back();
                stack.push_back(int32_t(j));
            }
            stack.clear();
            for (size_t j = count; j-- > 0;) {
                while (!stack.empty() && depth_[size_t(stack.back())] <= depth_[j])
                    stack.pop_back();
                up_[j] = stack.empty() ? -1 : stack.back();
                stack.push_back(int32_t(j));
            }
            ok_ = true;
        } catch (const std::bad_alloc&) {
            ok_ = false;
        }
    }

    void push_event(int64_t at, int64_t depth, bool open) {
        pos_.push_back(at);
        depth_.push_back(depth);
        open_.push_back(open ? 1 : 0);
    }

    // Calls on(j, c) for every "(" and ")" at or after from that no backslash escapes, in
    // text order, until on returns true; returns that position, or -1 when it never does.
    template <class F> int64_t each_paren(int64_t from, F on) const {
        for (int64_t j = from; j < n_;) {
            j = first_of(t_, j, '\\', '(', ')', ')');
            if (j >= n_) break;
            const char c = t_[size_t(j)];
            if (c == '\\') {
                j += 2;
                continue;
            }
            if (on(j, c)) return j;
            ++j;
        }
        return -1;
    }

    // Position just past the literal string whose "(" is at open, or -1 when the text
    // ends first; a backslash escapes the next byte and parentheses nest.
    int64_t literal_end(int64_t open) const {
        int64_t depth = 1;
        const int64_t close = each_paren(open + 1, [&](int64_t, char c) {
            depth += c == '(' ? 1 : -1;
            return depth == 0;
        });
        return close < 0 ? -1 : close + 1;
    }

    // Position just past the literal string whose "(" is at open, or -1 when it never
    // closes. After the first string that never closes, every later one is answered from
    // one matching pass over the rest of the text, so that many unclosed strings do not
    // each cost a pass to the end.
    int64_t string_end(int64_t open) {
        if (matched_from_ >= 0) {
            const auto m =
                std::lower_bound(matches_.begin(), matches_.end(), std::make_pair(open, INT64_MIN));
            // A "(" that the matching pass read as escaped is measured on its own.
            if (m != matches_.end() && m->first == open) return m->second;
            return literal_end(open);
        }
        const int64_t end = literal_end(open);
        if (end < 0) match_after(open);
        return end;
    }

    // Pairs every unescaped "(" after the unclosed one at u with its ")" (-1 when none),
    // reading the text as the inside of that string.
    void match_after(int64_t u) {
        matched_from_ = u;
        std::vector<size_t> stack;
        each_paren(u + 1, [&](int64_t j, char c) {
            if (c == '(') {
                stack.push_back(matches_.size());
                matches_.emplace_back(j, -1);
            } else if (!stack.empty()) {
                matches_[stack.back()].second = j + 1;
                stack.pop_back();
            }
            return false;
        });
    }

    std::string_view t_;
    int64_t n_;
    int64_t direct_left_; // bytes the queries may still read on their own
    bool built_ = false, ok_ = false;
    int64_t start_ = 0;
    std::vector<int64_t> pos_, depth_;
    std::vector<unsigned char> open_;
    std::vector<int32_t> up_, down_;
    std::vector<std::pair<int64_t, int64_t>> strings_;
    std::vector<int64_t> unclosed_;                    // "(" that never close, in order
    std::vector<std::pair<int64_t, int64_t>> matches_; // (open, end or -1), by open
    int64_t matched_from_ = -1;
    size_t ev_ = 0, str_ = 0;
};

// The ends of stream data that token cursors over one text have found: the first
// "endstream" after each position asked about, so that cursors walking the same text find
// each one once. Each cursor asks with increasing positions and keeps its own place.
class endstream_memo {
  public:
    explicit endstream_memo(std::string_view t) : t_(t) {}

    // find_endstream(t, from); `place` is the asking cursor's own, 0 at first.
    int64_t find(size_t& place, int64_t from) {
        while (place < found_.size() && found_[place].first < from)
            ++place;
        if (place < found_.size() && found_[place].first == from) return found_[place].second;
        const int64_t f = find_endstream(t_, from);
        if (place == found_.size()) {
            try {
                found_.emplace_back(from, f);
            } catch (const std::bad_alloc&) {
                // Not remembered: the next cursor searches again.
            }
        }
        return f;
    }

  private:
    std::string_view t_;
    std::vector<std::pair<int64_t, int64_t>> found_; // (from, end), by from
};

// Follows the file's lexical structure forward from its first byte, so that the scan can
// tell which positions lie inside a literal string, a hexadecimal string or a comment:
// text there that looks like an object header or "endobj" is part of that token (ISO
// 32000-1, 7.2 and 7.3.4). Stream data is not read as tokens: from a "stream" keyword after
// ">>" the cursor moves on to the next "endstream". A token not closed within kMaxLexSkip
// bytes is taken for an ordinary byte, and no token of that kind starts in the bytes that
// were looked through for its end, so every byte is looked at a bounded number of times.
// Positions asked about must not decrease. Past a "stream" without "endstream" nothing is
// inside a token.
class token_cursor {
  public:
    token_cursor(std::string_view t, endstream_memo& streams)
        : t_(t), n_(int64_t(t.size())), streams_(streams) {}

    // True when h lies inside a literal string, hex string or comment (after its opener).
    bool inside(int64_t h) {
        advance(h);
        return span_start_ < h && h < span_end_;
    }
    // The first "endobj" at or after s that lies inside no such token, or -1.
    int64_t endobj_from(int64_t s) {
        if (memo_valid_ && s >= memo_start_ && (memo_hit_ < 0 || s <= memo_hit_)) return memo_hit_;
        memo_valid_ = true;
        memo_start_ = s;
        int64_t e = find_endobj(t_, s);
        while (e >= 0 && inside(e))
            e = find_endobj(t_, span_end_);
        memo_hit_ = e;
        return e;
    }

  private:
    enum kind { literal, hex, comment, kinds };

    // Reads tokens until every one that starts before `to` is known.
    void advance(int64_t to) {
        while (!opaque_ && pos_ < to && pos_ < n_) {
            // The next byte that may open a token, remembered while the cursor stops
            // short of it.
            if (next_ < pos_) next_ = first_of(t_, pos_, '(', '<', '%', '>');
            const int64_t i = next_;
            if (i >= to || i >= n_) {
                pos_ = std::min(to, n_);
                return;
            }
            const char c = t_[size_t(i)];
            if (c == '>') {
                pos_ = i + 1;
                if (i + 1 < n_ && t_[size_t(i + 1)] == '>') skip_stream_data(i + 2);
            } else if (c == '<' && i + 1 < n_ && t_[size_t(i + 1)] == '<') {
                pos_ = i + 2;
            } else if (c == '(') {
                token(literal, i, [&](std::string_view w) { return literal_string_end(w, i); });
            } else if (c == '<') {
                token(hex, i, [&](std::string_view w) {
                    const size_t gt = w.find('>', size_t(i) + 1);
                    return gt == std::string_view::npos ? int64_t(-1) : int64_t(gt) + 1;
                });
            } else if (eof_marker_at(i)) {
                // "%%EOF" is a comment that writers often run into the next header.
                span(i, i + 5);
            } else {
                token(comment, i, [&](std::string_view w) {
                    const size_t eol = w.find_first_of("\r\n", size_t(i) + 1);
                    return eol == std::string_view::npos ? int64_t(-1) : int64_t(eol);
                });
            }
        }
    }

    // The token of kind k opening at i, whose end `end_in` finds within a window (-1 when
    // it is not there).
    template <class F> void token(kind k, int64_t i, F end_in) {
        if (i < no_token_until_[k]) {
            pos_ = i + 1;
            return;
        }
        const int64_t w = std::min(n_, i + kMaxLexSkip);
        const int64_t end = end_in(t_.substr(0, size_t(w)));
        if (end < 0) {
            no_token_until_[k] = w;
            pos_ = i + 1;
            return;
        }
        span(i, end);
    }

    void span(int64_t from, int64_t to) {
        span_start_ = from;
        span_end_ = to;
        pos_ = to;
    }

    bool eof_marker_at(int64_t i) const { return t_.substr(size_t(i), 5) == "%%EOF"; }

    // After a ">>" ending at i: when the keyword stream follows, moves past the data.
    void skip_stream_data(int64_t i) {
        const int64_t k = skip_ws(t_, i);
        if (!kw_at(t_, k, "stream")) return;
        const int64_t f = streams_.find(stream_place_, k + 6);
        if (f < 0) {
            opaque_ = true;
            return;
        }
        pos_ = f + 9;
    }

    std::string_view t_;
    int64_t n_;
    endstream_memo& streams_;
    size_t stream_place_ = 0;
    int64_t pos_ = 0;
    int64_t next_ = -1;
    int64_t span_start_ = -1, span_end_ = -1;
    int64_t no_token_until_[kinds] = {0, 0, 0};
    bool opaque_ = false;
    bool memo_valid_ = false;
    int64_t memo_start_ = -1, memo_hit_ = -1;
};

// The number of ranges (sorted by start) whose start is at most pos, when at least
// `known` of them are: searched from there in steps that double, then halving, so that a
// run of positions that mostly increase, as the scan records headers, costs a step or two
// each, and any position costs at most twice a binary search.
int32_t ranges_upto(const sx_rng* ranges, int32_t count, int64_t pos, int32_t known) {
    int32_t lo = known; // ranges[0, lo) start at or before pos
    int32_t hi = lo;    // ranges[hi], when there is one, is the next to look at
    for (int64_t step = 1; hi < count && ranges[hi].start <= pos; step *= 2) {
        lo = hi + 1;
        hi = int64_t(count - lo) > step ? lo + int32_t(step) : count;
    }
    // ranges[hi] (when hi < count) starts after pos; the answer is in [lo, hi].
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (ranges[mid].start <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The removal rules without working arrays: each record is tested against every stream
// record still in the table.
void filter_pairwise(objvec& v) {
    for (int32_t i = 0; i < v.count;) {
        const quill_obj& o = v.items[i];
        bool drop = o.has_stream && o.endobj_pos == -1;
        for (int32_t j = 0; !drop && !o.from_chain && j < v.count; ++j) {
            const quill_obj& s = v.items[j];
            if (j == i || !s.has_stream || s.stream_pos < 0) continue;
            drop = o.hdr_pos >= s.stream_pos && o.hdr_pos < s.stream_end;
        }
        if (drop)
            objvec_remove(v, i);
        else
            ++i;
    }
}

// Sets the extents of record o, whose header ends at header_end. A dictionary body
// followed by "stream" before the first endobj that endobj_from finds from the
// dictionary's start makes it a stream record (dict_end and stream_pos set, the data not
// yet measured): a dictionary that its object's endobj leaves open, and that by its nesting
// closes among later objects, is no stream's, whatever follows where it closes. Any other
// object ends at the endobj that endobj_from finds from the header's end (from the
// dictionary's start for a dictionary), or, when none follows, before the white space in
// front of the next structure keyword (found through `structure`). False when it has no
// end at all, and is not to be recorded.
template <class EndobjFrom>
bool object_extents(std::string_view t, int64_t header_end, quill_obj& o, dict_scanner& dicts,
                    search_memo& structure, EndobjFrom endobj_from) {
    const int64_t body = skip_ws_comments(t, header_end);
    int64_t search_from = header_end;
    if (body < int64_t(t.size()) && t[size_t(body)] == '<') {
        o.dict_pos = body;
        search_from = body;
        const int64_t s = dicts.stream_kw(body);
        // The bytes "endobj" before the keyword are looked for first, in the dictionary's
        // text alone, so that a stream's data is not searched for what ends its object.
        const auto ended_before = [&] {
            if (find_endobj(t.substr(0, size_t(s)), body) < 0) return false;
            const int64_t e = endobj_from(body);
            return e >= 0 && e < s;
        };
        if (s >= 0 && !ended_before()) {
            o.has_stream = 1;
            o.dict_end = s;
            o.stream_pos = stream_data_start(t, s);
            return true;
        }
    }
    const int64_t e = endobj_from(search_from);
    if (e >= 0) {
        o.endobj_pos = e;
        o.obj_end = e + 6;
        return true;
    }
    // No endobj follows: the last object of a revision that lacks it ends where the
    // cross-reference table or trailer after it begins.
    const int64_t k = end_before_structure(t, structure, search_from);
    if (k < 0) return false;
    o.endobj_pos = o.obj_end = k;
    return true;
}

// Ends every record of [first, end), direct ones in file order, that holds no stream and
// whose endobj lies past the next record's header, where that header begins.
void end_at_next_header(objvec& v, int32_t first, int32_t end) {
    for (int32_t i = first; i + 1 < end; ++i) {
        quill_obj& o = v.items[i];
        const int64_t next = v.items[i + 1].hdr_pos;
        if (!o.has_stream && o.endobj_pos > next) o.endobj_pos = o.obj_end = next;
    }
}

} // namespace

std::string_view obj_body(std::string_view file, const quill_obj& o) {
    std::string_view body;
    if (o.in_objstm) {
        if (!o.data || o.data_len <= 0) return {};
        body = std::string_view(o.data, size_t(o.data_len));
    } else {
        const int64_t flen = int64_t(file.size());
        if (o.hdr_pos < 0 || o.endobj_pos <= o.hdr_pos || o.endobj_pos > flen) return {};
        obj_header h;
        if (!read_obj_header(file, o.hdr_pos, h)) return {};
        const int64_t pos = h.end;
        if (pos >= o.endobj_pos) return {};
        body = file.substr(size_t(pos), size_t(o.endobj_pos - pos));
    }
    const int64_t start = skip_ws_comments(body, 0);
    if (start >= int64_t(body.size())) return {};
    return body.substr(size_t(start));
}

// qsort comparator of stream ranges: -1, 0 or 1 by start alone.
int sx_rng_cmp(const void* a, const void* b) {
    const int64_t sa = static_cast<const sx_rng*>(a)->start;
    const int64_t sb = static_cast<const sx_rng*>(b)->start;
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

// Appends one record per recognised object header, in file order. Headers are read
// backwards from each whole-word "obj"; one that stands inside a literal string, a
// hexadecimal string or a comment is no header. The body starts after white space and
// comments; "endobj" inside such a token ends nothing. An object whose "endobj" lies past
// the next header has none of its own: it ends where that header begins (endobj_pos and
// obj_end then both hold that offset), as does one that no "endobj" follows at all; the
// last object, when no "endobj" follows it, ends before the white space in front of the
// next "xref", "trailer" or "startxref" keyword, and is not recorded when there is none.
// Records that cannot be appended are lost.
void scan_objects(quill_doc& d) {
    const std::string_view t = d.file();
    const int64_t n = int64_t(t.size());
    if (n <= 3) return;
    endstream_memo streams(t);
    token_cursor headers(t, streams), bodies(t, streams);
    dict_scanner dicts(t);
    search_memo structure(t, find_structure_kw);
    const int32_t first_record = d.objects.count;
    // Candidates are found with find_bytes; only positions 2 .. n - 4 can start a header's
    // keyword (one byte must follow it).
    for (int64_t from = 0; from <= n - 4;) {
        const int64_t p = find_bytes(t, from, "obj");
        if (p < 0 || p > n - 4) break;
        from = p + 1;
        if (p < 2 || !kw_at(t, p, "obj")) continue;
        quill_obj o;
        if (!header_before(t, p, o) || headers.inside(o.hdr_pos)) continue;
        // One that nothing ends is taken up to the end of the text for now: the header
        // after it, where one follows, ends it below, whether or not an endobj stands
        // further on (as one does once an update is appended).
        if (!object_extents(t, p + 3, o, dicts, structure,
                            [&](int64_t from) { return bodies.endobj_from(from); }))
            o.endobj_pos = o.obj_end = n;
        objvec_push(d.objects, o);
    }
    end_at_next_header(d.objects, first_record, d.objects.count);
    // The last object, when nothing ends it, is not recorded.
    if (d.objects.count > first_record && d.objects.items[d.objects.count - 1].endobj_pos == n)
        objvec_remove(d.objects, d.objects.count - 1);
}

namespace {

// Measures the stream records of the table (with members_only, only those whose /Length
// names an object that lives in an object stream). True when some stream's data grew.
bool measure_table(quill_doc& d, bool members_only) {
    const std::string_view t = d.file();
    objvec& objs = d.objects;
    objvec_index(objs);
    search_memo endstream(t, find_endstream);
    search_memo endobj(t, find_endobj);
    search_memo structure(t, find_structure_kw);
    bool grew = false;
    for (int32_t i = 0; i < objs.count; ++i) {
        quill_obj& o = objs.items[i];
        if (!o.has_stream || o.in_objstm || o.stream_pos < 0) continue;
        bool member = false;
        const int64_t len = stream_length(t, objs, o, &member);
        // The dictionary was just read for its /Length: what else it names is settled now.
        if (!members_only) settle_stream_names(t, o);
        if (members_only && (!member || len < 0)) continue;
        const int64_t before = o.stream_end;
        measure_one(t, o, len, endstream, endobj, structure);
        grew = grew || o.stream_end > before;
    }
    return grew;
}

} // namespace

// Fills stream_end, stream_len, endobj_pos and obj_end of every stream record, and settles
// what its dictionary names (settle_stream_names). A length that cannot be had (none, a
// missing object, not an integer) is measured like a wrong one; a stream without
// "endstream" is marked damaged and runs to the end of the file.
void measure_streams(quill_doc& d) {
    measure_table(d, false);
}

void remeasure_member_lengths(quill_doc& d) {
    if (measure_table(d, true)) filter_objects(d);
}

// Removes stream records without "endobj" and every record whose header lies inside
// some stream's data; a removed slot is filled by the last record.
void filter_objects(quill_doc& d) {
    objvec& v = d.objects;
    int32_t count = 0;
    for (int32_t i = 0; i < v.count; ++i) {
        const quill_obj& o = v.items[i];
        if (o.has_stream && o.stream_pos >= 0 && o.stream_pos < o.stream_end) ++count;
    }
    sx_rng* ranges = nullptr;
    int64_t* max_end = nullptr;
    if (count > 0) {
        ranges = static_cast<sx_rng*>(std::malloc(sizeof(sx_rng) * size_t(count)));
        max_end = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * size_t(count)));
        if (!ranges || !max_end) {
            std::free(ranges);
            std::free(max_end);
            filter_pairwise(v);
            return;
        }
        int32_t k = 0;
        for (int32_t i = 0; i < v.count; ++i) {
            const quill_obj& o = v.items[i];
            if (o.has_stream && o.stream_pos >= 0 && o.stream_pos < o.stream_end)
                ranges[k++] = sx_rng{o.stream_pos, o.stream_end};
        }
        // The scan records streams in file order, so the ranges mostly come sorted already.
        const auto before = [](const sx_rng& a, const sx_rng& b) { return sx_rng_cmp(&a, &b) < 0; };
        if (!std::is_sorted(ranges, ranges + count, before))
            std::sort(ranges, ranges + count, before);
        for (int32_t j = 0; j < count; ++j)
            max_end[j] = j == 0 ? ranges[0].end
                                : (ranges[j].end > max_end[j - 1] ? ranges[j].end : max_end[j - 1]);
    }
    // The ranges that start at or before the last record's header, and that header.
    int32_t upto = 0;
    int64_t last_pos = INT64_MIN;
    for (int32_t i = 0; i < v.count;) {
        const quill_obj& o = v.items[i];
        bool drop = o.has_stream && o.endobj_pos == -1;
        if (!drop && count > 0 && !o.from_chain) {
            upto = ranges_upto(ranges, count, o.hdr_pos, o.hdr_pos >= last_pos ? upto : 0);
            last_pos = o.hdr_pos;
            drop = upto > 0 && o.hdr_pos < max_end[upto - 1];
        }
        if (drop)
            objvec_remove(v, i);
        else
            ++i;
    }
    std::free(ranges);
    std::free(max_end);
}

void read_records_at(quill_doc& d, std::vector<int64_t> at) {
    const std::string_view t = d.file();
    const int64_t n = int64_t(t.size());
    objvec& v = d.objects;
    std::vector<int64_t> taken;
    for (int32_t i = 0; i < v.count; ++i)
        if (!v.items[i].in_objstm) taken.push_back(v.items[i].hdr_pos);
    std::sort(taken.begin(), taken.end());
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    // Each search goes forward from positions that increase, as in the scan.
    dict_scanner dicts(t);
    search_memo endobj(t, find_endobj), structure(t, find_structure_kw);
    const int32_t first_record = v.count;
    for (int64_t p : at) {
        if (p < 0 || p >= n) continue;
        const int64_t hdr = skip_ws(t, p);
        obj_header h;
        if (hdr >= n || !is_digit(static_cast<unsigned char>(t[size_t(hdr)])) ||
            !read_obj_header(t, hdr, h) || h.num < 1 ||
            std::binary_search(taken.begin(), taken.end(), hdr))
            continue;
        quill_obj o;
        o.num = h.num;
        o.gen = h.gen;
        o.hdr_pos = hdr;
        o.from_chain = true;
        // The scan's reading of tokens is what passed the header over: the first endobj
        // after the body ends it.
        if (object_extents(t, h.end, o, dicts, structure,
                           [&](int64_t from) { return endobj.find(from); }))
            objvec_push(v, o);
    }
    if (v.count == first_record) return;
    // The new streams are measured, their lengths found through the table.
    objvec_index(v);
    search_memo stream_ends(t, find_endstream), object_ends(t, find_endobj);
    for (int32_t i = first_record; i < v.count; ++i) {
        quill_obj& o = v.items[i];
        if (!o.has_stream) continue;
        measure_one(t, o, stream_length(t, v, o), stream_ends, object_ends, structure);
        settle_stream_names(t, o);
    }
    std::stable_sort(v.items, v.items + v.count, [](const quill_obj& a, const quill_obj& b) {
        return a.in_objstm == b.in_objstm ? !a.in_objstm && a.hdr_pos < b.hdr_pos
                                          : a.in_objstm < b.in_objstm;
    });
    const int32_t direct = int32_t(
        std::count_if(v.items, v.items + v.count, [](const quill_obj& o) { return !o.in_objstm; }));
    // A stream whose data runs over a header read here took an "endstream" past that header,
    // a later object's, for its own: it is measured again on the text before the header.
    for (int32_t i = 0; i < direct; ++i) {
        quill_obj& o = v.items[i];
        if (!o.has_stream || o.from_chain) continue;
        int32_t j = i + 1;
        while (j < direct && v.items[j].hdr_pos < o.stream_end && !v.items[j].from_chain)
            ++j;
        if (j == direct || v.items[j].hdr_pos >= o.stream_end) continue;
        const std::string_view before = t.substr(0, size_t(v.items[j].hdr_pos));
        search_memo ends(before, find_endstream), objects(before, find_endobj),
            structures(before, find_structure_kw);
        measure_one(before, o, stream_length(t, v, o), ends, objects, structures);
    }
    // As the filter removes them: a stream that no endstream ends, and the records the scan
    // made of headers inside the data of a stream read here.
    std::vector<unsigned char> keep(size_t(v.count), 1);
    int64_t covered_to = -1;
    for (int32_t i = 0; i < direct; ++i) {
        const quill_obj& o = v.items[i];
        const bool drop =
            (o.has_stream && o.endobj_pos == -1) || (!o.from_chain && o.hdr_pos < covered_to);
        if (!drop && o.from_chain && o.has_stream) covered_to = std::max(covered_to, o.stream_end);
        keep[size_t(i)] = !drop;
    }
    objvec_keep(v, keep.data());
    objvec_index(v);
}
