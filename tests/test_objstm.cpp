// test_objstm.cpp - object-stream expansion and the choice of one record per object number.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture_files.h"
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

using namespace std::literals;

namespace {

using fixture::set_bytes;
using fixture::table_of;

std::string_view text_of(const quill_doc& d, const quill_obj& o) {
    return obj_text(d.file(), o);
}

// Object-stream records of the final table: number -> text.
std::map<int64_t, std::string> packed(const quill_doc& d) {
    std::map<int64_t, std::string> m;
    for (int32_t i = 0; i < d.objects.count; ++i) {
        const quill_obj& o = d.objects.items[i];
        if (o.in_objstm) m[o.num] = std::string(text_of(d, o));
    }
    return m;
}

// A stream object numbered num with the given dictionary entries and decoded data,
// Flate-compressed when compress.
void raw_objstm(fixture::PdfBuilder& b, int64_t num, const std::string& dict, std::string_view data,
                bool compress) {
    if (compress)
        b.stream(num, dict + " /Filter /FlateDecode", fixture::flate(data));
    else
        b.stream(num, dict, data);
}

std::string objstm_dict(int64_t n, int64_t first) {
    return "/Type /ObjStm /N " + std::to_string(n) + " /First " + std::to_string(first);
}

TEST(ObjStm, ThreeObjectsBackToBack) {
    for (bool compress : {true, false}) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        const int64_t at =
            b.objstm(20, {{10, "<< /A 1 >>"}, {11, "<< /B 2 >>"}, {12, "<< /C 3 >>"}}, compress);
        quill_doc d;
        table_of(d, b.finish());
        const quill_obj* o10 = quill_obj_find(d.objects, 10);
        const quill_obj* o11 = quill_obj_find(d.objects, 11);
        const quill_obj* o12 = quill_obj_find(d.objects, 12);
        ASSERT_TRUE(o10 && o11 && o12) << compress;
        for (const quill_obj* o : {o10, o11, o12}) {
            EXPECT_EQ(o->in_objstm, 1);
            EXPECT_EQ(o->gen, 0);
            EXPECT_EQ(o->hdr_pos, -1);
            EXPECT_EQ(o->dict_pos, -1);
            EXPECT_EQ(o->stream_pos, -1);
            EXPECT_EQ(o->endobj_pos, -1);
            EXPECT_EQ(o->has_stream, 0);
            EXPECT_EQ(o->container_pos, at);
        }
        EXPECT_EQ(text_of(d, *o10), "<< /A 1 >>\n");
        EXPECT_EQ(text_of(d, *o11), "<< /B 2 >>\n");
        EXPECT_EQ(text_of(d, *o12), "<< /C 3 >>\n"); // the last runs to the end
        EXPECT_EQ(o11->data, o10->data + o10->data_len);
        EXPECT_EQ(o12->data, o11->data + o11->data_len);
        // The container itself never reaches the final table.
        EXPECT_EQ(quill_obj_find(d.objects, 20), nullptr);
        EXPECT_EQ(d.max_obj_num, 12);
        EXPECT_EQ(d.arena.count, 1);
    }
}

struct PairCase {
    const char* what;
    std::string dict;   // stream dictionary entries; "@F" stands for the header's length
    std::string header; // the pair list
    std::string body;   // the object texts
    std::map<int64_t, std::string> want;
};

// Calls check(d, what) with the final table d of a file holding catalog 1 and stream 20,
// whose dictionary entries are c.dict (its "@F" replaced) and whose data is c.header +
// c.body, stored as it is and Flate-compressed; `what` names the case and the storage.
template <class F> void with_case_table(const PairCase& c, F check) {
    std::string dict = c.dict;
    if (const size_t at = dict.find("@F"); at != std::string::npos)
        dict.replace(at, 2, std::to_string(c.header.size()));
    for (bool compress : {false, true}) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        raw_objstm(b, 20, dict, c.header + c.body, compress);
        quill_doc d;
        table_of(d, b.finish());
        check(d, std::string(c.what) + (compress ? " (flate)" : ""));
    }
}

TEST(ObjStm, PairsAndHeaderValues) {
    const std::string big(1048577, 'x');
    const std::string n2 = "/Type /ObjStm /N 2 /First @F", n3 = "/Type /ObjStm /N 3 /First @F";
    const PairCase cases[] = {
        {"equal offsets: empty text skipped",
         n3,
         "10 0 11 0 12 3 ",
         "abcdef",
         {{11, "abc"}, {12, "def"}}},
        {"object number 0 skipped", n2, "0 0 11 3 ", "abcdef", {{11, "def"}}},
        // Text 10 would run to offset 100, past the decoded bytes: skipped, not cut.
        {"text past the end", n3, "10 0 11 100 12 3 ", "abcdef", {{12, "def"}}},
        {"offsets decreasing", n2, "10 3 11 0 ", "abcdef", {{11, "abcdef"}}},
        {"negative value", n2, "10 0 -11 3 ", "abcdef", {}},
        {"unreadable value", n2, "10 0 11 x ", "abcdef", {}},
        {"fewer pairs than N", n3, "10 0 11 3 ", "abcdef", {}},
        {"plus signs", n2, "+10 0 11 +3 ", "abcdef", {{10, "abc"}, {11, "def"}}},
        {"N 0", "/Type /ObjStm /N 0 /First @F", "10 0 11 3 ", "abcdef", {}},
        {"N negative", "/Type /ObjStm /N -2 /First @F", "10 0 11 3 ", "abcdef", {}},
        {"N above the limit", "/Type /ObjStm /N 100001 /First @F", "10 0 11 3 ", "abcdef", {}},
        {"N missing", "/Type /ObjStm /First @F", "10 0 11 3 ", "abcdef", {}},
        {"second N used",
         "/Type /ObjStm /N 0 /N 2 /First @F",
         "10 0 11 3 ",
         "abcdef",
         {{10, "abc"}, {11, "def"}}},
        {"First missing", "/Type /ObjStm /N 2", "10 0 11 3 ", "abcdef", {}},
        {"second First used",
         "/Type /ObjStm /N 2 /First -1 /First @F",
         "10 0 11 3 ",
         "abcdef",
         {{10, "abc"}, {11, "def"}}},
        {"First beyond the data", "/Type /ObjStm /N 2 /First 17", "10 0 11 3 ", "abcdef", {}},
        {"First at the end", "/Type /ObjStm /N 1 /First 5", "10 0 ", "", {}},
        // A member is the one value at its offset: what follows it up to the next offset
        // (the faults: a stray endobj and a second dictionary) is no part of it.
        {"stray object after a member",
         n2,
         "10 0 11 33 ",
         "<< /A 1 >>\nendobj\n<< /Stray 2 >>\ndef",
         {{10, "<< /A 1 >>"}, {11, "def"}}},
        {"space and a comment before a member kept",
         n2,
         "10 0 11 19 ",
         " % c\n<< /A 1 >> 9 9def",
         {{10, " % c\n<< /A 1 >>"}, {11, "def"}}},
        // Space and a comment after it are kept with it, as they change nothing.
        {"space and a comment after a member kept",
         n2,
         "10 0 11 15 ",
         "<< /A 1 >> % c\ndef",
         {{10, "<< /A 1 >> % c\n"}, {11, "def"}}},
        {"number and reference members",
         n3,
         "10 0 11 6 12 14 ",
         "42 43 7 0 R 8 (s)",
         {{10, "42"}, {11, "7 0 R"}, {12, "(s)"}}},
        {"text above 1 MiB", n2, "10 0 11 1048577 ", big + "abc", {{11, "abc"}}},
        {"text of exactly 1 MiB",
         n2,
         "10 0 11 1048576 ",
         big + "abc",
         {{10, big.substr(1)}, {11, "xabc"}}},
    };
    for (const auto& c : cases)
        with_case_table(c, [&](const quill_doc& d, const std::string& what) {
            EXPECT_EQ(packed(d), c.want) << what;
        });
}

// A stream whose dictionary has /N and /First but another /Type than /ObjStm (or none)
// is expanded when its header table is what an object stream's is (ISO 32000-1, 7.5.7:
// pairs of object numbers and increasing offsets, within the data); otherwise it stays a
// stream of its own.
TEST(ObjStm, WrongTypeExpandedWhenItsHeaderIsSound) {
    const std::string potato = "/Type /Potato /N 2 /First @F";
    const std::string body = "<< /A 1 >> << /B 2 >>";
    const std::map<int64_t, std::string> both = {{10, "<< /A 1 >> "}, {11, "<< /B 2 >>"}};
    // want empty: not expanded, the stream kept.
    const PairCase cases[] = {
        // The faults: a wrong /Type, or none.
        {"wrong type", potato, "10 0 11 11 ", body, both},
        {"no type", "/N 2 /First @F", "10 0 11 11 ", body, both},
        // A header table that is no object stream's: not expanded.
        {"equal offsets", potato, "10 0 11 0 ", body, {}},
        {"decreasing offsets", potato, "10 11 11 0 ", body, {}},
        {"object number 0", potato, "0 0 11 11 ", body, {}},
        {"offset past the data", potato, "10 0 11 99 ", body, {}},
        {"table past /First", "/Type /Potato /N 2 /First 4", "10 0 11 11 ", body, {}},
        {"no table", "/Type /XObject /N 2 /First 0", "", "\x01\x02\x03", {}},
    };
    for (const auto& c : cases)
        with_case_table(c, [&](const quill_doc& d, const std::string& what) {
            EXPECT_EQ(packed(d), c.want) << what;
            EXPECT_EQ(quill_obj_find(d.objects, 20) == nullptr, !c.want.empty()) << what;
        });
}

TEST(ObjStm, HundredThousandObjectsAccepted) {
    std::string head, texts;
    for (int i = 1; i <= 100000; ++i) {
        head += std::to_string(i + 100) + " " + std::to_string(texts.size()) + " ";
        texts += "<<>>";
    }
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    raw_objstm(b, 50, objstm_dict(100000, int64_t(head.size())), head + texts, true);
    quill_doc d;
    table_of(d, b.finish());
    EXPECT_EQ(packed(d).size(), 100000u);
    EXPECT_EQ(d.max_obj_num, 100100);
}

TEST(ObjStm, TruncatedFlateGivesNothingAndKeepsNoBlocks) {
    const std::string data = "10 0 << /Type /Font /Name /F1 /BaseFont /Helvetica >>";
    std::string z = fixture::flate(data, 0); // stored: cutting it loses the last block
    z.resize(z.size() / 2);
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.stream(20, objstm_dict(1, 5) + " /Filter /FlateDecode", z);
    quill_doc d;
    table_of(d, b.finish());
    EXPECT_TRUE(packed(d).empty());
    ASSERT_NE(quill_obj_find(d.objects, 1), nullptr);
    // Every failed attempt was released at once.
    EXPECT_EQ(d.arena.count, 0);
}

TEST(ObjStm, FlateThatOutgrowsTheFirstBlock) {
    // 300000 bytes that compress to a few hundred: eight times the raw length is far
    // too small, and the block grows by four until it fits.
    const std::string text = "<< /A (" + std::string(300000, ' ') + ") >>";
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    raw_objstm(b, 20, objstm_dict(1, 5), "10 0 " + text, true);
    quill_doc d;
    table_of(d, b.finish());
    const auto m = packed(d);
    ASSERT_EQ(m.count(10), 1u);
    EXPECT_EQ(m.at(10), text);
    EXPECT_EQ(d.arena.count, 1);
}

TEST(ObjStm, DeflateInvalidPartWayKeepsTheBytesBefore) {
    const std::string data = "10 0 11 5 <<>> << /B 2 >>";
    // zlib header, one stored block that is not the last, then a block of the reserved
    // type 3, which makes the deflate data invalid there.
    std::string z = "\x78\x01"s;
    z += '\0';
    z += char(data.size() & 0xff);
    z += char(data.size() >> 8);
    z += char(~data.size() & 0xff);
    z += char((~data.size() >> 8) & 0xff);
    z += data;
    z += '\x07';
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.stream(20, objstm_dict(2, 10) + " /Filter /FlateDecode", z);
    quill_doc d;
    table_of(d, b.finish());
    EXPECT_EQ(packed(d), (std::map<int64_t, std::string>{{10, "<<>> "}, {11, "<< /B 2 >>"}}));
}

TEST(ObjStm, UncompressedStreamWithOtherFilterIsReadRaw) {
    // Filters other than Flate are not applied: the bytes are taken as they stand.
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.stream(20, objstm_dict(1, 5) + " /DecodeParms << /Foo 1 >>", "10 0 << /Z 9 >>");
    quill_doc d;
    table_of(d, b.finish());
    EXPECT_EQ(packed(d), (std::map<int64_t, std::string>{{10, "<< /Z 9 >>"}}));
}

TEST(ObjStm, FilterChainsAsInContent) {
    // Object streams are decoded through their whole chain, like page content: abbreviated
    // names, other filters, and /Filter or /DecodeParms given by reference.
    const std::string data = "10 0 << /Z 9 >>";
    std::string hex;
    for (unsigned char c : fixture::flate(data)) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    struct Case {
        const char* what;
        std::string dict; // entries after /Type, /N and /First
        std::string raw;
    } cases[] = {
        {"abbreviated Flate", "/Filter /Fl", fixture::flate(data)},
        {"hex then Flate", "/Filter [/AHx /Fl]", hex + ">"},
        {"hex, abbreviated", "/Filter /AHx", std::string("31302030203c3c202f5a2039203e3e>")},
        {"filter by reference", "/Filter 30 0 R", fixture::flate(data)},
        {"parameters by reference", "/Filter /FlateDecode /DecodeParms 31 0 R",
         fixture::flate(data)},
    };
    for (const Case& c : cases) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        b.obj(30, "/FlateDecode");
        b.obj(31, "<< /Predictor 1 >>");
        b.stream(20, objstm_dict(1, 5) + " " + c.dict, c.raw);
        quill_doc d;
        table_of(d, b.finish());
        EXPECT_EQ(packed(d), (std::map<int64_t, std::string>{{10, "<< /Z 9 >>"}})) << c.what;
    }
}

// A file whose stream 4 holds data and has as its /Length object 9, which lives in an
// object stream and holds the data's true length.
std::string length_in_member(const std::string& data) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.objstm(20, {{9, std::to_string(data.size())}});
    b.obj(4, "<< /Length 9 0 R >>\nstream\n" + data + "endstream");
    return b.finish();
}

TEST(ObjStm, StreamLengthStoredInAnObjectStream) {
    // The data holds the word endstream, so only the true length gives all of it.
    const std::string data = "ab endstream cd\n";
    quill_doc d;
    table_of(d, length_in_member(data));
    const quill_obj* o = quill_obj_find(d.objects, 4);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(d.file().substr(size_t(o->stream_pos), size_t(o->stream_len)), data);
    EXPECT_EQ(o->endobj_pos, int64_t(d.file().find("endobj", size_t(o->stream_end))));
}

TEST(ObjStm, LongerStreamHidesTheHeadersInItsData) {
    // Measured before the object streams are read, stream 4 ends at the endstream inside
    // its data, and the header after it looks like an object; its true length, found in
    // the object stream, covers that header, which is then dropped.
    const std::string data = "x\nendstream\n7 0 obj << /Fake 1 >> endobj\n";
    quill_doc d;
    table_of(d, length_in_member(data));
    EXPECT_EQ(quill_obj_find(d.objects, 7), nullptr);
    const quill_obj* o = quill_obj_find(d.objects, 4);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->stream_len, int64_t(data.size()));
}

// ---------------------------------------------------------------------------------------
// Selection.

// Which definition of object 5 survives: its text holds /V and a marker.
std::string winner_of_5(const std::string& bytes) {
    quill_doc d;
    table_of(d, bytes);
    int found = 0;
    std::string text;
    for (int32_t i = 0; i < d.objects.count; ++i)
        if (d.objects.items[i].num == 5) {
            ++found;
            text = std::string(text_of(d, d.objects.items[i]));
        }
    if (found != 1) return "count " + std::to_string(found);
    const size_t v = text.find("/V ");
    return v == std::string::npos ? text : text.substr(v + 3, 1);
}

TEST(Select, OneDefinitionPerNumber) {
    // Files without cross-reference data: the definitions alone decide.
    struct Case {
        const char* what;
        std::string bytes;
        std::string want;
    };
    std::vector<Case> cases;
    {
        fixture::PdfBuilder b;
        b.obj(5, "<< /V 1 >>");
        b.obj(5, "<< /V 2 >>"); // an incremental update
        cases.push_back({"two direct: later wins", b.finish_bare(), "2"});
    }
    {
        fixture::PdfBuilder b;
        b.objstm(20, {{5, "<< /V 1 >>"}});
        b.objstm(21, {{5, "<< /V 2 >>"}});
        cases.push_back({"two object streams: later container wins", b.finish_bare(), "2"});
    }
    {
        fixture::PdfBuilder b;
        b.obj(5, "<< /V 1 >>");
        // The update moved object 5 into a new object stream.
        b.objstm(20, {{5, "<< /V 2 >>"}});
        cases.push_back({"direct, then object stream", b.finish_bare(), "2"});
    }
    {
        fixture::PdfBuilder b;
        b.objstm(20, {{5, "<< /V 1 >>"}});
        b.obj(5, "<< /V 2 >>");
        cases.push_back({"object stream, then direct", b.finish_bare(), "2"});
    }
    {
        fixture::PdfBuilder b;
        b.obj(5, "<< /V 1 >>");
        b.objstm(20, {{5, "<< /V 2 >>"}});
        b.obj(5, "<< /V 3 >>");
        cases.push_back({"direct, object stream, direct", b.finish_bare(), "3"});
    }
    {
        fixture::PdfBuilder b;
        b.objstm(20, {{5, "<< /V 1 >>"}});
        b.obj(5, "<< /V 2 >>");
        b.objstm(21, {{5, "<< /V 3 >>"}});
        cases.push_back({"object stream, direct, object stream", b.finish_bare(), "3"});
    }
    {
        fixture::PdfBuilder b;
        b.objstm(20, {{5, "<< /V 1 >>"}, {5, "<< /V 2 >>"}});
        cases.push_back({"twice in one stream: later pair wins", b.finish_bare(), "2"});
    }
    for (const auto& c : cases)
        EXPECT_EQ(winner_of_5(c.bytes), c.want) << c.what;
}

TEST(Select, TableOrderAfterFilterDecidesAmongDirects) {
    // X (object 9, removed: its header stands inside stream 1's data) is replaced by the
    // last record, the second object 5, so in table order the second definition comes
    // first and the first one wins.
    const std::string f =
        "1 0 obj << /Length 26 >> stream\n9 0 obj << /X 1 >> endobj\nendstream endobj\n"
        "5 0 obj << /V 1 >> endobj\n5 0 obj << /V 2 >> endobj\n";
    EXPECT_EQ(winner_of_5(f), "1");
}

TEST(Select, NumberLimit) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(8388607, "<< /Top 1 >>");
    b.obj(8388608, "<< /Over 1 >>");
    b.objstm(20, {{8388609, "<< /Packed 1 >>"}, {30, "<< >>"}});
    quill_doc d;
    table_of(d, b.finish_bare());
    EXPECT_NE(quill_obj_find(d.objects, 8388607), nullptr);
    EXPECT_EQ(quill_obj_find(d.objects, 8388608), nullptr);
    EXPECT_EQ(quill_obj_find(d.objects, 8388609), nullptr);
    EXPECT_NE(quill_obj_find(d.objects, 30), nullptr);
    EXPECT_EQ(d.max_obj_num, 8388607);
}

TEST(Select, HugeNumbersOnlyGiveNoMaps) {
    // Only numbers above the limit: nothing is retained, the maximum stays 0.
    quill_doc d;
    table_of(d, "\n9999999999 0 obj << >> endobj\n8388608 0 obj << >> endobj\n");
    EXPECT_EQ(d.objects.count, 0);
    EXPECT_EQ(d.max_obj_num, 0);
}

TEST(Select, RelativeOrderKept) {
    fixture::PdfBuilder b;
    b.obj(3, "<< >>");
    b.objstm(20, {{7, "<< >>"}, {4, "<< >>"}});
    b.obj(9, "<< >>");
    b.obj(2, "<< >>");
    quill_doc d;
    table_of(d, b.finish_bare());
    std::vector<int64_t> order;
    for (int32_t i = 0; i < d.objects.count; ++i)
        order.push_back(d.objects.items[i].num);
    // Direct records in file order, then the object-stream records in pair order.
    EXPECT_EQ(order, (std::vector<int64_t>{3, 9, 2, 7, 4}));
}

TEST(Select, OnlyUnusableContainersIsNotAPdf) {
    std::string z = fixture::flate("10 0 << >>");
    z.resize(4); // cut short: never decodes
    fixture::PdfBuilder b;
    b.stream(20, objstm_dict(1, 5) + " /Filter /FlateDecode", z);
    quill_doc d;
    failure f;
    EXPECT_EQ(quill_doc_load_mem("objstm.pdf", b.finish(), d, reporter(f)), -1);
    EXPECT_EQ(f.message, "no PDF objects found \xe2\x80\x94 not a PDF: objstm.pdf");
}

// Whether a record is a container is kept in it by the first stage that looks; selection
// alone must find the containers too, and a record that says it is none stays.
TEST(Select, ContainersFoundWithOrWithoutExpansion) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.objstm(20, {{5, "<< /V 1 >>"}});
    b.stream(21, "/Type /Other", "data");
    const std::string bytes = b.finish_bare();
    for (const bool expand : {false, true}) {
        quill_doc d;
        fixture::set_bytes(d, bytes);
        scan_objects(d);
        measure_streams(d);
        filter_objects(d);
        if (expand) expand_objstms(d);
        select_objects(d);
        EXPECT_EQ(quill_obj_find(d.objects, 20), nullptr) << expand;
        ASSERT_NE(quill_obj_find(d.objects, 21), nullptr) << expand;
        EXPECT_EQ(quill_obj_find(d.objects, 21)->container, container_state::no) << expand;
        EXPECT_EQ(quill_obj_find(d.objects, 5) != nullptr, expand) << expand;
        EXPECT_NE(quill_obj_find(d.objects, 1), nullptr) << expand;
    }
}

// ---------------------------------------------------------------------------------------
// Selection by a sound cross-reference chain.

TEST(Select, SoundChainDecides) {
    // A catalog and a first definition of object 5.
    auto catalog_and_5 = [] {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        b.obj(5, "<< /V 1 >>");
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string want; // winner_of_5: the /V of the one record kept, or "count 0"
    };
    std::vector<Case> cases;
    {
        fixture::PdfBuilder b = catalog_and_5();
        b.finish();
        cases.push_back({"classic update frees 5", b.update("/Root 1 0 R", {5}), "count 0"});
    }
    {
        fixture::PdfBuilder b = catalog_and_5();
        b.finish_xref_stream(9);
        b.obj(6, "<< /Other 1 >>");
        cases.push_back({"cross-reference stream update frees 5",
                         b.update_xref_stream(10, "/Root 1 0 R", {5}), "count 0"});
    }
    {
        fixture::PdfBuilder b = catalog_and_5();
        std::string f = b.finish();
        // A later definition that no section names (an update cut off before its
        // cross-reference data): the chain still names the first.
        f += "5 0 obj\n<< /V 2 >>\nendobj\n";
        cases.push_back({"defined twice, the named one wins", f, "1"});
    }
    {
        fixture::PdfBuilder b = catalog_and_5();
        b.finish();
        b.update("/Root 1 0 R", {5});
        b.obj(5, "<< /V 3 >>", 1); // the freed number used again, generation 1
        cases.push_back({"freed, then used again", b.update(), "3"});
    }
    {
        fixture::PdfBuilder b = catalog_and_5();
        b.finish_xref_stream(9);
        b.objstm(20, {{5, "<< /V 2 >>"}});
        std::string f = b.update_xref_stream(10);
        // A stale direct definition after the update's data; the chain names the member.
        f += "5 0 obj\n<< /V 3 >>\nendobj\n";
        cases.push_back({"type 2 entry wins over a later direct one", f, "2"});
    }
    {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        const int64_t at = b.obj(5, "<< /V 1 >>");
        std::string f = b.finish();
        f += "5 0 obj\n<< /V 2 >>\nendobj\n";
        // One used offset off by three bytes: the chain is not trusted, the later wins.
        char row[32], wrong[32];
        std::snprintf(row, sizeof row, "%010lld", static_cast<long long>(at));
        std::snprintf(wrong, sizeof wrong, "%010lld", static_cast<long long>(at + 3));
        f.replace(f.find(row), 10, wrong);
        cases.push_back({"wrong offset: later definition wins", f, "2"});
    }
    // One wrong entry sets aside only itself: the rest of the chain still decides.
    const auto with_wrong_row_of_1 = [&](const char* what, int64_t shift, int gen) {
        fixture::PdfBuilder b;
        const int64_t cat = b.obj(1, "<< /Type /Catalog >>");
        b.obj(5, "<< /V 1 >>");
        std::string f = b.finish();
        f += "5 0 obj\n<< /V 2 >>\nendobj\n"; // a later definition that no section names
        char row[32], wrong[32];
        std::snprintf(row, sizeof row, "%010lld 00000 n", static_cast<long long>(cat));
        std::snprintf(wrong, sizeof wrong, "%010lld %05d n", static_cast<long long>(cat + shift),
                      gen);
        f.replace(f.find(row), std::strlen(row), wrong);
        cases.push_back({what, f, "1"});
    };
    // The faults: the catalog's row gives generation 1, or an offset three bytes off.
    with_wrong_row_of_1("wrong generation of another object", 0, 1);
    with_wrong_row_of_1("wrong offset of another object", 3, 0);
    {
        fixture::PdfBuilder b = catalog_and_5();
        std::string f = b.finish();
        // The fault: a row for object 9, which no record carries.
        f.replace(f.find("trailer"), 0, "9 1\n0000000009 00000 n \n");
        f += "5 0 obj\n<< /V 2 >>\nendobj\n";
        cases.push_back({"entry for a number no record has", f, "1"});
    }
    // Rows of the table in other forms than the usual 20 bytes: the row of 5, found by its
    // offset, becomes `before` + the offset (padded to ten digits or not) + `after`, and a
    // later definition that no section names is added.
    const auto row_of_5_as = [&](const char* what, const char* before, bool padded,
                                 const char* after, const char* want) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        const int64_t at = b.obj(5, "<< /V 1 >>");
        std::string f = b.finish();
        f += "5 0 obj\n<< /V 2 >>\nendobj\n";
        char digits[32];
        std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(at));
        const std::string row = std::string(digits) + " 00000 n";
        const std::string offset = padded ? std::string(digits) : std::to_string(at);
        f.replace(f.find(row), row.size(), before + offset + after);
        cases.push_back({what, f, want});
    };
    // Still a sound table, so the named definition wins.
    row_of_5_as("row without leading zeros", "", false, " 0 n  ", "1");
    row_of_5_as("row with a tab and a longer generation", "", true, "\t000000 n", "1");
    // No longer readable (the letter runs on, a sign stands before the offset): the chain
    // is not trusted and the later definition wins.
    row_of_5_as("type letter runs on", "", true, " 00000 nn", "2");
    row_of_5_as("signed offset", "+", false, " 00000 n", "2");
    {
        fixture::PdfBuilder b = catalog_and_5();
        b.finish();
        std::string f = b.update("/Root 1 0 R", {5});
        // The update's /Prev leads nowhere: the chain is broken, nothing is deleted.
        const size_t prev = f.rfind("/Prev ");
        f.replace(prev, 6, "/Prev 9");
        cases.push_back({"broken /Prev: free entry ignored", f, "1"});
    }
    {
        fixture::PdfBuilder b = catalog_and_5();
        b.finish();
        b.update("/Root 1 0 R", {5});
        b.obj(6, "<< /Other 1 >>");
        // The newest section does not name 5: the older free entry still holds.
        cases.push_back({"free in an older section", b.update(), "count 0"});
    }
    {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        b.objstm(20, {{5, "<< /V 1 >>"}}, false);
        std::string f = b.finish_xref_stream(9);
        // The stream's pair now names 6: the chain's entry for 5 in object stream 20 leads
        // to no member, so the chain is not sound and the direct definition below wins.
        f.replace(f.find("stream\n5 0 "), 10, "stream\n6 0 ");
        f += "5 0 obj\n<< /V 4 >>\nendobj\n";
        cases.push_back({"member missing from its stream: not sound", f, "4"});
    }
    {
        // A hybrid update: its table marks 5 free for readers without cross-reference
        // streams, and the stream named by /XRefStm puts 5 into object stream 20.
        fixture::PdfBuilder b = catalog_and_5();
        std::string f = b.finish();
        const size_t first_xref = f.rfind("\nxref\n") + 1;
        b.objstm(20, {{5, "<< /V 2 >>"}});
        f = b.bytes();
        const int64_t stm_at = int64_t(f.rfind("20 0 obj"));
        const int64_t xs_at = int64_t(f.size());
        const std::string row("\x02\x00\x00\x00\x14\x00\x00", 7); // type 2, stream 20, index 0
        f += "30 0 obj\n<< /Type /XRef /Size 31 /W [1 4 2] /Index [5 1] /Length 7 >>\nstream\n" +
             row + "\nendstream\nendobj\n";
        const int64_t xref_at = int64_t(f.size());
        char rows[96];
        std::snprintf(rows, sizeof rows,
                      "5 1\n0000000000 00001 f \n20 1\n%010lld 00000 n \n30 1\n%010lld 00000 n \n",
                      static_cast<long long>(stm_at), static_cast<long long>(xs_at));
        f += "xref\n" + std::string(rows) + "trailer\n<< /Size 31 /Root 1 0 R /Prev " +
             std::to_string(first_xref) + " /XRefStm " + std::to_string(xs_at) +
             " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
        f += "5 0 obj\n<< /V 3 >>\nendobj\n"; // stale, named by no section
        cases.push_back({"hybrid: the stream's entry beats the table's free one", f, "2"});
    }
    for (const auto& c : cases)
        EXPECT_EQ(winner_of_5(c.bytes), c.want) << c.what;
}

TEST(Select, DeletedContentStaysOutOfTheOutput) {
    if (!fixture::have_tool("pdftotext -v")) GTEST_SKIP() << "poppler-utils not installed";
    // Page content: the update frees the second stream of the page's /Contents array and
    // leaves the page as it was, so the reference is the null object.
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
          ">> >> /Contents [6 0 R 7 0 R] >>");
    b.stream(6, "", "BT /F1 24 Tf 72 600 Td (Kept words) Tj ET");
    b.stream(7, "", "BT /F1 24 Tf 72 500 Td (Removed secret) Tj ET");
    b.finish();
    const std::string out = fixture::build(b.update("/Root 1 0 R", {7}));
    ASSERT_FALSE(out.empty());
    const std::string text = fixture::pdftotext_of(out);
    EXPECT_TRUE(fixture::has(text, "Kept words")) << text;
    EXPECT_FALSE(fixture::has(text, "secret")) << text;
    EXPECT_FALSE(fixture::has(out, "secret"));

    // An annotation and its appearance freed the same way: neither is copied.
    const fixture::fixture_file annot = fixture::fixture_named("xref-update-deletes");
    ASSERT_FALSE(annot.bytes.empty());
    const std::string out2 = fixture::build(annot.bytes);
    ASSERT_FALSE(out2.empty());
    EXPECT_FALSE(fixture::has(out2, "Removed note"));
    EXPECT_FALSE(fixture::has(fixture::pdftotext_of(out2), "Removed"));
    EXPECT_TRUE(fixture::has(fixture::pdftotext_of(out2), "Second page"));
}

} // namespace
