// inflate.h - bounded zlib-stream decoding over the system zlib.
#pragma once

#include <cstdint>
#include <string_view>

// Decodes the zlib stream `in` (2-byte header, raw deflate, checksum ignored) into
// out[0, cap). 0 on success with *out_len the bytes written (also when the deflate data
// turns invalid part way: the bytes before the error); -1 when the header is refused,
// cap exceeds 1 GiB, the input ends before the last block, or the output would pass cap
// (*out_len is then 0; out may hold partial bytes).
int inflate_decompress(std::string_view in, char* out, uint64_t cap, uint64_t* out_len);
// As inflate_decompress; on failure *over_cap (when given) is 1 exactly when the output
// would have passed cap, so that a larger capacity may succeed, else 0.
int inflate_bounded(std::string_view in, char* out, uint64_t cap, uint64_t* out_len, int* over_cap);
