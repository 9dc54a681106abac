// dict.cpp - dictionaries: their extent, their top-level entries (get, set) and a stream's /Length.
#include "syntax/syntax.h"

#include "base/limits.h"

#include <algorithm>

namespace {

// Works on dictionaries as raw text, answering with offsets, views or rebuilt strings rather than
// a parsed tree. Two readers stand side by side: a bracket-depth scan finds where a dictionary
// closes and whether a stream follows, while `dict_entries` splits the top level into entries that
// the lookups, the replacement, the whole-value check and the rewrite all share. Entry offsets
// count from the start of the view they were read from, so they only fit that same text. No state
// is kept between calls.
constexpr size_t npos = std::string_view::npos;

// Does no bounds check, so callers test the index first. The cast keeps bytes above 127 from
// turning negative.
unsigned char at(std::string_view t, int64_t i) {
    return static_cast<unsigned char>(t[static_cast<size_t>(i)]);
}
} // namespace

// Returns the offset just past the closing ">>", or -1. Depth rises at each "<<" and falls at each
// ">>": "<</A<</B 1>>>>" goes 1, 2, 1, 0 and gives 14.
int64_t dict_close_at(std::string_view t, int64_t pos) {
    const int64_t n = int64_t(t.size());
    if (pos < 0 || pos >= n) return -1;
    int64_t depth = 0;
    int64_t i = pos;
    while (i < n) {
        // Up to the next '<', '>' or '(', the only bytes that matter here.
        i = int64_t(skip_blocks_without(t, size_t(i), '<', '>', '('));
        if (i >= n) break;
        const unsigned char c = at(t, i);
        if (c == '<' && i + 1 < n && at(t, i + 1) == '<') {
            ++depth;
            i += 2;
        } else if (c == '>' && i + 1 < n && at(t, i + 1) == '>') {
            i += 2;
            if (--depth == 0) return i;
        } else if (c == '(') {
            // Brackets inside a literal string must not count towards the depth, so the string is
            // jumped as a unit; one without an end fails the whole scan.
            i = literal_string_end(t, i);
            if (i < 0) return -1;
        } else {
            // A single '<' or '>' belongs to no pair; stepping over it keeps the block skip from
            // stopping at the same byte forever.
            ++i;
        }
    }
    return -1;
}

// The copy covers both bracket pairs. Failure is told by the `failed` flag, not by an empty text.
quill_buf dict_text_at(std::string_view t, int64_t pos) {
    quill_buf none;
    none.failed = true;
    if (pos < 0 || pos + 1 >= int64_t(t.size()) || at(t, pos) != '<' || at(t, pos + 1) != '<')
        return none;
    const int64_t end = dict_close_at(t, pos);
    if (end < 0) return none;
    return quill_buf_copy(t.substr(static_cast<size_t>(pos), static_cast<size_t>(end - pos)));
}

int64_t dict_stream_kw(std::string_view t, int64_t pos) {
    const int64_t end = dict_close_at(t, pos);
    if (end < 0) return -1;
    const int64_t k = skip_ws(t, end);
    return kw_at(t, k, "stream") ? k : -1;
}

// At most one output is set; both stay -1 when no usable value is found. "/Length 12 0 R" sets
// reference to 12, "/Length 12 /X" sets direct to 12.
void parse_length(std::string_view t, int64_t start, int64_t end, int64_t& direct,
                  int64_t& reference) {
    direct = -1;
    reference = -1;
    end = std::min(end, int64_t(t.size()));
    if (end <= 0) return;
    // Every integer is read with the end of the range as its bound.
    const std::string_view r = t.substr(0, static_cast<size_t>(end));
    for (int64_t p = find_name(r, start, end, "Length"); p >= 0;
         p = find_name(r, p + 1, end, "Length")) {
        // The byte right after the name is a delimiter or white space: passed over.
        const int64_t q = skip_ws(r, p + 8);
        if (q >= end) return;
        const unsigned char c = at(r, q);
        if (c == '[') {
            if (q == end - 1) continue;
            int64_t cand = -1;
            int64_t j = q + 1;
            // The last non-negative integer before the ']' wins, so "[10 20]" gives 20; bytes that
            // start no such integer are stepped over singly.
            while (j < end && at(r, j) != ']') {
                int64_t k = j;
                const int64_t v = parse_int_at(r, k);
                if (v >= 0) {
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
            // A negative length is ignored and the search goes on to the next /Length in the
            // range.
            if (v < 0) continue;
            k = skip_ws(r, k);
            if (k >= end || !is_digit(at(r, k))) {
                direct = v;
                return;
            }
            (void)parse_int_at(r, k); // the generation, not used
            k = skip_ws(r, k);
            // The R must stand as a word of its own; otherwise the first integer is taken as a
            // direct length.
            if (k < end && at(r, k) == 'R' && (k == end - 1 || !is_alnum(at(r, k + 1))))
                reference = v;
            else
                direct = v;
            return;
        }
    }
}

// Returns the offset of the closing ">>", or npos when the text does not open with "<<" or never
// closes. In the unclosed case `out` still holds the entries read so far, which some callers rely
// on. Nested dictionaries are covered by their entry's value and add no entries here.
size_t dict_entries(std::string_view d, std::vector<dict_entry>& out) {
    out.clear();
    // Room for the entries of a typical object dictionary, in one allocation.
    constexpr size_t kTypicalEntries = 16;
    out.reserve(kTypicalEntries);
    const size_t n = d.size();
    size_t p = pdf_skip_space(d, 0);
    if (!pair_at(d, p, '<')) return npos;
    p += 2;
    for (;;) {
        p = pdf_skip_space(d, p);
        if (p >= n) return npos;
        if (pair_at(d, p, '>')) return p;
        if (d[p] != '/') { // stray token where a key belongs: passed over
            const size_t e = pdf_value_end(d, p);
            // At least one byte is consumed, so a token without extent cannot stall the loop.
            p = e > p ? e : p + 1;
            continue;
        }
        dict_entry e;
        e.key_at = p;
        const size_t key_end = regular_run_end(d, p + 1);
        e.key = d.substr(p + 1, key_end - p - 1);
        e.value_at = pdf_skip_space(d, key_end);
        e.end = pdf_value_end(d, e.value_at);
        out.push_back(e);
        // A stray closing bracket or parenthesis after a key is passed over.
        p = e.end > e.value_at || pair_at(d, e.value_at, '>') ? e.end : e.value_at + 1;
    }
}

// Compares key bytes exactly, takes the first of duplicate keys, and gives nothing for an unclosed
// dictionary. The view points into `d`, and an empty one can mean either a missing key or a
// missing value.
std::string_view dict_get(std::string_view d, std::string_view key) {
    std::vector<dict_entry> entries;
    if (dict_entries(d, entries) == npos) return {};
    for (const dict_entry& e : entries)
        if (e.key == key) return d.substr(e.value_at, e.end - e.value_at);
    return {};
}

// Differs from `dict_get` in two ways: keys are matched through `name_is`, and an unclosed
// dictionary is still searched.
std::string_view dict_find(std::string_view d, std::string_view key) {
    std::vector<dict_entry> entries;
    (void)dict_entries(d, entries); // an unclosed dictionary keeps the entries read
    for (const dict_entry& e : entries)
        if (name_is(e.key, key)) return d.substr(e.value_at, e.end - e.value_at);
    return {};
}

std::string dict_set(std::string_view d, std::string_view key, std::string_view value) {
    std::vector<dict_entry> entries;
    const size_t close = dict_entries(d, entries);
    // Without a close there is no place to insert, so the text comes back unchanged.
    if (close == npos) return std::string(d);
    for (const dict_entry& e : entries) {
        // Only the first matching entry is replaced, the same one `dict_get` reads.
        if (e.key != key) continue;
        std::string out(d.substr(0, e.value_at));
        // Keeps the new value from fusing with the key: putting 5 in place of (x) in "/A(x)" must
        // give "/A 5", not "/A5".
        if (!value.empty() && regular_at(value, 0) && e.value_at > 0 &&
            regular_at(d, e.value_at - 1))
            out += ' ';
        out += value;
        if (!value.empty() && regular_at(value, value.size() - 1) && regular_at(d, e.end))
            out += ' ';
        out += d.substr(e.end);
        return out;
    }
    // Key not present: the entry goes just before the close, so "<</A 1>>" with B and 2 becomes
    // "<</A 1 /B 2 >>".
    std::string out(d.substr(0, close));
    out += " /";
    out += key;
    out += ' ';
    out += value;
    out += ' ';
    out += d.substr(close);
    return out;
}

namespace {

// value_reads_whole for a value nested `depth` levels deep.
bool reads_whole(std::string_view v, int depth) {
    // Bounds the recursion, so deeply nested input is refused instead of exhausting the stack.
    if (depth > kMaxValueNesting) return false;
    const size_t p = pdf_skip_space(v, 0);
    if (p >= v.size()) return false;
    if (pair_at(v, p, '<')) {
        std::vector<dict_entry> entries;
        const size_t close = dict_entries(v, entries);
        if (close == npos) return false;
        // Between the entries there is only space: a stray token is an entry that does not read.
        size_t at = p + 2;
        for (const dict_entry& e : entries) {
            // `dict_entries` silently passes over stray tokens; they show up here as a gap between
            // one entry's end and the next key.
            if (pdf_skip_space(v, at) != e.key_at || e.key.empty() || e.value_at == e.end ||
                !reads_whole(v.substr(e.value_at, e.end - e.value_at), depth + 1))
                return false;
            at = e.end;
        }
        return pdf_skip_space(v, at) == close;
    }
    if (v[p] == '[') {
        std::vector<std::string_view> items;
        if (!array_items(v, items)) return false;
        for (std::string_view item : items)
            if (!reads_whole(item, depth + 1)) return false;
        return true;
    }
    // A name, string, number, keyword or reference "N G R": no run of regular characters
    // past the limit.
    for (size_t k = p; k < v.size(); k = pdf_skip_space(v, k)) {
        const size_t e = pdf_token_end(v, k);
        // Only tokens that begin with a regular character are measured; a long literal string is
        // not held to this limit.
        if (is_pdf_regular(static_cast<unsigned char>(v[k])) && e - k > kMaxNumberChars)
            return false;
        // A token of no length would leave k where it is, so the loop ends.
        if (e <= k) break;
        k = e;
    }
    return true;
}

// dict_rewritten for a dictionary nested `depth` levels deep.
std::string rewritten(std::string_view d, int depth) {
    // Builds a closed dictionary from what can be read: "<</A 1/B>>" becomes "<< /A 1 >>", as B
    // has no value. Text that does not open with "<<" gives an empty string.
    std::vector<dict_entry> entries;
    const size_t p = pdf_skip_space(d, 0);
    if (!pair_at(d, p, '<')) return {};
    (void)dict_entries(d, entries); // an unclosed dictionary gives the entries read
    std::string out = "<<";
    for (const dict_entry& e : entries) {
        const std::string_view value = d.substr(e.value_at, e.end - e.value_at);
        if (e.key.empty() || e.value_at == e.end) continue;
        const size_t v = pdf_skip_space(value, 0);
        std::string kept;
        // A nested dictionary is repaired entry by entry, while an array or other value is kept or
        // dropped as a whole. At the nesting limit a dictionary falls to `reads_whole`, whose
        // depth check refuses it, so it is dropped.
        if (pair_at(value, v, '<') && depth < kMaxValueNesting)
            kept = rewritten(value, depth + 1);
        else if (reads_whole(value, depth + 1))
            kept = value;
        else
            continue;
        out += " /";
        out += e.key;
        out += ' ';
        out += kept;
    }
    out += " >>";
    return out;
}

} // namespace

bool value_reads_whole(std::string_view v) {
    return reads_whole(v, 0);
}

std::string dict_rewritten(std::string_view d) {
    return rewritten(d, 0);
}
