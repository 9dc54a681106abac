// section.cpp - writes the update's cross-reference table or stream, its trailer and its /ID.
#include "writer/update/section.h"

#include "base/limits.h"
#include "syntax/syntax.h"
#include "writer/xref_entry.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

// Field widths of the cross-reference stream entries this update writes: type, offset,
// generation (ISO 32000-1, 7.5.8.3).
constexpr int kXrefOffsetBytes = 5;
constexpr int kXrefGenBytes = 2;
// What an /ID element is made from, for the input or for the update: the size of the text,
// its first and its last kIdSampleBytes bytes (an identifier, not a checksum).
constexpr size_t kIdSampleBytes = 65536;

// Sixteen bytes as 32 hexadecimal digits, from a 64-bit FNV-1a hash of t and a seed.
std::string hex_digest(std::string_view t, uint64_t seed) {
    std::string s;
    for (int half = 0; half < 2; ++half) {
        uint64_t h = 1469598103934665603ull ^ (seed + uint64_t(half));
        for (unsigned char c : t)
            h = (h ^ c) * 1099511628211ull;
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (int k = 15; k >= 0; --k)
            s += kHex[(h >> (4 * k)) & 15];
    }
    return s;
}

std::string id_sample(std::string_view t) {
    std::string s = std::to_string(t.size());
    s += t.substr(0, kIdSampleBytes);
    if (t.size() > kIdSampleBytes) s += t.substr(t.size() - kIdSampleBytes);
    return s;
}

// The first element of a trailer's /ID array, or empty when it has no two-element /ID.
std::string_view first_id(std::string_view trailer) {
    std::vector<std::string_view> ids;
    if (array_items(first_value(dict_get(trailer, "ID")), ids) && ids.size() == 2) return ids[0];
    return {};
}

// The update's /ID: the input's first element kept (a new one when it has none), the
// second made from the update (ISO 32000-1, 14.4). When the cross-reference chain cannot
// be trusted (a wrong startxref, offsets counted from a header that junk precedes), the
// trailer it leads to may be missing, and the file's last classic trailer holds the /ID.
std::string trailer_id(const quill_doc& doc, bool chained, std::string_view update) {
    std::string_view kept = first_id(doc.xref.newest_trailer());
    if (kept.empty() && !chained) kept = first_id(doc.xref.last_classic_trailer);
    // An encrypted document's file key depends on the first /ID element the reader took it
    // from (ISO 32000-1, 7.6.3.3, Algorithm 2), whatever the rest of the array holds.
    const std::string first = doc.encryption ? pdf_hex_string(doc.encryption->values.id0)
                              : kept.empty() ? "<" + hex_digest(id_sample(doc.file()), 1) + ">"
                                             : std::string(kept);
    return "[" + first + " <" + hex_digest(id_sample(update), 2) + ">]";
}

} // namespace

bool put_section(const quill_doc& doc, bool chained, update_text& u, const reporter& err) {
    std::vector<xref_entry>& entries = u.entries;
    std::string dict = "/Size ";
    const bool as_stream = !doc.xref.sections.empty() && doc.xref.sections[0].stream;
    // A generation past 65535 (which ISO 32000-1, 7.3.10, does not allow) or an offset past
    // the entry's digits or bytes cannot be stated.
    const int64_t max_offset =
        as_stream ? (int64_t(1) << (8 * kXrefOffsetBytes)) - 1 : int64_t(kMaxOutputBytes);
    for (const xref_entry& e : entries) {
        if (e.gen < 0 || e.gen > 65535 || e.offset > max_offset) {
            err(fail_code::build_failed, fail_path::none,
                "object %ld cannot be listed in the update's cross-reference section "
                "(generation %ld, offset %ld)",
                long(e.num), long(e.gen), long(e.offset));
            return false;
        }
    }
    const int64_t xref_num = as_stream ? u.numbers.take() : -1;
    // An update's /Size is never below its chain's (ISO 32000-1, 7.5.6).
    int64_t size = u.numbers.size();
    double stated = 0;
    if (chained && pdf_read_number(dict_get(doc.xref.newest_trailer(), "Size"), stated) &&
        stated > double(size) && stated <= double(kMaxObjNum) + 1)
        size = int64_t(stated);
    dict += std::to_string(size);
    const int64_t root = doc.catalog_num > 0 ? doc.catalog_num : doc.root_num;
    const quill_obj* ro = quill_obj_find(doc.objects, root);
    dict += " /Root " + std::to_string(root) + ' ' + std::to_string(ro ? ro->gen : 0) + " R";
    if (doc.info_num > 0) {
        const quill_obj* io = quill_obj_find(doc.objects, doc.info_num);
        dict += " /Info " + std::to_string(doc.info_num) + ' ' + std::to_string(io ? io->gen : 0) +
                " R";
    }
    dict += " /ID " + trailer_id(doc, chained, u.text);
    if (doc.encryption) dict += " /Encrypt " + doc.encryption->entry;
    if (chained) dict += " /Prev " + std::to_string(doc.xref.sections[0].pos);

    const int64_t xref_at = as_stream ? u.begin_object(xref_num, 0) : u.offset_now();
    // A complete section starts with the head of the free list (ISO 32000-1, 7.5.4); the
    // numbers it does not list have no object.
    if (!chained) entries.push_back({0, 0, 65535, false});
    std::sort(entries.begin(), entries.end(),
              [](const xref_entry& a, const xref_entry& b) { return a.num < b.num; });
    // Subsections of consecutive numbers.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (runs.empty() || entries[k].num != entries[k - 1].num + 1)
            runs.push_back({k, k + 1});
        else
            runs.back().second = k + 1;
    }
    std::string& out = u.text;
    if (as_stream) {
        std::string data, index;
        for (const auto& [lo, hi] : runs) {
            index += (index.empty() ? "" : " ") + std::to_string(entries[lo].num) + ' ' +
                     std::to_string(hi - lo);
            for (size_t k = lo; k < hi; ++k) {
                const xref_entry& e = entries[k];
                data += char(e.in_use ? 1 : 0);
                const uint64_t off = e.in_use ? uint64_t(e.offset) : 0;
                for (int b = kXrefOffsetBytes - 1; b >= 0; --b)
                    data += char((off >> (8 * b)) & 0xFF);
                const uint64_t gen = uint64_t(e.gen);
                for (int b = kXrefGenBytes - 1; b >= 0; --b)
                    data += char((gen >> (8 * b)) & 0xFF);
            }
        }
        out += "<< /Type /XRef " + dict + " /W [1 " + std::to_string(kXrefOffsetBytes) + ' ' +
               std::to_string(kXrefGenBytes) + "] /Index [" + index + "] /Length " +
               std::to_string(data.size()) + " >>\nstream\n";
        out += data;
        out += "\nendstream";
        u.end_object();
    } else {
        out += "xref\n";
        for (const auto& [lo, hi] : runs) {
            out += std::to_string(entries[lo].num) + ' ' + std::to_string(hi - lo) + '\n';
            for (size_t k = lo; k < hi; ++k) {
                const xref_entry& e = entries[k];
                std::array<char, kXrefEntryBytes> line;
                xref_entry_text(line, e.in_use ? e.offset : 0, e.gen, e.in_use);
                out.append(line.data(), line.size());
            }
        }
        out += "trailer\n<< " + dict + " >>\n";
    }
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return true;
}
