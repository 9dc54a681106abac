// isolate.h - what a page's content leaves open: the scan that lets appended content start in the
// page's default state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What in a page's content keeps viewers from drawing content appended after it: the first
// met of an operator with fewer operands than it takes (poppler stops reading the page's
// content there), and the content's end inside a literal string, a hex string, an array,
// a dictionary or an inline image (what follows it is read as part of that).
enum class content_fault : uint8_t {
    none,
    too_few_operands,
    open_string,
    open_hex_string,
    open_array,
    open_dictionary,
    open_inline_image
};

// The graphics-state nesting of one content stream, as its operators leave it (ISO 32000-1,
// 8.4.2 for q/Q, 9.4 for BT/ET, 14.6 for marked content), and its fault.
struct content_balance {
    int64_t underflow = 0; // the most Q operators met beyond the q's before them
    int64_t depth = 0;     // q's still open at the end, counted from the deepest underflow
    bool in_text = false;  // the content ends inside BT ... ET
    int64_t marked = 0;    // BMC/BDC sequences still open at the end
    content_fault fault = content_fault::none;
};

// The balance of the decoded content `content`, in one walk of its operators
// (content_walk): strings, comments, names, arrays, dictionaries and inline images are
// passed over as wholes, so an operator name inside them is not counted. Never fails:
// content that ends inside a token ends the scan there, with its fault.
content_balance scan_balance(std::string_view content);

// The operators that, placed before the content, keep its Q's from popping the page's
// default state: one q more than its deepest underflow.
std::string opening_ops(const content_balance& b);

// The operators that, placed after the content, close what it left open (ET, then EMC for
// each open marked-content sequence) and pop every q, back to the page's default state.
std::string closing_ops(const content_balance& b);
