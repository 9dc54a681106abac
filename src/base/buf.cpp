// buf.cpp - the growable byte buffer and the locale-independent number format.
#include "base/buf.h"
#include "base/limits.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Drops the storage and marks the buffer failed: no storage until it is freed.
void buf_fail(quill_buf& b) {
    std::free(b.data);
    b.data = nullptr;
    b.len = 0;
    b.cap = 0;
    b.failed = true;
}

} // namespace

quill_buf::quill_buf(quill_buf&& o) noexcept
    : data(o.data), len(o.len), cap(o.cap), failed(o.failed) {
    o.data = nullptr;
    o.len = o.cap = 0;
    o.failed = false;
}

quill_buf& quill_buf::operator=(quill_buf&& o) noexcept {
    if (this != &o) {
        std::free(data);
        data = o.data;
        len = o.len;
        cap = o.cap;
        failed = o.failed;
        o.data = nullptr;
        o.len = o.cap = 0;
        o.failed = false;
    }
    return *this;
}

quill_buf::~quill_buf() {
    std::free(data);
}

// Gives a buffer without storage its first 1 MiB block (len 0); false, with the buffer
// failed, when it cannot be had.
static bool first_block(quill_buf& b) {
    b.data = static_cast<char*>(std::malloc(kBufFirstBlock));
    if (!b.data) {
        buf_fail(b);
        return false;
    }
    b.cap = kBufFirstBlock;
    b.len = 0;
    return true;
}

void quill_buf_init(quill_buf& b) {
    quill_buf_free(b);
    if (first_block(b)) b.data[0] = '\0';
}

void quill_buf_reserve(quill_buf& b, uint64_t n) {
    if (b.failed) return;
    if (!b.data && !first_block(b)) return;
    if (n > UINT64_MAX - 1 - b.len) { // need would not fit in 64 bits
        buf_fail(b);
        return;
    }
    const uint64_t need = b.len + n + 1;
    if (need <= b.cap) return;
    uint64_t cap = b.cap;
    while (cap < need) {
        if (cap > UINT64_MAX / 2) {
            buf_fail(b);
            return;
        }
        cap *= 2;
    }
    void* p = std::realloc(b.data, static_cast<size_t>(cap));
    if (!p) {
        buf_fail(b);
        return;
    }
    b.data = static_cast<char*>(p);
    b.cap = cap;
}

void quill_buf_bytes(quill_buf& b, const void* bytes, uint64_t n) {
    quill_buf_reserve(b, n);
    if (!b.data) return;
    if (n) std::memcpy(b.data + b.len, bytes, static_cast<size_t>(n));
    b.len += n;
    b.data[b.len] = '\0';
}

void quill_buf_str(quill_buf& b, std::string_view s) {
    quill_buf_bytes(b, s.data(), s.size());
}

void quill_buf_int(quill_buf& b, int64_t v) {
    char tmp[32];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    quill_buf_bytes(b, tmp, static_cast<uint64_t>(r.ptr - tmp));
}

void quill_buf_f(quill_buf& b, double x) {
    char tmp[64];
    size_t n = quill_fmt_f(tmp, sizeof tmp, x);
    quill_buf_bytes(b, tmp, n);
}

void quill_buf_free(quill_buf& b) {
    std::free(b.data);
    b.data = nullptr;
    b.len = 0;
    b.cap = 0;
    b.failed = false;
}

quill_buf quill_buf_copy(std::string_view s) {
    quill_buf r;
    r.data = static_cast<char*>(std::malloc(s.size() + 1));
    if (!r.data) {
        r.failed = true;
        return r;
    }
    if (!s.empty()) std::memcpy(r.data, s.data(), s.size());
    r.len = s.size();
    r.cap = s.size() + 1;
    r.data[r.len] = '\0';
    return r;
}

// The text is made with std::to_chars, which never consults the locale: the same bytes
// as "%ld" / "%.4f" print in the C locale. PDF has no number for an infinity or a NaN, so
// these are written as 0: whatever reaches here, the output stays valid syntax.
size_t quill_fmt_f(char* area, size_t size, double x) {
    // Largest fixed text: sign, 309 integer digits, point and four decimals.
    char tmp[400];
    std::to_chars_result r{};
    if (!std::isfinite(x)) x = 0;
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
        r = std::to_chars(tmp, tmp + sizeof tmp, static_cast<int64_t>(x));
    } else {
        r = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::fixed, 4);
        if (r.ec != std::errc()) r.ptr = tmp; // cannot happen with this area
    }
    size_t n = static_cast<size_t>(r.ptr - tmp);
    if (size == 0 || !area) return 0;
    if (n > size - 1) n = size - 1;
    std::memcpy(area, tmp, n);
    area[n] = '\0';
    return n;
}

std::string pdf_number(double x) {
    char area[64];
    return std::string(area, quill_fmt_f(area, sizeof area, x));
}
