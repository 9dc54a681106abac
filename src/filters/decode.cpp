// decode.cpp - reads a stream dictionary's /Filter and /DecodeParms and runs the chain.
#include "filters/decode.h"

#include <algorithm>

#include "filters/inflate.h"

namespace {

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
    return first_value(lookup(num));
}

// Reads /Filter and /DecodeParms of d into stages[0, count), following values given by
// reference through lookup. False when the chain cannot be run here: an unsupported
// filter (its name, as written, in *refused when refused is not null), a malformed value
// or one that leads nowhere, too many filters.
bool parse_chain(std::string_view d, stage* stages, size_t& count, const ref_lookup& lookup,
                 std::string_view* refused = nullptr) {
    std::string_view names[kMaxFilters];
    count = 0;
    std::string_view f = dict_find(d, "Filter");
    if (f.empty() || pdf_is_null(f)) return true;
    f = followed(f, lookup);
    if (f.empty()) return false;
    if (f[0] == '/') {
        names[count] = f.substr(1);
        stages[count].kind = kind_of(names[count]);
        ++count;
    } else if (f[0] == '[') {
        size_t p = 1;
        for (;;) {
            p = pdf_skip_space(f, p);
            if (p >= f.size() || f[p] == ']') break;
            if (f[p] != '/' || count == kMaxFilters) return false;
            const size_t e = regular_run_end(f, p + 1);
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

    std::string_view dp = dict_find(d, "DecodeParms");
    if (dp.empty() || pdf_is_null(dp)) return true;
    dp = followed(dp, lookup);
    if (dp.empty()) return false;
    if (pair_at(dp, 0, '<')) {
        // One dictionary for the whole chain: only LZW and Flate read it.
        for (size_t i = 0; i < count; ++i)
            stages[i].parms = dp;
        return true;
    }
    if (dp[0] != '[') return false;
    size_t p = 1;
    for (size_t i = 0;; ++i) {
        p = pdf_skip_space(dp, p);
        if (p >= dp.size() || dp[p] == ']') break;
        const size_t e = pdf_value_end(dp, p);
        const std::string_view item = followed(dp.substr(p, e - p), lookup);
        if (pair_at(item, 0, '<')) {
            if (i < count) stages[i].parms = item;
        } else if (!pdf_is_null(item)) {
            return false;
        }
        p = e;
    }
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
        const std::string_view v = dict_find(d, e.key);
        if (!v.empty() && !pdf_read_int(v, *e.field)) return false;
    }
    return true;
}

int run_stage(const stage& s, std::string_view in, quill_buf& out, uint64_t limit,
              cut_short_policy* cut) {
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
            return s.kind == filter_kind::flate ? flate_decode(in, out, limit, cut)
                                                : lzw_decode(in, early, out, limit);
        }
        quill_buf tmp;
        const int ok = s.kind == filter_kind::flate ? flate_decode(in, tmp, limit, cut)
                                                    : lzw_decode(in, early, tmp, limit);
        return ok ? predictor_decode(tmp.view(), p, out, limit) : 0;
    }
    case filter_kind::unsupported:
        break;
    }
    return 0;
}

} // namespace

int flate_decode(std::string_view in, quill_buf& out, uint64_t limit, cut_short_policy* cut) {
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
        const inflate_outcome how = inflate_bounded(in, out.data + base, cap, &got);
        const bool taken = how == inflate_outcome::cut_short && cut && cut->take_cut_short;
        if (how == inflate_outcome::ok || taken) {
            if (taken) cut->cut_short = true;
            out.len = base + got;
            out.data[out.len] = '\0';
            return 1;
        }
        if (how != inflate_outcome::over_cap || cap >= limit) {
            out.data[base] = '\0';
            return 0;
        }
        cap = cap > limit / kFlateGrowth ? limit : cap * kFlateGrowth;
        // Nothing of the caller's is held: drop the storage rather than copy it on growth.
        if (base == 0) quill_buf_free(out);
    }
}

int decode_stream_limited(std::string_view dict, std::string_view raw, quill_buf& out,
                          uint64_t limit, const ref_lookup& lookup, cut_short_policy* cut) {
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
        if (!run_stage(stages[i], in, dst, limit, cut)) {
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
