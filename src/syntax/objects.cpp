// objects.cpp - object headers "N G obj" and indirect references "N G R" (ISO 32000-1 7.3.10).
#include "syntax/syntax.h"

namespace {

// Headers and references are read here with differing strictness. read_obj_header and pdf_ref_end
// accept only the complete form and write their output after the last check; obj_header_body and
// pdf_read_ref are built on them. read_ref_item instead moves pos forward over whatever parts it
// finds.
constexpr size_t npos = std::string_view::npos;

bool digit_at(std::string_view t, int64_t i) {
    return i >= 0 && i < int64_t(t.size()) && is_digit(static_cast<unsigned char>(t[size_t(i)]));
}

} // namespace

bool read_obj_header(std::string_view t, int64_t pos, obj_header& h) {
    int64_t q = pos;
    const int64_t num = parse_int_at(t, q);
    if (num < 0) return false;
    q = skip_ws(t, q);
    // parse_int_at would also take a minus sign, so a digit is required first and gen can't be
    // negative.
    if (!digit_at(t, q)) return false;
    const int64_t gen = parse_int_at(t, q);
    q = skip_ws(t, q);
    // kw_at refuses a letter or digit on either side, so neither "12 0obj" nor "12 0 object" is a
    // header.
    if (!kw_at(t, q, "obj")) return false;
    h.num = num;
    h.gen = gen;
    h.end = q + 3;
    return true;
}

int64_t obj_header_body(std::string_view t, int64_t pos) {
    obj_header h;
    return read_obj_header(t, pos, h) ? skip_ws(t, h.end) : -1;
}

size_t pdf_ref_end(std::string_view t, size_t i, int64_t& num) {
    const size_t e = regular_run_end(t, i);
    if (e == i) return npos;
    int64_t value = 0;
    for (size_t k = i; k < e; ++k) {
        const unsigned char c = static_cast<unsigned char>(t[k]);
        if (!is_digit(c)) return npos;
        value = sat_mul10_add(value, c - '0');
    }
    size_t k = pdf_skip_space(t, e);
    const size_t gen = k;
    while (k < t.size() && is_digit(static_cast<unsigned char>(t[k])))
        ++k;
    // The generation must be a whole token: "12 0.5 R" and "12 0R" both fail here.
    if (k == gen || regular_at(t, k)) return npos;
    k = pdf_skip_space(t, k);
    if (k >= t.size() || t[k] != 'R' || regular_at(t, k + 1)) return npos;
    num = value;
    return k + 1;
}

bool pdf_read_ref(std::string_view v, int64_t& num) {
    return pdf_ref_end(v, pdf_skip_space(v, 0), num) != npos;
}

int64_t read_ref_item(std::string_view t, int64_t& pos) {
    const int64_t num = parse_int_at(t, pos);
    pos = skip_ws(t, pos);
    // A missing generation is tolerated: "12 R" still gives 12 with the R passed over.
    if (digit_at(t, pos)) (void)parse_int_at(t, pos);
    pos = skip_ws(t, pos);
    if (pos >= 0 && pos < int64_t(t.size()) && t[size_t(pos)] == 'R') pos = skip_ws(t, pos + 1);
    return num;
}
