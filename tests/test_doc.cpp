// test_doc.cpp - the document model: container growth, lookups by number, release, object text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pdf_parse.h"

namespace {

quill_obj rec(int64_t num, int64_t gen = 0) {
    quill_obj o;
    o.num = num;
    o.gen = gen;
    return o;
}

TEST(Doc, ContainerGrowth) {
    objvec ov;
    for (int i = 1; i <= 128; ++i)
        ASSERT_EQ(objvec_push(ov, rec(i)), 0);
    EXPECT_EQ(ov.cap, 128);
    ASSERT_EQ(objvec_push(ov, rec(129)), 0);
    EXPECT_EQ(ov.cap, 256);
    EXPECT_EQ(ov.count, 129);
    EXPECT_EQ(ov.items[128].num, 129);

    pagevec pv;
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(pagevec_push(pv, quill_page{i, -1, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(pv.cap, 64);
    ASSERT_EQ(pagevec_push(pv, quill_page{64, -1, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(pv.cap, 128);
    EXPECT_EQ(pv.items[64].obj_num, 64);

    arena a;
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(arena_alloc(a, 16), nullptr);
    EXPECT_EQ(a.cap, 4);
    void* fifth = arena_alloc(a, 16);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(a.cap, 8);
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.blocks[4], fifth);
    std::memset(fifth, 0xAB, 16); // the block is usable memory
}

TEST(Doc, FindFirstMatchWithAndWithoutIndex) {
    objvec v;
    EXPECT_EQ(quill_obj_find(v, 1), nullptr); // empty table
    objvec_index(v);
    EXPECT_EQ(quill_obj_find(v, 1), nullptr);

    // Numbers out of order, with repeats: the first in table order must win.
    const int64_t nums[] = {7, 3, 9, 3, 7, 1, 3};
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(objvec_push(v, rec(nums[i], i)), 0);
    struct Want {
        int64_t num;
        int32_t idx;
    };
    const Want wants[] = {{7, 0}, {3, 1}, {9, 2}, {1, 5}, {2, -1}, {100, -1}, {0, -1}, {-1, -1}};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            objvec_index(v);
            ASSERT_NE(v.index, nullptr);
            EXPECT_EQ(v.index_count, v.count);
        }
        for (const auto& w : wants) {
            EXPECT_EQ(objvec_find_index(v, w.num), w.idx) << w.num << " pass " << pass;
            const quill_obj* o = quill_obj_find(v, w.num);
            if (w.idx < 0) {
                EXPECT_EQ(o, nullptr);
            } else {
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(o, &v.items[w.idx]);
                EXPECT_EQ(o->gen, w.idx);
            }
        }
    }
}

TEST(Doc, ChangesDropTheIndex) {
    objvec v;
    for (int64_t n : {5, 6, 5})
        ASSERT_EQ(objvec_push(v, rec(n)), 0);
    v.items[2].gen = 2;
    objvec_index(v);
    ASSERT_NE(v.index, nullptr);
    // Removing record 0 moves the last record (the second 5) into its slot.
    objvec_remove(v, 0);
    EXPECT_EQ(v.index, nullptr);
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(v.items[0].num, 5);
    EXPECT_EQ(v.items[0].gen, 2);
    EXPECT_EQ(objvec_find_index(v, 5), 0);
    objvec_index(v);
    ASSERT_EQ(objvec_push(v, rec(4)), 0);
    EXPECT_EQ(v.index, nullptr);
    EXPECT_EQ(objvec_find_index(v, 4), 2);
    objvec_remove(v, 2); // the last record itself
    objvec_remove(v, 7); // out of range: nothing happens
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(objvec_find_index(v, 4), -1);
}

TEST(Doc, IndexOnLargeTable) {
    objvec v;
    for (int64_t i = 0; i < 5000; ++i)
        ASSERT_EQ(objvec_push(v, rec((i * 7919) % 3001 + 1, i)), 0);
    objvec_index(v);
    for (int64_t n = 0; n <= 3002; ++n) {
        int32_t want = -1;
        for (int32_t i = 0; i < v.count; ++i)
            if (v.items[i].num == n) {
                want = i;
                break;
            }
        ASSERT_EQ(objvec_find_index(v, n), want) << n;
    }
}

// The index must hold every record once, ordered by (number, table position), whichever
// way it is built: dense numbers are counted, sparse or out-of-range ones sorted.
TEST(Doc, IndexOrderForEveryNumberSpread) {
    struct Case {
        const char* name;
        std::vector<int64_t> nums;
    };
    const Case cases[] = {
        {"dense with repeats", {4, 2, 2, 0, 4, 1, 3, 2}},
        {"one record", {0}},
        {"sparse", {1000000, 3, 500000, 3, 1000000}},
        {"past the highest kept number", {2, kMaxObjNum + 1, 2, 1}},
        {"negative", {2, -5, 1, -5}},
    };
    for (const Case& c : cases) {
        objvec v;
        for (size_t i = 0; i < c.nums.size(); ++i)
            ASSERT_EQ(objvec_push(v, rec(c.nums[i], int64_t(i))), 0);
        objvec_index(v);
        ASSERT_NE(v.index, nullptr) << c.name;
        ASSERT_EQ(v.index_count, v.count) << c.name;
        std::vector<std::pair<int64_t, int32_t>> want;
        for (int32_t i = 0; i < v.count; ++i)
            want.emplace_back(v.items[i].num, i);
        std::sort(want.begin(), want.end());
        for (int32_t k = 0; k < v.count; ++k) {
            EXPECT_EQ(v.index[k].num, want[size_t(k)].first) << c.name << " key " << k;
            EXPECT_EQ(v.index[k].idx, want[size_t(k)].second) << c.name << " key " << k;
        }
        for (const int64_t n : c.nums) {
            const auto first = std::find(c.nums.begin(), c.nums.end(), n) - c.nums.begin();
            EXPECT_EQ(objvec_find_index(v, n), int32_t(first)) << c.name << " num " << n;
        }
    }
}

TEST(Doc, ReserveKeepsRecordsAndRoom) {
    objvec v;
    ASSERT_EQ(objvec_push(v, rec(1)), 0);
    ASSERT_EQ(objvec_reserve(v, 1000), 0);
    EXPECT_EQ(v.cap, 1000);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.items[0].num, 1);
    const quill_obj* items = v.items;
    for (int i = 2; i <= 1000; ++i)
        ASSERT_EQ(objvec_push(v, rec(i)), 0);
    EXPECT_EQ(v.items, items);           // the pushes within the room do not move the table
    ASSERT_EQ(objvec_reserve(v, 10), 0); // a smaller room changes nothing
    EXPECT_EQ(v.cap, 1000);
    objvec empty;
    ASSERT_EQ(objvec_reserve(empty, 0), 0);
    EXPECT_EQ(empty.items, nullptr);
}

TEST(Doc, ObjvecMove) {
    objvec a;
    ASSERT_EQ(objvec_push(a, rec(1)), 0);
    objvec_index(a);
    objvec b(std::move(a));
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.index, nullptr);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(b.count, 1);
    EXPECT_NE(quill_obj_find(b, 1), nullptr);
    objvec c;
    ASSERT_EQ(objvec_push(c, rec(2)), 0);
    c = std::move(b);
    EXPECT_EQ(c.count, 1);
    EXPECT_NE(quill_obj_find(c, 1), nullptr);
    EXPECT_EQ(quill_obj_find(c, 2), nullptr);
}

void fill(quill_doc& d) {
    d.len = 10;
    d.data = static_cast<char*>(std::malloc(10));
    d.root_num = 3;
    d.encrypted = 1;
    d.catalog_num = 3;
    d.max_obj_num = 9;
    objvec_push(d.objects, rec(1));
    objvec_index(d.objects);
    pagevec_push(d.pages, quill_page{});
    arena_alloc(d.arena, 100);
    arena_alloc(d.arena, 0);
}

void expect_empty(const quill_doc& d) {
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(d.len, 0);
    EXPECT_EQ(d.root_num, -1);
    EXPECT_EQ(d.encrypted, 0);
    EXPECT_EQ(d.objects.items, nullptr);
    EXPECT_EQ(d.objects.count, 0);
    EXPECT_EQ(d.objects.cap, 0);
    EXPECT_EQ(d.objects.index, nullptr);
    EXPECT_EQ(d.arena.blocks, nullptr);
    EXPECT_EQ(d.arena.count, 0);
    EXPECT_EQ(d.pages.items, nullptr);
    EXPECT_EQ(d.pages.count, 0);
    EXPECT_EQ(d.catalog_num, -1);
    EXPECT_EQ(d.max_obj_num, 0);
}

TEST(Doc, FreeResetsAndIsHarmlessTwice) {
    quill_doc empty;
    quill_doc_free(empty);
    expect_empty(empty);

    quill_doc d;
    fill(d);
    quill_doc_free(d);
    expect_empty(d);
    quill_doc_free(d);
    expect_empty(d);
    fill(d); // reusable after release; the destructor frees the second filling
}

TEST(Doc, HasStream) {
    quill_obj o;
    EXPECT_EQ(quill_obj_has_stream(o), 0);
    o.has_stream = 1;
    EXPECT_EQ(quill_obj_has_stream(o), 1);
}

struct TextCase {
    const char* what;
    int64_t dict_pos, dict_end, endobj_pos;
    std::string_view want;
};

TEST(Doc, ObjectText) {
    //                            0         1         2         3         4
    //                            0123456789012345678901234567890123456789012345
    const std::string_view file = "1 0 obj\n<</A 1>> /Extra\nstream\nxyz\nendobj";
    const TextCase cases[] = {
        // A stream object: the text ends at the keyword stream, so stream data is not in it.
        {"stream dict", 8, 24, 35, "<</A 1>> /Extra\n"},
        // Without a stream: from "<" to "endobj", bytes after ">>" included.
        {"to endobj", 8, -1, 35, "<</A 1>> /Extra\nstream\nxyz\n"},
        // Neither end known: to the end of the file.
        {"to eof", 8, -1, -1, "<</A 1>> /Extra\nstream\nxyz\nendobj"},
        // An end of 0 does not count as an end.
        {"zero ends", 8, 0, 0, "<</A 1>> /Extra\nstream\nxyz\nendobj"},
        // A body that does not begin with "<": no text at all.
        {"no dict", -1, -1, 35, ""},
        // Offsets past the file are cut to it.
        {"past eof", 8, 1000, -1, "<</A 1>> /Extra\nstream\nxyz\nendobj"},
        {"start past eof", 1000, -1, -1, ""},
        {"end before start", 20, 10, -1, ""},
    };
    for (const auto& c : cases) {
        quill_obj o;
        o.num = 1;
        o.hdr_pos = 0;
        o.dict_pos = c.dict_pos;
        o.dict_end = c.dict_end;
        o.endobj_pos = c.endobj_pos;
        EXPECT_EQ(obj_text(file, o), c.want) << c.what;
    }
    // A member of an object stream: its own bytes, whatever the offsets say.
    const std::string own = "<</Type /Page>>";
    quill_obj m;
    m.num = 2;
    m.in_objstm = 1;
    m.data = own.data();
    m.data_len = static_cast<int64_t>(own.size());
    m.dict_pos = 8;
    EXPECT_EQ(obj_text(file, m), own);
    EXPECT_EQ(obj_text(file, m).data(), own.data());
    m.data = nullptr;
    m.data_len = 0;
    EXPECT_EQ(obj_text(file, m), "");
}

} // namespace
