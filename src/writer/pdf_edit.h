// pdf_edit.h - reading and editing PDF object texts: value extents, dictionary entries, number arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Positions are byte offsets into the text given; every read stays below its size. Texts
// are PDF object syntax as stored in a file (no stream data). Names are compared as
// written, without resolving #xx escapes.

// First position at or after i holding neither PDF white space nor a comment; t.size()
// when there is none.
size_t pdf_skip_space(std::string_view t, size_t i);

// One past the PDF value that begins at i: a dictionary or array with everything inside
// it, a literal or hex string, a name, an indirect reference "N G R", a number or a
// keyword. i itself when no value begins there (the end of t, or a closing ">>", "]" or
// ")"). A value left open runs to the end of t. Brackets are counted, not matched, so a
// "]" may close a "<<" in damaged text.
size_t pdf_value_end(std::string_view t, size_t i);

// One past the single token at i: a literal or hex string, "<<", ">>", a bracket, a name or
// a run of regular characters (i < t.size(), not white space); i at the end of t.
size_t pdf_token_end(std::string_view t, size_t i);

// One past the "R" of the reference "N G R" whose N begins at i, with N in num; npos when
// no reference begins there.
size_t pdf_ref_end(std::string_view t, size_t i, int64_t& num);

// One entry of a dictionary text.
struct dict_entry {
    std::string_view key;  // the name without its slash
    size_t key_at = 0;     // the slash
    size_t value_at = 0;   // first byte of the value (value_at == end: the value is missing)
    size_t end = 0;        // one past the value
};

// The top-level entries of the dictionary whose "<<" is the first value of d, in text
// order, in `out` (cleared first). Returns the position of its closing ">>", or npos when
// d holds no dictionary or it is not closed (out then holds the entries read so far).
size_t dict_entries(std::string_view d, std::vector<dict_entry>& out);

// The value text of the first top-level entry `key` of the dictionary d; empty when there
// is none (or d is no closed dictionary).
std::string_view dict_get(std::string_view d, std::string_view key);

// d with the value of its first top-level entry `key` replaced by `value`, or, when it has
// none, with " /key value " inserted before its closing ">>". d unchanged when it holds no
// closed dictionary. A space is added where the new value would run into a neighbour.
std::string dict_set(std::string_view d, std::string_view key, std::string_view value);

// The object number of the reference "N G R" that v starts with (after space); false when
// v does not start with one.
bool pdf_read_ref(std::string_view v, int64_t& num);
// The number (integer or real, optional sign) that is the whole token at the start of v.
bool pdf_read_number(std::string_view v, double& x);
// True when the token at the start of v is the keyword null.
bool pdf_is_null(std::string_view v);

// The elements of the array that v starts with, as views into v. False when v does not
// start with an array or it is not closed.
bool array_items(std::string_view v, std::vector<std::string_view>& items);
// The elements of an array of numbers; false unless v is a closed array of numbers only.
bool read_numbers(std::string_view v, std::vector<double>& out);
// x written with quill_fmt_f ("-0" written as "0").
std::string pdf_number(double x);
// "[a b c]": the numbers written as by pdf_number, one space apart.
std::string number_array(const std::vector<double>& x);
