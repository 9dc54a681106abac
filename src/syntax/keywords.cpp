// keywords.cpp - keywords as whole words and the bounded byte search under every textual scan.
#include "syntax/syntax.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

int kw_at(std::string_view t, int64_t pos, std::string_view kw) {
    const int64_t n = int64_t(t.size());
    const int64_t l = int64_t(kw.size());
    if (pos < 0 || pos > n - l) return 0;
    if (l > 0 && std::memcmp(t.data() + pos, kw.data(), static_cast<size_t>(l)) != 0) return 0;
    if (pos > 0 && is_alnum(static_cast<unsigned char>(t[size_t(pos - 1)]))) return 0;
    if (pos + l < n && is_alnum(static_cast<unsigned char>(t[size_t(pos + l)]))) return 0;
    return 1;
}

int quill_kw_at(std::string_view t, int64_t pos, std::string_view kw) {
    return kw_at(t, pos, kw);
}

int64_t find_bytes(std::string_view t, int64_t from, std::string_view needle) {
    // memmem over the whole rest of a large text would be handed (and, under a sanitizer,
    // checked) in full on every call; windows doubling up to 1 MiB keep each call's cost
    // proportional to the distance to the match.
    constexpr int64_t kFirstWindow = 256;
    constexpr int64_t kLastWindow = int64_t(1) << 20;
    const int64_t n = int64_t(t.size());
    const int64_t l = int64_t(needle.size());
    int64_t i = std::max<int64_t>(from, 0);
    if (l == 0) return i <= n ? i : -1;
#ifdef __SSE2__
    // Sixteen candidate starts at a time: the needle's first and last bytes are compared
    // at once and the bytes between only where both match. The two loads end at
    // i + l + 14, inside the text by the loop's condition.
    const char* s = t.data();
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[size_t(l - 1)]);
    for (; i <= n - l - 15; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + l - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        for (; mask != 0; mask &= mask - 1) {
            const int64_t k = i + __builtin_ctz(mask);
            if (l <= 2 ||
                (s[k + 1] == needle[1] &&
                 (l == 3 || std::memcmp(s + k + 2, needle.data() + 2, size_t(l - 3)) == 0)))
                return k;
        }
    }
#endif
    for (int64_t window = kFirstWindow; i <= n - l;) {
        const int64_t span = std::min(n - i, window + l - 1);
        const void* hit =
            memmem(t.data() + i, static_cast<size_t>(span), needle.data(), static_cast<size_t>(l));
        if (hit) return static_cast<const char*>(hit) - t.data();
        i += span - l + 1;
        if (window < kLastWindow) window *= 2;
    }
    return -1;
}

int64_t find_kw(std::string_view t, int64_t start, std::string_view kw) {
    const int64_t n = int64_t(t.size());
    const int64_t l = int64_t(kw.size());
    int64_t i = std::max<int64_t>(start, 0);
    if (l == 0) {
        for (; i <= n; ++i)
            if (kw_at(t, i, kw)) return i;
        return -1;
    }
    while (i <= n - l) {
        i = find_bytes(t, i, kw);
        if (i < 0) return -1;
        if (kw_at(t, i, kw)) return i;
        ++i;
    }
    return -1;
}
