// inflate.h - bounded zlib-stream decoding over the system zlib.
#pragma once

#include <cstdint>
#include <string_view>

// What decoding a zlib stream came to.
enum class inflate_outcome {
    ok,        // the whole stream, or the bytes before deflate data that turns invalid
    cut_short, // the input ends before the stream's last block: the bytes decoded so far
    over_cap,  // the output would pass the capacity (a larger one may succeed)
    refused,   // the header is refused (no deflate method, a preset dictionary), the
               // capacity exceeds kMaxInflate, or zlib fails
};

// Decodes the zlib stream `in` (2-byte header, raw deflate, checksum ignored) into
// out[0, cap), with *out_len (when given) the bytes written for ok and cut_short, else 0
// (out may then hold partial bytes).
inflate_outcome inflate_bounded(std::string_view in, char* out, uint64_t cap, uint64_t* out_len);
