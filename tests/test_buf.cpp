// test_buf.cpp - the growable byte buffer and the number format written into output files.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "pdf_builder.h"
#include "pdf_parse.h"

namespace {

// Drives the growable buffer and the number formatter through their edge cases and pins down the
// exact results. Storage starts at 1 MiB and doubles, with one byte of the capacity kept for the
// terminator that follows the contents. A failed reservation empties the buffer, and it stays
// unusable until it is freed. The tests build their own buffers; the one state they share is the
// process locale, which the last test changes and must put back.
constexpr uint64_t MiB = 1048576;

// The size may be 1 to 512: more would overrun the area, and 0 would leave it unwritten for the
// string constructor to read. The check inside holds the return value to the characters stored,
// not the length an uncut text would have had.
std::string fmt(double x, size_t size = 64) {
    char area[512];
    size_t n = quill_fmt_f(area, size, x);
    EXPECT_EQ(n, std::string(area).size());
    return std::string(area, n);
}

TEST(Buf, EmptyAppendAllocatesFirstBlock) {
    quill_buf b;
    quill_buf_bytes(b, "", 0);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.cap, MiB);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.data[0], '\0');
}

TEST(Buf, InitWritesTerminator) {
    quill_buf b;
    quill_buf_init(b);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.cap, MiB);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.data[0], '\0');
}

TEST(Buf, GrowthSizes) {
    struct Case {
        uint64_t first_len; // bytes appended first
        uint64_t then;      // bytes appended second
        uint64_t want_cap;
    };
    // The need is the old length plus the new bytes plus one for the terminator. After MiB - 2
    // bytes, one more needs exactly 1 MiB, and two need a byte beyond it. For 5 MiB the capacity
    // doubles through 2 and 4 to 8 MiB.
    const Case cases[] = {
        {MiB - 2, 1, MiB},     // need = 1 MiB exactly: no growth
        {MiB - 2, 2, 2 * MiB}, // one byte more: doubles
        {0, 5 * MiB, 8 * MiB}, // one big append: straight to 8 MiB
        {0, MiB - 1, MiB},     {0, MiB, 2 * MiB},
    };
    for (const auto& c : cases) {
        quill_buf b;
        std::string first(c.first_len, 'a'), then(c.then, 'b');
        quill_buf_bytes(b, first.data(), first.size());
        quill_buf_bytes(b, then.data(), then.size());
        ASSERT_NE(b.data, nullptr);
        EXPECT_EQ(b.cap, c.want_cap) << c.first_len << "+" << c.then;
        EXPECT_EQ(b.len, c.first_len + c.then);
        EXPECT_EQ(b.data[b.len], '\0');
        EXPECT_EQ(b.view().substr(c.first_len), then);
    }
}

TEST(Buf, ReserveKeepsContentAndLen) {
    quill_buf b;
    quill_buf_str(b, "abc");
    quill_buf_reserve(b, 3 * MiB);
    EXPECT_EQ(b.cap, 4 * MiB);
    EXPECT_EQ(b.len, 3u);
    EXPECT_EQ(b.view(), "abc");
}

TEST(Buf, AppendsKeepNulBytes) {
    quill_buf b;
    quill_buf_bytes(b, "a\0b", 3);
    quill_buf_str(b, "cd");
    EXPECT_EQ(b.view(), std::string_view("a\0bcd", 5));
}

TEST(Buf, Integers) {
    struct Case {
        int64_t v;
        const char* want;
    };
    const Case cases[] = {{-42, "-42"},
                          {0, "0"},
                          {7, "7"},
                          {INT64_MAX, "9223372036854775807"},
                          {INT64_MIN, "-9223372036854775808"}};
    for (const auto& c : cases) {
        quill_buf b;
        quill_buf_int(b, c.v);
        EXPECT_EQ(b.view(), c.want);
    }
}

TEST(Buf, ReservationTooLargeFailsAndStaysFailed) {
    quill_buf b;
    quill_buf_str(b, "abc");
    // The three bytes held plus this amount make 2^64, which wraps to 0 in 64 bits, so a plain sum
    // would look small enough to fit.
    quill_buf_reserve(b, UINT64_MAX - 2); // cannot be met: the buffer gives up its storage
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.cap, 0u);
    EXPECT_TRUE(b.failed);
    quill_buf_str(b, "more"); // ignored until freed
    // Even a request that could easily be met must not revive a failed buffer, or later output
    // would silently lack its beginning.
    quill_buf_reserve(b, 10);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    quill_buf_free(b);
    EXPECT_FALSE(b.failed);
    quill_buf_str(b, "again");
    EXPECT_EQ(b.view(), "again");
}

TEST(Buf, FreeIsHarmlessOnFreshAndTwice) {
    quill_buf b;
    quill_buf_free(b);
    quill_buf_str(b, "x");
    quill_buf_free(b);
    quill_buf_free(b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.cap, 0u);
}

TEST(Buf, MoveTransfersStorage) {
    quill_buf a;
    quill_buf_str(a, "moved");
    quill_buf b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.view(), "moved");
    // The target already owns a block here, so the assignment has to replace contents as well as
    // take over storage.
    quill_buf c;
    quill_buf_str(c, "old");
    c = std::move(b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(c.view(), "moved");
}

TEST(Buf, CopyHasExactSize) {
    quill_buf b = quill_buf_copy("hello");
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.len, 5u);
    EXPECT_EQ(b.cap, 6u);
    EXPECT_EQ(b.data[5], '\0');
    // The need is 5 + 6 + 1 = 12 bytes, exactly one doubling of the capacity of 6.
    quill_buf_str(b, " world"); // grows by doubling from the exact size
    EXPECT_EQ(b.view(), "hello world");
    quill_buf e = quill_buf_copy("");
    ASSERT_NE(e.data, nullptr);
    EXPECT_EQ(e.len, 0u);
    EXPECT_EQ(e.cap, 1u);
}

struct FmtCase {
    double x;
    const char* want;
};

// Whole numbers below 1e15 in magnitude are written without a point, everything else finite with
// four decimals; 999999999999999 and 1e15 sit on either side of that limit. 0.00004 is not whole,
// so it keeps its decimals although they round to zero.
const FmtCase kFmtCases[] = {
    {612.0, "612"},
    {-0.0, "0"},
    {0.5, "0.5000"},
    {12.25, "12.2500"},
    {-3.0, "-3"},
    {-0.125, "-0.1250"},
    {0.1, "0.1000"},
    {0.00004, "0.0000"},
    {271.974, "271.9740"},
    {999999999999999.0, "999999999999999"},
    {1e15, "1000000000000000.0000"},
    {-1e15, "-1000000000000000.0000"},
    {123456789.5, "123456789.5000"},
    // PDF has no number for an infinity: it is written as 0, never as "inf".
    {std::numeric_limits<double>::infinity(), "0"},
    {-std::numeric_limits<double>::infinity(), "0"},
};

TEST(Fmt, Table) {
    for (const auto& c : kFmtCases)
        EXPECT_EQ(fmt(c.x), c.want) << c.want;
}

TEST(Fmt, MatchesPrintfInTheCLocale) {
    // Values added here must not be whole numbers below 1e15, which the formatter writes without
    // the decimals printf gives. 1.00005 and 1.00015 look like ties at the fourth decimal, but
    // their binary values are not, so rounding has to follow the stored value.
    const double xs[] = {0.1, 2.675, 1.00005, 1.00015, -7.77777, 1e20, 3.5e-5, 123.45678};
    for (double x : xs) {
        char want[512];
        std::snprintf(want, sizeof want, "%.4f", x);
        EXPECT_EQ(fmt(x), want) << x;
    }
}

// PDF has no number for a NaN either: 0, whatever its sign.
TEST(Fmt, NanIsWrittenAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(fmt(nan), "0");
    EXPECT_EQ(fmt(-nan), "0");
}

TEST(Fmt, CutToAreaLikeSnprintf) {
    const std::string big = fmt(1e300, 512);
    ASSERT_EQ(big.size(), 301u + 5u); // 301 integer digits, point, four decimals
    // An area of 64 holds 63 characters and the terminator.
    EXPECT_EQ(fmt(1e300, 64), big.substr(0, 63));
    EXPECT_EQ(fmt(612.0, 3), "61");
    EXPECT_EQ(fmt(612.0, 1), "");
    char untouched = 'x';
    // With no room even for a terminator nothing may be written, so this calls the formatter
    // directly instead of going through the helper.
    EXPECT_EQ(quill_fmt_f(&untouched, 0, 1.0), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST(Fmt, BufAppendsTheSameText) {
    quill_buf b;
    quill_buf_f(b, 12.25);
    quill_buf_str(b, " ");
    quill_buf_f(b, 612.0);
    EXPECT_EQ(b.view(), "12.2500 612");
}

// A process whose locale writes a decimal comma must still get points.
TEST(Fmt, IndependentOfCommaLocale) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    const char* got = nullptr;
    for (const char* n : names)
        if ((got = std::setlocale(LC_ALL, n))) break;
    std::string locpath;
    if (!got) {
        // Build a German locale into a private directory when localedef can.
        locpath = fixture::temp_dir("comma-locale");
        const std::string cmd =
            "localedef -i de_DE -f UTF-8 '" + locpath + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            setenv("LOCPATH", locpath.c_str(), 1);
            got = std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
    }
    // A locale can load and still use a point, so the C library's own output decides whether the
    // test would prove anything.
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (!got || std::string(probe) != "1,5") {
        std::setlocale(LC_ALL, "C");
        if (!locpath.empty()) unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma available";
    }
    // All formatting happens while the comma locale is in force. The results are compared only
    // after the locale is restored, so a failing check cannot leave it set for other tests.
    const std::string a = fmt(271.974), b = fmt(0.5), c = fmt(1e15);
    quill_buf buf;
    quill_buf_f(buf, 12.25);
    // The integer must come out without grouping marks too, as -1234567.
    quill_buf_int(buf, -1234567);
    std::setlocale(LC_ALL, "C");
    if (!locpath.empty()) unsetenv("LOCPATH");
    EXPECT_EQ(a, "271.9740");
    EXPECT_EQ(b, "0.5000");
    EXPECT_EQ(c, "1000000000000000.0000");
    EXPECT_EQ(buf.view(), "12.2500-1234567");
}

} // namespace
