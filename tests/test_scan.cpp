// test_scan.cpp - the object scan, stream extents and the removal of false records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_files.h"
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

using namespace std::literals;

namespace {

using fixture::set_bytes;

// The table after the scan alone; after the scan, extents and filter.
void scanned(quill_doc& d, std::string_view bytes) {
    set_bytes(d, bytes);
    scan_objects(d);
}
void filtered(quill_doc& d, std::string_view bytes) {
    scanned(d, bytes);
    measure_streams(d);
    filter_objects(d);
}

std::vector<int64_t> nums(const quill_doc& d) {
    std::vector<int64_t> v;
    for (int32_t i = 0; i < d.objects.count; ++i)
        v.push_back(d.objects.items[i].num);
    return v;
}

const quill_obj* find(const quill_doc& d, int64_t num) {
    return quill_obj_find(d.objects, num);
}

// ---------------------------------------------------------------------------------------
// Headers.

struct HeaderCase {
    const char* what;
    std::string bytes;
    int64_t num; // -1: no record
    int64_t gen;
    int64_t hdr_pos;
};

TEST(Scan, Headers) {
    const HeaderCase cases[] = {
        {"at offset 0, one digit", "1 0 obj << >> endobj", 1, 0, 0},
        {"at offset 0, several digits", "123 0 obj << >> endobj", 123, 0, 0},
        {"after a line", "%x\n4 2 obj << >> endobj", 4, 2, 3},
        {"preceded by a letter", "%x\nx4 0 obj << >> endobj", -1, 0, 0},
        // An update whose first object follows the earlier revision's marker directly.
        {"right after %%EOF", "%x\n%%EOF1 0 obj << >> endobj", 1, 0, 8},
        {"after a word ending in EOF", "%x\nxEOF1 0 obj << >> endobj", -1, 0, 0},
        {"preceded by a delimiter", "[]7 0 obj << >> endobj", 7, 0, 2},
        {"object number 0", "\n0 0 obj << >> endobj", -1, 0, 0},
        {"number of zeros", "\n0000 0 obj << >> endobj", -1, 0, 0},
        {"large generation", "\n5 123456789012 obj << >> endobj", 5, 123456789012, 1},
        {"VT separators", "\n5\v0\vobj << >> endobj", 5, 0, 1},
        // NUL is PDF white space but not ASCII white space: no header.
        {"NUL separators",
         "\n5\0"s
         "0\0obj << >> endobj"s,
         -1, 0, 0},
        {"no space before obj", "\n5 0obj << >> endobj", -1, 0, 0},
        {"no space between numbers", "\n50 obj << >> endobj", -1, 0, 0},
        {"generation only at start", "0 obj << >> endobj", -1, 0, 0},
        {"letter after obj", "\n5 0 objx << >> endobj", -1, 0, 0},
        // Digit runs too long for 64 bits saturate; the number never falls below 1.
        {"huge number", "\n99999999999999999999999 0 obj << >> endobj", INT64_MAX, 0, 1},
        {"huge generation", "\n3 99999999999999999999999 obj << >> endobj", 3, INT64_MAX, 1},
        {"long zero run then one", "\n000000000000000000000001 0 obj << >> endobj", 1, 0, 1},
        {"not a stream, no endobj", "\n5 0 obj << >>", -1, 0, 0},
        {"endobj is not obj", "\n5 0 endobj << >> endobj", -1, 0, 0},
        // "obj" as the last three bytes is never examined.
        {"keyword at the very end", "\n5 0 obj", -1, 0, 0},
    };
    for (const auto& c : cases) {
        quill_doc d;
        scanned(d, c.bytes);
        if (c.num < 0) {
            EXPECT_EQ(d.objects.count, 0) << c.what;
            continue;
        }
        ASSERT_EQ(d.objects.count, 1) << c.what;
        const quill_obj& o = d.objects.items[0];
        EXPECT_EQ(o.num, c.num) << c.what;
        EXPECT_EQ(o.gen, c.gen) << c.what;
        EXPECT_EQ(o.hdr_pos, c.hdr_pos) << c.what;
    }
}

TEST(Scan, BodyFields) {
    // A dictionary object, a number object whose endobj is found from after "obj", and
    // an object without endobj that borrows the next object's.
    const std::string f =
        "1 0 obj\n<< /A 1 >>\nendobj\n2 0 obj 42 endobj\n3 0 obj [1]\n4 0 obj << >> endobj\n";
    quill_doc d;
    scanned(d, f);
    ASSERT_EQ(nums(d), (std::vector<int64_t>{1, 2, 3, 4}));
    const quill_obj& a = d.objects.items[0];
    EXPECT_EQ(a.dict_pos, int64_t(f.find("<<")));
    EXPECT_EQ(a.endobj_pos, int64_t(f.find("endobj")));
    EXPECT_EQ(a.obj_end, a.endobj_pos + 6);
    EXPECT_EQ(a.has_stream, 0);
    EXPECT_EQ(a.dict_end, -1);
    EXPECT_EQ(a.stream_pos, -1);
    const quill_obj& b = d.objects.items[1];
    EXPECT_EQ(b.dict_pos, -1);
    EXPECT_EQ(b.endobj_pos, int64_t(f.find("endobj", f.find("42"))));
    // Object 3 has no endobj of its own: it ends where object 4's header begins, not at
    // object 4's endobj.
    EXPECT_EQ(d.objects.items[2].endobj_pos, d.objects.items[3].hdr_pos);
    EXPECT_EQ(d.objects.items[2].obj_end, d.objects.items[3].hdr_pos);
    EXPECT_EQ(obj_text(f, d.objects.items[2]), ""); // its body is no dictionary
}

// What the scan and filter keep of a file: numbers in table order, and per number the
// text of its object (its dictionary through the end of the object text).
struct TokenCase {
    const char* what;
    std::string bytes;
    std::vector<int64_t> nums;
    int64_t num;      // an object whose text is checked
    std::string text; // its object text
};

// Checks each case after the scan and filter: the numbers kept, and the object text.
void expect_kept(std::span<const TokenCase> cases) {
    for (const auto& c : cases) {
        quill_doc d;
        filtered(d, c.bytes);
        EXPECT_EQ(nums(d), c.nums) << c.what;
        const quill_obj* o = find(d, c.num);
        ASSERT_NE(o, nullptr) << c.what;
        EXPECT_EQ(obj_text(d.file(), *o), c.text) << c.what;
    }
}

TEST(Scan, LastObjectsWithoutEndobj) {
    const TokenCase cases[] = {
        // The fault in each: the last object(s) before the file's structure lack endobj.
        {"before xref",
         "1 0 obj << /A 1 >> endobj\n3 0 obj\n<< /Type /Font >>\nxref\n0 1\n",
         {1, 3},
         3,
         "<< /Type /Font >>"},
        {"before trailer",
         "1 0 obj << /A 1 >> endobj\n3 0 obj << /B 2 >>\r\ntrailer << >>\n",
         {1, 3},
         3,
         "<< /B 2 >>"},
        {"before startxref",
         "1 0 obj << /A 1 >> endobj\n3 0 obj << /C 3 >>\nstartxref\n0\n",
         {1, 3},
         3,
         "<< /C 3 >>"},
        // The first ends where the second's header begins, the second before xref.
        {"two before xref",
         "3 0 obj << /C 1 >>\n4 0 obj << /D 1 >>\nxref\n",
         {3, 4},
         4,
         "<< /D 1 >>"},
        // A name is no keyword of the file's structure.
        {"name /xref",
         "1 0 obj << /A 1 >> endobj\n3 0 obj << /xref 1 >>\nxref\n",
         {1, 3},
         3,
         "<< /xref 1 >>"},
        // A stream, its endstream followed by the table.
        {"stream before xref",
         "1 0 obj << /A 1 >> endobj\n3 0 obj << /Length 1 >> stream\nx\nendstream\nxref\n",
         {1, 3},
         3,
         "<< /Length 1 >> "},
        // Nothing after it: the object is not recorded, as before.
        {"nothing after", "1 0 obj << /A 1 >> endobj\n3 0 obj << /E 1 >>\n", {1}, 1, "<< /A 1 >> "},
        // No endobj anywhere after the first: it ends where the next header begins, as it
        // would where an endobj stood further on; the last is not recorded.
        {"header after, no endobj anywhere",
         "1 0 obj << /A 1 >> endobj\n3 0 obj << /E 1 >>\n4 0 obj << /F 1 >>\n",
         {1, 3},
         3,
         "<< /E 1 >>\n"},
    };
    expect_kept(cases);
}

TEST(Scan, HeadersAndEndsInsideTokens) {
    const std::string big(kMaxLexSkip + 16, 'x');
    const TokenCase cases[] = {
        // endobj run into the next header: both objects are found, each with its own end.
        {"glued endobj",
         "1 0 obj << /A 1 >> endobj5 0 obj << /B 2 >> endobj",
         {1, 5},
         1,
         "<< /A 1 >> "},
        {"glued endobj, second",
         "1 0 obj << /A 1 >> endobj5 0 obj << /B 2 >> endobj",
         {1, 5},
         5,
         "<< /B 2 >> "},
        {"a word ending in endobj",
         "1 0 obj << /A 1 >> endobj\nxendobj5 0 obj << >> endobj",
         {1},
         1,
         "<< /A 1 >> "},
        // A comment between the header and the dictionary.
        {"comment after the header",
         "1 0 obj % note\n<< /Type /Catalog >>\nendobj",
         {1},
         1,
         "<< /Type /Catalog >>\n"},
        {"two comments", "1 0 obj %a\r%b\n  << /A 1 >> endobj", {1}, 1, "<< /A 1 >> "},
        // Header and endobj lookalikes inside strings and comments.
        {"header in a literal string",
         "1 0 obj << /T (2 0 obj << /X 1 >> endobj) >> endobj",
         {1},
         1,
         "<< /T (2 0 obj << /X 1 >> endobj) >> "},
        {"header in a nested string",
         "1 0 obj << /T (a (2 0 obj) \\) endobj) >> endobj",
         {1},
         1,
         "<< /T (a (2 0 obj) \\) endobj) >> "},
        {"header in a hex string",
         "1 0 obj << /T <2 0 obj endobj> >> endobj",
         {1},
         1,
         "<< /T <2 0 obj endobj> >> "},
        {"header in a comment",
         "1 0 obj << /A 1 % 2 0 obj << >> endobj\n>> endobj",
         {1},
         1,
         "<< /A 1 % 2 0 obj << >> endobj\n>> "},
        {"comment between objects",
         "1 0 obj << >> endobj\n% 2 0 obj << >> endobj\n3 0 obj << >> endobj",
         {1, 3},
         3,
         "<< >> "},
        // A string that never closes hides nothing: the objects after it are found.
        {"unclosed string",
         "1 0 obj << /T (never closed >> endobj\n2 0 obj << /B 1 >> endobj",
         {1, 2},
         2,
         "<< /B 1 >> "},
        {"string longer than the bound",
         "1 0 obj << /T (" + big + " 2 0 obj << /B 1 >> endobj ) >> endobj",
         {1, 2},
         2,
         "<< /B 1 >> "},
        // Stream data is not read as tokens: a "(" in it opens nothing.
        {"parenthesis in stream data",
         "1 0 obj << /Length 3 >> stream\n(((\nendstream endobj\n2 0 obj << /B 1 >> endobj",
         {1, 2},
         2,
         "<< /B 1 >> "},
        // Too short a /Length, data run straight into endstream: the object after it stays.
        {"short length into endstream",
         "1 0 obj << /Length 2 >> stream\nBT (Hi) Tj ETendstream endobj\n"
         "2 0 obj << /Type /Font >> endobj",
         {1, 2},
         2,
         "<< /Type /Font >> "},
        // A dictionary whose unclosed string swallows its end is no stream dictionary.
        {"unclosed string before stream",
         "1 0 obj << /A (oops >>\nstream\nab\nendstream\nendobj",
         {1},
         1,
         "<< /A (oops >>\nstream\nab\nendstream\n"},
        // After an unclosed string, later stream dictionaries are still recognised.
        {"stream after an unclosed string",
         "(\n2 0 obj << /A 1 >> endobj\n3 0 obj << /Length 2 >>\nstream\nxy\nendstream\nendobj",
         {2, 3},
         3,
         "<< /Length 2 >>\n"},
        // A dictionary that its endobj leaves open (the fault: no ">>"), and that by its
        // nesting closes at a stray ">>" of a later object, right before that one's
        // "stream": it holds no stream (a second numbering once read its data from the
        // stream of an object the first update had written).
        {"dictionary left open by its endobj",
         "1 0 obj << /A 1\nendobj\n2 0 obj << /Length 2 >> >>\nstream\nxy\nendstream\nendobj\n"
         "3 0 obj << /B 1 >> endobj",
         {1, 2, 3},
         1,
         "<< /A 1\n"},
        // An object without endobj ends where the next header begins.
        {"missing endobj",
         "1 0 obj << /Type /Page >>\n2 0 obj << /Type /Font >> endobj",
         {1, 2},
         1,
         "<< /Type /Page >>\n"},
    };
    expect_kept(cases);
}

TEST(Scan, ObjectFixturesGiveTheirPageText) {
    // The end-to-end fixtures of the object scan: each loads, and the text its page draws
    // (directly or through its form) is in the objects the reader found.
    int seen = 0;
    for (const fixture::fixture_file& f : fixture::fixture_files()) {
        if (f.name.rfind("objects-", 0) != 0) continue;
        ++seen;
        quill_doc d;
        failure fail;
        ASSERT_EQ(quill_doc_load_mem(f.name.c_str(), f.bytes, d, reporter(fail)), 0)
            << f.name << ": " << fail.message;
        ASSERT_EQ(d.pages.count, 1) << f.name;
        quill_buf content;
        ASSERT_EQ(quill_get_page_content(d.file(), d.objects,
                                         *quill_obj_find(d.objects, d.pages.items[0].obj_num),
                                         content),
                  1)
            << f.name;
        std::string drawn(content.view());
        if (const quill_obj* form = quill_obj_find(d.objects, 6); form && form->has_stream)
            drawn += d.file().substr(size_t(form->stream_pos), size_t(form->stream_len));
        EXPECT_NE(drawn.find("(Scanned objects text) Tj ET"), std::string::npos) << f.name;
        EXPECT_NE(quill_obj_find(d.objects, 3), nullptr) << f.name << ": the font";
    }
    EXPECT_EQ(seen, 13);
}

TEST(Scan, StreamKeywordAgreesWithTheDictionaryScan) {
    // Random texts of object headers, dictionary brackets, strings (closed or not) and
    // stream keywords: for every record the scan makes, whether its dictionary is followed
    // by "stream" (and where) is what dict_stream_kw finds from its "<", unless the
    // record's endobj stands before that keyword (its dictionary then closes among later
    // objects, and it holds no stream).
    const char* const pieces[] = {"1 0 obj ", "2 0 obj\n", "<<",       ">>",  "<", ">",   "(", ")",
                                  "\\",       " stream\n", "endobj\n", "/A ", "x", "%c\n"};
    uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string f;
        const int count = 5 + int(next() % 40);
        for (int k = 0; k < count; ++k)
            f += pieces[next() % std::size(pieces)];
        quill_doc d;
        scanned(d, f);
        for (int32_t i = 0; i < d.objects.count; ++i) {
            const quill_obj& o = d.objects.items[i];
            if (o.dict_pos < 0) continue;
            const int64_t want = dict_stream_kw(f, o.dict_pos);
            const bool ended_before = !o.has_stream && o.endobj_pos >= 0 && o.endobj_pos < want;
            EXPECT_EQ(o.has_stream ? o.dict_end : (ended_before ? want : -1), want)
                << f << " at " << o.dict_pos;
        }
    }
}

TEST(Scan, StreamDataStart) {
    struct Case {
        const char* what;
        std::string after; // bytes right after the "stream" keyword
        int64_t offset;    // expected data start, counted from the keyword
    } cases[] = {
        {"LF", "\nDATA", 7},
        {"CR LF", "\r\nDATA", 8},
        {"spaces then LF", "   \nDATA", 10},
        {"tab then CR LF", "\t\r\nDATA", 9},
        {"lone CR", "\rDATA", 7},
        {"other byte", "%DATA", 7},
        {"spaces then other", "  DATA", 7},
        {"CR last byte", "\r", 7},
        {"spaces to the end", "  ", 7},
        {"nothing after", "", 6},
    };
    for (const auto& c : cases) {
        const std::string head = "1 0 obj << /Length 4 >> stream";
        const std::string f = head + c.after;
        quill_doc d;
        scanned(d, f);
        ASSERT_EQ(d.objects.count, 1) << c.what;
        const quill_obj& o = d.objects.items[0];
        const int64_t s = int64_t(head.size()) - 6;
        EXPECT_EQ(o.has_stream, 1) << c.what;
        EXPECT_EQ(o.dict_end, s) << c.what;
        EXPECT_EQ(o.stream_pos, s + c.offset) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// Stream extents.

struct ExtentCase {
    const char* what;
    std::string bytes;    // object 1 is the stream under test
    std::string data_end; // expected stream data; "-" when the record must be removed
};

TEST(Extents, Lengths) {
    const std::string len9 = "9 0 obj 4 endobj\n";
    const ExtentCase cases[] = {
        // The length is exact: the data ends there even though it ends with a line break.
        {"exact", "1 0 obj << /Length 5 >> stream\nabcd\n\nendstream endobj", "abcd\n"},
        {"exact, no space", "1 0 obj << /Length 4 >> stream\nabcdendstream endobj", "abcd"},
        // Wrong lengths: data ends before the first endstream, one line break removed.
        {"too large", "1 0 obj << /Length 50 >> stream\nabcd\nendstream endobj", "abcd"},
        {"too small", "1 0 obj << /Length 2 >> stream\nabcd\r\nendstream endobj", "abcd"},
        {"past the end", "1 0 obj << /Length 999999 >> stream\nabcd\rendstream endobj", "abcd"},
        {"only CR LF removed once", "1 0 obj << /Length 1 >> stream\nab\n\r\nendstream endobj",
         "ab\n"},
        {"no break before endstream", "1 0 obj << /Length 1 >> stream\nab endstream endobj", "ab "},
        {"empty data, CR LF", "1 0 obj << /Length 0 >> stream\r\n\r\nendstream endobj", ""},
        // An endstream right at the data start is not searched for (the search begins one
        // byte later), so with a wrong length the stream has no end.
        {"endstream at data start", "1 0 obj << /Length 7 >> stream\r\nendstream endobj", "-"},
        {"indirect", len9 + "1 0 obj << /Length 9 0 R >> stream\nabcd\nendstream endobj", "abcd"},
        {"indirect, later object",
         "1 0 obj << /Length 9 0 R >> stream\nabcd\nendstream endobj\n" + len9, "abcd"},
        // A length that cannot be had is measured like a wrong one: the data ends before
        // the first endstream.
        {"indirect, missing", "1 0 obj << /Length 8 0 R >> stream\nabcd\nendstream endobj\n" + len9,
         "abcd"},
        {"indirect, body not an integer",
         "9 0 obj /Foo endobj\n1 0 obj << /Length 9 0 R >> stream\nabcd\nendstream endobj", "abcd"},
        {"indirect to a stream",
         "9 0 obj << /Length 1 >> stream\nx\nendstream endobj\n1 0 obj << /Length 9 0 R >> "
         "stream\nabcd\nendstream endobj",
         "abcd"},
        {"missing length", "1 0 obj << /Foo 4 >> stream\nabcd\nendstream endobj", "abcd"},
        {"length is a name", "1 0 obj << /Length /Four >> stream\nabcd\r\nendstream endobj",
         "abcd"},
        // Too short, with the data running straight into endstream: it ends there, not at a
        // later object's endstream.
        {"too small, no break before endstream",
         "1 0 obj << /Length 2 >> stream\nabcdendstream endobj\n2 0 obj << /Length 1 >> "
         "stream\nx\nendstream endobj",
         "abcd"},
        {"missing, no break before endstream",
         "1 0 obj << >> stream\nabcdendstream\nendobj\n2 0 obj << /Length 1 >> "
         "stream\nx\nendstream endobj",
         "abcd"},
        // A word that merely ends in endstream is not the keyword when a letter follows.
        {"endstreamx is no keyword", "1 0 obj << >> stream\nab endstreamx\nendstream endobj",
         "ab endstreamx"},
        // A right length followed by endobj without endstream ends the data there.
        {"no endstream", "1 0 obj << /Length 4 >> stream\nabcd endobj", "abcd"},
        {"no endobj", "1 0 obj << /Length 4 >> stream\nabcd\nendstream", "-"},
    };
    for (const auto& c : cases) {
        quill_doc d;
        filtered(d, c.bytes);
        const quill_obj* o = find(d, 1);
        if (c.data_end == "-") {
            EXPECT_EQ(o, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(o, nullptr) << c.what;
        ASSERT_GE(o->stream_end, o->stream_pos) << c.what;
        EXPECT_EQ(d.file().substr(size_t(o->stream_pos), size_t(o->stream_len)), c.data_end)
            << c.what;
        EXPECT_EQ(o->stream_len, o->stream_end - o->stream_pos) << c.what;
        EXPECT_EQ(o->endobj_pos, int64_t(c.bytes.find("endobj", size_t(o->stream_end)))) << c.what;
        EXPECT_EQ(o->obj_end, o->endobj_pos + 6) << c.what;
        EXPECT_EQ(o->stream_damaged, 0) << c.what;
    }
}

// Streams whose data ends without "endstream": where the data ends, and where the
// object does (the text at endobj_pos: its endobj, or the header of the next object).
struct EndCase {
    const char* what;
    std::string bytes;
    std::string data;          // the stream's data; "-": no record
    std::string ends_with;     // the text at its endobj_pos
    std::vector<int64_t> nums; // the records kept
};

TEST(Extents, StreamsWithoutEndstream) {
    const std::string next = "2 0 obj << /Length 1 >> stream\nx\nendstream endobj\n";
    const EndCase cases[] = {
        // The faults: a right /Length, and no endstream (missing or misspelt) after the data.
        {"missing, endobj follows",
         "1 0 obj << /Length 4 >> stream\nabcd\nendobj\n" + next,
         "abcd",
         "endobj",
         {1, 2}},
        {"misspelt, endobj follows",
         "1 0 obj << /Length 4 >> stream\nabcd\nenxstream\nendobj\n" + next,
         "abcd",
         "endobj",
         {1, 2}},
        {"missing, next header follows",
         "1 0 obj << /Length 4 >> stream\nabcd\n" + next,
         "abcd",
         "2 0 obj",
         {1, 2}},
        {"misspelt, next header follows",
         "1 0 obj << /Length 4 >> stream\nabcd endstrem\n" + next,
         "abcd",
         "2 0 obj",
         {1, 2}},
        {"missing, the table follows",
         "1 0 obj << /Length 4 >> stream\nabcd\nxref\n0 1\n",
         "abcd",
         "xref",
         {1}},
        // A run of letters too long for a keyword is data: the stream runs to the next
        // endstream, as before.
        {"long word is data",
         "1 0 obj << /Length 4 >> stream\nabcd " + std::string(40, 'e') + " endobj\n" + next,
         "abcd " + std::string(40, 'e') + " endobj\n2 0 obj << /Length 1 >> stream\nx",
         "endobj\n",
         {1}},
        // An endstream inside the data the length gives (a length that counts the
        // keyword): the data ends before it.
        {"length past its endstream",
         "1 0 obj << /Length 15 >> stream\nabcd\nendstream\nendobj\n",
         "abcd",
         "endobj",
         {1}},
        // The faults: a /Length reaching past the object's endobj, and no endstream before
        // it: the stream ends at its endobj, and the objects after it are kept.
        {"length past its endobj",
         "1 0 obj << /Length 60 >> stream\nabcd\nendobj\n3 0 obj << /A 1 >> endobj\n" + next,
         "abcd",
         "endobj",
         {1, 3, 2}},
        {"length past the file's end",
         "1 0 obj << /Length 9999 >> stream\nabcd\r\nendobj\n3 0 obj << /A 1 >> endobj\n",
         "abcd",
         "endobj",
         {1, 3}},
    };
    for (const auto& c : cases) {
        quill_doc d;
        filtered(d, c.bytes);
        EXPECT_EQ(nums(d), c.nums) << c.what;
        const quill_obj* o = find(d, 1);
        ASSERT_NE(o, nullptr) << c.what;
        EXPECT_EQ(d.file().substr(size_t(o->stream_pos), size_t(o->stream_len)), c.data) << c.what;
        EXPECT_EQ(d.file().substr(size_t(o->endobj_pos), c.ends_with.size()), c.ends_with)
            << c.what;
        EXPECT_EQ(o->stream_damaged, 0) << c.what;
    }
}

TEST(Extents, DamagedStreamRunsToTheEnd) {
    // No /Length to end the data by, and no endstream.
    const std::string f = "1 0 obj << >> stream\nabcd 2 0 obj << >> endobj";
    quill_doc d;
    scanned(d, f);
    measure_streams(d);
    const quill_obj* o = find(d, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->stream_damaged, 1);
    EXPECT_EQ(o->stream_end, int64_t(f.size()));
    EXPECT_EQ(o->endobj_pos, -1);
    EXPECT_EQ(o->obj_end, -1);
}

// ---------------------------------------------------------------------------------------
// Filtering.

TEST(Filter, EmbeddedHeaderInsideStreamIsRemoved) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    // An embedded file: its data holds a complete object of its own.
    b.stream(2, "/Type /EmbeddedFile", "%PDF-1.4\n7 0 obj << /Type /Page >> endobj\n");
    b.obj(3, "<< /Foo 1 >>");
    quill_doc d;
    filtered(d, b.finish());
    EXPECT_EQ(nums(d), (std::vector<int64_t>{1, 2, 3}));
}

TEST(Filter, TruncatedStreamHidesEverythingAfterIt) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(2, "<< /Foo 1 >>");
    std::string f = b.finish_bare();
    // A stream cut off by the end of the file: no endstream, and the objects after its
    // data start lie "inside" it.
    f += "3 0 obj << /Length 500 >> stream\nabc\n4 0 obj << >> endobj\n5 0 obj << >> endobj\n";
    quill_doc d;
    filtered(d, f);
    EXPECT_EQ(nums(d), (std::vector<int64_t>{1, 2}));
}

TEST(Filter, RemovalMovesTheLastRecord) {
    // X (object 9) stands inside stream 5's data and is removed; A and B follow. B fills
    // X's slot.
    const std::string f =
        "5 0 obj << /Length 26 >> stream\n9 0 obj << /X 1 >> endobj\nendstream endobj\n"
        "2 0 obj << /A 1 >> endobj\n3 0 obj << /B 1 >> endobj\n";
    quill_doc d;
    filtered(d, f);
    EXPECT_EQ(nums(d), (std::vector<int64_t>{5, 3, 2}));
}

TEST(Filter, RemovedStreamStillHidesHeaders) {
    // Stream 1 has an exact length and its endstream, but no endobj after its data, so
    // it is removed; object 9, which stands inside its data, must go as well.
    const std::string f = "3 0 obj << >> endobj\n"
                          "1 0 obj << /Length 25 >> stream\n9 0 obj << /X 1 >> endobj\nendstream\n";
    quill_doc d;
    filtered(d, f);
    EXPECT_EQ(nums(d), (std::vector<int64_t>{3}));
}

TEST(Filter, StreamsOutOfFileOrderStillHideHeaders) {
    // The table lists the later stream first (as after a removal moved it): object 9 inside
    // the earlier stream's data must still go, and object 4 between the streams stay.
    const std::string f = "1 0 obj << /Length 26 >> stream\n9 0 obj << /X 1 >> endobj\nendstream "
                          "endobj\n4 0 obj << >> endobj\n"
                          "2 0 obj << /Length 3 >> stream\nabc\nendstream endobj\n";
    quill_doc d;
    set_bytes(d, f);
    scan_objects(d);
    measure_streams(d);
    ASSERT_EQ(nums(d), (std::vector<int64_t>{1, 9, 4, 2}));
    std::swap(d.objects.items[0], d.objects.items[3]);
    filter_objects(d);
    EXPECT_EQ(nums(d), (std::vector<int64_t>{2, 1, 4}));
}

TEST(Filter, RangeComparator) {
    struct Rng {
        int64_t start, end;
    };
    const Rng lo{-5, 0}, mid{7, 1}, hi{INT64_MAX, 2}, mid2{7, 100};
    EXPECT_EQ(sx_rng_cmp(&lo, &mid), -1);
    EXPECT_EQ(sx_rng_cmp(&mid, &lo), 1);
    EXPECT_EQ(sx_rng_cmp(&mid, &mid2), 0); // ends do not count
    EXPECT_EQ(sx_rng_cmp(&hi, &lo), 1);    // no overflow from subtraction
    EXPECT_EQ(sx_rng_cmp(&lo, &hi), -1);
}

TEST(Filter, ManyObjectsScale) {
    // Many small objects and streams: every one is found and kept.
    fixture::PdfBuilder b;
    for (int i = 1; i <= 20000; ++i) {
        if (i % 2)
            b.obj(i, "<< /I " + std::to_string(i) + " >>");
        else
            b.stream(i, "", "x obj y " + std::to_string(i));
    }
    quill_doc d;
    filtered(d, b.finish_bare());
    EXPECT_EQ(d.objects.count, 20000);
}

} // namespace
