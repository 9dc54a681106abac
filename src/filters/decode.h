// decode.h - stream filter chains: /Filter and /DecodeParms, and one decoder per filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/buf.h"
#include "base/limits.h"
#include "syntax/syntax.h"

// The value text of indirect object num (its body, from its first byte), or empty when
// there is none: how the decoder follows a /Filter or /DecodeParms given by reference.
using ref_lookup = std::function<std::string_view(int64_t num)>;

// How a decoding takes Flate data that ends before its stream's last block: by default as
// damage (the decoding fails); with take_cut_short, as the bytes decoded so far, which is
// how viewers draw page content cut short, with cut_short set to say so.
struct cut_short_policy {
    bool take_cut_short = false;
    bool cut_short = false;
};

// Decodes `raw` through the filter chain named in the stream dictionary text `dict` (the
// bytes from "<<" to ">>"), in order, and appends the result to `out`. A /Filter or
// /DecodeParms value (or a /DecodeParms array item) given by reference is looked up with
// `lookup`; without one such a value cannot be decoded. Returns 1 on success; 0 when a
// filter cannot be decoded here (DCT, JPX, JBIG2, CCITTFax, Crypt, an unknown name, a
// reference that leads nowhere), the data is damaged, or any stage's output would pass
// kMaxInflate. A dictionary without /Filter copies raw unchanged. After a failure out.len
// is what it was (the bytes after it are undefined); out is failed when memory ran out.
int decode_stream(std::string_view dict, std::string_view raw, quill_buf& out,
                  const ref_lookup& lookup = {});
// The same with every stage bounded by `limit` bytes instead of kMaxInflate (limit above
// kMaxInflate is clamped to it), and Flate data cut short taken as `cut` says (when given).
int decode_stream_limited(std::string_view dict, std::string_view raw, quill_buf& out,
                          uint64_t limit, const ref_lookup& lookup = {},
                          cut_short_policy* cut = nullptr);
// The name (as written, without the slash) of the first filter in the /Filter of `dict`
// that cannot be decoded here (DCTDecode, JBIG2Decode, an unknown name ...), a /Filter
// given by reference followed through lookup; empty when every filter named can be, or the
// value names none. A view into dict or into what lookup gives.
std::string_view undecodable_filter(std::string_view dict, const ref_lookup& lookup = {});

// The per-filter decoders. Each appends the decoded bytes of `in` to `out` and returns 1,
// or returns 0 when the data is refused or more than `limit` bytes would be appended; after
// a 0 out.len is what it was and the bytes after it are undefined (out is failed when memory
// ran out).

// FlateDecode: a zlib stream through inflate_bounded, with a capacity of in × 20 + 4096
// growing four times per attempt up to limit. Invalid deflate data part way keeps the bytes
// before it; a stream cut short fails, or gives the bytes before its end as `cut` says.
int flate_decode(std::string_view in, quill_buf& out, uint64_t limit,
                 cut_short_policy* cut = nullptr);
// LZWDecode: 9- to 12-bit codes, 256 clears the table, 257 ends the data; the code width
// grows one code early when early_change is 1 (the default), on time when 0. A code beyond
// the table ends decoding with the bytes so far (success), as does the end of the data.
int lzw_decode(std::string_view in, int early_change, quill_buf& out, uint64_t limit);
// ASCII85Decode: PDF white space ignored, "z" stands for four zero bytes, "~>" ends the
// data (also accepted missing); a final partial group of 2 to 4 digits gives 1 to 3 bytes.
// Any other byte, a one-digit final group or a group above 2^32 - 1 fails.
int ascii85_decode(std::string_view in, quill_buf& out, uint64_t limit);
// ASCIIHexDecode: PDF white space ignored, ">" ends the data (also accepted missing), an
// odd final digit is followed by an implied 0. Any other byte fails.
int asciihex_decode(std::string_view in, quill_buf& out, uint64_t limit);
// RunLengthDecode: a length byte 0-127 copies that many + 1 bytes, 129-255 repeats the next
// byte 257 - length times, 128 ends the data. The end of the data ends decoding too; a
// literal run cut short by it keeps the bytes that are there.
int runlength_decode(std::string_view in, quill_buf& out, uint64_t limit);

// The predictor entries of a /DecodeParms dictionary of LZWDecode or FlateDecode.
struct predictor_parms {
    int64_t predictor = 1; // 1: none, 2: TIFF, 10-15: PNG (per-row type byte)
    int64_t colors = 1;
    int64_t bits_per_component = 8;
    int64_t columns = 1;
    int64_t early_change = 1; // LZWDecode only
};

// Undoes the predictor p.predictor over the rows of `in`: TIFF 2 (horizontal differences
// for 1, 2, 4, 8 or 16 bits per component) or PNG 10-15 (each row opens with its own type
// byte 0-4: None, Sub, Up, Average, Paeth). A last partial row is undone as far as it goes.
// Predictor 1 copies in. Fails on a PNG type byte above 4, a predictor other than 1, 2 or
// 10-15, or parameters out of range (Colors 1-32, BitsPerComponent 1, 2, 4, 8, 16,
// Columns >= 1).
int predictor_decode(std::string_view in, const predictor_parms& p, quill_buf& out, uint64_t limit);

// The output side shared by the decoders: bytes are staged in a small area and moved into
// `out` in blocks, never more than `limit` bytes in all. put and room return false / null
// once the limit would be passed or memory ran out; the decoder then returns fail(), which
// puts out back to the length it had, or finish(), which NUL-terminates the result.
class decode_sink {
  public:
    decode_sink(quill_buf& out, uint64_t limit)
        : out_(out), base_(out.len), limit_(limit < kMaxInflate ? limit : kMaxInflate) {}
    decode_sink(const decode_sink&) = delete;
    decode_sink& operator=(const decode_sink&) = delete;

    bool put(unsigned char c) {
        if (used_ == sizeof stage_ && !flush()) return false;
        stage_[used_++] = c;
        return true;
    }
    // n bytes of room straight in out, after the staged bytes; the caller fills all of them.
    char* room(uint64_t n) {
        if (!flush() || !fits(n)) return nullptr;
        quill_buf_reserve(out_, n);
        if (!out_.data) return nullptr;
        char* p = out_.data + out_.len;
        out_.len += n;
        return p;
    }
    // Bytes appended so far (staged ones included).
    uint64_t written() const { return out_.len >= base_ ? out_.len - base_ + used_ : 0; }
    int finish() {
        if (!flush() || !out_.data) return fail();
        out_.data[out_.len] = '\0';
        return 1;
    }
    int fail() {
        if (out_.data) {
            out_.len = base_;
            out_.data[base_] = '\0';
        }
        return 0;
    }

  private:
    bool fits(uint64_t n) const {
        if (out_.len < base_) return false; // the buffer failed and lost its bytes
        const uint64_t done = out_.len - base_;
        return n <= limit_ && done <= limit_ - n;
    }
    bool flush() {
        if (used_ == 0) return true;
        if (!fits(used_)) return false;
        quill_buf_bytes(out_, stage_, used_);
        used_ = 0;
        return out_.data != nullptr;
    }

    quill_buf& out_;
    uint64_t base_;
    uint64_t limit_;
    unsigned char stage_[4096];
    size_t used_ = 0;
};
