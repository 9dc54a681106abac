// ascii85.cpp - ASCII85Decode: groups of five base-85 digits to four bytes.
#include "filters/decode.h"

namespace {

// Puts the n high bytes of the 32-bit group value v.
bool put_group(decode_sink& sink, uint64_t v, int n) {
    for (int k = 0; k < n; ++k)
        if (!sink.put(static_cast<unsigned char>((v >> (24 - 8 * k)) & 0xFF))) return false;
    return true;
}

} // namespace

int ascii85_decode(std::string_view in, quill_buf& out, uint64_t limit) {
    decode_sink sink(out, limit);
    uint64_t acc = 0; // five digits at most: below 85^5, far inside 64 bits
    int digits = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (is_pdf_ws(c)) continue;
        if (c == '~') {
            // End of data: "~>"; a "~" that ends the data is taken for it too.
            size_t j = i + 1;
            while (j < in.size() && is_pdf_ws(static_cast<unsigned char>(in[j])))
                ++j;
            if (j < in.size() && in[j] != '>') return sink.fail();
            break;
        }
        if (c == 'z' && digits == 0) { // four zero bytes, only between groups
            if (!put_group(sink, 0, 4)) return sink.fail();
            continue;
        }
        if (c < '!' || c > 'u') return sink.fail();
        acc = acc * 85 + (c - '!');
        if (++digits == 5) {
            if (acc > 0xFFFFFFFFu || !put_group(sink, acc, 4)) return sink.fail();
            acc = 0;
            digits = 0;
        }
    }
    if (digits == 1) return sink.fail(); // one digit cannot encode a byte
    if (digits > 1) {
        // A final group of n digits holds n - 1 bytes: pad with the highest digit "u".
        for (int k = digits; k < 5; ++k)
            acc = acc * 85 + 84;
        if (acc > 0xFFFFFFFFu || !put_group(sink, acc, digits - 1)) return sink.fail();
    }
    return sink.finish();
}
