// fuzz_update.cpp - fuzz target: bytes in, numbered as an incremental update, in memory, with the
// update's invariants checked: the output is the input (after a header line where it has
// none) plus more bytes; every in-use entry of the new section (its /XRefStm stream's too)
// gives the offset of its object's header; numbering the output again keeps the first labels
// beside the second.
#include "filters/decode.h"
#include "pdf_parse.h"
#include "syntax/syntax.h"
#include "writer/page_pass.h"
#include "writer/update/chain.h"
#include "writer/update/update.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Stops the run as a finding when an invariant does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

// The numbered output of bytes as an update labelled with format, in out, with what it kept
// of the input in kept; the pages the update labelled in labelled (those it did not name in a
// warning); in chained whether the update is chained to the input's own sections (which then
// hold as strict readers read them). False when the input does not load or numbering refuses
// it.
bool update_of(std::string_view bytes, const char* format, std::string& out, kept_input& kept,
               std::vector<bool>& labelled, bool& chained) {
    failure f;
    const reporter err(f);
    quill_doc doc;
    if (quill_doc_load_mem("fuzz.pdf", bytes, doc, err) != 0) return false;
    label_request req;
    req.look.format = format;
    if (!check_request(doc, req, err)) return false;
    update_parts parts;
    std::vector<std::string> warnings;
    if (!build_update(doc, req, parts, warnings, err)) return false;
    const std::string_view file = doc.file();
    kept = parts.kept;
    chained = chain_holds(doc, parts.kept, req);
    out = parts.kept.head;
    out += file.substr(size_t(parts.kept.from));
    out += parts.sep;
    out += parts.update;
    labelled.assign(size_t(doc.pages.count), false);
    for (int32_t i = 0; i < doc.pages.count; ++i)
        labelled[size_t(i)] = gets_label(doc, req, i);
    // A page whose object is no page dictionary is left without its label, and says so.
    for (const std::string& w : warnings) {
        const int64_t page = std::atoll(w.c_str() + 5);
        if (w.rfind("page ", 0) == 0 && w.find("is no page dictionary") != std::string::npos &&
            page >= 1 && page <= doc.pages.count)
            labelled[size_t(page - 1)] = false;
    }
    return true;
}

// The digits at t[i...] as a number, i moved past them and one space; -1 for none.
int64_t number_at(std::string_view t, size_t& i) {
    int64_t v = -1;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        v = (v < 0 ? 0 : v) * 10 + (t[i] - '0');
    if (i < t.size() && t[i] == ' ') ++i;
    return v;
}

// True when an object header "num gen obj" (ISO 32000-1, 7.3.10) begins at offset at of out.
bool header_at(std::string_view out, int64_t at, int64_t num, int64_t gen) {
    obj_header h;
    return at >= 0 && size_t(at) < out.size() &&
           is_digit(static_cast<unsigned char>(out[size_t(at)])) && read_obj_header(out, at, h) &&
           h.num == num && h.gen == gen;
}

// The dictionary and decoded data of the stream object whose header is at offset at of out,
// as the update writes it (a direct /Length); false when there is none.
bool stream_at(std::string_view out, int64_t at, std::string_view& dict, quill_buf& data) {
    obj_header h;
    if (at < 0 || !read_obj_header(out, at, h)) return false;
    const int64_t open = skip_ws(out, h.end), kw = dict_stream_kw(out, open);
    int64_t len = 0;
    if (kw < 0) return false;
    dict = out.substr(size_t(open), size_t(kw - open));
    size_t from = size_t(kw) + 6;
    if (from < out.size() && out[from] == '\r') ++from;
    if (from < out.size() && out[from] == '\n') ++from;
    if (!pdf_read_int(first_value(dict_get(dict, "Length")), len) || len < 0 ||
        from + size_t(len) > out.size())
        return false;
    return decode_stream(dict, out.substr(from, size_t(len)), data) == 1;
}

// The integers of the array value v of dict, in ints; false when one is not an integer.
bool int_array(std::string_view dict, std::string_view key, std::vector<int64_t>& ints) {
    std::vector<std::string_view> items;
    if (!array_items(first_value(dict_get(dict, key)), items)) return false;
    for (std::string_view item : items) {
        int64_t v = 0;
        if (!pdf_read_int(item, v)) return false;
        ints.push_back(v);
    }
    return true;
}

// Checks every in-use entry of the cross-reference stream whose header is at offset at of
// out: an object of its own has its header at its offset; an object in an object stream is
// named at its index there, the object stream being listed by the same stream.
void check_stream(std::string_view out, int64_t at) {
    std::string_view dict;
    quill_buf rows;
    std::vector<int64_t> w, index;
    require(stream_at(out, at, dict, rows) && int_array(dict, "W", w) &&
            int_array(dict, "Index", index) && w.size() == 3 && index.size() % 2 == 0);
    const size_t width = size_t(w[0] + w[1] + w[2]);
    const std::string_view data = rows.view();
    const auto field = [&](size_t row, size_t from, int64_t bytes) {
        int64_t v = 0;
        for (size_t b = 0; b < size_t(bytes); ++b)
            v = v * 256 + static_cast<unsigned char>(data[row * width + from + b]);
        return v;
    };
    std::map<int64_t, int64_t> offsets;             // object number -> offset
    std::vector<std::array<int64_t, 3>> in_streams; // number, object stream, index
    size_t row = 0;
    for (size_t r = 0; r < index.size(); r += 2) {
        for (int64_t k = 0; k < index[r + 1]; ++k, ++row) {
            require((row + 1) * width <= data.size());
            const int64_t type = field(row, 0, w[0]), f2 = field(row, size_t(w[0]), w[1]),
                          f3 = field(row, size_t(w[0] + w[1]), w[2]);
            if (type == 1) {
                require(header_at(out, f2, index[r] + k, f3));
                offsets[index[r] + k] = f2;
            } else if (type == 2) {
                in_streams.push_back({index[r] + k, f2, f3});
            }
        }
    }
    for (const auto& [num, stream, at_index] : in_streams) {
        const auto found = offsets.find(stream);
        require(found != offsets.end());
        std::string_view sdict;
        quill_buf objects;
        require(stream_at(out, found->second, sdict, objects));
        // The object stream begins with its pairs of object number and offset (ISO 32000-1,
        // 7.5.7).
        const std::string_view pairs = objects.view();
        size_t p = 0;
        int64_t named = -1;
        for (int64_t k = 0; k <= at_index; ++k) {
            named = number_at(pairs, p);
            require(number_at(pairs, p) >= 0);
        }
        require(named == num);
    }
}

// Checks every in-use entry of the section that the last startxref of out names, a classic
// table (with the stream its trailer's /XRefStm names, in a hybrid-reference section) or a
// cross-reference stream, as check_stream does.
void check_section(std::string_view out) {
    const size_t sx = out.rfind("startxref\n");
    require(sx != std::string_view::npos);
    size_t i = sx + 10;
    const int64_t at = number_at(out, i);
    require(at >= 0 && size_t(at) < out.size());
    if (out.compare(size_t(at), 5, "xref\n") != 0) {
        check_stream(out, at);
        return;
    }
    i = size_t(at) + 5;
    while (i < out.size() && out.compare(i, 7, "trailer") != 0) {
        const int64_t start = number_at(out, i), count = number_at(out, i);
        require(start >= 0 && count >= 0 && i < out.size() && out[i] == '\n');
        ++i;
        for (int64_t k = 0; k < count; ++k, i += 20) {
            require(i + 20 <= out.size());
            size_t j = i;
            const int64_t off = number_at(out, j), gen = number_at(out, j);
            if (out[i + 17] == 'n') require(header_at(out, off, start + k, gen));
        }
    }
    const int64_t trailer = skip_ws(out, int64_t(std::min(out.size(), i + 7)));
    const std::string_view hybrid = first_value(dict_get(out.substr(size_t(trailer)), "XRefStm"));
    int64_t stm = 0;
    if (!hybrid.empty()) {
        require(pdf_read_int(hybrid, stm));
        check_stream(out, stm);
    }
}

// True when page i of the document in bytes draws both labels.
bool page_shows(const quill_doc& doc, int32_t i, const std::string& one, const std::string& two) {
    quill_buf content;
    if (!quill_page_content(doc.file(), doc.objects, doc.pages.items[i], content)) return false;
    const std::string_view t = content.view();
    return t.find(one) != std::string_view::npos && t.find(two) != std::string_view::npos;
}

// Loads pdf into doc: true when it loads.
bool loads(std::string_view pdf, quill_doc& doc) {
    failure f;
    const reporter err(f);
    return quill_doc_load_mem("numbered.pdf", pdf, doc, err) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string first;
    kept_input kept;
    std::vector<bool> labelled;
    bool chained = false;
    if (!update_of(bytes, "Page {n} of {total}", first, kept, labelled, chained)) return 0;
    // The output starts with a header, the input's own (what stands before it dropped) or
    // one of its own, and holds the input from there on and more.
    require(first.compare(0, 5, "%PDF-") == 0);
    require(kept.from == 0 || bytes.compare(size_t(kept.from), 5, "%PDF-") == 0);
    require(first.size() > bytes.size() - size_t(kept.from));
    check_section(first);

    // Each numbering reads the updates before it through their sections, also where a
    // string or stream the input leaves open runs into an update. Where the reader had to
    // repair the input's sections (the update is then not chained to them), a second
    // numbering does not yet keep both labels on every damaged input (fuzz/open/README.md
    // lists the classes): there the second output is held to the checks of the first.
    std::string second;
    std::vector<bool> again;
    bool again_chained = false;
    const bool numbered_again = update_of(first, "Again {n}", second, kept, again, again_chained);
    if (!chained) {
        if (numbered_again) check_section(second);
        return 0;
    }
    require(numbered_again);
    require(second.compare(0, first.size(), first) == 0);
    check_section(second);
    quill_doc doc;
    require(loads(second, doc));
    const int32_t pages = doc.pages.count;
    require(size_t(pages) == labelled.size());
    for (int32_t i = 0; i < pages; ++i) {
        if (!labelled[size_t(i)] || !again[size_t(i)]) continue;
        const std::string one =
            "(Page " + std::to_string(i + 1) + " of " + std::to_string(pages) + ")";
        require(page_shows(doc, i, one, "(Again " + std::to_string(i + 1) + ")"));
    }
    return 0;
}
