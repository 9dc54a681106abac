// space.cpp - passing over PDF white space and comments.
#include "syntax/syntax.h"

int64_t skip_ws(std::string_view t, int64_t pos) {
    const int64_t n = int64_t(t.size());
    if (pos < 0 || pos >= n) return pos;
    while (pos < n && is_pdf_ws(static_cast<unsigned char>(t[size_t(pos)])))
        ++pos;
    return pos;
}

int64_t skip_ws_comments(std::string_view t, int64_t pos) {
    const int64_t n = int64_t(t.size());
    if (pos < 0) return pos;
    while (pos < n) {
        const char c = t[size_t(pos)];
        if (is_pdf_ws(static_cast<unsigned char>(c))) {
            ++pos;
        } else if (c == '%') {
            // A comment runs to the next end-of-line byte, which is then white space.
            while (pos < n && t[size_t(pos)] != '\r' && t[size_t(pos)] != '\n')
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
