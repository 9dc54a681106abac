// words.cpp - the words of a content stream: the bare words (operators, numbers) that begin with
// one of a few bytes, found past everything else at once, and the fonts it selects.
#include "syntax/syntax.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The bytes that open a token whose inside is no word: literal and hex strings, "<<",
// comments and names.
constexpr std::string_view kOpeners = "(<%/";

} // namespace

word_finder::word_finder(std::string_view starts) {
    for (unsigned char c : kOpeners)
        stop_[c] = true;
    // Unused slots repeat a byte already stopped at, so the vector test needs no count.
    starts_.fill(kOpeners[0]);
    for (size_t k = 0; k < starts.size() && k < starts_.size(); ++k) {
        starts_[k] = starts[k];
        stop_[static_cast<unsigned char>(starts[k])] = true;
    }
}

size_t word_finder::next(std::string_view t, size_t i, size_t& end) const {
    const size_t n = t.size();
    const char* s = t.data();
#ifdef __SSE2__
    // The text is classified 64 bytes at a time into two masks: `stops` for the start bytes
    // and openers, `quoting` for the bytes that end or nest a literal string. A string that
    // closes inside the block with nothing but plain bytes in it is passed over from the
    // masks; any other is measured by literal_string_end.
    __m128i want[kOpeners.size() + kMaxStarts];
    for (size_t k = 0; k < kOpeners.size(); ++k)
        want[k] = _mm_set1_epi8(kOpeners[k]);
    for (size_t k = 0; k < kMaxStarts; ++k)
        want[kOpeners.size() + k] = _mm_set1_epi8(starts_[k]);
    const __m128i close_paren = _mm_set1_epi8(')'), backslash = _mm_set1_epi8('\\');
    constexpr size_t kBlock = 64;
    size_t base = 0;
    bool loaded = false;
    uint64_t stops = 0, quoting = 0;
    // Classifies the block at `at`; its loads end at at + 63, inside the text by the caller's
    // check.
    const auto load = [&](size_t at) {
        base = at;
        loaded = true;
        stops = quoting = 0;
        for (size_t part = 0; part < kBlock / 16; ++part) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + 16 * part));
            __m128i hit = _mm_cmpeq_epi8(x, want[0]);
            const __m128i quote = _mm_or_si128(
                hit, _mm_or_si128(_mm_cmpeq_epi8(x, close_paren), _mm_cmpeq_epi8(x, backslash)));
            for (size_t k = 1; k < std::size(want); ++k)
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, want[k]));
            stops |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * part);
            quoting |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(quote))) << (16 * part);
        }
    };
#endif
    for (;;) {
        // The next start byte or opener at or after i, or n.
#ifdef __SSE2__
        if (!(loaded && i >= base && i < base + kBlock)) {
            loaded = false;
            if (i + kBlock <= n) load(i);
        }
        if (loaded) {
            const uint64_t ahead = stops & (~uint64_t(0) << (i - base));
            if (ahead == 0) {
                i = base + kBlock;
                continue;
            }
            i = base + size_t(__builtin_ctzll(ahead));
        } else
#endif
        {
            while (i < n && !stop_[static_cast<unsigned char>(s[i])])
                ++i;
        }
        if (i >= n) break;
        const char c = s[i];
        if (c == '(') {
#ifdef __SSE2__
            const size_t after = i + 1 - base;
            const uint64_t inside = loaded && after < kBlock ? quoting >> after : 0;
            if (inside != 0 && s[i + 1 + size_t(__builtin_ctzll(inside))] == ')') {
                i += 2 + size_t(__builtin_ctzll(inside));
                continue;
            }
#endif
            const int64_t e = literal_string_end(t, int64_t(i));
            i = e < 0 ? n : size_t(e);
        } else if (c == '<') {
            if (pair_at(t, i, '<')) {
                i += 2;
            } else {
                // A hex string runs through the next '>'.
                const void* gt = std::memchr(s + i + 1, '>', n - i - 1);
                i = gt ? size_t(static_cast<const char*>(gt) - s) + 1 : n;
            }
        } else if (c == '%') {
            // A comment runs to the next end-of-line byte.
            while (i < n && s[i] != '\r' && s[i] != '\n')
                ++i;
        } else if (c == '/') {
            i = regular_run_end(t, i + 1);
        } else if (i > 0 && is_pdf_regular(static_cast<unsigned char>(s[i - 1]))) {
            // A start byte inside a longer word: the rest of that word is passed over.
            i = regular_run_end(t, i);
        } else {
            end = regular_run_end(t, i);
            return i;
        }
    }
    end = n;
    return n;
}

std::vector<std::string_view> fonts_selected(std::string_view t) {
    std::vector<std::string_view> names;
    // The two tokens before the current one: the operands of a Tf.
    std::string_view before_last, last;
    for (size_t i = pdf_skip_space(t, 0); i < t.size(); i = pdf_skip_space(t, i)) {
        const size_t e = pdf_token_end(t, i);
        const std::string_view tok = t.substr(i, e - i);
        if (tok == "Tf" && before_last.size() > 1 && before_last[0] == '/') {
            const std::string_view name = before_last.substr(1);
            bool known = false;
            for (std::string_view n : names)
                known = known || n == name;
            if (!known) names.push_back(name);
        }
        before_last = last;
        last = tok;
        if (e <= i) break;
        i = e;
    }
    return names;
}
