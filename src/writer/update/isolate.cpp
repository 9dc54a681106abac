// isolate.cpp - the content balance scan and the operators that wrap a page's content in its
// default state.
#include "writer/update/isolate.h"

#include "syntax/syntax.h"

namespace {

// The fault of content whose text ends as `end` says.
content_fault end_fault(content_end end) {
    switch (end) {
    case content_end::whole:
        break;
    case content_end::in_string:
        return content_fault::open_string;
    case content_end::in_hex_string:
        return content_fault::open_hex_string;
    case content_end::in_array:
        return content_fault::open_array;
    case content_end::in_dictionary:
        return content_fault::open_dictionary;
    case content_end::in_inline_image:
        return content_fault::open_inline_image;
    }
    return content_fault::none;
}

} // namespace

content_balance scan_balance(std::string_view t) {
    content_balance b;
    int64_t q = 0; // q depth relative to the start of the content
    content_walk walk(t);
    std::string_view op;
    size_t operands = 0;
    while (walk.next(op, operands)) {
        if (b.fault == content_fault::none && operator_least_operands(op) > int64_t(operands))
            b.fault = content_fault::too_few_operands;
        if (op == "q") {
            ++q;
        } else if (op == "Q") {
            --q;
            if (-q > b.underflow) b.underflow = -q;
        } else if (op == "BT") {
            b.in_text = true;
        } else if (op == "ET") {
            b.in_text = false;
        } else if (op == "BMC" || op == "BDC") {
            ++b.marked;
        } else if (op == "EMC") {
            if (b.marked > 0) --b.marked;
        }
    }
    if (b.fault == content_fault::none) b.fault = end_fault(walk.end());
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
