// pdf_edit.cpp - reading and editing PDF object texts: value extents, dictionary entries, number arrays.
#include "pdf_edit.h"

#include "../pdf_parse.h"

#include <charconv>

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_regular(unsigned char c) { return !is_pdf_ws(c) && !is_pdf_delim(c); }
bool regular_at(std::string_view t, size_t i) {
    return i < t.size() && is_regular(static_cast<unsigned char>(t[i]));
}
bool pair_at(std::string_view t, size_t i, char c) {
    return i + 1 < t.size() && t[i] == c && t[i + 1] == c;
}

// One past the run of regular characters starting at i.
size_t run_end(std::string_view t, size_t i) {
    while (regular_at(t, i)) ++i;
    return i;
}

// One past the single token at i (i < t.size(), not white space or a comment): a literal
// string with nesting and escapes, a hex string, "<<" or ">>", one bracket or brace, a
// name, or a run of regular characters.
size_t token_end(std::string_view t, size_t i) {
    const size_t n = t.size();
    const char c = t[i];
    if (c == '(') {
        const int64_t end = literal_string_end(t, int64_t(i));
        return end < 0 ? n : size_t(end);
    }
    if (c == '<' || c == '>') {
        if (pair_at(t, i, c)) return i + 2;
        if (c == '>') return i + 1;
        const size_t close = t.find('>', i + 1);
        return close == npos ? n : close + 1;
    }
    if (c == '/') return run_end(t, i + 1);
    if (is_pdf_delim(static_cast<unsigned char>(c))) return i + 1;
    return run_end(t, i);
}

// One past the "R" of the reference "N G R" whose N starts at i, with N in num; npos when
// none starts there.
size_t ref_end(std::string_view t, size_t i, int64_t& num) {
    const size_t e = run_end(t, i);
    if (e == i) return npos;
    int64_t value = 0;
    for (size_t k = i; k < e; ++k) {
        const unsigned char c = static_cast<unsigned char>(t[k]);
        if (!is_digit(c)) return npos;
        value = sat_mul10_add(value, c - '0');
    }
    size_t k = pdf_skip_space(t, e);
    const size_t gen = k;
    while (k < t.size() && is_digit(static_cast<unsigned char>(t[k]))) ++k;
    if (k == gen || regular_at(t, k)) return npos;
    k = pdf_skip_space(t, k);
    if (k >= t.size() || t[k] != 'R' || regular_at(t, k + 1)) return npos;
    num = value;
    return k + 1;
}

}  // namespace

size_t pdf_skip_space(std::string_view t, size_t i) {
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '%') {
            while (i < t.size() && t[i] != '\n' && t[i] != '\r') ++i;
        } else if (is_pdf_ws(c)) {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

size_t pdf_value_end(std::string_view t, size_t i) {
    const size_t n = t.size();
    if (i >= n) return i;
    const char c = t[i];
    if (pair_at(t, i, '>') || c == ']' || c == ')' || c == '}') return i;
    if (pair_at(t, i, '<') || c == '[') {
        // Containers are walked token by token with one depth counter, so nesting costs
        // no recursion.
        size_t depth = 0;
        for (size_t j = i;;) {
            j = pdf_skip_space(t, j);
            if (j >= n) return n;
            if (pair_at(t, j, '<') || t[j] == '[') {
                ++depth;
                j += t[j] == '[' ? 1 : 2;
            } else if (pair_at(t, j, '>') || t[j] == ']') {
                j += t[j] == ']' ? 1 : 2;
                if (--depth == 0) return j;
            } else {
                j = token_end(t, j);
            }
        }
    }
    int64_t num = 0;
    const size_t r = ref_end(t, i, num);
    return r != npos ? r : token_end(t, i);
}

size_t dict_entries(std::string_view d, std::vector<dict_entry>& out) {
    out.clear();
    const size_t n = d.size();
    size_t p = pdf_skip_space(d, 0);
    if (!pair_at(d, p, '<')) return npos;
    p += 2;
    for (;;) {
        p = pdf_skip_space(d, p);
        if (p >= n) return npos;
        if (pair_at(d, p, '>')) return p;
        if (d[p] != '/') {  // stray token where a key belongs: passed over
            const size_t e = pdf_value_end(d, p);
            p = e > p ? e : p + 1;
            continue;
        }
        dict_entry e;
        e.key_at = p;
        const size_t key_end = run_end(d, p + 1);
        e.key = d.substr(p + 1, key_end - p - 1);
        e.value_at = pdf_skip_space(d, key_end);
        e.end = pdf_value_end(d, e.value_at);
        out.push_back(e);
        // A stray closing bracket or parenthesis after a key is passed over.
        p = e.end > e.value_at || pair_at(d, e.value_at, '>') ? e.end : e.value_at + 1;
    }
}

std::string_view dict_get(std::string_view d, std::string_view key) {
    std::vector<dict_entry> entries;
    if (dict_entries(d, entries) == npos) return {};
    for (const dict_entry& e : entries)
        if (e.key == key) return d.substr(e.value_at, e.end - e.value_at);
    return {};
}

std::string dict_set(std::string_view d, std::string_view key, std::string_view value) {
    std::vector<dict_entry> entries;
    const size_t close = dict_entries(d, entries);
    if (close == npos) return std::string(d);
    for (const dict_entry& e : entries) {
        if (e.key != key) continue;
        std::string out(d.substr(0, e.value_at));
        if (!value.empty() && regular_at(value, 0) && e.value_at > 0 && regular_at(d, e.value_at - 1))
            out += ' ';
        out += value;
        if (!value.empty() && regular_at(value, value.size() - 1) && regular_at(d, e.end)) out += ' ';
        out += d.substr(e.end);
        return out;
    }
    std::string out(d.substr(0, close));
    out += " /";
    out += key;
    out += ' ';
    out += value;
    out += ' ';
    out += d.substr(close);
    return out;
}

size_t pdf_ref_end(std::string_view t, size_t i, int64_t& num) { return ref_end(t, i, num); }

bool pdf_read_ref(std::string_view v, int64_t& num) {
    return ref_end(v, pdf_skip_space(v, 0), num) != npos;
}

size_t pdf_token_end(std::string_view t, size_t i) { return i < t.size() ? token_end(t, i) : i; }

bool pdf_read_number(std::string_view v, double& x) {
    const size_t p = pdf_skip_space(v, 0);
    std::string_view tok = v.substr(p, run_end(v, p) - p);
    const bool negative = !tok.empty() && tok[0] == '-';
    if (!tok.empty() && (tok[0] == '-' || tok[0] == '+')) tok.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : tok) {
        if (c == '.' && !point) point = true;
        else if (is_digit(static_cast<unsigned char>(c))) digit = true;
        else return false;
    }
    if (!digit) return false;
    const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), x, std::chars_format::fixed);
    if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) return false;
    if (negative) x = -x;
    return true;
}

bool pdf_is_null(std::string_view v) {
    const size_t p = pdf_skip_space(v, 0);
    return v.substr(p, run_end(v, p) - p) == "null";
}

bool array_items(std::string_view v, std::vector<std::string_view>& items) {
    items.clear();
    size_t p = pdf_skip_space(v, 0);
    if (p >= v.size() || v[p] != '[') return false;
    ++p;
    for (;;) {
        p = pdf_skip_space(v, p);
        if (p >= v.size()) return false;
        if (v[p] == ']') return true;
        const size_t e = pdf_value_end(v, p);
        if (e == p) return false;
        items.push_back(v.substr(p, e - p));
        p = e;
    }
}

bool read_numbers(std::string_view v, std::vector<double>& out) {
    out.clear();
    std::vector<std::string_view> items;
    if (!array_items(v, items)) return false;
    for (std::string_view item : items) {
        double x = 0;
        if (!pdf_read_number(item, x)) return false;
        out.push_back(x);
    }
    return true;
}

std::string pdf_number(double x) {
    char area[64];
    const size_t len = quill_fmt_f(area, sizeof area, x == 0 ? 0.0 : x);
    return std::string(area, len < sizeof area ? len : sizeof area - 1);
}

std::string number_array(const std::vector<double>& x) {
    std::string out = "[";
    for (size_t k = 0; k < x.size(); ++k) {
        if (k > 0) out += ' ';
        out += pdf_number(x[k]);
    }
    out += ']';
    return out;
}
