// numbers.cpp - reading PDF integers and real numbers, and writing arrays of numbers.
#include "syntax/syntax.h"

#include <charconv>

namespace {

unsigned char at(std::string_view t, int64_t i) {
    return static_cast<unsigned char>(t[static_cast<size_t>(i)]);
}

// Shared integer reader: PDF white space, an optional sign ('+' only when plus_ok),
// digits. Saturates at INT64_MAX in magnitude. -1 and pos untouched on failure.
int64_t read_int(std::string_view t, int64_t& pos, bool plus_ok) {
    const int64_t n = int64_t(t.size());
    int64_t i = pos;
    if (i < 0 || i >= n) return -1;
    while (i < n && is_pdf_ws(at(t, i)))
        ++i;
    if (i >= n) return -1;
    bool neg = false;
    if (at(t, i) == '-' || (plus_ok && at(t, i) == '+')) {
        neg = at(t, i) == '-';
        ++i;
        if (i >= n) return -1;
    }
    if (!is_digit(at(t, i))) return -1;
    // Up to kSafe one more digit cannot overflow, so the digits of every number that fits
    // are taken without the saturating step; longer ones go on saturating.
    constexpr int64_t kSafe = (INT64_MAX - 9) / 10;
    int64_t v = 0;
    while (i < n && v <= kSafe && is_digit(at(t, i))) {
        v = v * 10 + (at(t, i) - '0');
        ++i;
    }
    while (i < n && is_digit(at(t, i))) {
        v = sat_mul10_add(v, at(t, i) - '0');
        ++i;
    }
    pos = i;
    return neg ? -v : v;
}

} // namespace

int64_t parse_int_at(std::string_view t, int64_t& pos) {
    return read_int(t, pos, false);
}

int64_t quill_parse_long(std::string_view t, int64_t& pos) {
    return parse_int_at(t, pos);
}

int64_t read_int_adv(std::string_view t, int64_t& pos) {
    return read_int(t, pos, true);
}

bool pdf_read_int(std::string_view v, int64_t& out) {
    int64_t pos = 0;
    if (!v.empty() && is_pdf_ws(at(v, 0))) return false; // read_int_adv would pass over it
    const int64_t x = read_int_adv(v, pos);
    if (pos != int64_t(v.size()) || pos == 0) return false;
    out = x;
    return true;
}

bool pdf_read_number(std::string_view v, double& x) {
    const size_t p = pdf_skip_space(v, 0);
    std::string_view tok = v.substr(p, regular_run_end(v, p) - p);
    const bool negative = !tok.empty() && tok[0] == '-';
    if (!tok.empty() && (tok[0] == '-' || tok[0] == '+')) tok.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : tok) {
        if (c == '.' && !point)
            point = true;
        else if (is_digit(static_cast<unsigned char>(c)))
            digit = true;
        else
            return false;
    }
    if (!digit) return false;
    const auto res =
        std::from_chars(tok.data(), tok.data() + tok.size(), x, std::chars_format::fixed);
    if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) return false;
    if (negative) x = -x;
    return true;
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

std::string number_array(const std::vector<double>& x) {
    std::string out = "[";
    for (size_t k = 0; k < x.size(); ++k) {
        if (k > 0) out += ' ';
        out += pdf_number(x[k]);
    }
    out += ']';
    return out;
}
