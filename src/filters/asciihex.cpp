// asciihex.cpp - ASCIIHexDecode: pairs of hexadecimal digits to bytes.
#include "filters/decode.h"

int asciihex_decode(std::string_view in, quill_buf& out, uint64_t limit) {
    decode_sink sink(out, limit);
    int high = -1; // the first digit of a pair, when one is pending
    for (size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (is_pdf_ws(c)) continue;
        if (c == '>') break; // end of data
        const int d = hex_digit(c);
        if (d < 0) return sink.fail();
        if (high < 0) {
            high = d;
            continue;
        }
        if (!sink.put(static_cast<unsigned char>(high * 16 + d))) return sink.fail();
        high = -1;
    }
    // An odd final digit stands for its high half: "A" is 0xA0.
    if (high >= 0 && !sink.put(static_cast<unsigned char>(high * 16))) return sink.fail();
    return sink.finish();
}
