// bytes.cpp - the value of a hexadecimal digit and the block skip over plain bytes (the byte
// classes of ISO 32000-1 7.2.2 are inline in syntax.h).
#include "syntax/syntax.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t skip_blocks_without(std::string_view t, size_t i, char a, char b, char c) {
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    // Each load ends at i + 15, inside the text by the condition.
    while (i + 16 <= t.size()) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc))));
        if (mask != 0) return i + size_t(__builtin_ctz(mask));
        i += 16;
    }
#else
    (void)t, (void)a, (void)b, (void)c;
#endif
    return i;
}
