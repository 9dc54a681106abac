// fuzz_decode.cpp - fuzz target: the stream decoders over arbitrary data.
#include "inflate.h"
#include "pdf_parse.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // A small capacity exercises the overflow path; a larger one the complete decode.
    for (uint64_t cap : {uint64_t(16), uint64_t(size) * 20 + 4096}) {
        std::vector<char> out(cap);
        uint64_t got = 0;
        inflate_decompress(in, out.data(), cap, &got);
    }
    return 0;
}
