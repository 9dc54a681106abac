// section.cpp - writes the update's cross-reference table, stream or hybrid-reference section, its
// trailer and its /ID.
#include "writer/update/section.h"

#include "base/limits.h"
#include "filters/deflate.h"
#include "syntax/syntax.h"
#include "writer/xref_entry.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

// The bytes that hold v (at least one).
int bytes_for(uint64_t v) {
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    return n;
}

// The rest of a cross-reference stream's dictionary from /W on, and its data, for the
// entries `entries` in order: each a row of type, offset or object stream, generation or
// index, in the fewest bytes that hold every row's field (ISO 32000-1, 7.5.8.3), each row
// stored as its difference from the one before (the PNG Up predictor, 7.4.4.4), compressed.
std::string xref_rows(const std::vector<xref_entry>& entries) {
    const auto field2 = [](const xref_entry& e) {
        return uint64_t(e.kind == xref_entry::in_stream   ? e.stream
                        : e.kind == xref_entry::at_offset ? e.offset
                                                          : 0);
    };
    const auto field3 = [](const xref_entry& e) {
        return uint64_t(e.kind == xref_entry::in_stream ? e.index : e.gen);
    };
    uint64_t max2 = 0, max3 = 0;
    for (const xref_entry& e : entries) {
        max2 = std::max(max2, field2(e));
        max3 = std::max(max3, field3(e));
    }
    const int w2 = bytes_for(max2), w3 = bytes_for(max3);
    const size_t columns = size_t(1 + w2 + w3);
    std::string rows;
    rows.reserve(entries.size() * (columns + 1));
    std::string row(columns, '\0'), before(columns, '\0');
    for (const xref_entry& e : entries) {
        row[0] = char(e.kind == xref_entry::in_stream   ? 2
                      : e.kind == xref_entry::at_offset ? 1
                                                        : 0);
        for (int b = 0; b < w2; ++b)
            row[size_t(1 + b)] = char((field2(e) >> (8 * (w2 - 1 - b))) & 0xFF);
        for (int b = 0; b < w3; ++b)
            row[size_t(1 + w2 + b)] = char((field3(e) >> (8 * (w3 - 1 - b))) & 0xFF);
        rows += char(2); // the Up filter type of the row
        for (size_t c = 0; c < columns; ++c)
            rows +=
                char(static_cast<unsigned char>(row[c]) - static_cast<unsigned char>(before[c]));
        before = row;
    }
    const std::string data = deflated(rows, deflate_effort::fast);
    std::string t = "/W [1 " + std::to_string(w2) + ' ' + std::to_string(w3) +
                    "] /Filter /FlateDecode /DecodeParms << /Columns " + std::to_string(columns) +
                    " /Predictor 12 >> /Length " + std::to_string(data.size()) + " >>\nstream\n";
    t += data;
    t += "\nendstream";
    return t;
}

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

// True when every object u writes at an offset of its own has a new number: a reader that
// knows only classic tables then reads the input as it was from the sections before, none
// of its objects revised where that reader would take a revision naming objects it cannot
// find.
bool revises_nothing_apart(const update_text& u) {
    return std::none_of(u.entries.begin(), u.entries.end(), [&u](const xref_entry& e) {
        return e.kind == xref_entry::at_offset && e.offset >= u.base && u.numbers.of_input(e.num);
    });
}

} // namespace

bool section_is_stream(const quill_doc& doc) {
    return !doc.xref.sections.empty() && doc.xref.sections[0].stream;
}

bool put_section(const quill_doc& doc, bool chained, update_text& u, const reporter& err) {
    const bool as_stream = section_is_stream(doc);
    // After a classic table, the update is a hybrid-reference section (ISO 32000-1, 7.5.8.4):
    // a cross-reference stream of every entry, and a table that lists that stream alone,
    // whose trailer names it with /XRefStm. A reader of classic tables alone takes the table,
    // then the sections before through /Prev: the input unlabelled. That needs the chain, so
    // that those sections stand, and no revision of an input object at an offset (the only
    // kind such a reader would take) naming objects in the stream; otherwise the update is a
    // classic table of objects of their own.
    const bool hybrid = !as_stream && u.pack && chained && revises_nothing_apart(u);
    const bool rows_in_stream = as_stream || hybrid;
    u.put_held(rows_in_stream);
    std::vector<xref_entry>& entries = u.entries;
    std::string dict = "/Size ";
    // A generation past 65535 (which ISO 32000-1, 7.3.10, does not allow) or an offset past
    // a classic entry's digits cannot be stated (a hybrid section's table lists the last).
    for (const xref_entry& e : entries) {
        if (e.gen < 0 || e.gen > 65535 || (!as_stream && e.offset > int64_t(kMaxOutputBytes))) {
            err(fail_code::build_failed, fail_path::none,
                "object %ld cannot be listed in the update's cross-reference section "
                "(generation %ld, offset %ld)",
                long(e.num), long(e.gen), long(e.offset));
            return false;
        }
    }
    const int64_t xref_num = rows_in_stream ? u.numbers.take() : -1;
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

    const int64_t xref_at = rows_in_stream ? u.begin_object(xref_num, 0) : u.offset_now();
    // A complete section starts with the head of the free list (ISO 32000-1, 7.5.4); the
    // numbers it does not list have no object.
    if (!chained) entries.push_back({0, xref_entry::free, 0, 65535});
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
    if (rows_in_stream) {
        std::string index;
        for (const auto& [lo, hi] : runs)
            index += (index.empty() ? "" : " ") + std::to_string(entries[lo].num) + ' ' +
                     std::to_string(hi - lo);
        // A hybrid section's trailer is the table's; its stream has the /Size alone.
        out += "<< /Type /XRef " + (hybrid ? "/Size " + std::to_string(size) : dict) + " /Index [" +
               index + "] " + xref_rows(entries);
        u.end_object();
    }
    if (hybrid) {
        // The table lists the cross-reference stream alone, the update's highest number, so
        // that a reader of the table alone finds /Size one past the highest number it is
        // given, as ISO 32000-1, 7.5.5, has it (qpdf warns otherwise).
        const int64_t table_at = u.offset_now();
        std::array<char, kXrefEntryBytes> line;
        xref_entry_text(line, xref_at, 0, true);
        out += "xref\n" + std::to_string(xref_num) + " 1\n";
        out.append(line.data(), line.size());
        out += "trailer\n<< " + dict + " /XRefStm " + std::to_string(xref_at) + " >>\nstartxref\n" +
               std::to_string(table_at) + "\n%%EOF\n";
        return true;
    }
    if (!as_stream) {
        out += "xref\n";
        for (const auto& [lo, hi] : runs) {
            out += std::to_string(entries[lo].num) + ' ' + std::to_string(hi - lo) + '\n';
            for (size_t k = lo; k < hi; ++k) {
                const xref_entry& e = entries[k];
                std::array<char, kXrefEntryBytes> line;
                const bool in_use = e.kind == xref_entry::at_offset;
                xref_entry_text(line, in_use ? e.offset : 0, e.gen, in_use);
                out.append(line.data(), line.size());
            }
        }
        out += "trailer\n<< " + dict + " >>\n";
    }
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return true;
}
