// objstm.cpp - expansion of object streams and selection of one record per object number.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "filters/decode.h"
#include "pdf_parse.h"

namespace {

// End of the dictionary text that the object-stream tests search: the "stream" keyword,
// or the end of the file when the record has none.
int64_t container_dict_end(const quill_doc& d, const quill_obj& o) {
    return o.dict_end > 0 ? o.dict_end : d.len;
}

// True for an object stream container: a stream record whose dictionary names /ObjStm.
// The answer is kept in the record, whose dictionary bytes never change.
bool is_container(const quill_doc& d, quill_obj& o) {
    settle_stream_names(d.file(), o);
    return o.container == container_state::yes;
}

// The names of one dictionary text that settle_stream_names looks for.
struct stream_names {
    bool objstm = false;
    bool xref = false; // a /Type whose value is /XRef
    bool encrypt = false;
    bool n = false, first = false; // /N and /First, the keys of an object stream's header
};

// What `text` names, read in one pass over its slashes: each test is the one find_name
// makes at a slash, so a name counts wherever find_name would find it. A stream
// dictionary is short, so its bytes are read one by one, and a name is compared only
// when its first letter is that of one of the five (which all differ in it).
stream_names names_in(std::string_view text) {
    stream_names s;
    const int64_t n = int64_t(text.size());
    for (int64_t at = 0; at + 1 < n; ++at) {
        if (text[size_t(at)] != '/') continue;
        switch (text[size_t(at) + 1]) {
        case 'O':
            s.objstm = s.objstm || name_at(text, at, "ObjStm");
            break;
        case 'E':
            s.encrypt = s.encrypt || name_at(text, at, "Encrypt");
            break;
        case 'N':
            s.n = s.n || name_at(text, at, "N");
            break;
        case 'F':
            s.first = s.first || name_at(text, at, "First");
            break;
        case 'T':
            if (!s.xref && name_at(text, at, "Type")) {
                const int64_t v = skip_ws(text, at + 5);
                s.xref = v < n && name_at(text, v, "XRef");
            }
            break;
        default:
            break;
        }
    }
    return s;
}

// The value after the first occurrence of /name in [start, end) that reads as an integer
// of at least min; -1 when none does.
int64_t dict_int(std::string_view t, int64_t start, int64_t end, std::string_view name,
                 int64_t min) {
    const int64_t skip = 1 + int64_t(name.size());
    for (int64_t at = find_name(t, start, end, name); at >= 0;
         at = find_name(t, at + 1, end, name)) {
        int64_t pos = at + skip;
        const int64_t v = parse_int_at(t, pos);
        if (v >= min) return v;
    }
    return -1;
}

// Follows the /Filter and /DecodeParms references of object-stream dictionaries to the
// records that the scan found in the file (the first record with a number), while the
// expansion appends to the table. The lookup keys are made on the first reference.
class scanned_lookup {
  public:
    scanned_lookup(const quill_doc& d) : d_(d), count_(d.objects.count) {}

    std::string_view operator()(int64_t num) {
        if (keys_.empty()) {
            keys_.reserve(size_t(count_));
            for (int32_t i = 0; i < count_; ++i)
                keys_.push_back(objkey{d_.objects.items[i].num, i});
            std::stable_sort(keys_.begin(), keys_.end(),
                             [](const objkey& a, const objkey& b) { return a.num < b.num; });
        }
        const auto k = std::lower_bound(keys_.begin(), keys_.end(), num,
                                        [](const objkey& a, int64_t n) { return a.num < n; });
        if (k == keys_.end() || k->num != num) return {};
        return obj_body(d_.file(), d_.objects.items[k->idx]);
    }

  private:
    const quill_doc& d_;
    int32_t count_;
    std::vector<objkey> keys_;
};

// Decodes the raw stream data of a container through the filter chain of its dictionary
// text `dict` into a block that the arena owns, keeping at most `budget` bytes (what is
// left of the document's decoding budget, and never more than kMaxInflate). Returns the
// block with *out_len its byte count, or null when the data cannot be had or would pass
// that limit. The kept block is cut to the decoded bytes, so only those stay owned by
// the document.
const char* decode_container(quill_doc& d, std::string_view dict, std::string_view raw,
                             uint64_t budget, const ref_lookup& lookup, int64_t* out_len) {
    quill_buf out;
    if (!decode_stream_limited(dict, raw, out, budget, lookup) || !out.data || out.len > budget)
        return nullptr;
    char* block = out.data;
    const uint64_t got = out.len;
    if (void* cut = std::realloc(block, got ? size_t(got) : 1)) block = static_cast<char*>(cut);
    out.data = nullptr;
    out.len = out.cap = 0;
    if (arena_adopt(d.arena, block) != 0) {
        std::free(block);
        return nullptr;
    }
    *out_len = int64_t(got);
    return block;
}

// True when the header table that an object stream's data starts with is as ISO 32000-1
// (7.5.7) has it: count pairs of an object number (1 or more) and an offset, the offsets
// increasing and each below room (the bytes after the table), the table ending at or
// before `first`.
bool header_table_sound(const int64_t* nums, const int64_t* offs, int64_t count, int64_t end,
                        int64_t first, int64_t room) {
    if (end > first) return false;
    for (int64_t k = 0; k < count; ++k)
        if (nums[k] < 1 || offs[k] >= room || (k > 0 && offs[k] <= offs[k - 1])) return false;
    return true;
}

// Appends one record per usable (number, offset) pair of the container c; with `guessed`
// (a stream whose dictionary does not name /ObjStm) only when its header table is sound
// (header_table_sound). Each member's text is the one value that starts at its offset
// (space and comments around it kept), not any other bytes that follow it up to the next
// offset (a stray "endobj" or second object). The decoded block and the records appended
// are charged to `budget` (bytes left); the pairs that would pass it are dropped. True
// when the data could be read as an object stream.
bool expand_one(quill_doc& d, const quill_obj c, bool guessed, uint64_t& budget,
                const ref_lookup& lookup) {
    const std::string_view file = d.file();
    if (c.stream_pos < 0 || c.stream_end < c.stream_pos) return false;
    const int64_t raw_len = c.stream_end - c.stream_pos;
    if (raw_len > kMaxObjStmRaw) return false;
    const int64_t dend = container_dict_end(d, c);
    const int64_t count = dict_int(file, c.dict_pos, dend, "N", 1);
    const int64_t first = dict_int(file, c.dict_pos, dend, "First", 0);
    if (count < 1 || count > kMaxObjStmCount || first < 0) return false;
    int64_t dlen = 0;
    const char* block =
        decode_container(d, file.substr(size_t(c.dict_pos), size_t(dend - c.dict_pos)),
                         file.substr(size_t(c.stream_pos), size_t(raw_len)), budget, lookup, &dlen);
    if (!block) return false;
    budget -= uint64_t(dlen);
    if (first > dlen) return false;
    const std::string_view text(block, size_t(dlen));

    int64_t* nums = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * size_t(count)));
    int64_t* offs = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * size_t(count)));
    bool ok = nums && offs;
    int64_t pos = 0;
    for (int64_t k = 0; ok && k < count; ++k) {
        nums[k] = read_int_adv(text, pos);
        if (nums[k] < 0) ok = false;
        if (ok) offs[k] = read_int_adv(text, pos);
        if (ok && offs[k] < 0) ok = false;
    }
    // Text k runs from first + offs[k] to first + offs[k + 1] (the last one to the end of
    // the decoded bytes); a text that would leave the decoded bytes is skipped.
    const int64_t room = dlen - first;
    if (ok && guessed) ok = header_table_sound(nums, offs, count, pos, first, room);
    const bool expanded = ok;
    for (int64_t k = 0; ok && k < count; ++k) {
        if (nums[k] < 1 || offs[k] > room) continue;
        const int64_t start = first + offs[k];
        int64_t end = dlen;
        if (k + 1 < count) {
            if (offs[k + 1] > room) continue;
            end = first + offs[k + 1];
        }
        if (end - start < 1 || end - start > kMaxObjStmText) continue;
        const std::string_view slice = text.substr(size_t(start), size_t(end - start));
        // The member ends with its value when anything but space and comments follows it.
        const size_t value_at = pdf_skip_space(slice, 0);
        const size_t value_end = pdf_value_end(slice, value_at);
        const bool stray = value_end > value_at && pdf_skip_space(slice, value_end) < slice.size();
        const int64_t len = stray ? int64_t(value_end) : end - start;
        if (budget < sizeof(quill_obj)) break;
        quill_obj o;
        o.num = nums[k];
        o.gen = 0;
        o.in_objstm = 1;
        o.data = block + start;
        o.data_len = len;
        o.container_pos = c.hdr_pos;
        if (objvec_push(d.objects, o) == 0) budget -= sizeof(quill_obj);
    }
    std::free(nums);
    std::free(offs);
    return expanded;
}

// Selection without index maps: every direct non-container record stays, and an
// object-stream record stays when no record outside object streams has its number.
// Records outside object streams precede all object-stream records in the table, so the
// first record with a number tells whether such a record exists.
void select_fallback(quill_doc& d, objvec& out) {
    objvec& v = d.objects;
    objvec_index(v);
    for (int32_t i = 0; i < v.count; ++i) {
        quill_obj& o = v.items[i];
        if (o.num > kMaxObjNum) continue;
        bool keep;
        if (o.in_objstm) {
            const quill_obj* f = quill_obj_find(v, o.num);
            keep = f && f->in_objstm;
        } else {
            keep = !is_container(d, o);
        }
        if (keep && objvec_push(out, o) == 0 && o.num > d.max_obj_num) d.max_obj_num = o.num;
    }
}

} // namespace

void settle_stream_names(std::string_view file, quill_obj& o) {
    if (o.container != container_state::unknown) return;
    o.container = container_state::no;
    o.encrypted_xref = false;
    // Object-stream members hold no stream of their own.
    if (!o.has_stream || o.in_objstm || o.dict_pos < 0) return;
    const stream_names own = names_in(obj_text(file, o));
    bool objstm = own.objstm;
    // The object text ends at the "stream" keyword like the container test's text, unless
    // the record has no keyword but an endobj.
    if (o.dict_end <= 0 && o.endobj_pos > 0)
        objstm = find_name(file, o.dict_pos, int64_t(file.size()), "ObjStm") >= 0;
    o.container = objstm               ? container_state::yes
                  : own.n && own.first ? container_state::guessed
                                       : container_state::no;
    o.encrypted_xref = own.xref && own.encrypt;
}

// Appends a record for every usable object of every object stream in the table; the
// decoded bytes live in the document's arena. Each stream is decoded through its whole
// filter chain (references followed, abbreviated names accepted) up to what is left of
// the document's decoding budget (decode_budget: blocks and their records), and never
// past kMaxInflate; damaged streams contribute nothing, nor do those past that limit.
// Then the streams whose /Length lives in an object stream are measured again.
void expand_objstms(quill_doc& d) {
    uint64_t budget = decode_budget(d.len);
    const int32_t scanned = d.objects.count;
    scanned_lookup scanned_objects(d);
    const ref_lookup lookup = [&](int64_t num) { return scanned_objects(num); };
    for (int32_t i = 0; i < scanned; ++i) {
        quill_obj& o = d.objects.items[i];
        settle_stream_names(d.file(), o);
        if (o.container == container_state::no) continue;
        // A copy: appending may move the table. A stream that only looks like a container
        // (its /Type is not /ObjStm) is one when its header table is sound.
        const bool guessed = o.container == container_state::guessed;
        const bool expanded = expand_one(d, o, guessed, budget, lookup);
        if (guessed)
            d.objects.items[i].container = expanded ? container_state::yes : container_state::no;
    }
    // Only members can change a measured length.
    if (d.objects.count > scanned) remeasure_member_lengths(d);
}

// Replaces the table by one record per object number (1 .. kMaxObjNum, containers
// dropped, relative order kept), sets max_obj_num, xref_decided and xref_set_aside, and
// builds the lookup index. A cross-reference chain read whole decides every number it
// names: the record it points at is kept, a number it frees keeps none. Other numbers
// (those whose entry leads to no record of theirs included), and all of them when the
// chain cannot be read whole, keep their latest definition in the file.
void select_objects(quill_doc& d) {
    objvec& v = d.objects;
    d.max_obj_num = 0;
    d.xref_decided = false;
    d.xref_freed.clear();
    int64_t m = 0;
    for (int32_t i = 0; i < v.count; ++i)
        if (v.items[i].num <= kMaxObjNum && v.items[i].num > m) m = v.items[i].num;

    // Container flags, computed once: both passes need them. The second pass turns each
    // record's flag into whether it is kept, once it has been read.
    unsigned char* container = static_cast<unsigned char*>(std::malloc(size_t(v.count) + 1));
    int32_t* direct = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(m + 1)));
    int32_t* packed = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(m + 1)));
    int32_t* chosen = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(m + 1)));
    if (!container || !direct || !packed || !chosen) {
        objvec out;
        // At most every record is kept; without room for that the table grows as it fills.
        (void)objvec_reserve(out, v.count);
        select_fallback(d, out);
        objvec_free(v);
        v = std::move(out);
    } else {
        int64_t aside = 0;
        const bool chain = xref_choose(d, m, chosen, &aside);
        // Only a chain that decided every number it names is one the writer may trust.
        d.xref_decided = chain && aside == 0;
        d.xref_set_aside = chain ? aside : 0;
        try {
            for (int64_t k = 1; chain && k <= m; ++k)
                if (chosen[k] == kXrefFree) d.xref_freed.push_back(k);
        } catch (const std::bad_alloc&) {
            // Without the list only the recovery of a lost /Info can miss a deletion.
        }
        for (int64_t k = 0; k <= m; ++k)
            direct[k] = packed[k] = -1;
        for (int32_t i = 0; i < v.count; ++i) {
            quill_obj& o = v.items[i];
            container[i] = !o.in_objstm && is_container(d, o);
            if (o.num > m) continue;
            if (o.in_objstm)
                packed[o.num] = i;
            else if (!container[i])
                direct[o.num] = i;
        }
        for (int32_t i = 0; i < v.count; ++i) {
            const quill_obj& o = v.items[i];
            const bool candidate = o.num <= kMaxObjNum && !container[i];
            container[i] = 0;
            if (!candidate) continue;
            const int32_t c = chain ? chosen[o.num] : kXrefUnnamed;
            bool keep;
            if (c != kXrefUnnamed) {
                keep = c == i;
            } else {
                // Per number, the direct winner and the object-stream winner compete by
                // position in the file: the later definition (an object-stream member
                // counting at its container's header) is the current one after updates.
                const int32_t dw = direct[o.num], pw = packed[o.num];
                if (o.in_objstm)
                    keep = pw == i && (dw < 0 || o.container_pos > v.items[dw].hdr_pos);
                else
                    keep = dw == i && (pw < 0 || v.items[pw].container_pos <= o.hdr_pos);
            }
            container[i] = keep;
            if (keep && o.num > d.max_obj_num) d.max_obj_num = o.num;
        }
        // The kept records move down in place: the decisions above read the table whole.
        objvec_keep(v, container);
    }
    std::free(container);
    std::free(direct);
    std::free(packed);
    std::free(chosen);
    objvec_index(v);
}
