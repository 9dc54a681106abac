// refs.cpp - finding the indirect references "N G R" of a text and renumbering them.
#include "syntax/syntax.h"

namespace {

// Walks a PDF text token by token and calls on_ref(start, end, num) for each indirect
// reference "N G R": start and end span it from N's first digit to just past R. Literal
// and hex strings, names and dictionary or array punctuation are tokens that are never
// part of a reference; white space and comments only separate tokens.
template <class F> void scan_refs(std::string_view t, F&& on_ref) {
    const size_t n = t.size();
    // The two tokens before the current one, when they were unsigned integers: their
    // start and value; a start of npos means "not an integer".
    static constexpr size_t none = std::string_view::npos;
    size_t older_start = none, newer_start = none;
    int64_t older_val = 0, newer_val = 0;
    auto other = [&] { older_start = newer_start = none; };

    for (size_t i = pdf_skip_space(t, 0); i < n; i = pdf_skip_space(t, i)) {
        const size_t start = i;
        i = pdf_token_end(t, i);
        if (!is_pdf_regular(static_cast<unsigned char>(t[start]))) {
            // Strings, names, dictionary and array punctuation: never part of a reference.
            other();
            continue;
        }
        // A run of regular characters: an integer, the keyword R, or anything else.
        bool digits = true;
        int64_t value = 0;
        for (size_t k = start; k < i; ++k) {
            const unsigned char b = static_cast<unsigned char>(t[k]);
            if (is_digit(b))
                value = sat_mul10_add(value, b - '0');
            else
                digits = false;
        }
        if (digits) {
            older_start = newer_start;
            older_val = newer_val;
            newer_start = start;
            newer_val = value;
        } else if (i - start == 1 && t[start] == 'R' && older_start != none &&
                   newer_start != none && older_val >= 1) {
            on_ref(older_start, i, older_val);
            other();
        } else {
            other();
        }
    }
}

} // namespace

void quill_collect_text_refs(std::string_view t, std::vector<int64_t>& out) {
    scan_refs(t, [&](size_t, size_t, int64_t num) { out.push_back(num); });
}

void quill_remap_res_text(std::string_view t, const refmap& map, quill_buf& out) {
    const char* base = t.data() ? t.data() : "";
    size_t copied = 0;
    scan_refs(t, [&](size_t start, size_t end, int64_t num) {
        const auto it = map.find(num);
        if (it == map.end()) return;
        quill_buf_bytes(out, base + copied, start - copied);
        quill_buf_int(out, it->second);
        quill_buf_str(out, " 0 R");
        copied = end;
    });
    quill_buf_bytes(out, base + copied, t.size() - copied);
}
