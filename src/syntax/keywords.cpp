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
    // The candidate starts k..k+15: first and last bytes both matching.
    const auto candidates = [&](int64_t k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + l - 1));
        return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
    };
    const auto matches = [&](int64_t k) {
        return l <= 2 ||
               (s[k + 1] == needle[1] &&
                (l == 3 || std::memcmp(s + k + 2, needle.data() + 2, size_t(l - 3)) == 0));
    };
    // Sixty-four starts a time while no candidate is met, as in most of a file; the loads
    // end at i + l + 62, inside the text by the loop's condition.
    for (; i <= n - l - 63; i += 64) {
        const __m128i c0 = candidates(i), c1 = candidates(i + 16), c2 = candidates(i + 32),
                      c3 = candidates(i + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) == 0)
            continue;
        uint64_t mask = 0;
        for (const __m128i& c : {c3, c2, c1, c0})
            mask = (mask << 16) | static_cast<unsigned>(_mm_movemask_epi8(c));
        for (; mask != 0; mask &= mask - 1) {
            const int64_t k = i + __builtin_ctzll(mask);
            if (matches(k)) return k;
        }
    }
    for (; i <= n - l - 15; i += 16) {
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(candidates(i)));
        for (; mask != 0; mask &= mask - 1) {
            const int64_t k = i + __builtin_ctz(mask);
            if (matches(k)) return k;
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

int64_t find_kw_last(std::string_view t, std::string_view kw) {
    const int64_t l = int64_t(kw.size());
    if (l == 0) return -1;
    // Windows from the end, doubling, so that the cost is proportional to the distance from
    // the end. Window [lo, hi) is searched for the starts in [lo, hi - l].
    constexpr int64_t kFirstWindow = 4096;
    int64_t hi = int64_t(t.size());
    for (int64_t window = kFirstWindow;; window *= 2) {
        const int64_t lo = std::max<int64_t>(0, hi - window);
        const std::string_view part = t.substr(0, size_t(hi));
        int64_t last = -1;
        for (int64_t at = find_bytes(part, lo, kw); at >= 0; at = find_bytes(part, at + 1, kw))
            if (kw_at(t, at, kw)) last = at;
        if (last >= 0) return last;
        if (lo == 0) return -1;
        hi = lo + l - 1; // the starts before lo
    }
}
