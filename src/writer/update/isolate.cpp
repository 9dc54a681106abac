// isolate.cpp - the content balance scan and the operators that wrap a page's content in its
// default state.
#include "writer/update/isolate.h"

#include "pdf_parse.h"
#include "syntax/syntax.h"

namespace {

// One past the data of the inline image whose "ID" operator ends just before `from`: past
// the "EI" that follows white space and is followed by white space, a delimiter or the end
// of the text (ISO 32000-1, 8.9.7); the end of the text when none does.
size_t inline_image_end(std::string_view t, size_t from) {
    int64_t at = int64_t(from);
    for (;;) {
        at = find_bytes(t, at, "EI");
        if (at < 0) return t.size();
        const size_t e = size_t(at) + 2;
        const bool before =
            size_t(at) > from && is_pdf_ws(static_cast<unsigned char>(t[size_t(at) - 1]));
        const bool after = e >= t.size() || is_pdf_ws(static_cast<unsigned char>(t[e])) ||
                           is_pdf_delim(static_cast<unsigned char>(t[e]));
        if (before && after) return e;
        at += 1;
    }
}

} // namespace

content_balance scan_balance(std::string_view t) {
    // Every operator counted begins with one of these bytes.
    static const word_finder operators("qQBEI");
    content_balance b;
    int64_t q = 0; // q depth relative to the start of the content
    for (size_t i = 0;;) {
        size_t e = 0;
        i = operators.next(t, i, e);
        if (i >= t.size()) break;
        const std::string_view tok = t.substr(i, e - i);
        i = e;
        if (tok == "q") {
            ++q;
        } else if (tok == "Q") {
            --q;
            if (-q > b.underflow) b.underflow = -q;
        } else if (tok == "BT") {
            b.in_text = true;
        } else if (tok == "ET") {
            b.in_text = false;
        } else if (tok == "BMC" || tok == "BDC") {
            ++b.marked;
        } else if (tok == "EMC") {
            if (b.marked > 0) --b.marked;
        } else if (tok == "ID") {
            // One white-space byte ends the operator; the image data follows.
            i = inline_image_end(t, i < t.size() ? i + 1 : i);
        }
    }
    b.depth = q + b.underflow;
    return b;
}

std::string opening_ops(const content_balance& b) {
    std::string s;
    for (int64_t k = 0; k <= b.underflow; ++k)
        s += "q\n";
    return s;
}

std::string closing_ops(const content_balance& b) {
    std::string s = "\n";
    if (b.in_text) s += "ET\n";
    for (int64_t k = 0; k < b.marked; ++k)
        s += "EMC\n";
    // The opening's extra q sits below everything the content opened.
    for (int64_t k = 0; k <= b.depth; ++k)
        s += "Q\n";
    return s;
}
