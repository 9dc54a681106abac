// syntax.h - the PDF syntax layer: byte classes, white space, keywords, names, numbers, object
// headers, references, values, content words and operators, dictionaries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/buf.h"

// Every text is a view; positions are offsets into it (signed 64-bit for the scanning
// primitives, size_t for the value and dictionary readers). Every read stays below the
// text's size. None of these functions reports anything: failure is in the result. Texts
// are PDF object syntax as stored in a file (no stream data) unless said otherwise.

// ---------------------------------------------------------------------------------------
// Byte classes (bytes.cpp).

// The class of each byte value: kPdfWhite for NUL TAB LF FF CR SP, kPdfDelim for
// ( ) < > [ ] { } / %, which end a run of regular characters; 0 for a regular character.
// A table, since the scans that classify every byte of a file or a page's content ask it.
inline constexpr unsigned char kPdfWhite = 1, kPdfDelim = 2;
inline constexpr auto kPdfByteClass = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20})
        t[c] = kPdfWhite;
    for (unsigned char c : std::string_view("()<>[]{}/%"))
        t[c] = kPdfDelim;
    return t;
}();
inline bool is_pdf_ws(unsigned char c) {
    return kPdfByteClass[c] == kPdfWhite;
}
inline bool is_pdf_delim(unsigned char c) {
    return kPdfByteClass[c] == kPdfDelim;
}
inline bool is_pdf_regular(unsigned char c) {
    return kPdfByteClass[c] == 0;
}
// The other classes, inline as well: the scans ask them of nearly every byte they read.
inline bool is_ascii_ws(unsigned char c) { // SP TAB LF VT FF CR
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}
inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool is_alnum(unsigned char c) { // ASCII letters and digits
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool is_name_char(unsigned char c) { // letter, digit, + - _
    return is_alnum(c) || c == '+' || c == '-' || c == '_';
}
// True when i is inside t and holds a regular character.
inline bool regular_at(std::string_view t, size_t i) {
    return i < t.size() && is_pdf_regular(static_cast<unsigned char>(t[i]));
}
// True when t holds c twice from i on ("<<" or ">>").
inline bool pair_at(std::string_view t, size_t i, char c) {
    return i + 1 < t.size() && t[i] == c && t[i + 1] == c;
}
// The value 0-15 of a hexadecimal digit (either case), or -1 for any other byte.
int hex_digit(unsigned char c);
// Passes over sixteen bytes at a time from i while none of them is a, b or c: the first of
// them in the first block of sixteen that holds one, or the position where fewer than
// sixteen bytes are left (t.size() at most), from which the caller reads byte by byte.
// i itself where the machine has no such block compare.
size_t skip_blocks_without(std::string_view t, size_t i, char a, char b, char c);

// value * 10 + digit, saturating at INT64_MAX instead of overflowing. Expects value >= 0
// and digit in 0..9; the result stays within [INT64_MIN, INT64_MAX].
inline int64_t sat_mul10_add(int64_t value, int digit) {
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    if (value < INT64_MIN / 10 + 1) return INT64_MIN;
    return value * 10 + digit;
}

// ---------------------------------------------------------------------------------------
// White space and comments (space.cpp).

// First position at or after pos that is not PDF white space; pos itself when pos is
// outside [0, size).
int64_t skip_ws(std::string_view t, int64_t pos);
// As skip_ws, also passing over comments ("%" through the end of the line); a negative
// pos is returned as it is.
int64_t skip_ws_comments(std::string_view t, int64_t pos);
int64_t quill_skip_ws(std::string_view t, int64_t pos);
// skip_ws_comments for size_t positions: t.size() when only space and comments follow.
// Inline, since the readers of values and dictionaries ask it before every token.
inline size_t pdf_skip_space(std::string_view t, size_t i) {
    for (; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '%') return size_t(skip_ws_comments(t, int64_t(i)));
        if (!is_pdf_ws(c)) break;
    }
    return i;
}

// ---------------------------------------------------------------------------------------
// Keywords and byte search (keywords.cpp).

// 1 when kw stands at pos with no letter or digit right before or after it, else 0.
int kw_at(std::string_view t, int64_t pos, std::string_view kw);
int quill_kw_at(std::string_view t, int64_t pos, std::string_view kw);
// Position of the first occurrence of needle (any bytes) at or after from, or -1; the cost
// of a call is proportional to the distance searched, not to the rest of the text.
int64_t find_bytes(std::string_view t, int64_t from, std::string_view needle);
// Position of the first kw at or after start that kw_at accepts, or -1.
int64_t find_kw(std::string_view t, int64_t start, std::string_view kw);
// Position of the last kw (a non-empty word of letters) that kw_at accepts, or -1: the
// last that repeated find_kw calls meet. Costs the distance searched back from the end.
int64_t find_kw_last(std::string_view t, std::string_view kw);

// ---------------------------------------------------------------------------------------
// Names (names.cpp).

// True when the slash at p starts /name and a name boundary follows it: the end of t, or a
// byte that is no name character (is_name_char). False for any p outside t.
inline bool name_at(std::string_view t, int64_t p, std::string_view name) {
    const int64_t after = p + 1 + int64_t(name.size());
    if (p < 0 || after > int64_t(t.size()) || t[size_t(p)] != '/' ||
        t.compare(size_t(p) + 1, name.size(), name) != 0)
        return false;
    return after == int64_t(t.size()) ||
           !is_name_char(static_cast<unsigned char>(t[size_t(after)]));
}
// Slash of the first /name in [start, min(end, size)) followed by a name boundary (as
// name_at tells within that range), or -1. A textual search: a "/name" inside a string or
// comment counts too.
int64_t find_name(std::string_view t, int64_t start, int64_t end, std::string_view name);
// Slash of the first /Type at dictionary depth below 2 in [start, min(end, size)), or -1.
int64_t find_name_top(std::string_view t, int64_t start, int64_t end);
// True when the name token `raw` (the bytes after its "/") spells `want` once its #xx
// escapes are decoded; a "#" not followed by two hexadecimal digits stands for itself.
bool name_is(std::string_view raw, std::string_view want);
// The name that v starts with (after space), without its slash and with its #xx escapes
// decoded as name_is reads them; empty when v starts with no name.
std::string name_bytes(std::string_view v);

// ---------------------------------------------------------------------------------------
// Numbers (numbers.cpp).

// Integer at pos (after PDF white space, optional '-'); advances pos past its digits;
// saturates at INT64_MAX in magnitude; -1 and pos kept on failure.
int64_t parse_int_at(std::string_view t, int64_t& pos);
int64_t quill_parse_long(std::string_view t, int64_t& pos);
// As parse_int_at but also accepts a leading '+'.
int64_t read_int_adv(std::string_view t, int64_t& pos);
// The integer (optional sign, digits) that is the whole of v: true with it in out; false
// (out unchanged) for anything else, reals and references included.
bool pdf_read_int(std::string_view v, int64_t& out);
// The number (integer or real, optional sign) that is the whole token at the start of v.
bool pdf_read_number(std::string_view v, double& x);
// The elements of an array of numbers; false unless v is a closed array of numbers only.
bool read_numbers(std::string_view v, std::vector<double>& out);
// "[a b c]": the numbers written as by pdf_number, one space apart.
std::string number_array(const std::vector<double>& x);

// ---------------------------------------------------------------------------------------
// Object headers and references (objects.cpp).

// An object header "N G obj".
struct obj_header {
    int64_t num = -1;
    int64_t gen = -1;
    int64_t end = -1; // just past the keyword obj
};
// Reads the header at pos: N as parse_int_at reads it (PDF white space before it), PDF
// white space, the digits of G, PDF white space, the keyword obj. True with h filled;
// false (h unchanged) when no header begins there.
bool read_obj_header(std::string_view t, int64_t pos, obj_header& h);
// The body of the object whose header is at pos: the position after its header and the
// PDF white space that follows, or -1 when no header begins there.
int64_t obj_header_body(std::string_view t, int64_t pos);

// One past the "R" of the reference "N G R" whose N begins at i, with N in num; npos when
// no reference begins there. N and G are runs of digits; space and comments may separate
// the three tokens.
size_t pdf_ref_end(std::string_view t, size_t i, int64_t& num);
// The object number of the reference "N G R" that v starts with (after space); false when
// v does not start with one.
bool pdf_read_ref(std::string_view v, int64_t& num);
// Reads the next element of an array of references at pos, which holds a digit: its
// object number (as parse_int_at reads it), pos moved past the generation, the R and the
// PDF white space after each when they are there. Elements that are not whole references
// are read as far as they go, as damaged arrays hold them.
int64_t read_ref_item(std::string_view t, int64_t& pos);

// Old object number -> output object number.
using refmap = std::unordered_map<int64_t, int64_t>;

// Appends to out the object number of every indirect reference "N G R" (N >= 1) in t, in
// text order, repeats included; literal strings, hex strings, comments and names are
// passed over, so no digits inside them are taken for a reference (refs.cpp).
void quill_collect_text_refs(std::string_view t, std::vector<int64_t>& out);
// Appends t to out with every reference found as quill_collect_text_refs finds it, whose
// number is in map, written as "M 0 R"; all other bytes are copied unchanged.
void quill_remap_res_text(std::string_view t, const refmap& map, quill_buf& out);

// ---------------------------------------------------------------------------------------
// Values (values.cpp).

// Position just past the literal string whose "(" is at open, or -1 when the text ends
// first. Backslash escapes the next byte; parentheses nest.
int64_t literal_string_end(std::string_view t, int64_t open);
// One past the run of regular characters (neither white space nor delimiters) at i.
inline size_t regular_run_end(std::string_view t, size_t i) {
    while (i < t.size() && is_pdf_regular(static_cast<unsigned char>(t[i])))
        ++i;
    return i;
}
// One past the single token at i: a literal or hex string, "<<", ">>", a bracket, a name or
// a run of regular characters (i < t.size(), not white space); i at the end of t.
size_t pdf_token_end(std::string_view t, size_t i);
// One past the PDF value that begins at i: a dictionary or array with everything inside
// it, a literal or hex string, a name, an indirect reference "N G R", a number or a
// keyword. i itself when no value begins there (the end of t, or a closing ">>", "]" or
// ")"). A value left open runs to the end of t. Brackets are counted, not matched, so a
// "]" may close a "<<" in damaged text.
size_t pdf_value_end(std::string_view t, size_t i);
// False when the dictionary or array that begins at i is left open: pdf_value_end runs to the
// end of t without its closing ">>" or "]"; true for any other value.
bool pdf_value_closed(std::string_view t, size_t i);
// The first value of v (after space and comments), or empty when none begins there.
std::string_view first_value(std::string_view v);
// True when the token at the start of v is the keyword null.
bool pdf_is_null(std::string_view v);
// The elements of the array that v starts with, as views into v. False when v does not
// start with an array or it is not closed.
bool array_items(std::string_view v, std::vector<std::string_view>& items);

// ---------------------------------------------------------------------------------------
// Content words (words.cpp).

// The font names (as written, without the slash) that content selects with the Tf operator
// ("/Name size Tf", ISO 32000-1, 9.3.1), each once, in the order first met; views into
// content. A token walk: a string, hex string or comment left open runs to the end.
std::vector<std::string_view> fonts_selected(std::string_view content);

// ---------------------------------------------------------------------------------------
// Content operators (operators.cpp).

// The least number of operands that the content operator `op` takes (ISO 32000-1, Annex A),
// or -1 when op is none of the operators listed there.
int operator_least_operands(std::string_view op);

// Where the text of a content stream ends: after whole tokens, or inside a literal string, a
// hex string, an array, a dictionary (the outermost of those open), or an inline image (its
// dictionary, or its data without the EI that ends it).
enum class content_end : uint8_t {
    whole,
    in_string,
    in_hex_string,
    in_array,
    in_dictionary,
    in_inline_image
};

// The operators of a content stream (ISO 32000-1, 7.8.2) in text order, each with the
// number of operands written since the operator before it, as readers collect them: a
// number, a name, a string, the keywords true, false and null, and an array or dictionary
// with everything inside it count one each. Every other token at the top level is an
// operator, one that no table lists included (a run of letters such as "EGS9", a closing
// delimiter with nothing open). An inline image (BI, its dictionary, ID, its data, EI) is
// passed over whole after its BI. t must outlive the walk.
class content_walk {
  public:
    explicit content_walk(std::string_view t) : t_(t) {}
    // The next operator: true with its text in op (a view into t) and its operands' count
    // in operands; false at the end of the text, and at every call after that.
    bool next(std::string_view& op, size_t& operands);
    // What the text ends inside, once next() has returned false; whole before.
    content_end end() const { return end_; }

  private:
    // Passes over the inline image whose BI was returned last: true with the walk past its
    // EI; false, the walk at the end, when the text ends inside it.
    bool pass_inline_image();

    std::string_view t_;
    size_t at_ = 0;      // where the walk goes on
    bool image_ = false; // the last operator returned was BI
    content_end end_ = content_end::whole;
};

// ---------------------------------------------------------------------------------------
// Dictionaries (dict.cpp).

// True when the value that v starts with reads as one whole value with strict readers: a
// dictionary closed, with nothing but a name key and one value in each entry, an array
// closed, nested values alike (at most kMaxValueNesting levels deep), and no run of regular
// characters (a number, a keyword) longer than kMaxNumberChars.
bool value_reads_whole(std::string_view v);
// The dictionary that d starts with, written anew from its top-level entries whose value
// reads whole (value_reads_whole; a nested dictionary is written anew the same way), in
// their order, and closed ("<< >>" when none is left); empty when d starts with no
// dictionary. An unclosed dictionary gives the entries read up to its end.
std::string dict_rewritten(std::string_view d);

// Position just past the ">>" closing the dictionary whose "<<" is at pos, or -1
// (literal strings are skipped; a single '<' or '>' is an ordinary byte).
int64_t dict_close_at(std::string_view t, int64_t pos);
// Copy of the dictionary opening at pos, "<<" through ">>"; failed buffer when none.
quill_buf dict_text_at(std::string_view t, int64_t pos);
// Position of the "stream" keyword after the dictionary opening at pos, or -1.
int64_t dict_stream_kw(std::string_view t, int64_t pos);
// /Length of a stream dictionary in [start, end): direct value or referenced object number.
void parse_length(std::string_view t, int64_t start, int64_t end, int64_t& direct,
                  int64_t& reference);

// One entry of a dictionary text.
struct dict_entry {
    std::string_view key; // the name without its slash, as written (#xx not decoded)
    size_t key_at = 0;    // the slash
    size_t value_at = 0;  // first byte of the value (value_at == end: the value is missing)
    size_t end = 0;       // one past the value
};

// The top-level entries of the dictionary whose "<<" is the first value of d, in text
// order, in `out` (cleared first). Returns the position of its closing ">>", or npos when
// d holds no dictionary or it is not closed (out then holds the entries read so far).
size_t dict_entries(std::string_view d, std::vector<dict_entry>& out);
// The value text of the first top-level entry `key` of the dictionary d; empty when there
// is none (or d is no closed dictionary). Keys are compared as written.
std::string_view dict_get(std::string_view d, std::string_view key);
// The value of the first top-level entry whose key spells `key` with its #xx escapes
// decoded, in the entries read so far when d is not closed; empty when there is none or
// it has no value.
std::string_view dict_find(std::string_view d, std::string_view key);
// d with the value of its first top-level entry `key` replaced by `value`, or, when it has
// none, with " /key value " inserted before its closing ">>". d unchanged when it holds no
// closed dictionary. A space is added where the new value would run into a neighbour.
std::string dict_set(std::string_view d, std::string_view key, std::string_view value);

// ---------------------------------------------------------------------------------------
// Strings (strings.cpp).

// The bytes of the string that v starts with (ISO 32000-1, 7.3.4): a literal string with
// its escapes, line continuations and end-of-line rule applied, or a hexadecimal string (an
// odd last digit followed by 0). False when v starts with neither; a string left open
// gives what it holds.
bool pdf_string_bytes(std::string_view v, std::string& out);
// The string tokens of text, object syntax: the literal and hexadecimal strings at any depth
// (a dictionary's keys and values, an array's items), each as its [begin, end) in text
// order, as a walk token by token meets them (pdf_skip_space, pdf_token_end); a string
// left open is none, unless open_too asks for it: a literal string left open then runs to
// the end of text.
std::vector<std::pair<size_t, size_t>> string_tokens(std::string_view text, bool open_too = false);
// Appends text to out with each "obj" inside its literal strings (string_tokens, those left
// open too) that no
// letter follows and no backslash precedes (the end of "endobj", of a header's "N G obj")
// written with its "o" as the escape "\157", which stands for the same byte (ISO 32000-1,
// 7.3.4.2): a reader that looks for those keywords without reading strings finds none there.
// Every other byte is copied unchanged.
void append_without_obj_keywords(std::string_view text, std::string& out);
// Appends text to out with each of its string tokens (string_tokens) but the one that begins
// at left_at replaced: `rewrite` is given the token's bytes (pdf_string_bytes) and appends
// what stands for them. False as soon as rewrite returns false (out then holds a part).
bool rewrite_strings(std::string_view text, size_t left_at,
                     const std::function<bool(std::string_view bytes, std::string& out)>& rewrite,
                     std::string& out);
// The shortest string token that pdf_string_bytes reads back as bytes: a literal string with
// only the escapes it needs (backslashes, carriage returns, parentheses that do not pair),
// never longer than the hexadecimal string of the same bytes.
std::string pdf_string_token(std::string_view bytes);
// The hexadecimal string of bytes ("<48656C6C6F>").
std::string pdf_hex_string(std::string_view bytes);
// A text string's bytes (ISO 32000-1, 7.9.2.2) as UTF-8: UTF-16BE after its byte order
// mark, UTF-8 after its mark, else PDFDocEncoding (read as Latin-1 with the codes
// 0x80..0x9F that it assigns otherwise shown as '?').
std::string pdf_text_utf8(std::string_view bytes);
// Appends code point cp to out as UTF-8.
void append_utf8(std::string& out, char32_t cp);
