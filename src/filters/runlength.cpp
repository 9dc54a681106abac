// runlength.cpp - RunLengthDecode: literal and repeated runs of up to 128 bytes.
#include "filters/decode.h"

#include <cstring>

int runlength_decode(std::string_view in, quill_buf& out, uint64_t limit) {
    decode_sink sink(out, limit);
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const auto len = static_cast<unsigned char>(in[i++]);
        if (len == 128) break; // end of data
        if (len < 128) {
            // Literal run of len + 1 bytes; one cut short by the end keeps what is there.
            const size_t want = size_t(len) + 1;
            const size_t have = want < n - i ? want : n - i;
            char* dst = sink.room(have);
            if (!dst) return sink.fail();
            if (have) std::memcpy(dst, in.data() + i, have);
            i += have;
            if (have < want) break;
        } else {
            if (i >= n) break; // a repeat run without its byte
            const size_t count = 257 - size_t(len);
            char* dst = sink.room(count);
            if (!dst) return sink.fail();
            std::memset(dst, in[i++], count);
        }
    }
    return sink.finish();
}
