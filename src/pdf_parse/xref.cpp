// xref.cpp - reads the cross-reference chain's entries and checks them against the object table.
#include <algorithm>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "pdf_parse.h"
#include "syntax/syntax.h"

namespace {

// Pending code of a number whose entry names an object stream (resolved at the end).
constexpr int32_t kPending = -3;
// Code of a number whose deciding entry leads to no record of it: set aside, so that no
// older section decides it either (unnamed in the result).
constexpr int32_t kSetAside = -4;
// Widest field of a cross-reference stream row that is read (ISO 32000-1, 7.5.8.2).
constexpr int64_t kMaxFieldWidth = 8;

// Which entries of a section are applied in one pass. In a hybrid section the table's
// in-use entries come first, then the /XRefStm stream's, and the table's free entries
// last: writers mark the objects they moved into object streams as free in the table.
enum class pass { in_use, free_only, all };

// The direct records of a table by the position of their headers.
class direct_records {
  public:
    explicit direct_records(const quill_doc& d) : d_(d) {
        const objvec& v = d.objects;
        for (int32_t i = 0; i < v.count; ++i)
            if (!v.items[i].in_objstm) by_pos_.emplace_back(v.items[i].hdr_pos, i);
        // The table lists the records mostly in file order, so these often come sorted.
        if (!std::is_sorted(by_pos_.begin(), by_pos_.end()))
            std::sort(by_pos_.begin(), by_pos_.end());
    }

    // The table index of the first direct record whose header stands at pos, PDF white
    // space before it passed over; -1 when none does. A record's header starts with a
    // digit, so an offset that names one exactly is answered without reading the file there.
    int32_t index_at(int64_t pos) const {
        const std::string_view t = d_.file();
        if (pos < 0 || pos >= int64_t(t.size())) return -1;
        const int32_t exact = header_record(pos);
        return exact >= 0 ? exact : header_record(skip_ws(t, pos));
    }

    // The record of index_at(pos), or null.
    const quill_obj* record_at(int64_t pos) const {
        const int32_t i = index_at(pos);
        return i < 0 ? nullptr : &d_.objects.items[i];
    }

  private:
    // The first direct record whose header is at hdr, or -1.
    int32_t header_record(int64_t hdr) const {
        auto it = std::lower_bound(by_pos_.begin(), by_pos_.end(), std::make_pair(hdr, INT32_MIN));
        return it != by_pos_.end() && it->first == hdr ? it->second : -1;
    }

    const quill_doc& d_;
    std::vector<std::pair<int64_t, int32_t>> by_pos_; // (hdr_pos, index)
};

// The per-number choice being built, newest section first: the first entry that names a
// number decides it.
class chooser {
  public:
    chooser(const quill_doc& d, int64_t m, int32_t* choice)
        : d_(d), m_(m), choice_(choice), direct_(d) {
        std::fill(choice_, choice_ + m_ + 1, kXrefUnnamed);
        const objvec& v = d.objects;
        for (int32_t i = 0; i < v.count; ++i) {
            const quill_obj& o = v.items[i];
            if (o.in_objstm) members_.emplace_back(o.container_pos, o.num, i);
        }
        std::sort(members_.begin(), members_.end());
    }

    bool sound() const { return sound_; }
    // How many entries that decide a number were set aside.
    int64_t set_aside() const { return set_aside_; }

    // Entry of number num: type 0 free, 1 at offset f2 with generation f3, 2 in object
    // stream f2; any other type stands for the null object, as a free entry does.
    void entry(int64_t num, int64_t type, int64_t f2, int64_t f3, pass p) {
        if (!sound_ || num < 1 || num > kMaxObjNum) return;
        const bool in_use = type == 1 || type == 2;
        if ((p == pass::in_use && !in_use) || (p == pass::free_only && in_use)) return;
        if (num > m_) {
            // No record carries the number, so an entry that uses it cannot be right.
            if (in_use) ++set_aside_;
            return;
        }
        int32_t& c = choice_[num];
        if (c != kXrefUnnamed) return;
        if (type == 2) {
            c = kPending;
            pending_.emplace_back(num, f2);
        } else if (type == 1) {
            c = direct_at(f2, num, f3);
            if (c < 0) set_aside(c);
        } else {
            c = kXrefFree;
        }
    }

    // Direct record of the section at `pos`, or null.
    const quill_obj* record_at(int64_t pos) const { return direct_.record_at(pos); }

    // Resolves the entries that name object streams: each needs the record its object
    // stream's number was given to, and a member of that stream with the number; one
    // that has none is set aside. Then the numbers set aside become unnamed.
    void finish() {
        for (const auto& [num, stm] : pending_) {
            const int32_t c = stm >= 1 && stm <= m_ ? choice_[stm] : kXrefUnnamed;
            const int64_t at = c >= 0 ? d_.objects.items[c].hdr_pos : -1;
            // The last member with the number, as when a stream holds it twice.
            auto it = std::upper_bound(members_.begin(), members_.end(),
                                       std::make_tuple(at, num, INT32_MAX));
            if (c < 0 || it == members_.begin() || std::get<0>(*(it - 1)) != at ||
                std::get<1>(*(it - 1)) != num)
                set_aside(choice_[num]);
            else
                choice_[num] = std::get<2>(*(it - 1));
        }
        std::replace(choice_, choice_ + m_ + 1, kSetAside, kXrefUnnamed);
    }

    void fail() { sound_ = false; }

  private:
    // Sets the entry that decides a number aside: c, its choice, is marked.
    void set_aside(int32_t& c) {
        c = kSetAside;
        ++set_aside_;
    }

    // The direct record whose header the offset points at (PDF white space before it
    // passed over), when it has the number and generation; else -1.
    int32_t direct_at(int64_t pos, int64_t num, int64_t gen) const {
        const int32_t i = direct_.index_at(pos);
        if (i < 0) return -1;
        const quill_obj& o = d_.objects.items[i];
        return o.num == num && o.gen == gen ? i : -1;
    }

    const quill_doc& d_;
    int64_t m_;
    int32_t* choice_;
    bool sound_ = true;
    int64_t set_aside_ = 0;
    direct_records direct_;
    std::vector<std::tuple<int64_t, int64_t, int32_t>> members_; // (container, num, index)
    std::vector<std::pair<int64_t, int64_t>> pending_;           // (num, stream num)
};

// Applies the rows of the classic table whose "xref" keyword is at pos to ch (a chooser or
// a header_finder); false when the rows cannot be read up to the keyword "trailer".
template <class Rows> bool classic_rows(std::string_view t, int64_t pos, Rows& ch, pass p) {
    const int64_t n = int64_t(t.size());
    int64_t q = pos + 4;
    for (;;) {
        q = skip_ws(t, q);
        if (q >= n) return false;
        if (kw_at(t, q, "trailer")) return true;
        const int64_t start = parse_int_at(t, q);
        const int64_t count = parse_int_at(t, q);
        if (start < 0 || count < 0 || start > INT64_MAX - count) return false;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t off = parse_int_at(t, q);
            const int64_t gen = parse_int_at(t, q);
            q = skip_ws(t, q);
            if (off < 0 || gen < 0 || q >= n) return false;
            const bool used = kw_at(t, q, "n");
            if (!used && !kw_at(t, q, "f")) return false;
            ++q;
            ch.entry(start + j, used ? 1 : 0, off, gen, p);
        }
    }
}

// The integers of the array value of the top-level entry key of dict; false when it is
// missing or holds anything but non-negative integers.
bool int_array(std::string_view dict, std::string_view key, std::vector<int64_t>& out) {
    std::vector<double> x;
    out.clear();
    if (!read_numbers(dict_get(dict, key), x)) return false;
    for (double v : x) {
        if (!(v >= 0 && v <= double(INT64_MAX / 2)) || v != double(int64_t(v))) return false;
        out.push_back(int64_t(v));
    }
    return true;
}

// Applies the rows of the cross-reference stream whose header is at pos to ch (as
// classic_rows); false when it cannot be read (no such record, no /W, data that cannot be
// decoded or ends early).
template <class Rows> bool stream_rows(const quill_doc& d, int64_t pos, Rows& ch, pass p) {
    const std::string_view file = d.file();
    const quill_obj* o = ch.record_at(pos);
    if (!o || !o->has_stream || o->dict_pos < 0 || o->dict_end <= o->dict_pos) return false;
    const std::string_view dict =
        file.substr(size_t(o->dict_pos), size_t(o->dict_end - o->dict_pos));
    std::vector<int64_t> w, index;
    if (!int_array(dict, "W", w) || w.size() != 3) return false;
    int64_t row = 0;
    for (int64_t x : w) {
        if (x > kMaxFieldWidth) return false;
        row += x;
    }
    if (row == 0) return false;
    double size = 0;
    if (!dict_get(dict, "Index").empty()) {
        if (!int_array(dict, "Index", index) || index.size() % 2 != 0) return false;
    } else {
        if (!pdf_read_number(dict_get(dict, "Size"), size) ||
            !(size >= 0 && size <= double(kMaxObjNum) + 1))
            return false;
        index = {0, int64_t(size)};
    }
    quill_buf scratch;
    int64_t len = 0;
    const char* data = decoded_stream(*o, file, scratch, &len);
    if (!data) return false;
    // A big-endian field; a value past INT64_MAX (only 8-byte fields reach it) is an
    // offset beyond any file.
    auto field = [&](int64_t at, int64_t width) {
        uint64_t v = 0;
        for (int64_t k = 0; k < width; ++k)
            v = (v << 8) | static_cast<unsigned char>(data[at + k]);
        return v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
    };
    int64_t at = 0;
    for (size_t s = 0; s < index.size(); s += 2) {
        for (int64_t j = 0; j < index[s + 1]; ++j) {
            if (row > len - at) return false;
            const int64_t type = w[0] ? field(at, w[0]) : 1;
            const int64_t f2 = field(at + w[0], w[1]);
            const int64_t f3 = field(at + w[0] + w[1], w[2]);
            at += row;
            ch.entry(index[s] + j, type, f2, f3, p);
        }
    }
    return true;
}

// The positions where in-use entries of the chain point at an object header of the entry's
// number and generation that no direct record of the table starts at (in `found`).
class header_finder {
  public:
    explicit header_finder(const quill_doc& d) : d_(d), direct_(d) {}

    void entry(int64_t num, int64_t type, int64_t f2, int64_t f3, pass) {
        const std::string_view t = d_.file();
        if (type != 1 || num < 1 || num > kMaxObjNum || f2 < 0 || f2 >= int64_t(t.size()) ||
            direct_.index_at(f2) >= 0)
            return;
        const int64_t at = skip_ws(t, f2);
        obj_header h;
        if (at < int64_t(t.size()) && is_digit(static_cast<unsigned char>(t[size_t(at)])) &&
            read_obj_header(t, at, h) && h.num == num && h.gen == f3)
            found.push_back(at);
    }

    // Direct record of the section at `pos`, or null.
    const quill_obj* record_at(int64_t pos) const { return direct_.record_at(pos); }

    std::vector<int64_t> found;

  private:
    const quill_doc& d_;
    direct_records direct_;
};

} // namespace

void read_chain_records(quill_doc& d) {
    if (!d.xref.whole) return;
    try {
        // The cross-reference streams come first: their rows are read from their records.
        std::vector<int64_t> streams;
        for (const xref_section& s : d.xref.sections) {
            if (s.stream) streams.push_back(s.pos);
            if (s.hybrid >= 0) streams.push_back(s.hybrid);
        }
        read_records_at(d, streams);
        header_finder f(d);
        const std::string_view t = d.file();
        for (const xref_section& s : d.xref.sections) {
            if (s.stream) {
                stream_rows(d, s.pos, f, pass::all);
                continue;
            }
            classic_rows(t, s.pos, f, pass::all);
            if (s.hybrid >= 0) stream_rows(d, s.hybrid, f, pass::all);
        }
        if (!f.found.empty()) read_records_at(d, std::move(f.found));
    } catch (const std::bad_alloc&) {
        // Without memory the table stays as the scan left it.
    }
}

bool xref_choose(const quill_doc& d, int64_t m, int32_t* choice, int64_t* set_aside) {
    if (set_aside) *set_aside = 0;
    if (!d.xref.whole || d.xref.sections.empty()) return false;
    chooser ch(d, m, choice);
    const std::string_view t = d.file();
    for (const xref_section& s : d.xref.sections) {
        bool ok;
        if (s.stream) {
            ok = stream_rows(d, s.pos, ch, pass::all);
        } else if (s.hybrid < 0) {
            ok = classic_rows(t, s.pos, ch, pass::all);
        } else {
            ok = classic_rows(t, s.pos, ch, pass::in_use) &&
                 stream_rows(d, s.hybrid, ch, pass::all) &&
                 classic_rows(t, s.pos, ch, pass::free_only);
        }
        if (!ok) ch.fail();
        if (!ch.sound()) return false;
    }
    ch.finish();
    if (set_aside) *set_aside = ch.set_aside();
    return ch.sound();
}
