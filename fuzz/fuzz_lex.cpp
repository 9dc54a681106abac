// fuzz_lex.cpp - fuzz target: the syntax layer's readers at every interesting position of a text.
#include "syntax/syntax.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view t(reinterpret_cast<const char*>(data), size);
    int64_t n = int64_t(size);
    for (int64_t p = 0; p < n && p < 4096; ++p) {
        int64_t pos = p;
        parse_int_at(t, pos);
        pos = p;
        read_int_adv(t, pos);
        skip_ws(t, p);
        kw_at(t, p, "obj");
        obj_header h;
        read_obj_header(t, p, h);
        int64_t num = 0;
        pdf_ref_end(t, size_t(p), num);
        pdf_value_end(t, size_t(p));
        pos = p;
        if (is_digit(static_cast<unsigned char>(t[size_t(p)]))) read_ref_item(t, pos);
        if (t[size_t(p)] == '<') {
            dict_stream_kw(t, p);
            quill_buf d = dict_text_at(t, p);
        }
    }
    find_kw(t, 0, "startxref");
    find_name(t, 0, n, "Length");
    find_name_top(t, 0, n);
    int64_t direct = -1, ref = -1;
    parse_length(t, 0, n, direct, ref);
    std::vector<dict_entry> entries;
    dict_entries(t, entries);
    dict_find(t, "Filter");
    dict_set(t, "Length", "12");
    for (const dict_entry& e : entries)
        name_is(e.key, "FlateDecode");
    int64_t whole = 0;
    pdf_read_int(t, whole);
    double x = 0;
    pdf_read_number(t, x);
    std::vector<int64_t> refs;
    quill_collect_text_refs(t, refs);
    refmap map;
    // Output numbers stay small whatever the input numbers are (they may be INT64_MAX).
    for (int64_t r : refs)
        map[r] = r % 1000 + 1;
    quill_buf out;
    quill_remap_res_text(t, map, out);
    // The content walk: each operator a view into the text, after the one before, and no
    // operator once the walk has ended.
    content_walk walk(t);
    std::string_view op;
    size_t operands = 0;
    const char* last = t.data();
    while (walk.next(op, operands)) {
        if (op.empty() || op.data() < last || op.data() + op.size() > t.data() + t.size())
            __builtin_trap();
        last = op.data() + op.size();
        operator_least_operands(op);
    }
    if (walk.next(op, operands)) __builtin_trap();
    return 0;
}
