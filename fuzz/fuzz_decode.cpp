// fuzz_decode.cpp - fuzz target: the stream decoders and filter chains over arbitrary data.
//
// The first byte picks what is fuzzed: the bounded zlib decoder, one filter's decoder, the
// predictors, or a whole /Filter chain whose dictionary text is the input up to its first
// NUL byte (the rest being the raw stream data).
#include "filters/decode.h"
#include "filters/inflate.h"
#include "pdf_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Output bound of every decoder call: large enough for real expansion, small enough that
// a bomb costs little.
constexpr uint64_t kLimit = uint64_t(1) << 22;

void fuzz_inflate(std::string_view in) {
    // A small capacity exercises the overflow path; a larger one the complete decode.
    for (uint64_t cap : {uint64_t(16), uint64_t(in.size()) * 20 + 4096}) {
        if (cap > kLimit) cap = kLimit;
        std::vector<char> out(cap);
        uint64_t got = 0;
        inflate_bounded(in, out.data(), cap, &got);
    }
}

void fuzz_filter(unsigned which, std::string_view in) {
    for (uint64_t limit : {uint64_t(7), kLimit}) {
        quill_buf out;
        quill_buf_init(out);
        quill_buf_str(out, "prefix"); // decoders append; a failure must restore the length
        const uint64_t before = out.len;
        int ok = 0;
        switch (which % 6) {
        case 0:
            ok = flate_decode(in, out, limit);
            break;
        case 1:
            ok = lzw_decode(in, 1, out, limit);
            break;
        case 2:
            ok = lzw_decode(in, 0, out, limit);
            break;
        case 3:
            ok = ascii85_decode(in, out, limit);
            break;
        case 4:
            ok = asciihex_decode(in, out, limit);
            break;
        default:
            ok = runlength_decode(in, out, limit);
            break;
        }
        if (!out.failed && out.data) {
            if (!ok && out.len != before) __builtin_trap();
            if (ok && out.len - before > limit) __builtin_trap();
        }
    }
}

void fuzz_predictor(std::string_view in) {
    if (in.size() < 5) return;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    predictor_parms parms;
    static const int64_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 3, -1};
    static const int64_t kBits[] = {1, 2, 4, 8, 16, 3, 0, 32};
    parms.predictor = kPredictors[p[0] % 10];
    parms.colors = int64_t(p[1] % 40) - 2;
    parms.bits_per_component = kBits[p[2] % 8];
    parms.columns = int64_t(p[3]) * 3 - 5;
    quill_buf out;
    predictor_decode(in.substr(4), parms, out, kLimit);
}

void fuzz_chain(std::string_view in) {
    const size_t nul = in.find('\0');
    if (nul == std::string_view::npos) return;
    const std::string_view dict = in.substr(0, nul), raw = in.substr(nul + 1);
    quill_buf out;
    decode_stream_limited(dict, raw, out, kLimit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned mode = data[0];
    if (mode < 32)
        fuzz_inflate(in);
    else if (mode < 128)
        fuzz_filter(mode, in);
    else if (mode < 160)
        fuzz_predictor(in);
    else
        fuzz_chain(in);
    return 0;
}
