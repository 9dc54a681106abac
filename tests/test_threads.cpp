// test_threads.cpp - several files numbered at once on several threads through the public
// API: identical outputs and per-thread error texts.
#include "folimark.h"
#include "pdf_builder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

// One job of the test: a call of one of the three operations on one input. An empty
// `error` means the call must succeed.
struct job {
    std::string name;
    std::string input;
    int op; // 0 add, 1 range 2..3, 2 skip 1
    std::string error;
    int64_t pages = 0; // of the input, for the jobs that succeed
};

int run(const job& j, const std::string& out) {
    switch (j.op) {
    case 0:
        return folimark_add(j.input.c_str(), out.c_str(), 3, "Page {n} of {total}", 11, 5, 10, 20,
                            30);
    case 1:
        return folimark_range(j.input.c_str(), out.c_str(), 1, "{n}", 14, 2, 3, 1, 0, 0, 0);
    default:
        return folimark_skip(j.input.c_str(), out.c_str(), 5, "-{n}-", 9, 1, 200, 0, 0);
    }
}

std::vector<job> jobs(const std::string& dir) {
    std::vector<job> js = {
        {"ten", fixture::write_temp(fixture::simple_doc(10), "t-ten.pdf"), 0, "", 10},
        {"plain", fixture::write_temp(fixture::simple_doc(7, false, "0 0 300 400"), "t-plain.pdf"),
         1, "", 7},
        {"rotated",
         fixture::write_temp(fixture::simple_doc(5, true, "0 0 612 792", "/Rotate 90"),
                             "t-rot.pdf"),
         2, "", 5},
        {"big", fixture::write_temp(fixture::simple_doc(400), "t-big.pdf"), 0, "", 400},
        {"missing", dir + "/does-not-exist.pdf", 0, "cannot open " + dir + "/does-not-exist.pdf"},
        {"garbage", fixture::write_temp(std::string(5000, 'g'), "t-garbage.pdf"), 1, ""},
        {"encrypted", fixture::write_temp(fixture::encrypted_doc(), "t-enc.pdf"), 2, ""},
        {"one-page-skip", fixture::write_temp(fixture::simple_doc(1), "t-one.pdf"), 2, ""},
    };
    js[5].error = "no PDF objects found \xe2\x80\x94 not a PDF: " + js[5].input;
    js[6].error = "encrypted PDFs are not supported: " + js[6].input;
    js[7].error = "skip_pages 1 >= page count 1 \xe2\x80\x94 nothing to number";
    return js;
}

TEST(Threads, EightFilesAtOnceMatchTheSingleThreadedResults) {
    const std::string dir = fixture::temp_dir("threads");
    const std::vector<job> js = jobs(dir);
    ASSERT_EQ(js.size(), 8u);

    // Single-threaded references: result, message and output bytes of each job.
    std::vector<int> want_ok;
    std::vector<std::string> want_err, want_out;
    for (const job& j : js) {
        const std::string out = dir + "/ref-" + j.name + ".pdf";
        want_ok.push_back(run(j, out));
        want_err.push_back(folimark_last_error());
        want_out.push_back(fixture::read_file(out));
        SCOPED_TRACE(j.name);
        EXPECT_EQ(want_ok.back(), j.error.empty() ? 1 : 0);
        EXPECT_EQ(want_err.back(), j.error);
        if (!j.error.empty()) continue;
        // The reference is itself a sound PDF with the input's pages, read by qpdf and
        // poppler rather than by folimark.
        fixture::expect_qpdf_clean(want_out.back(), "ref-" + j.name + ".pdf");
        const int64_t pages = fixture::pdfinfo_pages(want_out.back(), "ref-" + j.name + ".pdf");
        if (pages >= 0) {
            EXPECT_EQ(pages, j.pages);
        }
    }

    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int> ok(js.size());
        std::vector<std::string> err(js.size()), out(js.size());
        std::latch start(std::ptrdiff_t(js.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < js.size(); ++i) {
            threads.emplace_back([&, i] {
                const std::string path =
                    dir + "/r" + std::to_string(round) + "-" + js[i].name + ".pdf";
                start.arrive_and_wait();
                ok[i] = run(js[i], path);
                err[i] = folimark_last_error();
                out[i] = fixture::read_file(path);
            });
        }
        for (auto& t : threads)
            t.join();
        for (size_t i = 0; i < js.size(); ++i) {
            SCOPED_TRACE(js[i].name + " round " + std::to_string(round));
            EXPECT_EQ(ok[i], want_ok[i]);
            EXPECT_EQ(err[i], want_err[i]);
            EXPECT_EQ(out[i] == want_out[i], true) << "output differs from the single-threaded one";
        }
    }
}

TEST(Threads, ErrorTextBelongsToTheCallingThread) {
    // A failure on one thread leaves the others' texts alone, and success clears only the
    // caller's.
    const std::string dir = fixture::temp_dir("threads-err");
    const std::string good = fixture::write_temp(fixture::simple_doc(2), "t-good.pdf");
    std::latch failed(1), checked(1);
    std::string seen_by_other;
    std::thread other([&] {
        failed.wait();
        seen_by_other = folimark_last_error();
        checked.count_down();
    });
    EXPECT_EQ(folimark_add(nullptr, "x", 0, nullptr, 12, 1, 0, 0, 0), 0);
    failed.count_down();
    checked.wait();
    other.join();
    EXPECT_EQ(seen_by_other, "");
    EXPECT_STREQ(folimark_last_error(), "NULL path argument");
    std::thread cleaner([&] {
        EXPECT_EQ(folimark_add(good.c_str(), (dir + "/o.pdf").c_str(), 0, nullptr, 12, 1, 0, 0, 0),
                  1);
    });
    cleaner.join();
    EXPECT_STREQ(folimark_last_error(), "NULL path argument");
}

} // namespace
