// test_decode.cpp - stream filter chains and each filter's decoder: known vectors, names,
// predictors, output bounds, refused and damaged data, and a cross-check against qpdf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filters/decode.h"
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// decode_stream's result as (ok, bytes); the bytes are what was appended to a buffer that
// already held a prefix, which must survive either way.
std::pair<int, std::string> run(std::string_view dict, std::string_view raw,
                                uint64_t limit = kMaxInflate) {
    quill_buf out;
    quill_buf_str(out, "prefix");
    // The limit counts the bytes appended by the call, not the buffer's total length:
    // OutputLimitHoldsForEveryFilter passes 10000 and expects 10000 new bytes to fit behind the
    // six of the prefix.
    const int ok = decode_stream_limited(dict, raw, out, limit);
    // These are EXPECTs, so run() goes on after a mismatch. The substr(6) in the return still
    // needs at least six bytes in the buffer, as it throws when the start lies past the end.
    EXPECT_EQ(out.view().substr(0, 6), "prefix");
    if (!ok) {
        EXPECT_EQ(out.len, 6u) << "a failed decode leaves the buffer as it was";
    }
    return {ok, std::string(out.view().substr(6))};
}

// Takes ints so that a table can mix lengths, character literals and values above 127 without
// narrowing errors. Values are meant to be 0 to 255, and a zero is kept as an ordinary byte.
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v)
        s.push_back(static_cast<char>(b));
    return s;
}

// ---------------------------------------------------------------------------------------
// Encoders used to build test data from plain bytes.

class BitWriter {
  public:
    // Appends the low width bits of code, highest bit first, so codes run on across byte borders.
    // put(256, 9) writes 1 0000 0000: the byte 0x80 goes out and one 0 bit waits in cur_ for the
    // next call.
    void put(uint32_t code, int width) {
        for (int i = width - 1; i >= 0; --i) {
            cur_ = static_cast<uint32_t>((cur_ << 1) | ((code >> i) & 1u));
            if (++n_ == 8) {
                out_.push_back(static_cast<char>(cur_));
                cur_ = 0;
                n_ = 0;
            }
        }
    }
    std::string done() {
        // A last partial byte is filled up with zero bits on the right. The counter is not reset,
        // so done() belongs once, after the final put(): a second call would append the partial
        // byte again.
        if (n_) out_.push_back(static_cast<char>(cur_ << (8 - n_)));
        return out_;
    }

  private:
    std::string out_;
    // Holds the n_ bits not yet written, in its low end. Between calls n_ is 0 to 7, because the
    // eighth bit flushes the byte and clears both.
    uint32_t cur_ = 0;
    int n_ = 0;
};

// LZW as PDF writers produce it: clear code first, a clear whenever the table fills, EOD.
std::string lzw_encode(std::string_view data, int early) {
    BitWriter w;
    // Maps (code of a known string, next byte) to the code of the longer string. Strings are thus
    // stored as chains of codes, not as text.
    std::map<std::pair<int, int>, int> table;
    // Codes 0 to 255 stand for single bytes, 256 is clear and 257 is EOD, so the first free code
    // is 258 and codes start at 9 bits.
    int next = 258, width = 9;
    w.put(256, width);
    // The code of the longest string matched so far; -1 means that no byte has been read yet,
    // which after the loop is true for empty input alone. That input gives just clear and EOD.
    int cur = -1;
    for (const char ch : data) {
        const int c = static_cast<unsigned char>(ch);
        if (cur < 0) {
            cur = c;
            continue;
        }
        auto it = table.find({cur, c});
        if (it != table.end()) {
            cur = it->second;
            continue;
        }
        // The string in cur cannot be extended by c, so its code goes out at the present width.
        // Widening comes after this, since the new entry affects the codes that follow.
        w.put(uint32_t(cur), width);
        // With early 1 the width becomes 10 once entry 511 is added (next is 512, and 512 - 1 + 1
        // reaches 512). With early 0 it happens one entry later, at next 513. A decoder that
        // switches at another point would misread the codes from there on.
        table[{cur, c}] = next++;
        // The decoder's table is one entry behind the encoder's.
        if (next - 1 + early >= (1 << width) && width < 12) ++width;
        // Code 4095 has just been assigned, the last that fits 12 bits. The clear is written at
        // the old width, before width goes back to 9, because the decoder is still reading at that
        // width.
        if (next == 4096) {
            w.put(256, width);
            table.clear();
            next = 258;
            width = 9;
        }
        // c has not been written yet, so it starts the next string, also right after a clear.
        cur = c;
    }
    if (cur >= 0) {
        w.put(uint32_t(cur), width);
        // The decoder adds its entry for that last code before it reads the EOD.
        if (next + early >= (1 << width) && width < 12) ++width;
    }
    // EOD is a code like the others and must have the width the decoder expects at this point,
    // hence the adjustment after the last data code.
    w.put(257, width);
    return w.done();
}

std::string hex_encode(std::string_view data) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (const char ch : data) {
        // Without the unsigned cast a byte above 127 could be negative, and c >> 4 would index
        // before the digit table.
        const auto c = static_cast<unsigned char>(ch);
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s + ">";
}

std::string a85_encode(std::string_view data) {
    std::string s;
    // Each round takes four bytes as one big-endian number. A short last group is filled with zero
    // bytes and writes one digit more than it has bytes: "a" becomes 0x61000000, whose first two
    // base-85 digits are 31 and 14, giving "@/".
    for (size_t i = 0; i < data.size(); i += 4) {
        const size_t n = std::min<size_t>(4, data.size() - i);
        uint64_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v * 256 + (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
        // The short form z stands for four zero bytes, so a partial group of zeros must be spelled
        // out: two zero bytes give "!!!".
        if (n == 4 && v == 0) {
            s += 'z';
            continue;
        }
        char g[5];
        // Division yields the lowest digit first, so the group is filled from its end. The highest
        // value, 2^32-1, gives "s8W-!".
        for (int k = 4; k >= 0; --k) {
            g[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        s.append(g, n + 1);
    }
    return s + "~>";
}

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c. With 10, 20
// and 15 the estimate is 15, so c wins. Ties go to a, then b; decoder and encoder must break them
// alike or the rows would not come back.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// PNG-predicted form of rows (each row_bytes long, the last possibly shorter), row i
// filtered with types[i % types.size()].
std::string png_predict(const std::string& plain, size_t row_bytes, size_t bpp,
                        const std::vector<int>& types) {
    std::string out;
    // The first row has none above it, so it is predicted from a row of zeros.
    std::string prev(row_bytes, '\0');
    for (size_t r = 0, row = 0; r < plain.size(); r += row_bytes, ++row) {
        const std::string cur = plain.substr(r, row_bytes);
        // The types repeat down the rows: with {0, 1, 2, 3, 4} the sixth row is type 0 again. The
        // list must not be empty, as its size is the divisor.
        const int type = types[row % types.size()];
        out.push_back(static_cast<char>(type));
        for (size_t i = 0; i < cur.size(); ++i) {
            const int x = static_cast<unsigned char>(cur[i]);
            // a and c are the same byte of the pixel to the left, bpp bytes back, and count as 0
            // within the first pixel. Both come from the plain rows, not from filtered output,
            // because a decoder has restored those bytes by the time it needs them.
            const int a = i >= bpp ? static_cast<unsigned char>(cur[i - bpp]) : 0;
            const int b = static_cast<unsigned char>(prev[i]);
            const int c = i >= bpp ? static_cast<unsigned char>(prev[i - bpp]) : 0;
            int pred = 0;
            if (type == 1) pred = a;
            if (type == 2) pred = b;
            if (type == 3) pred = (a + b) / 2;
            if (type == 4) pred = paeth(a, b, c);
            // Differences are kept modulo 256: a byte 3 predicted as 5 is stored as 254, and
            // adding 5 again wraps back to 3.
            out.push_back(static_cast<char>((x - pred) & 0xFF));
        }
        prev = cur + std::string(row_bytes - cur.size(), '\0');
    }
    return out;
}

// TIFF predictor 2 form of rows of `columns` pixels of `colors` samples of bpc bits.
std::string tiff_predict(const std::string& plain, int colors, int bpc, int columns) {
    // Rows start on byte borders, so the bit count is rounded up: 9 columns of one 4-bit sample
    // are 36 bits, or 5 bytes.
    const size_t row_bytes = (size_t(colors) * bpc * columns + 7) / 8;
    std::string out = plain;
    for (size_t r = 0; r < plain.size(); r += row_bytes) {
        const size_t n = std::min(row_bytes, plain.size() - r);
        auto* row = reinterpret_cast<unsigned char*>(out.data() + r);
        // Reads come from the plain data while writes go to the copy. Working in place from left
        // to right would subtract a neighbour that had already been turned into a difference.
        const auto* src = reinterpret_cast<const unsigned char*>(plain.data() + r);
        // A short last row holds fewer samples than columns suggest, and the count follows the
        // bytes present. In full rows, padding bits past the last sample are left as they were: 15
        // samples of 2 bits leave 2 bits of a 4-byte row untouched.
        const size_t samples = std::min<size_t>(size_t(colors) * columns, n * 8 / bpc);
        auto get = [&](const unsigned char* p, size_t s) -> unsigned {
            if (bpc == 16) return unsigned(p[2 * s] << 8 | p[2 * s + 1]);
            const size_t bit = s * bpc;
            // Samples narrower than a byte are packed from the high end. For 4 bits, sample 1
            // starts at bit 4, so the shift is 8 - 4 - 4 = 0 and the low half is returned. Widths
            // 1, 2, 4 and 8 do not straddle bytes, which this relies on.
            return (p[bit / 8] >> (8 - bpc - bit % 8)) & ((1u << bpc) - 1);
        };
        auto set = [&](size_t s, unsigned v) {
            if (bpc == 16) {
                row[2 * s] = static_cast<unsigned char>(v >> 8);
                row[2 * s + 1] = static_cast<unsigned char>(v);
                return;
            }
            const size_t bit = s * bpc;
            // The old bits are cleared before the new ones are put in, since the copy still holds
            // the plain sample. The mask also reduces a wrapped-around negative difference to the
            // sample's width.
            const unsigned shift = unsigned(8 - bpc - bit % 8), mask = (1u << bpc) - 1;
            row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~(mask << shift)) |
                                                      ((v & mask) << shift));
        };
        // Starts at the second pixel, as the first has no left neighbour. Going back by colors
        // samples compares like with like, for instance red with red in a three-colour row.
        for (size_t s = size_t(colors); s < samples; ++s)
            set(s, get(src, s) - get(src, s - colors));
    }
    return out;
}

// Deterministic, somewhat compressible bytes.
std::string sample_bytes(size_t n, unsigned seed = 1) {
    std::string s;
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps in a defined way, so a seed gives the same bytes on each
        // platform. The generator advances for each byte, though its value is used for one
        // position in seven; the others are a letter from a to e that changes every 13 positions.
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>((i % 7 == 0) ? (x >> 16) & 0xFF : 'a' + (i / 13) % 5));
    }
    return s;
}

// ---------------------------------------------------------------------------------------
// Known vectors of each filter, through the per-filter functions.

using decoder_fn = int (*)(std::string_view, quill_buf&, uint64_t);

// Fixes the early-change argument to 1 so that LZW fits the decoder_fn signature shared by the
// table of vectors.
int lzw_early(std::string_view in, quill_buf& out, uint64_t limit) {
    return lzw_decode(in, 1, out, limit);
}

// out is compared when ok is 1; for a refused input the test expects nothing to be appended,
// whatever this field says.
struct Vector {
    const char* name;
    decoder_fn fn;
    std::string in;
    int ok;
    std::string out;
};

TEST(Decode, KnownVectors) {
    // Missing EOD marks and cut-off run-length data count as success with what was read, while
    // characters or groups that cannot be valid give 0. In run-length data, 2 copies three bytes
    // and 254 repeats one byte 257 - 254 = 3 times. An odd final hex digit is read as if followed
    // by 0, so "414" gives 0x41 0x40. Outputs with zero bytes need the s suffix, or the string
    // would end at the first of them.
    const Vector cases[] = {
        {"a85 text", ascii85_decode, "9jqo^BlbD-BleB1DJ+*+F(f,q~>", 1, "Man is distinguished"},
        {"a85 white space anywhere", ascii85_decode, " 9jqo^\nBl\r\nbD-\t~>", 1, "Man is d"},
        {"a85 z and partial group", ascii85_decode, "z@:E^~>", 1, "\0\0\0\0abc"s},
        {"a85 highest group", ascii85_decode, "s8W-!~>", 1, "\xff\xff\xff\xff"},
        {"a85 missing EOD", ascii85_decode, "9jqo^BlbD-", 1, "Man is d"},
        {"a85 bytes after EOD ignored", ascii85_decode, "9jqo^~>BlbD-", 1, "Man "},
        {"a85 two-digit group", ascii85_decode, "@/~>", 1, "a"},
        {"a85 empty", ascii85_decode, "~>", 1, ""},
        {"a85 byte outside the alphabet", ascii85_decode, "9jqo^v~>", 0, ""},
        {"a85 z inside a group", ascii85_decode, "9jz~>", 0, ""},
        {"a85 one-digit final group", ascii85_decode, "9jqo^B~>", 0, ""},
        {"a85 group above 2^32-1", ascii85_decode, "s8W-\"~>", 0, ""},
        {"a85 tilde without >", ascii85_decode, "9jqo^~x", 0, ""},
        {"hex pairs", asciihex_decode, "48656c6C6F>", 1, "Hello"},
        {"hex white space", asciihex_decode, "4 8\n6\t5\r\f>", 1, "He"},
        {"hex odd final digit", asciihex_decode, "414>", 1, "A@"},
        {"hex missing EOD", asciihex_decode, "4142", 1, "AB"},
        {"hex stops at EOD", asciihex_decode, "41>zz", 1, "A"},
        {"hex invalid digit", asciihex_decode, "41G2>", 0, ""},
        {"rl literal and repeat", runlength_decode, bytes({2, 'a', 'b', 'c', 254, 'x', 128}), 1,
         "abcxxx"},
        {"rl longest repeat", runlength_decode, bytes({129, 'q', 128}), 1, std::string(128, 'q')},
        {"rl stops at EOD", runlength_decode, bytes({0, 'a', 128, 0, 'b'}), 1, "a"},
        {"rl missing EOD", runlength_decode, bytes({1, 'a', 'b'}), 1, "ab"},
        {"rl cut literal keeps its bytes", runlength_decode, bytes({4, 'a', 'b'}), 1, "ab"},
        {"rl repeat without its byte", runlength_decode, bytes({0, 'a', 200}), 1, "a"},
        // The sample of the PDF reference (codes, output in decimal): 256 45 258 258 65 259
        // 66 257 at 9 bits give "-----A---B".
        {"lzw reference sample", lzw_early,
         bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}), 1, "-----A---B"},
        // The same codes but 300 (beyond the table) in place of the 259: stops there.
        {"lzw code beyond the table", lzw_early,
         [] {
             // Codes 45, 258, 258 and 65 give "-", "--", "--" and "A" before 300 is met. By then
             // the table ends at 260, so decoding stops there, keeps the text and still reports 1.
             BitWriter w;
             for (uint32_t c : {256u, 45u, 258u, 258u, 65u, 300u, 66u, 257u})
                 w.put(c, 9);
             return w.done();
         }(),
         1, "-----A"},
        {"lzw missing clear and EOD", lzw_early,
         [] {
             // The decoder must start with an empty table and 9-bit codes even without a clear.
             // Reading 66 after 65 defines 258 as "AB", so the third code adds "AB". The 27 bits
             // are padded to 32, and the 5 left over are too few for another code.
             BitWriter w;
             for (uint32_t c : {65u, 66u, 258u})
                 w.put(c, 9);
             return w.done();
         }(),
         1, "ABAB"},
    };
    for (const Vector& v : cases) {
        SCOPED_TRACE(v.name);
        quill_buf out;
        quill_buf_str(out, "<");
        EXPECT_EQ(v.fn(v.in, out, kMaxInflate), v.ok);
        // On failure just the "<" may remain, even where good data came first, as in "9jqo^v",
        // whose first group is complete.
        EXPECT_EQ(std::string(out.view()), "<" + (v.ok ? v.out : ""));
    }
}

TEST(Decode, LzwRoundTripsThroughEveryCodeWidth) {
    // Enough varied data to pass 512, 1024 and 2048 entries and fill the table twice.
    const std::string plain = sample_bytes(60000, 7);
    // Encoder and decoder get the same early value; it moves each width change by one entry, so
    // both settings need their own pass.
    for (int early : {1, 0}) {
        SCOPED_TRACE(early);
        quill_buf out;
        ASSERT_EQ(lzw_decode(lzw_encode(plain, early), early, out, kMaxInflate), 1);
        EXPECT_TRUE(out.view() == plain);
    }
    // Long runs exercise the code that is defined by its own use (KwKwK).
    const std::string run(5000, 'z');
    // For "zzz..." the encoder writes the code for z, defines 258 as "zz" and sends 258 at once.
    // The decoder meets 258 before it has added it and must build it from the previous string plus
    // that string's first byte.
    quill_buf out;
    ASSERT_EQ(lzw_decode(lzw_encode(run, 1), 1, out, kMaxInflate), 1);
    EXPECT_TRUE(out.view() == run);
}

// ---------------------------------------------------------------------------------------
// Filter names, chains and parameters, through decode_stream.

TEST(Decode, FilterNamesAndChains) {
    const std::string text = "BT /F1 12 Tf 72 712 Td (Hello, filters) Tj ET\n";
    const std::string fl = fixture::flate(text);
    struct Case {
        const char* name;
        std::string dict;
        std::string raw;
        int ok;
        std::string out;
    };
    // Filters in an array are undone from left to right, so the encoders are nested the other way
    // round: for [/AHx /A85 /LZW] the hex step is applied last. The /Length values 9 and 99 do not
    // match the data and full text is still expected, since raw alone sets the extent. "#44" in a
    // name is the escape for D.
    const Case cases[] = {
        {"no filter copies raw", "<< /Length 5 >>", "raw\0!"s, 1, "raw\0!"s},
        {"null filter", "<< /Filter null >>", "abc", 1, "abc"},
        {"empty filter array", "<< /Filter [] >>", "abc", 1, "abc"},
        {"FlateDecode", "<< /Filter /FlateDecode /Length 9 >>", fl, 1, text},
        {"Fl", "<</Filter/Fl>>", fl, 1, text},
        {"Fl in an array", "<< /Filter [/Fl] >>", fl, 1, text},
        {"escaped name", "<< /Filter /Flate#44ecode >>", fl, 1, text},
        {"ASCIIHexDecode", "<< /Filter /ASCIIHexDecode >>", hex_encode(text), 1, text},
        {"AHx", "<< /Filter /AHx >>", hex_encode(text), 1, text},
        {"ASCII85Decode", "<< /Filter /ASCII85Decode >>", a85_encode(text), 1, text},
        {"A85", "<< /Filter /A85 >>", a85_encode(text), 1, text},
        {"LZWDecode", "<< /Filter /LZWDecode >>", lzw_encode(text, 1), 1, text},
        {"LZW", "<< /Filter /LZW >>", lzw_encode(text, 1), 1, text},
        {"LZW EarlyChange 0", "<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>",
         lzw_encode(sample_bytes(3000), 0), 1, sample_bytes(3000)},
        {"RunLengthDecode", "<< /Filter /RunLengthDecode >>", bytes({1, 'h', 'i', 128}), 1, "hi"},
        {"RL", "<< /Filter /RL >>", bytes({255, 'o', 128}), 1, "oo"},
        {"A85 then Flate", "<< /Filter [ /ASCII85Decode /FlateDecode ] /Length 99 >>",
         a85_encode(fl), 1, text},
        {"AHx, A85, LZW", "<< /Filter [/AHx /A85 /LZW] >>",
         hex_encode(a85_encode(lzw_encode(text, 1))), 1, text},
        {"order matters: Flate then A85 is refused data", "<< /Filter [/Fl /A85] >>",
         a85_encode(fl), 0, ""},
        {"keys after nested values", "<< /DecodeParms << /Filter /DCT >> /Filter /Fl >>", fl, 1,
         text},
        {"/Filter as a value is not a key", "<< /Type /Filter /Length 3 >>", "abc", 1, "abc"},
        {"comment inside the dictionary", "<< % /Filter /DCT\n/Filter /AHx >>", "41>", 1, "A"},
        {"dictionary text ends at stream keyword", "<< /Filter /AHx >>\r\n", "41>", 1, "A"},
        {"DecodeParms array with nulls", "<< /Filter [/A85 /Fl] /DecodeParms [null null] >>",
         a85_encode(fl), 1, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ok, out] = run(c.dict, c.raw);
        EXPECT_EQ(ok, c.ok);
        // For a refused case run() has already checked that the buffer is back to its prefix, so
        // there is no output left to compare.
        if (c.ok) {
            EXPECT_TRUE(out == c.out);
        }
    }
}

TEST(Decode, RefusedFiltersAndValuesFail) {
    const std::string fl = fixture::flate("q Q\n");
    // The data passed with these is sound Flate, so a 0 for an entry such as /Predictor 3 comes
    // from the dictionary. A chain with an unsupported second filter must fail as a whole, with
    // nothing left of what its first stage could decode.
    const char* dicts[] = {
        "<< /Filter /DCTDecode >>",
        "<< /Filter /DCT >>",
        "<< /Filter /JPXDecode >>",
        "<< /Filter /JBIG2Decode >>",
        "<< /Filter /CCITTFaxDecode >>",
        "<< /Filter /CCF >>",
        "<< /Filter /Crypt >>",
        "<< /Filter /NoSuchDecode >>",
        "<< /Filter [/FlateDecode /DCTDecode] >>",
        "<< /Filter 7 0 R >>", // indirect /Filter: not followed without a lookup
        "<< /Filter [/FlateDecode 7 0 R] >>",
        "<< /Filter (FlateDecode) >>",
        "<< /Filter /Fl /DecodeParms 8 0 R >>",
        "<< /Filter [/Fl] /DecodeParms [8 0 R] >>",
        "<< /Filter /Fl /DecodeParms << /Predictor 9 0 R >> >>",
        "<< /Filter /Fl /DecodeParms << /Predictor 3 >> >>", // no such predictor
        "<< /Filter /Fl /DecodeParms << /Predictor 12 /Colors 0 >> >>",
        "<< /Filter /Fl /DecodeParms << /Predictor 12 /Colors 33 >> >>",
        "<< /Filter /Fl /DecodeParms << /Predictor 2 /BitsPerComponent 3 >> >>",
        "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 0 >> >>",
        "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns -4 >> >>",
    };
    for (const char* d : dicts) {
        SCOPED_TRACE(d);
        EXPECT_EQ(run(d, fl).first, 0);
    }
    // Seventeen filters: more than a chain may hold.
    std::string many = "<< /Filter [";
    for (int i = 0; i < 17; ++i)
        many += " /AHx";
    EXPECT_EQ(run(many + "] >>", "41>").first, 0);
}

TEST(Decode, ValuesGivenByReferenceAreFollowed) {
    // Objects 7 to 9 as a lookup finds their bodies; 6 leads nowhere.
    const ref_lookup lookup = [](int64_t num) -> std::string_view {
        switch (num) {
        case 7:
            // Bodies are handed over as bare values with white space or a newline around them,
            // which the reader of the value must accept. The views point at string literals and so
            // stay valid after the lambda returns.
            return "/FlateDecode\n";
        case 8:
            return " << /Predictor 2 /Columns 4 >>\n";
        case 9:
            return "[/AHx /Fl]";
        default:
            // An empty view is how this lookup says that the object was not found; the cases
            // naming object 6 must then fail rather than carry on without the value.
            return {};
        }
    };
    const std::string plain = "abcdefgh";
    const std::string fl = fixture::flate(plain);
    // Object 8 leaves colours and bits to their defaults, one sample of 8 bits, which matches the
    // arguments here. The rows "abcd" and "efgh" become a, 1, 1, 1 and e, 1, 1, 1.
    const std::string predicted = fixture::flate(tiff_predict(plain, 1, 8, 4));
    struct Case {
        const char* dict;
        std::string raw;
        int ok;
    } cases[] = {
        {"<< /Filter 7 0 R >>", fl, 1},
        {"<< /Filter /Fl /DecodeParms 8 0 R >>", predicted, 1},
        {"<< /Filter [/Fl] /DecodeParms [8 0 R] >>", predicted, 1},
        {"<< /Filter 7 0 R /DecodeParms 8 0 R >>", predicted, 1},
        {"<< /Filter 9 0 R >>", hex_encode(fl), 1},
        {"<< /Filter 6 0 R >>", fl, 0},                  // a reference to nothing
        {"<< /Filter /Fl /DecodeParms 6 0 R >>", fl, 0}, // the same for the parameters
        {"<< /Filter /Fl /DecodeParms [6 0 R] >>", fl, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict);
        quill_buf out;
        EXPECT_EQ(decode_stream(c.dict, c.raw, out, lookup), c.ok);
        if (c.ok) {
            // For the predicted cases this also proves that the parameters were applied: without
            // them the result would be the differences and not the letters.
            EXPECT_EQ(out.view(), plain);
        }
    }
}

TEST(Decode, UndecodableFilterIsNamed) {
    // The name comes back as the dictionary spells it, so DCT is not expanded to its long form. An
    // empty result means that no unsupported filter was named, not that the stream will decode:
    // [/Fl /A85] gives "" whatever its data is.
    const std::pair<const char*, const char*> cases[] = {
        {"<< /Filter /JBIG2Decode >>", "JBIG2Decode"},
        {"<< /Filter /DCT /Length 5 >>", "DCT"},
        {"<< /Filter [/FlateDecode /DCTDecode] >>", "DCTDecode"},
        {"<< /Filter [/AHx /NoSuchDecode /JPXDecode] >>", "NoSuchDecode"}, // the first one
        {"<< /Filter /FlateDecode >>", ""},
        {"<< /Filter [/Fl /A85] >>", ""},
        {"<< /Length 3 >>", ""},
        {"<< /Filter 7 0 R >>", ""}, // refused, but for its value, not for a filter
    };
    for (const auto& [dict, name] : cases)
        EXPECT_EQ(undecodable_filter(dict), name) << dict;
}

TEST(Decode, DamagedFlateData) {
    const std::string text(5000, 'k');
    const std::string fl = fixture::flate(text + sample_bytes(4000), 9);
    // Cut short inside the deflate data: refused, unless the caller takes what came before.
    EXPECT_EQ(run("<< /Filter /Fl >>", fl.substr(0, fl.size() / 2)).first, 0);
    // Taken, it gives the bytes before the cut and says so; whole data says nothing.
    for (const bool cut_it : {true, false}) {
        // A fresh policy for each pass, because it carries the request in and the verdict out; a
        // cut_short left over from the first pass could hide a wrong answer in the second.
        cut_short_policy cut;
        cut.take_cut_short = true;
        quill_buf out;
        ASSERT_EQ(decode_stream_limited("<< /Filter /Fl >>",
                                        cut_it ? fl.substr(0, fl.size() / 2) : fl, out, kMaxInflate,
                                        {}, &cut),
                  1);
        EXPECT_EQ(cut.cut_short, cut_it);
        // Whole data must give more than the 5000 letters at the front, as the sample bytes follow
        // them. For cut data the exact amount is not fixed, just that there is some.
        EXPECT_GT(out.len, cut_it ? 0u : text.size());
        // Half of the compressed bytes may decode to fewer or more than 5000 bytes, so the
        // comparison covers whichever is shorter, the output or the run of letters.
        EXPECT_EQ(out.view().substr(0, std::min<size_t>(out.len, text.size())),
                  text.substr(0, std::min<size_t>(out.len, text.size())));
    }
    // Raw deflate without the zlib header: refused.
    EXPECT_EQ(run("<< /Filter /Fl >>", fl.substr(2)).first, 0);
    // Stored block whose length check disagrees after one good block: the first block stays.
    const std::string two =
        "\x78\x01"s + "\x00\x03\x00\xfc\xff"s + "abc" + "\x01\x02\x00\x00\x00"s + "de";
    // The first stored block has length 3 and its complement, fc ff, and is not marked final. The
    // second gives length 2 with 00 00 where fd ff belongs. Unlike data that just ends early, this
    // counts as success without any policy passed, with the bytes before the damage.
    const auto [ok, out] = run("<< /Filter /Fl >>", two);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(out, "abc");
}

// ---------------------------------------------------------------------------------------
// Predictors: predicted data built from plain rows must come back unchanged.

TEST(Decode, PngPredictorsRoundTrip) {
    struct Case {
        const char* name;
        int colors, bpc, columns;
        std::vector<int> types;
        size_t size; // plain bytes; not a whole number of rows leaves a partial last row
    };
    // Sizes are written as bytes per row times rows: 3 colours by 7 columns is 21 bytes, taken 9
    // times. One-bit samples in 20 columns need 3 bytes per row.
    const Case cases[] = {
        {"None", 1, 8, 10, {0}, 100},
        {"Sub", 3, 8, 7, {1}, 21 * 9},
        {"Up", 1, 8, 16, {2}, 16 * 6},
        {"Average", 4, 8, 5, {3}, 20 * 7},
        {"Paeth", 3, 8, 11, {4}, 33 * 8},
        {"mixed types per row", 2, 8, 9, {0, 1, 2, 3, 4}, 18 * 11},
        {"16-bit samples", 2, 16, 6, {4, 1, 2}, 24 * 5},
        {"1-bit samples: one byte per pixel step", 1, 1, 20, {1, 4, 2}, 3 * 9},
        {"partial last row", 3, 8, 5, {4, 2}, 15 * 4 + 7},
        {"only a type byte in the last row", 1, 8, 4, {2}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t row_bytes = (size_t(c.colors) * c.bpc * c.columns + 7) / 8;
        // The distance to the left neighbour is in whole bytes and at least 1, so one 1-bit sample
        // per pixel still looks back a full byte: (1 + 7) / 8 = 1.
        const size_t bpp = (size_t(c.colors) * c.bpc + 7) / 8;
        const std::string plain = sample_bytes(c.size, 3);
        std::string pred = png_predict(plain, row_bytes, bpp, c.types);
        // Three full rows of four bytes are followed by a lone type byte. The decoder must accept
        // it and add no bytes for it.
        if (std::string(c.name) == "only a type byte in the last row") pred += '\x02';
        // /Predictor 12 stands in the dictionary for every case, whatever types the rows use,
        // since the type byte of the row decides. The opening "/DecodeParms << " is 16 characters
        // long, which substr(16) below cuts off to wrap the same entries in an array; change one
        // and the other must follow.
        const std::string parms = "/DecodeParms << /Predictor 12 /Colors " +
                                  std::to_string(c.colors) + " /BitsPerComponent " +
                                  std::to_string(c.bpc) + " /Columns " + std::to_string(c.columns) +
                                  " >>";
        const auto [ok, out] =
            run("<< /Filter /FlateDecode " + parms + " >>", fixture::flate(pred));
        EXPECT_EQ(ok, 1);
        EXPECT_TRUE(out == plain);
        // The same through LZW, with the parameters in an array beside A85.
        const auto [ok2, out2] =
            run("<< /Filter [/A85 /LZW] /DecodeParms [null << " + parms.substr(16) + " ] >>",
                a85_encode(lzw_encode(pred, 1)));
        EXPECT_EQ(ok2, 1);
        EXPECT_TRUE(out2 == plain);
    }
    // Predictor 15 (optimum) is read like 10-14: each row names its own type.
    const std::string plain = sample_bytes(40);
    // Forty bytes at 8 columns make five rows, of types 4, 3, 4, 3 and 4. Colours and bits are
    // left to their defaults, which is why png_predict gets 1 byte per pixel.
    const auto [ok, out] = run("<< /Filter /Fl /DecodeParms << /Predictor 15 /Columns 8 >> >>",
                               fixture::flate(png_predict(plain, 8, 1, {4, 3})));
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(out == plain);
}

TEST(Decode, PngBadTypeByteFails) {
    // Second row's type byte is 5: no such PNG filter.
    const std::string pred = bytes({2, 1, 2, 3, 5, 4, 5, 6});
    EXPECT_EQ(
        run("<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 3 >> >>", fixture::flate(pred))
            .first,
        0);
}

TEST(Decode, TiffPredictorRoundTrip) {
    struct Case {
        int colors, bpc, columns;
        size_t size;
    };
    // The second case ends in a row of 4 bytes out of 21, that is one whole pixel and one sample
    // of the next. The 4-bit, 2-bit and 1-bit cases have padding bits filled with sample data, and
    // as whole bytes are compared, the decoder must hand those back unchanged.
    const Case cases[] = {{1, 8, 10, 100},  {3, 8, 7, 21 * 5 + 4}, {2, 16, 5, 20 * 4},
                          {1, 4, 9, 5 * 6}, {3, 2, 5, 4 * 7},      {1, 1, 17, 3 * 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colors) + " colors, " + std::to_string(c.bpc) + " bits");
        const std::string plain = sample_bytes(c.size, 5);
        const std::string dict = "<< /Filter /Fl /DecodeParms << /Predictor 2 /Colors " +
                                 std::to_string(c.colors) + " /BitsPerComponent " +
                                 std::to_string(c.bpc) + " /Columns " + std::to_string(c.columns) +
                                 " >> >>";
        const auto [ok, out] =
            run(dict, fixture::flate(tiff_predict(plain, c.colors, c.bpc, c.columns)));
        EXPECT_EQ(ok, 1);
        EXPECT_TRUE(out == plain);
    }
}

// ---------------------------------------------------------------------------------------
// Output bounds: every stage stops at the limit (kMaxInflate in production).

TEST(Decode, OutputLimitHoldsForEveryFilter) {
    const std::string zeros(10000, '\0');
    struct Case {
        const char* name;
        std::string dict;
        std::string raw;
    };
    // Each single filter here expands to exactly 10000 bytes, for example 2500 z of four bytes
    // each. One limit can therefore be tested at its edge for all of them.
    const Case cases[] = {
        {"Flate", "<< /Filter /Fl >>", fixture::flate(zeros)},
        {"LZW", "<< /Filter /LZW >>", lzw_encode(zeros, 1)},
        {"A85 z", "<< /Filter /A85 >>", std::string(2500, 'z') + "~>"},
        {"AHx", "<< /Filter /AHx >>", hex_encode(zeros)},
        {"RunLength", "<< /Filter /RL >>",
         [] {
             // 78 repeats of 128 give 9984 bytes; the length byte 15 then copies 16 literal zeros
             // to reach 10000.
             std::string s;
             for (int i = 0; i < 78; ++i)
                 s += bytes({129, 0}); // 78 runs of 128
             return s + bytes({15}) + std::string(16, '\0') + bytes({128});
         }()},
        {"first stage of a chain", "<< /Filter [/AHx /A85] >>", hex_encode(zeros)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ok, out] = run(c.dict, c.raw, 10000);
        EXPECT_EQ(ok, 1) << "exactly the limit is allowed";
        // In the chain the hex stage yields 10000 zero bytes, which ASCII85 skips as white space,
        // so the final output is empty. It must still fail at 9999, which shows that the limit
        // holds for the stage in between and not just for the end result.
        EXPECT_EQ(out.size(), c.name == std::string("first stage of a chain") ? 0u : 10000u);
        // One byte too many refuses the stream; the output is not trimmed to fit.
        EXPECT_EQ(run(c.dict, c.raw, 9999).first, 0);
    }
}

TEST(Decode, FlateCapacityGrowsPastTheFirstGuess) {
    // 2 MiB of zeros compress to about 2 KiB: far more than raw × 20 + 4096.
    const std::string zeros(2u << 20, '\0');
    const std::string fl = fixture::flate(zeros, 9);
    // Guards the premise of the test: about 2 KiB of input puts the first guess near 45000 bytes,
    // against 2097152 needed. If the compressed data were larger, the buffer might never have to
    // grow.
    ASSERT_LT(fl.size() * 20 + 4096, zeros.size());
    const auto [ok, out] = run("<< /Filter /Fl >>", fl);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(out == zeros);
}

// ---------------------------------------------------------------------------------------
// Cross-check against qpdf as an independent decoder.

std::string qpdf_stream(const std::string& path, int64_t num) {
    // The command goes through a shell, so the path is quoted and qpdf's messages are dropped. A
    // failure therefore shows up as empty output, which the caller checks for.
    return fixture::command_output("qpdf --show-object=" + std::to_string(num) +
                                   " --filtered-stream-data " + fixture::shell_quote(path) +
                                   " 2>/dev/null");
}

// Decodes stream object num of the file at path with the reader's extents and compares
// with qpdf's filtered data.
void expect_same_as_qpdf(const std::string& path, int64_t num) {
    SCOPED_TRACE(path + " object " + std::to_string(num));
    quill_doc doc;
    failure f;
    // An ASSERT in this helper returns from the helper alone, so the loops that call it go on with
    // the next stream.
    ASSERT_EQ(quill_doc_load(path.c_str(), doc, reporter(f)), 0) << f.message;
    const quill_obj* o = quill_obj_find(doc.objects, num);
    // The end must lie past the start before the two are subtracted, as a negative length cast to
    // size_t would become huge.
    ASSERT_TRUE(o && o->has_stream && o->stream_end > o->stream_pos);
    const std::string_view file = doc.file();
    const std::string_view raw =
        file.substr(size_t(o->stream_pos), size_t(o->stream_end - o->stream_pos));
    quill_buf out;
    // No lookup is passed, so the streams chosen for this comparison need their filters and
    // parameters written directly in the dictionary.
    ASSERT_EQ(decode_stream(obj_text(file, *o), raw, out), 1);
    const std::string want = qpdf_stream(path, num);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(out.view() == want) << "decoded " << out.len << " bytes, qpdf " << want.size();
}

TEST(DecodeControl, AgreesWithQpdfOnOwnFixtures) {
    if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf not installed";
    // Long enough to fill the LZW table and force a clear in the middle of objects 4 and 5; the
    // predictor streams take slices from its front.
    const std::string plain = sample_bytes(70000, 11);
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.stream(4, "/Filter /LZWDecode", lzw_encode(plain, 1)); // passes every code width
    b.stream(5, "/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", lzw_encode(plain, 0));
    // Three colours by 13 columns are 39 bytes per row, so 3900 bytes make 100 rows and each of
    // the five PNG types is used 20 times.
    b.stream(
        6, "/Filter [/A85 /Fl] /DecodeParms [null << /Predictor 12 /Colors 3 /Columns 13 >>]",
        a85_encode(fixture::flate(png_predict(plain.substr(0, 3900), 39, 3, {0, 1, 2, 3, 4}))));
    // Rows of 3 × 10 = 30 bytes, so the slice of 3000 is 100 full rows.
    b.stream(7, "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 10 >>",
             fixture::flate(tiff_predict(plain.substr(0, 3000), 3, 8, 10)));
    // The length byte 3 copies "abcd" and 250 repeats e 257 - 250 = 7 times.
    b.stream(8, "/Filter [/AHx /RL]", hex_encode(bytes({3, 'a', 'b', 'c', 'd', 250, 'e', 128})));
    const std::string path = fixture::write_temp(b.finish(), "decode-control.pdf");
    // The page refers to object 4 alone; the others are found by number in the object list. A
    // stream added above needs this range extended to be compared.
    for (int64_t num = 4; num <= 8; ++num)
        expect_same_as_qpdf(path, num);
}

TEST(DecodeControl, AgreesWithQpdfOnCorpusStreams) {
    const std::filesystem::path dir = FOLIMARK_CORPUS_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus";
    if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf not installed";
    // The numbers are object numbers inside these particular files, so replacing a file means
    // looking up its streams again.
    const std::pair<const char*, int64_t> streams[] = {
        {"reportlab-a85-content-inline-image.pdf", 7}, // ASCII85 + Flate page content
        {"sharppdf-asciihex-content-bad-xref.pdf", 7}, // ASCIIHex page content
        {"qpdf-linearized-30p.pdf", 149},              // ASCII85 + LZW
        {"qpdf-linearized-30p.pdf", 88},               // ASCII85 + Flate image
        {"imagemagick-mixed-filters-6p.pdf", 29},      // LZW image
        {"imagemagick-mixed-filters-6p.pdf", 45},      // RunLength image
        {"distiller5-form-nonzero-mediabox.pdf", 395}, // Flate + PNG Up, an xref stream
    };
    for (const auto& [name, num] : streams) {
        const std::filesystem::path p = dir / name;
        // A file that is not in the corpus is passed over, and the ones present are still
        // compared.
        if (!std::filesystem::exists(p)) continue;
        expect_same_as_qpdf(p.string(), num);
    }
}

} // namespace
