// operators.cpp - the operators of a content stream, each with the operands written before it,
// and what the content leaves open at its end.
#include "syntax/syntax.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The slots of the operator table, more than three times as many as operators, and the first slot
// tried for a key.
constexpr size_t kSlots = 256;
constexpr size_t slot_of(uint32_t key) {
    return size_t((key * 2654435761u) >> 24);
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
    // Open addressing: each operator in the first free slot from its key's hash on.
    std::array<operator_entry, kSlots> slots{};
    for (const named& op : table) {
        const uint32_t key = op_key(op.name);
        size_t at = slot_of(key);
        while (slots[at].key != 0) {
            if (slots[at].key == key) throw "an operator listed twice"; // fails the build
            at = (at + 1) % kSlots;
        }
        slots[at] = {key, op.least};
    }
    return slots;
}();

// The bytes that open or close a token inside an array or a dictionary: strings, hex
// strings, nested containers and comments (a name holds none of them).
constexpr auto kNesting = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("()<>[]%"))
        t[c] = true;
    return t;
}();

// Finds, inside an array or a dictionary, the next byte that opens or closes a token there
// (kNesting), passing over the literal strings that hold no parenthesis or backslash. The
// text is classified 64 bytes at a time where it can be, once for the tokens of a block.
class nesting_finder {
  public:
    // The position of the next such byte at or after i (a token boundary inside the
    // container), t.size() when there is none.
    size_t next(std::string_view t, size_t i);

  private:
#ifdef __SSE2__
    static constexpr size_t kBlock = 64;
    bool loaded_ = false;
    size_t base_ = 0;
    uint64_t nest_ = 0;  // bit k: byte base_ + k is in kNesting
    uint64_t quote_ = 0; // bit k: byte base_ + k ends or nests a string, or escapes
    // Classifies the block at `at`; its loads end at at + 63, inside the text by the caller's
    // check.
    void load(const char* s, size_t at);
#endif
};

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

#ifdef __SSE2__
void nesting_finder::load(const char* s, size_t at) {
    loaded_ = true;
    base_ = at;
    nest_ = quote_ = 0;
    const auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    for (size_t part = 0; part < kBlock / 16; ++part) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + 16 * part));
        const __m128i paren = _mm_or_si128(eq(x, '('), eq(x, ')'));
        const __m128i quote = _mm_or_si128(paren, eq(x, '\\'));
        const __m128i nest =
            _mm_or_si128(_mm_or_si128(paren, _mm_or_si128(eq(x, '<'), eq(x, '>'))),
                         _mm_or_si128(_mm_or_si128(eq(x, '['), eq(x, ']')), eq(x, '%')));
        nest_ |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(nest))) << (16 * part);
        quote_ |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(quote))) << (16 * part);
    }
}
#endif

size_t nesting_finder::next(std::string_view t, size_t i) {
    const size_t n = t.size();
    const char* s = t.data();
#ifdef __SSE2__
    for (;;) {
        if (!(loaded_ && i >= base_ && i < base_ + kBlock)) {
            loaded_ = false;
            if (i + kBlock > n) break;
            load(s, i);
        }
        const uint64_t ahead = nest_ & (~uint64_t(0) << (i - base_));
        if (ahead == 0) {
            i = base_ + kBlock;
            continue;
        }
        const size_t at = base_ + size_t(__builtin_ctzll(ahead));
        if (s[at] != '(') return at;
        // A string whose first quoting byte in the block is its ")" holds none inside.
        const size_t after = at + 1 - base_;
        const uint64_t inside = after < kBlock ? quote_ >> after : 0;
        if (inside == 0 || s[at + 1 + size_t(__builtin_ctzll(inside))] != ')') return at;
        i = at + 2 + size_t(__builtin_ctzll(inside));
    }
#endif
    while (i < n && !kNesting[static_cast<unsigned char>(s[i])])
        ++i;
    return i;
}

} // namespace

int operator_least_operands(std::string_view op) {
    const uint32_t key = op_key(op);
    if (key == 0) return -1;
    for (size_t at = slot_of(key);; at = (at + 1) % kSlots) {
        if (kOperators[at].key == key) return kOperators[at].least;
        if (kOperators[at].key == 0) return -1;
    }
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
    nesting_finder inside;
    while (i < n) {
        if (depth > 0) {
            // Inside an array or a dictionary only what opens or closes a token counts.
            i = inside.next(t, i);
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
