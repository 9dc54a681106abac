// doc.cpp - the document model: object table, page list, arena and their release.
#include "pdf_parse.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kObjvecFirstCap = 128;
constexpr int32_t kPagevecFirstCap = 64;
constexpr int32_t kArenaFirstCap = 4;

// Grows an array of T from cap to the next capacity (first, then doubling). Returns the
// new array and stores the new capacity, or null (array and cap untouched) on failure.
template <typename T> T* grow_array(T* items, int32_t& cap, int32_t first) {
    int32_t next = 0;
    if (cap <= 0) {
        next = first;
    } else {
        if (cap > INT32_MAX / 2) return nullptr;
        next = cap * 2;
    }
    void* p = std::realloc(static_cast<void*>(items), sizeof(T) * static_cast<size_t>(next));
    if (!p) return nullptr;
    cap = next;
    return static_cast<T*>(p);
}

// Appends item to the array (items, count, cap), growing it first when full. 0 on success;
// -1 with the array unchanged when it cannot grow.
template <typename T>
int push_item(T*& items, int32_t& count, int32_t& cap, int32_t first, const T& item) {
    if (count >= cap || !items) {
        int32_t grown_cap = items ? cap : 0;
        T* grown = grow_array(items, grown_cap, first);
        if (!grown) return -1;
        items = grown;
        cap = grown_cap;
    }
    items[count++] = item;
    return 0;
}

// Fills keys (room for v.count) with one key per record sorted by (number, table position)
// by counting the records of each number, when the numbers are all in 0 .. kMaxObjNum and
// no more than kIndexSpread times as many as the records (object numbers are dense in
// real files); false, keys unspecified, otherwise or when the counts cannot be had.
bool counting_sort_keys(const objvec& v, objkey* keys) {
    constexpr int64_t kIndexSpread = 4;
    int64_t max = 0;
    for (int32_t i = 0; i < v.count; ++i) {
        const int64_t num = v.items[i].num;
        if (num < 0 || num > kMaxObjNum) return false;
        max = std::max(max, num);
    }
    if (max > kIndexSpread * int64_t(v.count)) return false;
    // starts[k] is the first slot of number k once the counts are summed.
    auto* starts = static_cast<int32_t*>(std::calloc(size_t(max) + 2, sizeof(int32_t)));
    if (!starts) return false;
    for (int32_t i = 0; i < v.count; ++i)
        ++starts[v.items[i].num + 1];
    for (int64_t k = 1; k <= max + 1; ++k)
        starts[k] += starts[k - 1];
    // Records are placed in table order, so each number's keys come out by position.
    for (int32_t i = 0; i < v.count; ++i)
        keys[starts[v.items[i].num]++] = objkey{v.items[i].num, i};
    std::free(starts);
    return true;
}

void drop_index(objvec& v) {
    std::free(v.index);
    v.index = nullptr;
    v.index_count = 0;
}

int32_t linear_find(const objvec& v, int64_t num) {
    for (int32_t i = 0; i < v.count; ++i)
        if (v.items[i].num == num) return i;
    return -1;
}

} // namespace

objvec::objvec(objvec&& o) noexcept
    : items(o.items), count(o.count), cap(o.cap), index(o.index), index_count(o.index_count) {
    o.items = nullptr;
    o.count = o.cap = 0;
    o.index = nullptr;
    o.index_count = 0;
}

objvec& objvec::operator=(objvec&& o) noexcept {
    if (this != &o) {
        objvec_free(*this);
        items = o.items;
        count = o.count;
        cap = o.cap;
        index = o.index;
        index_count = o.index_count;
        o.items = nullptr;
        o.count = o.cap = 0;
        o.index = nullptr;
        o.index_count = 0;
    }
    return *this;
}

objvec::~objvec() {
    objvec_free(*this);
}
pagevec::~pagevec() {
    pagevec_free(*this);
}
arena::~arena() {
    arena_free(*this);
}
quill_doc::~quill_doc() {
    quill_doc_free(*this);
}

// The index holds one entry per record, sorted by (number, table position), so the
// first entry with a number names the first record in table order with it. It is
// trusted only while it covers exactly `count` records.
int32_t objvec_find_index(const objvec& v, int64_t num) {
    if (v.count <= 0 || !v.items) return -1;
    if (v.index && v.index_count == v.count) {
        const objkey* begin = v.index;
        const objkey* end = begin + v.index_count;
        // Numbers run 1, 2, 3 ... in most tables once each has one record: the key where
        // num stands when no number below it is missing is tried first. It is the one the
        // search would find when it holds num and the key before it does not.
        const objkey* k = num >= 1 && num <= v.index_count ? begin + (num - 1) : end;
        if (k == end || k->num != num || (k != begin && k[-1].num == num))
            k = std::lower_bound(begin, end, num,
                                 [](const objkey& a, int64_t n) { return a.num < n; });
        if (k == end || k->num != num) return -1;
        if (k->idx >= 0 && k->idx < v.count && v.items[k->idx].num == num) return k->idx;
        // An index that no longer matches the records is ignored.
    }
    return linear_find(v, num);
}

const quill_obj* quill_obj_find(const objvec& v, int64_t num) {
    int32_t i = objvec_find_index(v, num);
    return i < 0 ? nullptr : &v.items[i];
}

void objvec_index(objvec& v) {
    drop_index(v);
    if (v.count <= 0 || !v.items) return;
    auto* keys = static_cast<objkey*>(std::malloc(sizeof(objkey) * static_cast<size_t>(v.count)));
    if (!keys) return; // lookups fall back to scanning
    if (!counting_sort_keys(v, keys)) {
        for (int32_t i = 0; i < v.count; ++i)
            keys[i] = objkey{v.items[i].num, i};
        std::sort(keys, keys + v.count, [](const objkey& a, const objkey& b) {
            return a.num != b.num ? a.num < b.num : a.idx < b.idx;
        });
    }
    v.index = keys;
    v.index_count = v.count;
}

int quill_obj_has_stream(const quill_obj& o) {
    return o.has_stream;
}

int objvec_push(objvec& v, const quill_obj& o) {
    if (push_item(v.items, v.count, v.cap, kObjvecFirstCap, o) != 0) return -1;
    drop_index(v);
    return 0;
}

int objvec_reserve(objvec& v, int32_t cap) {
    if (cap <= 0 || (v.items && cap <= v.cap)) return 0;
    void* p = std::realloc(static_cast<void*>(v.items), sizeof(quill_obj) * size_t(cap));
    if (!p) return -1;
    v.items = static_cast<quill_obj*>(p);
    v.cap = cap;
    return 0;
}

int pagevec_push(pagevec& v, const quill_page& p) {
    return push_item(v.items, v.count, v.cap, kPagevecFirstCap, p);
}

void objvec_remove(objvec& v, int32_t i) {
    if (i < 0 || i >= v.count || !v.items) return;
    v.items[i] = v.items[v.count - 1];
    --v.count;
    drop_index(v);
}

void objvec_keep(objvec& v, const unsigned char* keep) {
    int32_t k = 0;
    for (int32_t i = 0; i < v.count; ++i)
        if (keep[i]) v.items[k++] = v.items[i]; // k <= i: no record is overwritten unread
    v.count = k;
    drop_index(v);
    // Cut to the records kept; when the block cannot be cut it stays as it is.
    if (v.items && k > 0 && k < v.cap)
        if (void* p = std::realloc(static_cast<void*>(v.items), sizeof(quill_obj) * size_t(k))) {
            v.items = static_cast<quill_obj*>(p);
            v.cap = k;
        }
}

void objvec_free(objvec& v) {
    std::free(v.items);
    v.items = nullptr;
    v.count = v.cap = 0;
    drop_index(v);
}

void pagevec_free(pagevec& v) {
    std::free(v.items);
    v.items = nullptr;
    v.count = v.cap = 0;
}

void arena_free(arena& a) {
    for (int32_t i = 0; i < a.count; ++i)
        std::free(a.blocks[i]);
    std::free(static_cast<void*>(a.blocks));
    a.blocks = nullptr;
    a.count = a.cap = 0;
}

int arena_adopt(arena& a, void* block) {
    if (!block) return -1;
    if (a.count >= a.cap || !a.blocks) {
        int32_t cap = a.blocks ? a.cap : 0;
        void** grown = grow_array(a.blocks, cap, kArenaFirstCap);
        if (!grown) return -1;
        a.blocks = grown;
        a.cap = cap;
    }
    a.blocks[a.count++] = block;
    return 0;
}

void* arena_alloc(arena& a, size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    if (arena_adopt(a, block) != 0) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void quill_doc_free(quill_doc& d) {
    std::free(d.data);
    d.data = nullptr;
    d.len = 0;
    arena_free(d.arena);
    objvec_free(d.objects);
    pagevec_free(d.pages);
    d.root_num = -1;
    d.encrypted = 0;
    d.catalog_num = -1;
    d.pages_root = -1;
    d.info_num = -1;
    d.xref = xref_chain{};
    d.xref_decided = false;
    d.xref_set_aside = 0;
    d.xref_freed.clear();
    d.max_obj_num = 0;
    d.encryption.reset();
}

std::string_view obj_text(std::string_view file, const quill_obj& o) {
    if (o.in_objstm) {
        if (!o.data || o.data_len <= 0) return {};
        return std::string_view(o.data, static_cast<size_t>(o.data_len));
    }
    const int64_t flen = static_cast<int64_t>(file.size());
    if (o.dict_pos < 0 || o.dict_pos >= flen) return {};
    int64_t end = flen;
    if (o.dict_end > 0)
        end = o.dict_end;
    else if (o.endobj_pos > 0)
        end = o.endobj_pos;
    end = std::min(end, flen);
    if (end <= o.dict_pos) return {};
    return file.substr(static_cast<size_t>(o.dict_pos), static_cast<size_t>(end - o.dict_pos));
}

std::string_view resolve_value(const quill_doc& doc, std::string_view v) {
    int64_t num = 0;
    if (!pdf_read_ref(v, num)) return v;
    const quill_obj* o = quill_obj_find(doc.objects, num);
    return o ? first_value(obj_body(doc.file(), *o)) : std::string_view();
}
