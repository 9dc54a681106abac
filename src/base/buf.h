// buf.h - the growable byte buffer and the locale-independent number text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The growable, always NUL-terminated byte buffer. Fresh (all zero), active (owns cap
// bytes, len in use) or failed (an allocation failed; holds nothing until freed).
// The destructor frees, so every path out of a scope releases it.
struct quill_buf {
    char* data = nullptr;
    uint64_t len = 0;
    uint64_t cap = 0;
    bool failed = false;

    quill_buf() = default;
    quill_buf(const quill_buf&) = delete;
    quill_buf& operator=(const quill_buf&) = delete;
    quill_buf(quill_buf&& o) noexcept;
    quill_buf& operator=(quill_buf&& o) noexcept;
    ~quill_buf();

    std::string_view view() const {
        return data ? std::string_view(data, len) : std::string_view();
    }
};

// Allocates the first 1 MiB block and writes the terminator; on failure the buffer is failed.
void quill_buf_init(quill_buf& b);
// Makes room for n more bytes plus the terminator (doubling from 1 MiB); never sets len.
void quill_buf_reserve(quill_buf& b, uint64_t n);
// Append n bytes / a string / a decimal integer; a failed buffer ignores them.
void quill_buf_bytes(quill_buf& b, const void* bytes, uint64_t n);
void quill_buf_str(quill_buf& b, std::string_view s);
void quill_buf_int(quill_buf& b, int64_t v);
// Appends x as quill_fmt_f writes it.
void quill_buf_f(quill_buf& b, double x);
// Releases the storage; the buffer is fresh again. Harmless on a fresh buffer.
void quill_buf_free(quill_buf& b);
// A buffer holding exactly a copy of s (cap = size + 1), failed when memory runs out.
quill_buf quill_buf_copy(std::string_view s);

// Writes x into area (at most size - 1 characters and a NUL): an integral value below
// 1e15 in magnitude as a plain integer, anything else with four decimals. Independent
// of the locale. Returns the number of characters written.
size_t quill_fmt_f(char* area, size_t size, double x);
// x as quill_fmt_f writes it, as a string.
std::string pdf_number(double x);
