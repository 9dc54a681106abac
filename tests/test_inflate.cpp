// test_inflate.cpp - bounded zlib decoding: header checks, capacity, truncation, damaged data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filters/inflate.h"
#include "pdf_builder.h"
#include "pdf_parse.h"

namespace {

struct Result {
    inflate_outcome how;
    uint64_t len;
    std::string out; // the bytes written, for ok and cut_short
};

Result run(const std::string& in, uint64_t cap) {
    std::vector<char> area(cap + 1, '\x7f');
    uint64_t len = 12345;
    const inflate_outcome how = inflate_bounded(in, cap ? area.data() : nullptr, cap, &len);
    const bool wrote = how == inflate_outcome::ok || how == inflate_outcome::cut_short;
    return {how, len, std::string(area.data(), wrote ? len : 0)};
}

constexpr inflate_outcome kOk = inflate_outcome::ok;
constexpr inflate_outcome kCutShort = inflate_outcome::cut_short;
constexpr inflate_outcome kOverCap = inflate_outcome::over_cap;
constexpr inflate_outcome kRefused = inflate_outcome::refused;

// Writes a deflate bit stream by hand: fields LSB first, Huffman codes MSB first.
class Bits {
  public:
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            push((v >> i) & 1u);
    }
    void huff(uint32_t code, int n) {
        for (int i = n - 1; i >= 0; --i)
            push((code >> i) & 1u);
    }
    // Fixed-code literal (0..143 only, 8-bit codes from 0x30).
    void literal(unsigned char c) { huff(0x30u + c, 8); }
    std::string done() {
        if (nbits_) bytes_.push_back(static_cast<char>(cur_));
        return bytes_;
    }

  private:
    void push(uint32_t bit) {
        cur_ |= bit << nbits_;
        if (++nbits_ == 8) {
            bytes_.push_back(static_cast<char>(cur_));
            cur_ = 0;
            nbits_ = 0;
        }
    }
    std::string bytes_;
    uint32_t cur_ = 0;
    int nbits_ = 0;
};

const std::string kHdr = "\x78\x9c";

// One final fixed-code block: 'a', then a match of length 3 at the given distance.
std::string fixed_match(int distance_code) {
    Bits b;
    b.put(1, 1); // BFINAL
    b.put(1, 2); // BTYPE 01: fixed codes
    b.literal('a');
    b.huff(1, 7);             // code 257: length 3
    b.huff(distance_code, 5); // distance code 0 = distance 1, 1 = distance 2
    b.huff(0, 7);             // end of block
    return kHdr + b.done();
}

TEST(Inflate, RoundTripAndCapacityBoundary) {
    const std::string data =
        "BT /F1 12 Tf 72 712 Td (Hello, world) Tj ET\n" + std::string(3000, 'x');
    const std::string z = fixture::flate(data);
    const uint64_t n = data.size();

    Result roomy = run(z, n + 100);
    EXPECT_EQ(roomy.how, kOk);
    EXPECT_EQ(roomy.len, n);
    EXPECT_EQ(roomy.out, data);

    Result exact = run(z, n); // fills the area exactly: success
    EXPECT_EQ(exact.how, kOk);
    EXPECT_EQ(exact.len, n);
    EXPECT_EQ(exact.out, data);

    Result shortby1 = run(z, n - 1); // one byte short: a larger area would do
    EXPECT_EQ(shortby1.how, kOverCap);
    EXPECT_EQ(shortby1.len, 0u);

    EXPECT_EQ(run(z, 0).how, kOverCap);
}

TEST(Inflate, ExactCapacityForStoredAndIncompressibleData) {
    std::string noise;
    uint32_t s = 12345;
    for (int i = 0; i < 70000; ++i) { // spans several stored blocks
        s = s * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(s >> 24));
    }
    for (int level : {0, 9}) {
        const std::string z = fixture::flate(noise, level);
        EXPECT_EQ(run(z, noise.size()).out, noise) << level;
        EXPECT_EQ(run(z, noise.size() - 1).how, kOverCap) << level;
    }
}

TEST(Inflate, HeaderChecks) {
    const std::string z = fixture::flate("abc");
    struct Case {
        const char* what;
        std::string in;
        inflate_outcome how;
    };
    const Case cases[] = {
        {"empty", "", kRefused},
        {"one byte", "\x78", kRefused},
        {"raw deflate without header", z.substr(2), kRefused},
        {"method 7", "\x77" + z.substr(1), kRefused},
        {"preset dictionary bit", std::string("\x78\xbc") + z.substr(2), kRefused},
        // Only the method nibble and the dictionary bit are looked at: neither the window
        // size nor the check value that makes the pair a multiple of 31.
        {"other window, bad check", std::string("\xf8\x00", 2) + z.substr(2), kOk},
        {"window 0", std::string("\x08\x01", 2) + z.substr(2), kOk},
    };
    for (const auto& c : cases) {
        Result r = run(c.in, 100);
        EXPECT_EQ(r.how, c.how) << c.what;
        if (c.how == kOk) {
            EXPECT_EQ(r.out, "abc") << c.what;
        } else {
            EXPECT_EQ(r.len, 0u) << c.what;
        }
    }
}

TEST(Inflate, CapacityLimit) {
    const std::string z = fixture::flate("abc");
    uint64_t len = 99;
    char small[8];
    EXPECT_EQ(inflate_bounded(z, small, kMaxInflate + 1, &len), kRefused);
    EXPECT_EQ(len, 0u);
    // Exactly 1 GiB is accepted; the area is reserved but only three bytes are touched.
    char* area = static_cast<char*>(std::malloc(kMaxInflate));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(inflate_bounded(z, area, kMaxInflate, &len), kOk);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(area, 3), "abc");
    std::free(area);
}

TEST(Inflate, TruncatedInputIsCutShortWithTheBytesBefore) {
    const std::string data(5000, 'q');
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i * 7) + " of text\n";
    for (const std::string& d : {data, text}) {
        const std::string z = fixture::flate(d);
        // Cut inside the deflate data (the last 4 bytes are the checksum).
        for (size_t keep : {size_t(2), size_t(3), z.size() / 2, z.size() - 5}) {
            Result r = run(z.substr(0, keep), d.size() + 10);
            EXPECT_EQ(r.how, kCutShort) << keep;
            EXPECT_LE(r.len, d.size()) << keep;
            EXPECT_EQ(d.substr(0, r.out.size()), r.out) << keep;
        }
        // Without the checksum the data itself is complete.
        EXPECT_EQ(run(z.substr(0, z.size() - 4), d.size()).out, d);
    }
}

TEST(Inflate, HandMadeBlocks) {
    // Stored block (not last) holding "hello": BFINAL 0, BTYPE 00, LEN 5, NLEN ~5.
    const std::string hello = std::string("\x00\x05\x00\xfa\xff", 5) + "hello";
    struct Case {
        const char* what;
        std::string in;
        inflate_outcome how;
        std::string out;
    };
    const Case cases[] = {
        {"stored then block type 3", kHdr + hello + "\x07", kOk, "hello"},
        {"stored then LEN/NLEN mismatch",
         kHdr + hello + std::string("\x01\x05\x00\x00\x00", 5) + "world", kOk, "hello"},
        {"block type 3 at once", kHdr + "\x07", kOk, ""},
        {"stored data past the input", kHdr + std::string("\x01\x05\x00\xfa\xff", 5) + "hel",
         kCutShort, "hel"},
        {"stored length cut", kHdr + std::string("\x01\x05", 2), kCutShort, ""},
        {"no last block", kHdr + hello, kCutShort, "hello"},
        {"final stored block", kHdr + std::string("\x01\x02\x00\xfd\xff", 5) + "ok", kOk, "ok"},
        {"empty final stored block", kHdr + std::string("\x01\x00\x00\xff\xff", 5), kOk, ""},
        // 'a' then a match at distance 1: "aaaa".
        {"fixed match", fixed_match(0), kOk, "aaaa"},
        // 'a' then a match at distance 2, reaching before the start of the output.
        {"distance too far back", fixed_match(1), kOk, "a"},
    };
    for (const auto& c : cases) {
        Result r = run(c.in, 64);
        EXPECT_EQ(r.how, c.how) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.len, c.out.size()) << c.what;
    }
}

TEST(Inflate, DamageAfterExactFill) {
    // The area holds "hello" exactly; the invalid block after it produces nothing more.
    const std::string in = kHdr + std::string("\x00\x05\x00\xfa\xff", 5) + "hello\x07";
    Result r = run(in, 5);
    EXPECT_EQ(r.how, kOk);
    EXPECT_EQ(r.out, "hello");
    // A valid block that would add a byte past the full area fails.
    const std::string more = kHdr + std::string("\x00\x05\x00\xfa\xff", 5) + "hello" +
                             std::string("\x01\x01\x00\xfe\xff", 5) + "!";
    EXPECT_EQ(run(more, 5).how, kOverCap);
    EXPECT_EQ(run(more, 6).out, "hello!");
}

TEST(Inflate, EmptyOutput) {
    const std::string z = fixture::flate("");
    Result none = run(z, 0);
    EXPECT_EQ(none.how, kOk);
    EXPECT_EQ(none.len, 0u);
    Result some = run(z, 16);
    EXPECT_EQ(some.how, kOk);
    EXPECT_EQ(some.len, 0u);
}

TEST(Inflate, ChecksumAndTrailingBytesIgnored) {
    const std::string data = "q 1 0 0 1 0 0 cm /X0 Do Q";
    std::string bad_sum = fixture::flate(data);
    bad_sum.back() = static_cast<char>(bad_sum.back() ^ 0x5a);
    EXPECT_EQ(run(bad_sum, 100).out, data);
    EXPECT_EQ(run(fixture::flate(data) + "garbage after the stream", 100).out, data);
    EXPECT_EQ(run(fixture::flate(data) + fixture::flate("second"), 100).out, data);
}

TEST(Inflate, NullLengthPointerAllowed) {
    const std::string z = fixture::flate("abc");
    char area[8];
    EXPECT_EQ(inflate_bounded(z, area, sizeof area, nullptr), kOk);
    EXPECT_EQ(inflate_bounded("\x01\x02", area, sizeof area, nullptr), kRefused);
}

} // namespace
