// bytes.cpp - the byte classes of PDF syntax (ISO 32000-1 7.2.2), hexadecimal digits and saturating
// decimal accumulation.
#include "syntax/syntax.h"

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
    return is_alnum(c) || c == '+' || c == '-' || c == '_';
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects value >= 0 and digit in 0..9; the result stays within [INT64_MIN, INT64_MAX].
int64_t sat_mul10_add(int64_t value, int digit) {
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    if (value < INT64_MIN / 10 + 1) return INT64_MIN;
    return value * 10 + digit;
}
