// predictor.cpp - undoes the TIFF and PNG predictors of LZWDecode and FlateDecode data.
#include "filters/decode.h"

#include <cstring>

namespace {

// TIFF predictor 2 over one row of n bytes, in place: each sample adds the sample of the
// same component one pixel to the left.
void undo_tiff_row(unsigned char* row, uint64_t n, uint64_t colors, uint64_t bpc,
                   uint64_t columns) {
    if (bpc == 8) {
        for (uint64_t i = colors; i < n; ++i)
            row[i] = static_cast<unsigned char>(row[i] + row[i - colors]);
        return;
    }
    if (bpc == 16) {
        const uint64_t step = 2 * colors;
        for (uint64_t i = step; i + 1 < n; i += 2) {
            const unsigned v = ((unsigned(row[i]) << 8) | row[i + 1]) +
                               ((unsigned(row[i - step]) << 8) | row[i - step + 1]);
            row[i] = static_cast<unsigned char>((v >> 8) & 0xFF);
            row[i + 1] = static_cast<unsigned char>(v & 0xFF);
        }
        return;
    }
    // 1, 2 or 4 bits: samples packed from the high bit of each byte.
    const unsigned mask = (1u << bpc) - 1;
    uint64_t samples = columns * colors;
    if (samples > n * 8 / bpc) samples = n * 8 / bpc;
    auto get = [&](uint64_t s) {
        const uint64_t bit = s * bpc;
        const unsigned shift = unsigned(8 - bpc - bit % 8);
        return (unsigned(row[bit / 8]) >> shift) & mask;
    };
    for (uint64_t s = colors; s < samples; ++s) {
        const unsigned v = (get(s) + get(s - colors)) & mask;
        const uint64_t bit = s * bpc;
        const unsigned shift = unsigned(8 - bpc - bit % 8);
        unsigned char& b = row[bit / 8];
        b = static_cast<unsigned char>((b & ~(mask << shift)) | (v << shift));
    }
}

unsigned paeth(unsigned a, unsigned b, unsigned c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = p > int(a) ? p - int(a) : int(a) - p;
    const int pb = p > int(b) ? p - int(b) : int(b) - p;
    const int pc = p > int(c) ? p - int(c) : int(c) - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// PNG filter `type` over n bytes from src into cur; prev is the row above (null for the
// first row, which has zeros above it). False for an unknown type.
bool undo_png_row(int type, const unsigned char* src, unsigned char* cur, const unsigned char* prev,
                  uint64_t n, uint64_t bpp) {
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? cur[i - bpp] : 0;
        const unsigned up = prev ? prev[i] : 0;
        const unsigned up_left = prev && i >= bpp ? prev[i - bpp] : 0;
        unsigned v = src[i];
        switch (type) {
        case 0:
            break;
        case 1:
            v += left;
            break;
        case 2:
            v += up;
            break;
        case 3:
            v += (left + up) / 2;
            break;
        case 4:
            v += paeth(left, up, up_left);
            break;
        default:
            return false;
        }
        cur[i] = static_cast<unsigned char>(v & 0xFF);
    }
    return true;
}

} // namespace

int predictor_decode(std::string_view in, const predictor_parms& p, quill_buf& out,
                     uint64_t limit) {
    decode_sink sink(out, limit);
    const bool tiff = p.predictor == 2;
    const bool png = p.predictor >= 10 && p.predictor <= 15;
    if (p.predictor == 1) {
        char* dst = sink.room(in.size());
        if (!dst) return sink.fail();
        if (!in.empty()) std::memcpy(dst, in.data(), in.size());
        return sink.finish();
    }
    if (!tiff && !png) return sink.fail();
    const int64_t b = p.bits_per_component;
    if (p.colors < 1 || p.colors > kMaxPredictorColors || p.columns < 1 ||
        p.columns > kMaxPredictorColumns || !(b == 1 || b == 2 || b == 4 || b == 8 || b == 16))
        return sink.fail();
    const auto colors = uint64_t(p.colors);
    const auto bpc = uint64_t(b);
    const auto columns = uint64_t(p.columns);
    const uint64_t pixel_bits = colors * bpc;                  // at most 512
    const uint64_t row_bytes = (pixel_bits * columns + 7) / 8; // below 2^38
    const uint64_t n = in.size();
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());

    if (tiff) {
        auto* dst = reinterpret_cast<unsigned char*>(sink.room(n));
        if (!dst) return sink.fail();
        if (n) std::memcpy(dst, src, n);
        for (uint64_t r = 0; r < n; r += row_bytes)
            undo_tiff_row(dst + r, n - r < row_bytes ? n - r : row_bytes, colors, bpc, columns);
        return sink.finish();
    }

    // PNG: every row is a type byte and row_bytes bytes; the last may be shorter.
    const uint64_t bpp = (pixel_bits + 7) / 8;
    const uint64_t stride = row_bytes + 1;
    const uint64_t rest = n % stride;
    const uint64_t out_len = n / stride * row_bytes + (rest ? rest - 1 : 0);
    auto* dst = reinterpret_cast<unsigned char*>(sink.room(out_len));
    if (!dst) return sink.fail();
    uint64_t o = 0;
    for (uint64_t r = 0; r < n; r += stride) {
        const uint64_t len = n - r - 1 < row_bytes ? n - r - 1 : row_bytes;
        const unsigned char* prev = o >= row_bytes ? dst + o - row_bytes : nullptr;
        if (!undo_png_row(src[r], src + r + 1, dst + o, prev, len, bpp)) return sink.fail();
        o += len;
    }
    return sink.finish();
}
