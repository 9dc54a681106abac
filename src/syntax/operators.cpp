// operators.cpp - the operators of a content stream, each with the operands written before it,
// and what the content leaves open at its end.
#include "syntax/syntax.h"

#include <algorithm>
#include <cstring>

namespace {

// An operator of ISO 32000-1, Annex A (Table A.1), and the least number of operands it
// takes (8.2 to 9.4, 10.5, 14.6, 14.11): the variable colour operators take at least one
// (a gray level, or a pattern's name), d its array and phase, BDC and DP a tag and a
// property list.
struct operator_entry {
    uint32_t key; // the name's bytes, big-endian (see op_key)
    int8_t least;
};

// The key of an operator name of one to three bytes; 0 for any other length, which no
// operator has.
constexpr uint32_t op_key(std::string_view op) {
    if (op.empty() || op.size() > 3) return 0;
    uint32_t k = 0;
    for (char c : op)
        k = (k << 8) | static_cast<unsigned char>(c);
    return k | (uint32_t(op.size()) << 24);
}

constexpr auto kOperators = [] {
    struct named {
        std::string_view name;
        int8_t least;
    };
    constexpr named table[] = {
        {"b", 0},  {"B", 0},  {"b*", 0},  {"B*", 0},  {"BDC", 2}, {"BI", 0}, {"BMC", 1}, {"BT", 0},
        {"BX", 0}, {"c", 6},  {"cm", 6},  {"CS", 1},  {"cs", 1},  {"d", 2},  {"d0", 2},  {"d1", 6},
        {"Do", 1}, {"DP", 2}, {"EI", 0},  {"EMC", 0}, {"ET", 0},  {"EX", 0}, {"f", 0},   {"F", 0},
        {"f*", 0}, {"G", 1},  {"g", 1},   {"gs", 1},  {"h", 0},   {"i", 1},  {"ID", 0},  {"j", 1},
        {"J", 1},  {"K", 4},  {"k", 4},   {"l", 2},   {"m", 2},   {"M", 1},  {"MP", 1},  {"n", 0},
        {"q", 0},  {"Q", 0},  {"re", 4},  {"RG", 3},  {"rg", 3},  {"ri", 1}, {"s", 0},   {"S", 0},
        {"SC", 1}, {"sc", 1}, {"SCN", 1}, {"scn", 1}, {"sh", 1},  {"T*", 0}, {"Tc", 1},  {"Td", 2},
        {"TD", 2}, {"Tf", 2}, {"Tj", 1},  {"TJ", 1},  {"TL", 1},  {"Tm", 6}, {"Tr", 1},  {"Ts", 1},
        {"Tw", 1}, {"Tz", 1}, {"v", 4},   {"w", 1},   {"W", 0},   {"W*", 0}, {"y", 4},   {"'", 1},
        {"\"", 3},
    };
    std::array<operator_entry, std::size(table)> sorted{};
    for (size_t k = 0; k < std::size(table); ++k)
        sorted[k] = {op_key(table[k].name), table[k].least};
    std::sort(sorted.begin(), sorted.end(),
              [](const operator_entry& a, const operator_entry& b) { return a.key < b.key; });
    return sorted;
}();
static_assert(std::adjacent_find(kOperators.begin(), kOperators.end(),
                                 [](const operator_entry& a, const operator_entry& b) {
                                     return a.key == b.key;
                                 }) == kOperators.end(),
              "each operator is listed once");

// The bytes that open or close a token inside an array or a dictionary: strings, hex
// strings, nested containers and comments (a name holds none of them).
constexpr auto kNesting = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("()<>[]%"))
        t[c] = true;
    return t;
}();

// The bytes that end or nest a literal string, or escape the byte after them.
constexpr auto kQuoting = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("()\\"))
        t[c] = true;
    return t;
}();

// True when the run of regular characters `w` is an operand rather than an operator: a
// number (ISO 32000-1, 7.3.3: a sign, a digit or a point first) or one of the keywords
// true, false and null (7.3.2, 7.3.9).
bool operand_word(std::string_view w) {
    const char c = w[0];
    if (is_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') return true;
    return w == "true" || w == "false" || w == "null";
}

// One past the data of the inline image whose data begins at `from` (after the white-space
// byte that ends its ID): past the first "EI" preceded by white space and followed by
// white space, a delimiter or the end of the text (ISO 32000-1, 8.9.7); npos when none is.
size_t inline_image_end(std::string_view t, size_t from) {
    for (int64_t at = int64_t(from);; ++at) {
        at = find_bytes(t, at, "EI");
        if (at < 0) return std::string_view::npos;
        const size_t e = size_t(at) + 2;
        const bool before =
            size_t(at) > from && is_pdf_ws(static_cast<unsigned char>(t[size_t(at) - 1]));
        const bool after = e >= t.size() || !is_pdf_regular(static_cast<unsigned char>(t[e]));
        if (before && after) return e;
    }
}

} // namespace

int operator_least_operands(std::string_view op) {
    const uint32_t key = op_key(op);
    const auto at = std::lower_bound(kOperators.begin(), kOperators.end(), key,
                                     [](const operator_entry& e, uint32_t k) { return e.key < k; });
    return at != kOperators.end() && at->key == key && key != 0 ? at->least : -1;
}

bool content_walk::next(std::string_view& op, size_t& operands) {
    const std::string_view t = t_;
    const size_t n = t.size();
    const char* s = t.data();
    if (image_ && !pass_inline_image()) return false;
    size_t i = at_;
    size_t count = 0; // whole operands at the top level since the last operator
    size_t depth = 0; // arrays and dictionaries open
    content_end outer = content_end::whole; // the kind of the outermost one open
    while (i < n) {
        if (depth > 0) {
            // Inside an array or a dictionary only what opens or closes a token counts.
            while (i < n && !kNesting[static_cast<unsigned char>(s[i])])
                ++i;
            if (i >= n) break;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const unsigned char kind = kPdfByteClass[c];
        if (kind == kPdfWhite) {
            ++i;
            continue;
        }
        if (kind == 0) {
            const size_t e = regular_run_end(t, i);
            const std::string_view w = t.substr(i, e - i);
            i = e;
            if (depth > 0) continue;
            if (operand_word(w)) {
                ++count;
                continue;
            }
            op = w;
            operands = count;
            at_ = i;
            image_ = w == "BI";
            return true;
        }
        size_t e = i + 1;   // one past the delimiter's token
        bool whole = false; // a whole operand ends at e
        switch (c) {
        case '(': {
            // Most strings hold no parenthesis or backslash: their end is the next ")".
            size_t j = i + 1;
            while (j < n && !kQuoting[static_cast<unsigned char>(s[j])])
                ++j;
            const int64_t close =
                j < n && s[j] == ')' ? int64_t(j) + 1 : literal_string_end(t, int64_t(i));
            if (close < 0) {
                end_ = content_end::in_string;
                at_ = n;
                return false;
            }
            e = size_t(close);
            whole = true;
            break;
        }
        case '<':
            if (pair_at(t, i, '<')) {
                if (depth++ == 0) outer = content_end::in_dictionary;
                e = i + 2;
            } else {
                const void* gt = std::memchr(s + i + 1, '>', n - i - 1);
                if (!gt) {
                    end_ = content_end::in_hex_string;
                    at_ = n;
                    return false;
                }
                e = size_t(static_cast<const char*>(gt) - s) + 1;
                whole = true;
            }
            break;
        case '[':
            if (depth++ == 0) outer = content_end::in_array;
            break;
        case '/':
            e = regular_run_end(t, i + 1);
            whole = true;
            break;
        case '%':
            while (e < n && s[e] != '\r' && s[e] != '\n')
                ++e;
            break;
        default: // ] > ) { }, and ">>"
            if (pair_at(t, i, '>')) e = i + 2;
            if (depth > 0 && (c == ']' || e == i + 2)) {
                // Brackets are counted, not matched, as pdf_value_end counts them.
                whole = --depth == 0;
            } else if (depth == 0) {
                // A closing delimiter or a brace with nothing open is a token of its own,
                // which readers take for an operator (one they do not know).
                op = t.substr(i, e - i);
                operands = count;
                at_ = e;
                return true;
            }
            break;
        }
        if (whole && depth == 0) ++count;
        i = e;
    }
    at_ = n;
    if (depth > 0) end_ = outer;
    return false;
}

bool content_walk::pass_inline_image() {
    image_ = false;
    const std::string_view t = t_;
    // The image's dictionary, key and value pairs, up to its ID (ISO 32000-1, 8.9.7);
    // a string left open there runs to the end like any other.
    for (size_t i = pdf_skip_space(t, at_); i < t.size(); i = pdf_skip_space(t, i)) {
        const size_t e = pdf_token_end(t, i);
        if (t.substr(i, e - i) == "ID") {
            // One white-space byte ends the operator; the image data follows.
            const size_t data = e < t.size() ? e + 1 : e;
            const size_t past = inline_image_end(t, data);
            if (past == std::string_view::npos) break;
            at_ = past;
            return true;
        }
        i = e;
    }
    at_ = t.size();
    end_ = content_end::in_inline_image;
    return false;
}
