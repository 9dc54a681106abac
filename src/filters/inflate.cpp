// inflate.cpp - bounded decoding of zlib streams through the system zlib.
#include "filters/inflate.h"

#include <zlib.h>

#include <algorithm>

#include "base/limits.h"

namespace {

// zlib counts its in and out windows in uInt; larger areas are handed over in pieces.
constexpr uint64_t kChunk = 1u << 30;

// Owns one raw-inflate z_stream; inflateEnd runs on every way out.
struct raw_inflater {
    z_stream s{};
    bool ok = false;

    raw_inflater() { ok = inflateInit2(&s, -15) == Z_OK; } // -15: raw deflate, 32 KiB window
    ~raw_inflater() {
        if (ok) inflateEnd(&s);
    }
    raw_inflater(const raw_inflater&) = delete;
    raw_inflater& operator=(const raw_inflater&) = delete;
};

// Hands zlib the next piece of input when it has used up the last one.
void feed_input(z_stream& s, const unsigned char*& next, uint64_t& left) {
    if (s.avail_in == 0 && left > 0) {
        const uint64_t n = std::min(left, kChunk);
        s.next_in = const_cast<Bytef*>(next);
        s.avail_in = static_cast<uInt>(n);
        next += n;
        left -= n;
    }
}

} // namespace

inflate_outcome inflate_bounded(std::string_view in, char* out, uint64_t cap, uint64_t* out_len) {
    if (out_len) *out_len = 0;
    if (in.size() < 2 || cap > kMaxInflate) return inflate_outcome::refused;
    const auto b0 = static_cast<unsigned char>(in[0]);
    const auto b1 = static_cast<unsigned char>(in[1]);
    if ((b0 & 0x0F) != 8) return inflate_outcome::refused; // compression method: deflate
    if (b1 & 0x20) return inflate_outcome::refused;        // preset dictionary: not supported
    if (cap > 0 && !out) return inflate_outcome::refused;

    raw_inflater z;
    if (!z.ok) return inflate_outcome::refused;
    z_stream& s = z.s;

    const unsigned char* in_next = reinterpret_cast<const unsigned char*>(in.data()) + 2;
    uint64_t in_left = in.size() - 2;
    auto* out_next = reinterpret_cast<unsigned char*>(out);
    uint64_t out_left = cap; // output room not yet handed to zlib

    auto end_with = [&](inflate_outcome how, uint64_t written) {
        if (out_len) *out_len = written;
        return how;
    };

    // Decode into the caller's area while it has room.
    while (true) {
        feed_input(s, in_next, in_left);
        if (s.avail_out == 0 && out_left > 0) {
            const uint64_t n = std::min(out_left, kChunk);
            s.next_out = out_next;
            s.avail_out = static_cast<uInt>(n);
            out_next += n;
            out_left -= n;
        }
        if (s.avail_out == 0) break; // the area is full (or empty from the start)
        const int ret = inflate(&s, Z_NO_FLUSH);
        const uint64_t written = cap - out_left - s.avail_out;
        if (ret == Z_STREAM_END) return end_with(inflate_outcome::ok, written);
        // Invalid deflate data ends decoding; what came before it stands.
        if (ret == Z_DATA_ERROR) return end_with(inflate_outcome::ok, written);
        if (ret != Z_OK && ret != Z_BUF_ERROR) return inflate_outcome::refused;
        if (s.avail_out != 0 && s.avail_in == 0 && in_left == 0)
            return end_with(inflate_outcome::cut_short, written);
    }

    // The area is exactly full: the stream must end without one more byte of output.
    unsigned char spare[1];
    s.next_out = spare;
    s.avail_out = 1;
    while (true) {
        feed_input(s, in_next, in_left);
        const int ret = inflate(&s, Z_NO_FLUSH);
        if (s.avail_out == 0) return inflate_outcome::over_cap; // more output than the capacity
        if (ret == Z_STREAM_END || ret == Z_DATA_ERROR) return end_with(inflate_outcome::ok, cap);
        if (ret != Z_OK && ret != Z_BUF_ERROR) return inflate_outcome::refused;
        if (s.avail_in == 0 && in_left == 0) return end_with(inflate_outcome::cut_short, cap);
    }
}
