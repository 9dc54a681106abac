// decode.cpp - reads a stream dictionary's /Filter and /DecodeParms and runs the chain.
#include "decode.h"

#include <algorithm>

#include "inflate.h"
#include "writer/pdf_edit.h"

namespace {

// Longest filter chain accepted; real files use one or two.
inline constexpr size_t kMaxFilters = 16;
// First Flate capacity is in × kFlateExpand + kFlateSlack; each retry is kFlateGrowth
// times larger.
inline constexpr uint64_t kFlateExpand = 20;
inline constexpr uint64_t kFlateSlack = 4096;
inline constexpr uint64_t kFlateGrowth = 4;

enum class filter_kind { flate, lzw, ascii85, asciihex, runlength, unsupported };

struct stage {
    filter_kind kind = filter_kind::unsupported;
    std::string_view parms; // its /DecodeParms dictionary text, empty when none
};

unsigned char at(std::string_view t, size_t i) {
    return static_cast<unsigned char>(t[i]);
}

bool is_regular(unsigned char c) {
    return !is_pdf_ws(c) && !is_pdf_delim(c);
}

// First position at or after p that is neither PDF white space nor inside a comment.
size_t skip_space(std::string_view t, size_t p) {
    return size_t(skip_ws_comments(t, int64_t(p)));
}

size_t skip_regular(std::string_view t, size_t p) {
    while (p < t.size() && is_regular(at(t, p)))
        ++p;
    return p;
}

// p at "(": the position after the closing ")" (or the end of t).
size_t skip_literal(std::string_view t, size_t p) {
    const int64_t end = literal_string_end(t, int64_t(p));
    return end < 0 ? t.size() : size_t(end);
}

// p at a single "<": the position after the closing ">" (or the end of t).
size_t skip_hex(std::string_view t, size_t p) {
    while (p < t.size() && at(t, p) != '>')
        ++p;
    return p < t.size() ? p + 1 : p;
}

bool two_at(std::string_view t, size_t p, char a, char b) {
    return p + 1 < t.size() && t[p] == a && t[p + 1] == b;
}

bool is_uint_token(std::string_view tok) {
    if (tok.empty()) return false;
    for (const char c : tok)
        if (!is_digit(static_cast<unsigned char>(c))) return false;
    return true;
}

// p at the first byte of an object: the position after it. Dictionaries and arrays are
// skipped with one depth count (no recursion); "N G R" counts as one object. Always
// advances by at least one byte while p < t.size().
size_t skip_object(std::string_view t, size_t p) {
    const size_t n = t.size();
    if (p >= n) return n;
    const unsigned char c = at(t, p);
    if (c == '/') return skip_regular(t, p + 1);
    if (c == '(') return skip_literal(t, p);
    if (two_at(t, p, '<', '<') || c == '[') {
        size_t depth = 0;
        while (p < n) {
            if (two_at(t, p, '<', '<')) {
                ++depth;
                p += 2;
            } else if (at(t, p) == '[') {
                ++depth;
                ++p;
            } else if (two_at(t, p, '>', '>') || at(t, p) == ']') {
                p += at(t, p) == ']' ? 1 : 2;
                if (--depth == 0) return p;
            } else if (at(t, p) == '(') {
                p = skip_literal(t, p);
            } else if (at(t, p) == '<') {
                p = skip_hex(t, p);
            } else if (at(t, p) == '/') {
                p = skip_regular(t, p + 1);
            } else if (is_regular(at(t, p))) {
                p = skip_regular(t, p);
            } else {
                ++p; // white space, a comment's "%", a stray closing bracket
            }
        }
        return n;
    }
    if (c == '<') return skip_hex(t, p);
    if (!is_regular(c)) return p + 1;
    const size_t q = skip_regular(t, p);
    if (!is_uint_token(t.substr(p, q - p))) return q;
    // An indirect reference: object number, generation, R.
    const size_t g = skip_space(t, q);
    const size_t g_end = skip_regular(t, g);
    if (!is_uint_token(t.substr(g, g_end - g))) return q;
    const size_t r = skip_space(t, g_end);
    if (r < n && t[r] == 'R' && (r + 1 == n || !is_regular(at(t, r + 1)))) return r + 1;
    return q;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when the name token `raw` (the bytes after its "/") spells `want`, #xx escapes
// decoded.
bool name_is(std::string_view raw, std::string_view want) {
    size_t w = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = at(raw, i);
        if (c == '#' && i + 2 < raw.size() && hex_value(at(raw, i + 1)) >= 0 &&
            hex_value(at(raw, i + 2)) >= 0) {
            c = static_cast<unsigned char>(hex_value(at(raw, i + 1)) * 16 +
                                           hex_value(at(raw, i + 2)));
            i += 2;
        }
        if (w >= want.size() || at(want, w) != c) return false;
        ++w;
    }
    return w == want.size();
}

// The value of the first entry `key` at the top level of the dictionary text d (which
// may start with "<<"): the bytes of that one object. False when there is none.
bool dict_get(std::string_view d, std::string_view key, std::string_view& val) {
    const size_t n = d.size();
    size_t p = skip_space(d, 0);
    if (two_at(d, p, '<', '<')) p += 2;
    for (;;) {
        p = skip_space(d, p);
        if (p >= n || two_at(d, p, '>', '>')) return false;
        if (d[p] != '/') { // not a key: passed over
            p = skip_object(d, p);
            continue;
        }
        const size_t name_end = skip_regular(d, p + 1);
        const std::string_view name = d.substr(p + 1, name_end - p - 1);
        const size_t v = skip_space(d, name_end);
        if (v >= n || two_at(d, v, '>', '>')) return false;
        const size_t v_end = skip_object(d, v);
        if (name_is(name, key)) {
            val = d.substr(v, v_end - v);
            return true;
        }
        p = v_end;
    }
}

bool is_null(std::string_view v) {
    return v == "null";
}

filter_kind kind_of(std::string_view name) {
    if (name_is(name, "FlateDecode") || name_is(name, "Fl")) return filter_kind::flate;
    if (name_is(name, "LZWDecode") || name_is(name, "LZW")) return filter_kind::lzw;
    if (name_is(name, "ASCII85Decode") || name_is(name, "A85")) return filter_kind::ascii85;
    if (name_is(name, "ASCIIHexDecode") || name_is(name, "AHx")) return filter_kind::asciihex;
    if (name_is(name, "RunLengthDecode") || name_is(name, "RL")) return filter_kind::runlength;
    return filter_kind::unsupported; // DCT, JPX, JBIG2, CCITTFax, Crypt, unknown names
}

// v itself, or the first object of the value that it refers to (empty when that cannot
// be had).
std::string_view followed(std::string_view v, const ref_lookup& lookup) {
    int64_t num = 0;
    if (!pdf_read_ref(v, num)) return v;
    if (!lookup) return {};
    const std::string_view r = lookup(num);
    const size_t p = skip_space(r, 0);
    return p < r.size() ? r.substr(p, skip_object(r, p) - p) : std::string_view();
}

// Reads /Filter and /DecodeParms of d into stages[0, count), following values given by
// reference through lookup. False when the chain cannot be run here: an unsupported
// filter (its name, as written, in *refused when refused is not null), a malformed value
// or one that leads nowhere, too many filters.
bool parse_chain(std::string_view d, stage* stages, size_t& count, const ref_lookup& lookup,
                 std::string_view* refused = nullptr) {
    std::string_view names[kMaxFilters];
    count = 0;
    std::string_view f;
    if (!dict_get(d, "Filter", f) || is_null(f)) return true;
    f = followed(f, lookup);
    if (f.empty()) return false;
    if (f[0] == '/') {
        names[count] = f.substr(1);
        stages[count].kind = kind_of(names[count]);
        ++count;
    } else if (f[0] == '[') {
        size_t p = 1;
        for (;;) {
            p = skip_space(f, p);
            if (p >= f.size() || f[p] == ']') break;
            if (f[p] != '/' || count == kMaxFilters) return false;
            const size_t e = skip_regular(f, p + 1);
            names[count] = f.substr(p + 1, e - p - 1);
            stages[count].kind = kind_of(names[count]);
            ++count;
            p = e;
        }
    } else {
        return false; // a value that is no filter
    }
    for (size_t i = 0; i < count; ++i) {
        if (stages[i].kind != filter_kind::unsupported) continue;
        if (refused) *refused = names[i];
        return false;
    }

    std::string_view dp;
    if (!dict_get(d, "DecodeParms", dp) || is_null(dp)) return true;
    dp = followed(dp, lookup);
    if (dp.empty()) return false;
    if (two_at(dp, 0, '<', '<')) {
        // One dictionary for the whole chain: only LZW and Flate read it.
        for (size_t i = 0; i < count; ++i)
            stages[i].parms = dp;
        return true;
    }
    if (dp[0] != '[') return false;
    size_t p = 1;
    for (size_t i = 0;; ++i) {
        p = skip_space(dp, p);
        if (p >= dp.size() || dp[p] == ']') break;
        const size_t e = skip_object(dp, p);
        const std::string_view item = followed(dp.substr(p, e - p), lookup);
        if (two_at(item, 0, '<', '<')) {
            if (i < count) stages[i].parms = item;
        } else if (!is_null(item)) {
            return false;
        }
        p = e;
    }
    return true;
}

// A whole-object integer value (optional sign, digits). False for anything else,
// references and reals included.
bool parse_int_value(std::string_view v, int64_t& out) {
    size_t i = 0;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    if (i >= v.size()) return false;
    int64_t x = 0;
    for (; i < v.size(); ++i) {
        if (!is_digit(at(v, i))) return false;
        x = sat_mul10_add(x, v[i] - '0');
    }
    out = neg ? -x : x;
    return true;
}

// The entries of a /DecodeParms dictionary that LZW, Flate and the predictors read.
bool parse_parms(std::string_view d, predictor_parms& p) {
    p = predictor_parms{};
    if (d.empty()) return true;
    struct entry {
        std::string_view key;
        int64_t* field;
    };
    const entry entries[] = {{"Predictor", &p.predictor},
                             {"Colors", &p.colors},
                             {"BitsPerComponent", &p.bits_per_component},
                             {"Columns", &p.columns},
                             {"EarlyChange", &p.early_change}};
    for (const entry& e : entries) {
        std::string_view v;
        if (dict_get(d, e.key, v) && !parse_int_value(v, *e.field)) return false;
    }
    return true;
}

int run_stage(const stage& s, std::string_view in, quill_buf& out, uint64_t limit) {
    switch (s.kind) {
    case filter_kind::ascii85:
        return ascii85_decode(in, out, limit);
    case filter_kind::asciihex:
        return asciihex_decode(in, out, limit);
    case filter_kind::runlength:
        return runlength_decode(in, out, limit);
    case filter_kind::flate:
    case filter_kind::lzw: {
        predictor_parms p;
        if (!parse_parms(s.parms, p)) return 0;
        const int early = p.early_change == 0 ? 0 : 1;
        if (p.predictor == 1) {
            return s.kind == filter_kind::flate ? flate_decode(in, out, limit)
                                                : lzw_decode(in, early, out, limit);
        }
        quill_buf tmp;
        const int ok = s.kind == filter_kind::flate ? flate_decode(in, tmp, limit)
                                                    : lzw_decode(in, early, tmp, limit);
        return ok ? predictor_decode(tmp.view(), p, out, limit) : 0;
    }
    case filter_kind::unsupported:
        break;
    }
    return 0;
}

} // namespace

int flate_decode(std::string_view in, quill_buf& out, uint64_t limit) {
    limit = std::min(limit, kMaxInflate);
    const uint64_t base = out.len;
    const uint64_t raw = in.size();
    uint64_t cap = raw > (limit - std::min(limit, kFlateSlack)) / kFlateExpand
                       ? limit
                       : std::min(limit, raw * kFlateExpand + kFlateSlack);
    for (;;) {
        quill_buf_reserve(out, cap);
        if (!out.data) return 0;
        uint64_t got = 0;
        int over_cap = 0;
        if (inflate_bounded(in, out.data + base, cap, &got, &over_cap) == 0) {
            out.len = base + got;
            out.data[out.len] = '\0';
            return 1;
        }
        if (!over_cap || cap >= limit) {
            out.data[base] = '\0';
            return 0;
        }
        cap = cap > limit / kFlateGrowth ? limit : cap * kFlateGrowth;
        // Nothing of the caller's is held: drop the storage rather than copy it on growth.
        if (base == 0) quill_buf_free(out);
    }
}

int decode_stream_limited(std::string_view dict, std::string_view raw, quill_buf& out,
                          uint64_t limit, const ref_lookup& lookup) {
    limit = std::min(limit, kMaxInflate);
    stage stages[kMaxFilters];
    size_t count = 0;
    if (!parse_chain(dict, stages, count, lookup)) return 0;
    if (count == 0) {
        quill_buf_bytes(out, raw.data(), raw.size());
        return out.data ? 1 : 0;
    }
    const uint64_t base = out.len;
    quill_buf tmp[2]; // stage outputs before the last, used in turn
    std::string_view in = raw;
    for (size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        quill_buf& dst = last ? out : tmp[i % 2];
        if (!last && dst.data) {
            dst.len = 0; // it held the input of the stage before the previous one
            dst.data[0] = '\0';
        }
        if (!run_stage(stages[i], in, dst, limit)) {
            if (out.data && out.len >= base) {
                out.len = base;
                out.data[base] = '\0';
            }
            return 0;
        }
        in = dst.view();
    }
    return 1;
}

std::string_view undecodable_filter(std::string_view dict, const ref_lookup& lookup) {
    stage stages[kMaxFilters];
    size_t count = 0;
    std::string_view refused;
    (void)parse_chain(dict, stages, count, lookup, &refused);
    return refused;
}

int decode_stream(std::string_view dict, std::string_view raw, quill_buf& out,
                  const ref_lookup& lookup) {
    return decode_stream_limited(dict, raw, out, kMaxInflate, lookup);
}
