// lzw.cpp - LZWDecode: variable-width LZW codes (9 to 12 bits) as PDF and TIFF use them.
#include "filters/decode.h"

namespace {

inline constexpr uint32_t kClear = 256;
inline constexpr uint32_t kEod = 257;
inline constexpr uint32_t kFirstFree = 258;
inline constexpr uint32_t kTableSize = 4096; // 12-bit codes at most
inline constexpr int kMinWidth = 9;
inline constexpr int kMaxWidth = 12;

// The string table: each entry is an earlier entry (prefix) plus one byte.
struct lzw_table {
    uint16_t prefix[kTableSize];
    uint16_t length[kTableSize];
    unsigned char last[kTableSize];
    unsigned char first[kTableSize];
};

// Reads codes most significant bit first.
struct bit_reader {
    std::string_view in;
    size_t pos = 0;
    uint32_t bits = 0; // pending bits, the oldest highest
    int count = 0;

    // The next code of `width` bits, or -1 when the data ends first.
    int64_t read(int width) {
        while (count < width) {
            if (pos >= in.size()) return -1;
            bits = (bits << 8) | static_cast<unsigned char>(in[pos++]);
            count += 8;
        }
        count -= width;
        const uint32_t code = (bits >> count) & ((1u << width) - 1);
        bits &= (1u << count) - 1;
        return code;
    }
};

// Writes the string of code c (already in the table) to the sink.
bool put_string(decode_sink& sink, const lzw_table& t, uint32_t c) {
    const uint16_t n = t.length[c];
    char* dst = sink.room(n);
    if (!dst) return false;
    for (uint16_t k = n; k > 0; --k) { // walk back along the prefixes
        dst[k - 1] = static_cast<char>(t.last[c]);
        c = t.prefix[c];
    }
    return true;
}

} // namespace

int lzw_decode(std::string_view in, int early_change, quill_buf& out, uint64_t limit) {
    decode_sink sink(out, limit);
    static_assert(sizeof(lzw_table) < 32768, "the table lives on the stack");
    lzw_table t;
    for (uint32_t c = 0; c < 256; ++c) {
        t.prefix[c] = 0;
        t.length[c] = 1;
        t.last[c] = t.first[c] = static_cast<unsigned char>(c);
    }
    const uint32_t early = early_change ? 1 : 0;
    bit_reader r{in};
    uint32_t next = kFirstFree;
    int width = kMinWidth;
    int64_t prev = -1; // the previous code since the last clear, -1 when none
    for (;;) {
        const int64_t got = r.read(width);
        if (got < 0 || got == kEod) break; // a missing end code is accepted
        const auto code = static_cast<uint32_t>(got);
        if (code == kClear) {
            next = kFirstFree;
            width = kMinWidth;
            prev = -1;
            continue;
        }
        if (prev < 0) {
            if (code >= 256) break; // no string to refer to yet: stop with what we have
            if (!put_string(sink, t, code)) return sink.fail();
            prev = code;
            continue;
        }
        // A code beyond the table ends decoding; code == next is the string being defined.
        if (code > next || (code == next && next == kTableSize)) break;
        const auto p = static_cast<uint32_t>(prev);
        if (next < kTableSize) {
            t.prefix[next] = static_cast<uint16_t>(p);
            t.length[next] = static_cast<uint16_t>(t.length[p] + 1);
            t.first[next] = t.first[p];
            t.last[next] = code == next ? t.first[p] : t.first[code];
            ++next;
            if (next + early >= (1u << width) && width < kMaxWidth) ++width;
        }
        if (!put_string(sink, t, code)) return sink.fail();
        prev = code;
    }
    return sink.finish();
}
