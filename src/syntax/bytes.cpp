// bytes.cpp - the value of a hexadecimal digit (the byte classes of ISO 32000-1 7.2.2 are inline in
// syntax.h).
#include "syntax/syntax.h"

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
