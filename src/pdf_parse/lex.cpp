// lex.cpp - byte-level scanning primitives: white space, keywords, names, integers, dictionaries.
#include "pdf_parse.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Scans raw PDF text for white space, integers, keywords, names, strings and dictionary bounds,
// working on a byte view and offsets and keeping no state between calls. The searches answer with
// an offset, or -1 when nothing fits. They build on each other: find_kw takes raw hits from
// find_bytes and lets kw_at judge their edges, dict_stream_kw starts from the end that
// dict_close_at finds, and parse_length steps through the hits of find_name. Lengths are signed
// here so that a difference such as n - l can go below zero instead of wrapping.
inline int64_t tlen(std::string_view t) {
    return static_cast<int64_t>(t.size());
}

// No bounds check is made, so the caller must already know that 0 <= i < size. The cast keeps
// bytes from 0x80 up positive in comparisons and in digit arithmetic.
inline unsigned char at(std::string_view t, int64_t i) {
    return static_cast<unsigned char>(t[static_cast<size_t>(i)]);
}

// Shared integer reader: PDF white space, an optional sign ('+' only when plus_ok),
// digits. Saturates at INT64_MAX in magnitude. -1 and pos untouched on failure.
int64_t read_int(std::string_view t, int64_t& pos, bool plus_ok) {
    const int64_t n = tlen(t);
    int64_t i = pos;
    if (i < 0 || i >= n) return -1;
    while (i < n && is_pdf_ws(at(t, i)))
        ++i;
    if (i >= n) return -1;
    bool neg = false;
    if (at(t, i) == '-' || (plus_ok && at(t, i) == '+')) {
        neg = at(t, i) == '-';
        ++i;
        // A sign that ends the text is no number; leaving here keeps the next read inside the
        // view.
        if (i >= n) return -1;
    }
    if (!is_digit(at(t, i))) return -1;
    int64_t v = 0;
    while (i < n && is_digit(at(t, i))) {
        v = sat_mul10_add(v, at(t, i) - '0');
        ++i;
    }
    // The offset moves only once a digit has been read. A text of "-1" also returns -1, so a
    // caller that must tell it from a failure has to check whether pos moved.
    pos = i;
    return neg ? -v : v;
}

} // namespace

// Position just past the literal string whose "(" is at open, or -1 when the text ends
// first. Backslash escapes the next byte; parentheses nest.
int64_t literal_string_end(std::string_view t, int64_t open) {
    // For "(a\)b)" with open at 0, the escaped parenthesis is jumped over and the result is 6. A
    // backslash as the last byte carries j past n, which ends the loop and gives -1.
    const int64_t n = tlen(t);
    int64_t j = open + 1;
    int depth = 1;
    while (j < n) {
        unsigned char c = at(t, j);
        if (c == '\\') {
            j += 2;
            continue;
        }
        ++j;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return j;
        }
    }
    return -1;
}

bool is_pdf_ws(unsigned char c) {
    // NUL counts as white space here and vertical tab (0x0B) does not; is_ascii_ws has these two
    // the other way round, so the two tests are not interchangeable.
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool is_pdf_delim(unsigned char c) {
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
        return true;
    default:
        return false;
    }
}

bool is_ascii_ws(unsigned char c) {
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D;
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(unsigned char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_name_char(unsigned char c) {
    // This set decides where find_name and find_name_top consider a name finished: a letter,
    // digit, '+', '-' or '_' continues it, and any other byte ends it.
    return is_alnum(c) || c == '+' || c == '-' || c == '_';
}

// Expects value >= 0 and digit in 0..9; the result stays within [INT64_MIN, INT64_MAX].
int64_t sat_mul10_add(int64_t value, int digit) {
    // The test comes before the multiplication because signed overflow is undefined. With value
    // 922337203685477580, digit 7 gives exactly INT64_MAX, while digit 8 lowers the limit to
    // 922337203685477579 and saturates. Once saturated, a value stays there for all further
    // digits.
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    if (value < INT64_MIN / 10 + 1) return INT64_MIN;
    return value * 10 + digit;
}

int64_t skip_ws(std::string_view t, int64_t pos) {
    const int64_t n = tlen(t);
    // An offset outside the text comes back unchanged, and a run of white space up to the end
    // yields n, so callers must check the result before reading a byte there.
    if (pos < 0 || pos >= n) return pos;
    while (pos < n && is_pdf_ws(at(t, pos)))
        ++pos;
    return pos;
}

int64_t skip_ws_comments(std::string_view t, int64_t pos) {
    const int64_t n = tlen(t);
    if (pos < 0) return pos;
    while (pos < n) {
        if (is_pdf_ws(at(t, pos))) {
            ++pos;
        } else if (at(t, pos) == '%') {
            // The loop stops on the line end itself, which the next round skips as white space. A
            // comment that is cut off by the end of the text yields n.
            while (pos < n && at(t, pos) != '\r' && at(t, pos) != '\n')
                ++pos;
        } else {
            break;
        }
    }
    return pos;
}

int64_t quill_skip_ws(std::string_view t, int64_t pos) {
    return skip_ws(t, pos);
}

int kw_at(std::string_view t, int64_t pos, std::string_view kw) {
    const int64_t n = tlen(t);
    const int64_t l = tlen(kw);
    // When the keyword is longer than the text, n - l is negative and this rejects every pos, so
    // the comparison below cannot read past the end.
    if (pos < 0 || pos > n - l) return 0;
    if (l > 0 && std::memcmp(t.data() + pos, kw.data(), static_cast<size_t>(l)) != 0) return 0;
    // The neighbours on both sides must not be letters or digits: "stream" is refused at offset 3
    // of "endstream". The start and end of the text count as boundaries.
    if (pos > 0 && is_alnum(at(t, pos - 1))) return 0;
    if (pos + l < n && is_alnum(at(t, pos + l))) return 0;
    return 1;
}

int quill_kw_at(std::string_view t, int64_t pos, std::string_view kw) {
    return kw_at(t, pos, kw);
}

int64_t find_bytes(std::string_view t, int64_t from, std::string_view needle) {
    // memmem over the whole rest of a large text would be handed (and, under a sanitizer,
    // checked) in full on every call; windows doubling up to 1 MiB keep each call's cost
    // proportional to the distance to the match.
    constexpr int64_t kFirstWindow = 256;
    constexpr int64_t kLastWindow = int64_t(1) << 20;
    const int64_t n = tlen(t);
    const int64_t l = tlen(needle);
    int64_t i = std::max<int64_t>(from, 0);
    if (l == 0) return i <= n ? i : -1;
#ifdef __SSE2__
    // Sixteen candidate starts at a time: the needle's first and last bytes are compared
    // at once and the bytes between only where both match. The two loads end at
    // i + l + 14, inside the text by the loop's condition.
    const char* s = t.data();
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[size_t(l - 1)]);
    for (; i <= n - l - 15; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + l - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        // The lowest set bit is the earliest start, so taking bits from the bottom up returns the
        // first match. Clearing that bit moves on to the next candidate.
        for (; mask != 0; mask &= mask - 1) {
            const int64_t k = i + __builtin_ctz(mask);
            if (l <= 2 ||
                (s[k + 1] == needle[1] &&
                 (l == 3 || std::memcmp(s + k + 2, needle.data() + 2, size_t(l - 3)) == 0)))
                return k;
        }
    }
#endif
    // Takes over at the i where the vector loop stopped, so at most 15 starts are left then;
    // without SSE2 it does the whole search.
    for (int64_t window = kFirstWindow; i <= n - l;) {
        // A span of window + l - 1 bytes holds exactly window possible starts. With l = 6 and
        // window = 256 it is 261 bytes and i then advances by 256, so neighbouring spans share 5
        // bytes and a match across their border is still found.
        const int64_t span = std::min(n - i, window + l - 1);
        const void* hit =
            memmem(t.data() + i, static_cast<size_t>(span), needle.data(), static_cast<size_t>(l));
        if (hit) return static_cast<const char*>(hit) - t.data();
        i += span - l + 1;
        if (window < kLastWindow) window *= 2;
    }
    return -1;
}

int64_t find_kw(std::string_view t, int64_t start, std::string_view kw) {
    const int64_t n = tlen(t);
    const int64_t l = tlen(kw);
    int64_t i = std::max<int64_t>(start, 0);
    if (l == 0) {
        for (; i <= n; ++i)
            if (kw_at(t, i, kw)) return i;
        return -1;
    }
    while (i <= n - l) {
        i = find_bytes(t, i, kw);
        if (i < 0) return -1;
        if (kw_at(t, i, kw)) return i;
        // Moves one byte past a rejected hit, not past the whole keyword, so overlapping hits are
        // tried too. In "endstream stream" the hit at 3 is refused and the one at 10 returned.
        ++i;
    }
    return -1;
}

// Returns the offset of the slash, with name given without it. "/Length1" does not match "Length",
// but a name that stops exactly at end does, whatever byte follows. Nesting, strings and comments
// are not tracked, so a hit may lie inside a nested value.
int64_t find_name(std::string_view t, int64_t start, int64_t end, std::string_view name) {
    end = std::min(end, tlen(t));
    const int64_t l = tlen(name);
    int64_t p = std::max<int64_t>(start, 0);
    // The slash must leave room for the name before end.
    const int64_t last = end - 1 - l;
    while (p <= last) {
        const void* hit = std::memchr(t.data() + p, '/', static_cast<size_t>(last - p + 1));
        if (!hit) return -1;
        p = static_cast<const char*>(hit) - t.data();
        if ((l == 0 || std::memcmp(t.data() + p + 1, name.data(), static_cast<size_t>(l)) == 0) &&
            (p + 1 + l == end || !is_name_char(at(t, p + 1 + l))))
            return p;
        ++p;
    }
    return -1;
}

// Looks for /Type only, at depth 0 or 1, so the range may start at the dictionary's "<<" or just
// inside it. In "<< /A << /Type /X >> /Type /Page >>" the inner key sits at depth 2 and the outer
// one is returned. Strings, hex strings and comments are skipped whole, and one left open before
// end gives -1.
int64_t find_name_top(std::string_view t, int64_t start, int64_t end) {
    end = std::min(end, tlen(t));
    int64_t i = std::max<int64_t>(start, 0);
    if (i >= end) return -1;
    const std::string_view r = t.substr(0, static_cast<size_t>(end));
    int depth = 0;
    while (i < end) {
        const unsigned char c = at(r, i);
        if (c == '%') {
            // A comment runs to the next end-of-line byte, which is then read normally.
            int64_t j = i + 1;
            while (j < end && at(r, j) != '\r' && at(r, j) != '\n')
                ++j;
            if (j >= end) return -1;
            i = j;
        } else if (c == '(') {
            if (i + 1 >= end) return -1;
            int64_t j = i + 1;
            int nest = 1;
            while (j < end && nest > 0) {
                const unsigned char s = at(r, j);
                if (s == '\\') {
                    if (j + 1 >= end) return -1;
                    j += 2;
                    continue;
                }
                if (s == '(') ++nest;
                if (s == ')') --nest;
                ++j;
            }
            if (nest > 0) return -1;
            i = j;
        } else if (c == '<') {
            if (i + 1 >= end) return -1;
            if (at(r, i + 1) == '<') {
                ++depth;
                i += 2;
            } else {
                // A hex string runs through the next '>'.
                const void* gt =
                    std::memchr(r.data() + i + 1, '>', static_cast<size_t>(end - i - 1));
                if (!gt) return -1;
                i = static_cast<const char*>(gt) - r.data() + 1;
            }
        } else if (c == '>') {
            if (i + 1 < end && at(r, i + 1) == '>') {
                // Depth is held at 0, so a surplus ">>" cannot make later nested keys look like
                // outer ones.
                if (depth > 0) --depth;
                i += 2;
            } else {
                ++i;
            }
        } else if (c == '/' && depth <= 1) {
            if (i + 5 <= end && std::memcmp(r.data() + i + 1, "Type", 4) == 0 &&
                (i + 5 == end || !is_name_char(at(r, i + 5))))
                return i;
            ++i;
        } else {
            ++i;
        }
    }
    return -1;
}

int64_t parse_int_at(std::string_view t, int64_t& pos) {
    // A leading '+' makes this fail, whereas read_int_adv accepts it; '-' is accepted by both.
    return read_int(t, pos, false);
}

int64_t quill_parse_long(std::string_view t, int64_t& pos) {
    return parse_int_at(t, pos);
}

int64_t read_int_adv(std::string_view t, int64_t& pos) {
    return read_int(t, pos, true);
}

// Returns the offset just past the ">>" that balances the first "<<". Literal strings are jumped
// over, so the ">>" inside "<</A(>>)>>" does not count and the result is 10.
int64_t dict_close_at(std::string_view t, int64_t pos) {
    const int64_t n = tlen(t);
    if (pos < 0 || pos >= n) return -1;
    int64_t depth = 0;
    int64_t i = pos;
    while (i < n) {
        const unsigned char c = at(t, i);
        if (c == '<' && i + 1 < n && at(t, i + 1) == '<') {
            ++depth;
            i += 2;
        } else if (c == '>' && i + 1 < n && at(t, i + 1) == '>') {
            i += 2;
            if (--depth == 0) return i;
        } else if (c == '(') {
            i = literal_string_end(t, i);
            if (i < 0) return -1;
        } else {
            ++i;
        }
    }
    return -1;
}

quill_buf dict_text_at(std::string_view t, int64_t pos) {
    quill_buf none;
    // Set beforehand so that every early return hands back a buffer marked as failed.
    none.failed = true;
    if (pos < 0 || pos + 1 >= tlen(t) || at(t, pos) != '<' || at(t, pos + 1) != '<') return none;
    const int64_t end = dict_close_at(t, pos);
    if (end < 0) return none;
    return quill_buf_copy(t.substr(static_cast<size_t>(pos), static_cast<size_t>(end - pos)));
}

int64_t dict_stream_kw(std::string_view t, int64_t pos) {
    const int64_t end = dict_close_at(t, pos);
    if (end < 0) return -1;
    // Only white space may stand between the dictionary and the keyword; a comment there gives -1.
    // The result is the offset of the keyword's first byte.
    const int64_t k = skip_ws(t, end);
    return kw_at(t, k, "stream") ? k : -1;
}

void parse_length(std::string_view t, int64_t start, int64_t end, int64_t& direct,
                  int64_t& reference) {
    direct = -1;
    reference = -1;
    end = std::min(end, tlen(t));
    if (end <= 0) return;
    // Every integer is read with the end of the range as its bound.
    const std::string_view r = t.substr(0, static_cast<size_t>(end));
    auto skip = [&](int64_t i) {
        while (i < end && is_pdf_ws(at(r, i)))
            ++i;
        return i;
    };
    // The first usable value wins and sets just one of the two outputs. A negative number or a
    // value of another kind sends the search on to the next /Length, and both outputs stay -1 if
    // none fits.
    for (int64_t p = find_name(r, start, end, "Length"); p >= 0;
         p = find_name(r, p + 1, end, "Length")) {
        // The byte right after the name is a delimiter or white space: passed over.
        const int64_t q = skip(p + 8);
        if (q >= end) return;
        const unsigned char c = at(r, q);
        if (c == '[') {
            if (q == end - 1) continue;
            int64_t cand = -1;
            int64_t j = q + 1;
            while (j < end && at(r, j) != ']') {
                int64_t k = j;
                const int64_t v = parse_int_at(r, k);
                if (v >= 0) {
                    // Later integers replace earlier ones, so "[3 7]" gives a direct length of 7.
                    cand = v;
                    j = k;
                } else {
                    ++j;
                }
            }
            if (cand >= 0) {
                direct = cand;
                return;
            }
        } else if (is_digit(c) || c == '-') {
            int64_t k = q;
            const int64_t v = parse_int_at(r, k);
            if (v < 0) continue;
            k = skip(k);
            // A single integer is the length itself; a second one may make it a reference. "12 0
            // R" sets reference to 12, while "12 /Filter" and "12 0" without the R set direct to
            // 12.
            if (k >= end || !is_digit(at(r, k))) {
                direct = v;
                return;
            }
            (void)parse_int_at(r, k); // the generation, not used
            k = skip(k);
            // R must stand alone, so a longer word starting with R does not make a reference. The
            // end of the range also counts as its boundary.
            if (k < end && at(r, k) == 'R' && (k == end - 1 || !is_alnum(at(r, k + 1))))
                reference = v;
            else
                direct = v;
            return;
        }
    }
}
