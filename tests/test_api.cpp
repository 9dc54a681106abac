// test_api.cpp - the six exported functions: results, ranges, messages and the error text.
#include "folimark.h"
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The label operators of each page of an output file ("" for an unlabelled page); empty
// when the file cannot be loaded.
std::vector<std::string> labels(const std::string& path) {
    std::vector<std::string> out;
    if (!fixture::page_contents(path, out)) return out;
    // The label is cut out as the text between the first "(" and the last ") Tj", so a content
    // "(5/10) Tj" gives "5/10". This works because the sample pages show no text of their own;
    // other text on a page would widen the slice.
    for (std::string& s : out) {
        // The marker stays in the result as it is, so a page without any content fails a
        // comparison with "" instead of passing as an unlabelled one.
        if (s == "<no content>") continue;
        const size_t open = s.find('('), close = s.rfind(") Tj");
        s = open == std::string::npos ? "" : s.substr(open + 1, close - open - 1);
    }
    return out;
}

// Each test gets its own instance with a ten-page input. SetUp only names out_ and does not create
// it; the file appears when a call under test writes it.
class Api : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fixture::temp_dir("api");
        in_ = fixture::write_temp(fixture::simple_doc(10), "ten.pdf");
        out_ = dir_ + "/out.pdf";
    }
    std::string dir_, in_, out_;
};

TEST_F(Api, ErrorTextIsEmptyAtStartNeverNull) {
    // A fresh thread has recorded nothing yet.
    const char* seen = nullptr;
    std::string text = "unset";
    // The text is copied inside the thread, because storage that belongs to a thread may be gone
    // after the join. Afterwards the pointer is only compared with null, never read through.
    std::thread t([&] {
        seen = folimark_last_error();
        text = seen ? seen : "<null>";
    });
    t.join();
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(text, "");
    EXPECT_EQ(folimark_init(), 1);
    EXPECT_STREQ(folimark_last_error(), "");
}

// Each clearing call follows a failure on purpose: without a text to clear, the empty string would
// prove nothing.
TEST_F(Api, InitAndCleanupClearTheText) {
    EXPECT_EQ(folimark_add(nullptr, out_.c_str(), 0, nullptr, 12, 1, 0, 0, 0), 0);
    EXPECT_STRNE(folimark_last_error(), "");
    EXPECT_EQ(folimark_init(), 1);
    EXPECT_STREQ(folimark_last_error(), "");
    EXPECT_EQ(folimark_add(nullptr, out_.c_str(), 0, nullptr, 12, 1, 0, 0, 0), 0);
    folimark_cleanup();
    EXPECT_STREQ(folimark_last_error(), "");
}

TEST_F(Api, NullPathsAreRefused) {
    const char* in = in_.c_str();
    const char* out = out_.c_str();
    const char* pairs[][2] = {{nullptr, out}, {in, nullptr}, {nullptr, nullptr}};
    for (const auto& p : pairs) {
        EXPECT_EQ(folimark_add(p[0], p[1], 0, nullptr, 12, 1, 0, 0, 0), 0);
        EXPECT_STREQ(folimark_last_error(), "NULL path argument");
        EXPECT_EQ(folimark_range(p[0], p[1], 0, nullptr, 12, 1, 2, 1, 0, 0, 0), 0);
        EXPECT_STREQ(folimark_last_error(), "NULL path argument");
        EXPECT_EQ(folimark_skip(p[0], p[1], 0, nullptr, 12, 1, 0, 0, 0), 0);
        EXPECT_STREQ(folimark_last_error(), "NULL path argument");
    }
    // Opening for reading creates nothing, so a null result shows that none of the refused calls
    // left a file at the output path.
    std::FILE* f = std::fopen(out, "rb");
    EXPECT_EQ(f, nullptr) << "no output may be created";
    if (f) std::fclose(f);
}

// Numbering starts at 5, so page 10 gets 5 + 9 = 14, while {total} stays the page count, 10, and
// does not become the last number used.
TEST_F(Api, AddNumbersEveryPageFromTheStart) {
    ASSERT_EQ(folimark_add(in_.c_str(), out_.c_str(), 0, "{n}/{total}", 12, 5, 0, 0, 0), 1);
    EXPECT_STREQ(folimark_last_error(), "");
    std::vector<std::string> l = labels(out_);
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[0], "5/10");
    EXPECT_EQ(l[9], "14/10");
}

// The start number 7 goes to the first page that is labelled, after clamping. For 0..2 page 1
// therefore gets 7 and page 2 gets 8; no number is used up on the page 0 that does not exist.
TEST_F(Api, RangeIsClampedToTheDocument) {
    struct {
        int from, to;
        std::vector<std::string> expected;
    } cases[] = {
        {3, 5, {"", "", "7", "8", "9", "", "", "", "", ""}},
        {0, 2, {"7", "8", "", "", "", "", "", "", "", ""}},
        {-5, 1, {"7", "", "", "", "", "", "", "", "", ""}},
        {9, 99, {"", "", "", "", "", "", "", "", "7", "8"}},
    };
    for (const auto& c : cases) {
        // All cases write to the same output path, so a failed call has to end the test; otherwise
        // labels() could read the result of the case before.
        ASSERT_EQ(
            folimark_range(in_.c_str(), out_.c_str(), 0, nullptr, 12, c.from, c.to, 7, 0, 0, 0), 1)
            << folimark_last_error();
        EXPECT_EQ(labels(out_), c.expected) << c.from << ".." << c.to;
    }
}

TEST_F(Api, EmptyRangeNamesTheNumbersAsPassed) {
    struct {
        int from, to;
        const char* message;
    } cases[] = {
        {7, 3, "range 7..3 is empty (document has 10 pages)"},
        {1, 0, "range 1..0 is empty (document has 10 pages)"},
        {11, 20, "range 11..20 is empty (document has 10 pages)"},
        {-3, -1, "range -3..-1 is empty (document has 10 pages)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            folimark_range(in_.c_str(), out_.c_str(), 0, nullptr, 12, c.from, c.to, 1, 0, 0, 0), 0);
        EXPECT_STREQ(folimark_last_error(), c.message);
    }
}

// Numbering begins at 1 on the first page that is not skipped, whatever the count: skipping 9 of
// 10 puts "1" on page 10, skipping 2 puts it on page 3. A negative count acts like 0.
TEST_F(Api, SkipLeavesTheFirstPagesUnlabelled) {
    ASSERT_EQ(folimark_skip(in_.c_str(), out_.c_str(), 0, nullptr, 12, 9, 0, 0, 0), 1);
    EXPECT_EQ(labels(out_), (std::vector<std::string>{"", "", "", "", "", "", "", "", "", "1"}));
    ASSERT_EQ(folimark_skip(in_.c_str(), out_.c_str(), 0, nullptr, 12, -4, 0, 0, 0), 1);
    EXPECT_EQ(labels(out_)[0], "1");
    ASSERT_EQ(folimark_skip(in_.c_str(), out_.c_str(), 0, nullptr, 12, 2, 0, 0, 0), 1);
    EXPECT_EQ(labels(out_)[2], "1");

    // The count equal to the number of pages is the first one refused; 9, accepted above, is the
    // largest that leaves a page to label.
    EXPECT_EQ(folimark_skip(in_.c_str(), out_.c_str(), 0, nullptr, 12, 10, 0, 0, 0), 0);
    EXPECT_STREQ(folimark_last_error(),
                 "skip_pages 10 >= page count 10 \xe2\x80\x94 nothing to number");
}

TEST_F(Api, WriterChecksRunAfterTheLoad) {
    // A bad position with a readable input is the writer's message...
    EXPECT_EQ(folimark_add(in_.c_str(), out_.c_str(), 7, nullptr, 12, 1, 0, 0, 0), 0);
    EXPECT_STREQ(folimark_last_error(), "position must be 0..5 (got 7)");
    // ...and with a missing input, the reader's.
    const std::string missing = dir_ + "/missing.pdf";
    EXPECT_EQ(folimark_add(missing.c_str(), out_.c_str(), 7, nullptr, 12, 1, 0, 0, 0), 0);
    EXPECT_EQ(std::string(folimark_last_error()), "cannot open " + missing);
    // The position is valid here, so the colour check is reached; 256 is the first value past the
    // upper bound.
    EXPECT_EQ(folimark_add(in_.c_str(), out_.c_str(), 0, nullptr, 12, 1, 0, 256, 0), 0);
    EXPECT_STREQ(folimark_last_error(), "colour components must be 0..255");
}

// The C functions keep their fixed texts where the tool words the same failure its own way.
TEST_F(Api, FailureTextsStayTheLibrarys) {
    const std::string empty = fixture::write_temp("", "empty.pdf");
    const std::string locked = fixture::write_temp(fixture::encrypted_doc(), "locked.pdf");
    // The fault: pages of 19 x 20 pt, too small for the label's margins.
    const std::string tiny =
        fixture::write_temp(fixture::simple_doc(2, true, "0 0 19 20"), "tiny.pdf");
    // On Linux a directory can be opened for reading but not read, so this input gets past the
    // open and fails with the read error.
    const std::string dir = fixture::temp_dir("api-dir-input");
    const std::string six = fixture::write_temp(fixture::simple_doc(6), "six.pdf");
    // A from of 0 selects folimark_add, so this table cannot hold a range that starts at 0.
    // /dev/full accepts the open and fails the write for lack of space, which separates "short
    // write" from "cannot write". The INT_MIN and INT_MAX rows require limits to be printed
    // unchanged.
    const struct {
        std::string in, out;
        int from, to; // folimark_range when from is not 0, else folimark_add
        std::string message;
    } cases[] = {
        {empty, out_, 0, 0, "empty input file: " + empty},
        {locked, out_, 0, 0, "encrypted PDFs are not supported: " + locked},
        {tiny, out_, 0, 0, "failed to build output (damaged page tree or content)"},
        {dir, out_, 0, 0, "read error on " + dir},
        {in_, dir_ + "/no-such-dir/out.pdf", 0, 0, "cannot write " + dir_ + "/no-such-dir/out.pdf"},
        {in_, "/dev/full", 0, 0, "short write to /dev/full"},
        {six, out_, 10, INT_MAX, "range 10..2147483647 is empty (document has 6 pages)"},
        {six, out_, INT_MIN, INT_MIN,
         "range -2147483648..-2147483648 is empty (document has 6 pages)"},
    };
    for (const auto& c : cases) {
        const int ok = c.from
                           ? folimark_range(c.in.c_str(), c.out.c_str(), 0, nullptr, 12, c.from,
                                            c.to, 1, 0, 0, 0)
                           : folimark_add(c.in.c_str(), c.out.c_str(), 0, nullptr, 12, 1, 0, 0, 0);
        EXPECT_EQ(ok, 0) << c.message;
        EXPECT_EQ(std::string(folimark_last_error()), c.message);
    }
    // With INT_MAX a first page computed as skip count plus one would overflow an int; the call
    // must still refuse and print the count as passed.
    EXPECT_EQ(folimark_skip(six.c_str(), out_.c_str(), 0, nullptr, 12, INT_MAX, 0, 0, 0), 0);
    EXPECT_STREQ(folimark_last_error(),
                 "skip_pages 2147483647 >= page count 6 \xe2\x80\x94 nothing to number");
}

// Two failures in a row show that the later text replaces the earlier one, and the success that
// follows must leave it empty.
TEST_F(Api, SuccessClearsAnEarlierFailure) {
    EXPECT_EQ(folimark_add(nullptr, out_.c_str(), 0, nullptr, 12, 1, 0, 0, 0), 0);
    EXPECT_EQ(folimark_add(in_.c_str(), out_.c_str(), 9, nullptr, 12, 1, 0, 0, 0), 0);
    EXPECT_STREQ(folimark_last_error(), "position must be 0..5 (got 9)"); // the second one
    EXPECT_EQ(folimark_add(in_.c_str(), out_.c_str(), 0, nullptr, 12, 1, 0, 0, 0), 1);
    EXPECT_STREQ(folimark_last_error(), "");
}

// The message keeps its first 1023 characters, with no mark where it was cut.
TEST_F(Api, LongMessageIsCut) {
    const std::string missing = dir_ + "/" + std::string(3000, 'x') + ".pdf";
    EXPECT_EQ(folimark_add(missing.c_str(), out_.c_str(), 0, nullptr, 12, 1, 0, 0, 0), 0);
    const std::string text = folimark_last_error();
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text, ("cannot open " + missing).substr(0, 1023));
}

// The worker fails after this thread did and is joined before the last check, so a text shared
// between threads would show the position message here.
TEST_F(Api, ErrorTextBelongsToEachThread) {
    EXPECT_EQ(folimark_add(nullptr, out_.c_str(), 0, nullptr, 12, 1, 0, 0, 0), 0);
    std::string other;
    std::thread t([&] {
        folimark_add(in_.c_str(), out_.c_str(), 8, nullptr, 12, 1, 0, 0, 0);
        other = folimark_last_error();
    });
    t.join();
    EXPECT_EQ(other, "position must be 0..5 (got 8)");
    EXPECT_STREQ(folimark_last_error(), "NULL path argument");
}

// The names nm lists are checked in both directions: nothing beyond the six may be exported, and
// each of the six must be.
TEST(SharedLibrary, ExportsOnlyTheSixFunctions) {
    if (std::system("nm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm not installed";
    const std::string cmd = std::string("nm -D --defined-only '") + FOLIMARK_SHARED_LIB + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Lines read "value type name[@@version]". The version script's node itself appears
    // as an absolute symbol named like the version the six carry; it is no function and
    // is accepted only under exactly that name.
    std::set<std::string> names, versions, absolute;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        // In "0000 T folimark_add" the last space is at 6, so the name starts at 7 and the type
        // letter is at 5. The test on last keeps last - 1 from wrapping below zero.
        const size_t last = s.rfind(' ');
        const std::string name = s.substr(last + 1);
        const std::string type = last >= 2 ? s.substr(last - 1, 1) : "";
        if (type == "A") {
            absolute.insert(name);
            continue;
        }
        names.insert(name);
        if (size_t at = name.find("@@"); at != std::string::npos)
            versions.insert(name.substr(at + 2));
    }
    // A non-zero status means nm failed, and the sets may then be incomplete.
    ASSERT_EQ(pclose(p), 0);
    const std::set<std::string> six = {"folimark_init", "folimark_cleanup", "folimark_last_error",
                                       "folimark_add",  "folimark_range",   "folimark_skip"};
    for (const auto& n : names) {
        // Without an "@" find gives npos and the whole name is kept, so unversioned exports are
        // accepted too.
        std::string base = n.substr(0, n.find('@'));
        EXPECT_TRUE(six.count(base)) << "unexpected exported symbol " << n;
    }
    // This waits until all lines are read, since an absolute symbol may be listed before the
    // functions that carry its version.
    for (const auto& a : absolute)
        EXPECT_TRUE(versions.count(a)) << "unexpected exported symbol " << a;
    // The first loop would pass on an empty list; this one catches a missing function.
    for (const auto& n : six) {
        bool found = false;
        for (const auto& e : names)
            found = found || e.substr(0, e.find('@')) == n;
        EXPECT_TRUE(found) << n << " is not exported";
    }
}

} // namespace
