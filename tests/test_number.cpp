// test_number.cpp - the numbering job: what its report and its failure record hold.
#include "number.h"
#include "pdf_builder.h"
#include "test_support.h"
#include "writer/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class Number : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fixture::temp_dir("number");
        j_.input = fixture::write_temp(fixture::simple_doc(5), "five.pdf");
        j_.output = dir_ + "/out.pdf";
    }
    outcome run() { return number(j_, rep_, fail_); }
    // Checks the failure record's code, file and system error number.
    void expect_failure(fail_code code, fail_path path, int sys_errno) {
        EXPECT_EQ(fail_.code, code);
        EXPECT_EQ(fail_.path, path);
        EXPECT_EQ(fail_.sys_errno, sys_errno);
    }

    std::string dir_;
    job j_;
    report rep_;
    failure fail_;
};

TEST_F(Number, ReportHoldsPagesLabelledAndBytesWritten) {
    struct {
        page_choice choice;
        int64_t from, to, skip;
        int64_t labelled;
    } cases[] = {
        {page_choice::all, 1, INT64_MAX, 0, 5},           {page_choice::range, 2, 3, 0, 2},
        {page_choice::range, INT64_MIN, INT64_MAX, 0, 5}, {page_choice::skip, 1, INT64_MAX, 4, 1},
        {page_choice::skip, 1, INT64_MAX, -7, 5},
    };
    for (const auto& c : cases) {
        j_.choice = c.choice;
        j_.from = c.from;
        j_.to = c.to;
        j_.skip = c.skip;
        ASSERT_EQ(run(), outcome::numbered) << fail_.message;
        EXPECT_EQ(rep_.pages, 5);
        EXPECT_EQ(rep_.labelled, c.labelled);
        EXPECT_EQ(rep_.bytes_written, std::filesystem::file_size(j_.output));
        // The file the report speaks of, as qpdf and poppler read it.
        const std::string written = fixture::read_file(j_.output);
        fixture::expect_qpdf_clean(written, "number-out.pdf");
        const int64_t shown = fixture::pdfinfo_pages(written, "number-out.pdf");
        if (shown >= 0) {
            EXPECT_EQ(shown, rep_.pages);
        }
        EXPECT_TRUE(rep_.warnings.empty());
        EXPECT_EQ(fail_.code, fail_code::none);
        EXPECT_EQ(fail_.message, "");
    }
}

TEST_F(Number, MissingInputNamesTheInputAndTheSystemsReason) {
    j_.input = dir_ + "/missing.pdf";
    ASSERT_EQ(run(), outcome::failed);
    expect_failure(fail_code::cannot_open, fail_path::input, ENOENT);
    EXPECT_EQ(fail_.page, 0);
    EXPECT_EQ(fail_.message, "cannot open " + j_.input);
    EXPECT_EQ(rep_.pages, 0);
    EXPECT_FALSE(std::filesystem::exists(j_.output));
}

TEST_F(Number, UnwritableOutputNamesTheOutput) {
    j_.output = dir_ + "/no-such-dir/out.pdf";
    ASSERT_EQ(run(), outcome::failed);
    expect_failure(fail_code::cannot_write, fail_path::output, ENOENT);
    EXPECT_EQ(rep_.pages, 5); // the input loaded
}

TEST_F(Number, TooSmallPageNamesThePageAndItsSize) {
    // The fault: the third page is 19 x 20 pt, too small for the label's margins.
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 19 20] >>");
    j_.input = fixture::write_temp(b.finish(), "small-third.pdf");
    ASSERT_EQ(run(), outcome::failed);
    expect_failure(fail_code::page_too_small, fail_path::input, 0);
    EXPECT_EQ(fail_.page, 3);
    EXPECT_EQ(fail_.page_width, 19);
    EXPECT_EQ(fail_.page_height, 20);
    EXPECT_EQ(fail_.message, "failed to build output (damaged page tree or content)");
    EXPECT_EQ(rep_.pages, 3);
    EXPECT_FALSE(std::filesystem::exists(j_.output));

    // Left unlabelled, the page is no failure.
    j_.choice = page_choice::range;
    j_.to = 2;
    EXPECT_EQ(run(), outcome::numbered) << fail_.message;
}

TEST_F(Number, UndecodableContentNamesThePageAndTheFilter) {
    j_.input = fixture::write_temp(fixture::jbig2_page(), "jbig2.pdf");
    ASSERT_EQ(run(), outcome::failed);
    expect_failure(fail_code::page_undecodable, fail_path::input, 0);
    EXPECT_EQ(fail_.page, 2);
    EXPECT_EQ(fail_.filter, "JBIG2Decode");
    EXPECT_EQ(fail_.message, "failed to build output (damaged page tree or content)");
}

TEST_F(Number, EncryptedInputIsRefused) {
    j_.input = fixture::write_temp(fixture::encrypted_doc(), "locked.pdf");
    ASSERT_EQ(run(), outcome::failed);
    expect_failure(fail_code::encrypted, fail_path::input, 0);
    EXPECT_EQ(fail_.message, "encrypted PDFs are not supported: " + j_.input);
}

TEST_F(Number, SkipPastTheEndKeepsTheCountAsGiven) {
    // A skip with a start number stays a skip: its failure is no range of the tool's making.
    j_.choice = page_choice::skip;
    j_.skip = 9;
    j_.start = 3;
    ASSERT_EQ(run(), outcome::failed);
    expect_failure(fail_code::skip_all, fail_path::none, 0);
    EXPECT_EQ(fail_.message, "skip_pages 9 >= page count 5 \xe2\x80\x94 nothing to number");
    EXPECT_EQ(rep_.pages, 5);

    j_.skip = 3;
    ASSERT_EQ(run(), outcome::numbered) << fail_.message;
    EXPECT_EQ(rep_.labelled, 2);
}

// A page list labels exactly its pages, numbered in list order from start; pages the
// document lacks are left out and a page listed again keeps its first number.
TEST_F(Number, PageListLabelsItsPagesInListOrder) {
    const page_ref last{1, true};
    struct {
        std::vector<page_span> list;
        std::vector<std::string> texts; // per page of five, "" unlabelled
        size_t warnings;
    } cases[] = {
        {{{{3}, {3}}}, {"", "", "7", "", ""}, 0},
        {{{{5}, {1}}}, {"11", "10", "9", "8", "7"}, 0},
        {{{{1}, last, page_parity::even}}, {"", "7", "", "8", ""}, 0},
        {{{{1}, last, page_parity::odd}}, {"7", "", "8", "", "9"}, 0},
        {{{{2, true}, {2, true}}, {{9}, {12}}, {{1}, {1}}}, {"8", "", "", "7", ""}, 0},
        {{{{2}, {3}}, {{1}, {3}}}, {"9", "7", "8", "", ""}, 1},
    };
    for (const auto& c : cases) {
        j_.choice = page_choice::list;
        j_.list = c.list;
        j_.start = 7;
        ASSERT_EQ(run(), outcome::numbered) << fail_.message;
        std::vector<std::string> contents, texts;
        ASSERT_TRUE(fixture::page_contents(j_.output, contents));
        for (const std::string& ops : contents) {
            const size_t open = ops.find("BT\n"), shown = ops.find('(', open);
            texts.push_back(open == std::string::npos
                                ? ""
                                : ops.substr(shown + 1, ops.find(") Tj", shown) - shown - 1));
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(rep_.warnings.size(), c.warnings);
        int64_t labelled = 0;
        for (const std::string& t : c.texts)
            labelled += !t.empty();
        EXPECT_EQ(rep_.labelled, labelled);
    }
    // Nothing of the list in the document: the failure of an empty range.
    j_.list = {{{6}, {9}}, {{9, true}, {6, true}}};
    EXPECT_EQ(run(), outcome::failed);
    expect_failure(fail_code::empty_range, fail_path::none, 0);
    EXPECT_EQ(rep_.pages, 5);
}

// A plain range and the list of the same pages write the same bytes.
TEST_F(Number, ListOfARangeWritesTheRangesBytes) {
    j_.choice = page_choice::range;
    j_.from = 2;
    j_.to = 4;
    ASSERT_EQ(run(), outcome::numbered) << fail_.message;
    const std::string range = fixture::read_file(j_.output);
    j_.choice = page_choice::list;
    j_.list = {{{2}, {4}}};
    ASSERT_EQ(run(), outcome::numbered) << fail_.message;
    EXPECT_EQ(fixture::read_file(j_.output), range);
}

// To a descriptor: the bytes a file gets, and a failed write names the output.
TEST_F(Number, DescriptorOutputWritesTheFilesBytes) {
    ASSERT_EQ(run(), outcome::numbered) << fail_.message;
    const std::string bytes = fixture::read_file(j_.output);
    const std::string other = dir_ + "/fd.pdf";
    const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    j_.mode = output_mode::descriptor;
    j_.output_fd = fd;
    j_.output = "standard output";
    ASSERT_EQ(run(), outcome::numbered) << fail_.message;
    ::close(fd);
    EXPECT_EQ(fixture::read_file(other), bytes);
    EXPECT_EQ(rep_.bytes_written, bytes.size());

    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    j_.output_fd = full;
    EXPECT_EQ(run(), outcome::failed);
    ::close(full);
    expect_failure(fail_code::short_write, fail_path::output, ENOSPC);
    EXPECT_NE(fail_.message.find("standard output"), std::string::npos) << fail_.message;
}

// The input file a job copies from, when g_changed is set, is overwritten at its start
// before the first copy (as a writer of the file could, right after the job found it
// unchanged); g_copies counts the copy calls.
int g_copies = 0;
std::string g_changed;
long copy_counting(int in, off_t* off_in, int out, off_t* off_out, size_t len, unsigned flags) {
    if (g_copies++ == 0 && !g_changed.empty()) {
        const int fd = ::open(g_changed.c_str(), O_WRONLY | O_CLOEXEC);
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        if (fd < 0 || ::pwrite(fd, "CHANGED", 7, 0) != 7 || ::futimens(fd, long_ago) != 0)
            ADD_FAILURE() << "cannot change " << g_changed;
        if (fd >= 0) ::close(fd);
    }
    return long(::copy_file_range(in, off_in, out, off_out, len, flags));
}

// The number of descriptors the process has open.
size_t open_descriptors() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// In the default mode the input's bytes are copied from the input file, named or given as
// a descriptor, which the job closes when it opened it; an input changed before the copy
// gives the bytes that were loaded.
TEST_F(Number, TheUpdateCopiesTheLoadedInputFromItsFile) {
    const std::string original = fixture::simple_doc(600, false); // longer than 64 KiB
    j_.input = fixture::write_temp(original, "long.pdf");
    j_.layout = output_layout::update;
    const output_file_ops saved = g_output_file_ops;
    g_output_file_ops.copy_file_range = copy_counting;
    for (const bool descriptor : {false, true}) {
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::string(descriptor ? "descriptor" : "path") +
                         (changed ? ", changed before the copy" : ""));
            std::filesystem::remove(j_.input);
            j_.input = fixture::write_temp(original, "long.pdf");
            j_.input_fd = descriptor ? ::open(j_.input.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            g_copies = 0;
            g_changed = changed ? j_.input : "";
            const size_t before = open_descriptors();
            EXPECT_EQ(run(), outcome::numbered) << fail_.message;
            EXPECT_EQ(open_descriptors(), before);
            EXPECT_GE(g_copies, 1);
            const std::string out = fixture::read_file(j_.output);
            EXPECT_TRUE(out.starts_with(original));
            EXPECT_EQ(rep_.bytes_written, out.size());
            if (j_.input_fd >= 0) ::close(j_.input_fd);
        }
    }
    g_output_file_ops = saved;
    g_changed.clear();
}

// A label past the page's edge is numbered with one warning naming the pages, in both
// layouts, and in a document large enough that the check runs beside the writing.
TEST_F(Number, LabelPastTheEdgeIsAWarning) {
    const std::string large = fixture::write_temp(fixture::simple_doc(2500), "large.pdf");
    for (const std::string& input : {j_.input, large})
        for (const output_layout layout : {output_layout::update, output_layout::rebuild}) {
            SCOPED_TRACE(input + (layout == output_layout::update ? " update" : " rebuild"));
            j_.input = input;
            j_.layout = layout;
            j_.look.format = "Page {n} of {total}, a label wider than any page here";
            j_.look.font_size = 40;
            j_.choice = page_choice::range;
            j_.from = 2;
            j_.to = 3;
            ASSERT_EQ(run(), outcome::numbered) << fail_.message;
            ASSERT_EQ(rep_.warnings.size(), 1u);
            EXPECT_EQ(rep_.warnings[0],
                      "the label reaches past the edge of pages 2-3 (a shorter label "
                      "or a smaller --size would fit)");
            j_.look.font_size = 12;
            j_.look.format = "{n}";
            ASSERT_EQ(run(), outcome::numbered) << fail_.message;
            EXPECT_TRUE(rep_.warnings.empty());
        }
}

// The label's fit is judged on the page as viewers display it: its box turned by the page's
// own /Rotate, or by the one it inherits when it has none. Each row's verdict is checked
// against poppler's layout of the output: the label's words end past the displayed page's
// right edge exactly when the job warns, in both layouts.
TEST_F(Number, LabelFitFollowsTheDisplayedPage) {
    struct {
        const char* name;
        const char* page_entries;
        const char* tree_entries;
        bool past_edge;
    } cases[] = {
        // 200 x 800 turned a quarter: 800 wide as shown, room for the label.
        {"turned-tall", "/MediaBox [0 0 200 800] /Rotate 90", "", false},
        // 800 x 200 turned a quarter: 200 wide as shown, too narrow.
        {"turned-wide", "/MediaBox [0 0 800 200] /Rotate 90", "", true},
        // The page's own /Rotate 0 wins over the node's 90: 200 wide as shown.
        {"own-rotate-wins", "/MediaBox [0 0 200 800] /Rotate 0", "/Rotate 90", true},
        // The node's 90 is inherited: 800 wide as shown.
        {"inherited-rotate", "/MediaBox [0 0 200 800]", "/Rotate 90", false},
    };
    for (const auto& c : cases)
        for (const output_layout layout : {output_layout::update, output_layout::rebuild}) {
            SCOPED_TRACE(std::string(c.name) +
                         (layout == output_layout::update ? " update" : " rebuild"));
            j_.input = fixture::write_temp(
                fixture::one_page(c.page_entries, "", c.tree_entries, "BT ET").finish(),
                std::string(c.name) + ".pdf");
            j_.layout = layout;
            j_.look.format = "Page {n} of {total} abcdef";
            j_.look.font_size = 30;
            ASSERT_EQ(run(), outcome::numbered) << fail_.message;
            EXPECT_EQ(rep_.warnings.size(), c.past_edge ? 1u : 0u);
            if (!fixture::have_tool("pdftotext -v")) continue;
            // pdfinfo gives the page's box and rotation; pdftotext -bbox each word's box on the
            // page as displayed.
            const std::string info =
                fixture::command_output("pdfinfo " + fixture::shell_quote(j_.output));
            double box_w = 0, box_h = 0;
            ASSERT_EQ(std::sscanf(fixture::info_field(info, "Page size").c_str(), "%lf x %lf",
                                  &box_w, &box_h),
                      2)
                << info;
            const bool quarter = std::stoi(fixture::info_field(info, "Page rot")) % 180 == 90;
            const double width = quarter ? box_h : box_w;
            const std::string boxes = fixture::command_output(
                "pdftotext -bbox " + fixture::shell_quote(j_.output) + " -");
            double right = 0;
            for (size_t at = boxes.find("xMax=\""); at != std::string::npos;
                 at = boxes.find("xMax=\"", at + 1))
                right = std::max(right, std::stod(boxes.substr(at + 6)));
            ASSERT_GT(right, 0) << boxes;
            EXPECT_EQ(right > width, c.past_edge) << boxes;
        }
}

// Several rules: each numbers its list from its own start; the report gives the pages
// labelled and the smallest and largest number printed; pages two rules name fail the job
// with the first such page, pages none names are left out, and lists that select nothing
// fail as an empty range.
TEST_F(Number, RulesNumberTheirOwnPagesAndMayNotShareOne) {
    const auto span = [](int64_t a, int64_t b) {
        return page_span{page_ref{a, false}, page_ref{b, false}, page_parity::all};
    };
    struct {
        std::vector<job_section> sections;
        outcome result;
        int64_t labelled, first, last;
        fail_code code;
        int64_t page;
    } cases[] = {
        {{{label_look{}, {span(1, 2)}, 10}, {label_look{}, {span(4, 5)}, 1}},
         outcome::numbered,
         4,
         1,
         11,
         fail_code::none,
         0},
        {{{label_look{}, {span(5, 5), span(1, 1)}, -3}, {label_look{}, {span(3, 3)}, 7}},
         outcome::numbered,
         3,
         -3,
         7,
         fail_code::none,
         0},
        {{{label_look{}, {span(1, 3)}, 1}, {label_look{}, {span(5, 2)}, 1}},
         outcome::failed,
         0,
         0,
         0,
         fail_code::overlapping_rules,
         3},
        {{{label_look{}, {span(7, 9)}, 1}, {label_look{}, {span(6, 6)}, 1}},
         outcome::failed,
         0,
         0,
         0,
         fail_code::empty_range,
         0},
    };
    for (const auto& c : cases) {
        j_.sections = c.sections;
        ASSERT_EQ(run(), c.result) << fail_.message;
        EXPECT_EQ(fail_.code, c.code) << fail_.message;
        EXPECT_EQ(fail_.page, c.page);
        if (c.result != outcome::numbered) {
            EXPECT_FALSE(std::filesystem::exists(j_.output));
            continue;
        }
        EXPECT_EQ(rep_.labelled, c.labelled);
        EXPECT_EQ(rep_.first_number, c.first);
        EXPECT_EQ(rep_.last_number, c.last);
        std::filesystem::remove(j_.output);
    }
}

// Content whose Flate data ends before its last block is drawn as far as it goes, as viewers
// draw it, with one warning naming the pages, in both layouts; data that is no deflate stream
// still refuses the page.
TEST_F(Number, ContentCutShortIsDrawnAsFarAsItGoes) {
    std::string text = "BT /F1 24 Tf 72 700 Td (Drawn before the cut) Tj ET\n";
    for (int k = 0; k < 2000; ++k)
        text += std::to_string(k * 7919 % 10007) + " 0 m\n";
    const std::string whole = fixture::flate(text, 0); // stored blocks: the cut keeps the text
    // deliberate fault: the stream ends at two thirds of its data, before its last block
    const std::string cut = whole.substr(0, whole.size() * 2 / 3);
    const auto doc = [&](const std::string& second, const std::string& third) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] /MediaBox [0 0 612 792] "
                 "/Resources << /Font << /F1 9 0 R >> >> >>");
        for (int i = 0; i < 3; ++i)
            b.obj(3 + i,
                  "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(6 + i) + " 0 R >>");
        b.stream(6, "/Filter /FlateDecode", whole);
        b.stream(7, "/Filter /FlateDecode", second);
        b.stream(8, "/Filter /FlateDecode", third);
        b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        return b.finish();
    };
    for (const output_layout layout : {output_layout::update, output_layout::rebuild}) {
        SCOPED_TRACE(layout == output_layout::update ? "update" : "rebuild");
        j_.layout = layout;
        j_.input = fixture::write_temp(doc(cut, cut), "cut-short.pdf");
        ASSERT_EQ(run(), outcome::numbered) << fail_.message;
        ASSERT_EQ(rep_.warnings.size(), 1u);
        EXPECT_EQ(rep_.warnings[0], "pages 2-3: content ends early; drawn as far as it goes");
        const std::string shown = fixture::pdftotext_of(fixture::read_file(j_.output));
        if (!shown.empty()) {
            // Each page shows its text and its label, as poppler reads the output.
            size_t at = 0;
            for (int page = 1; page <= 3; ++page) {
                const size_t end = shown.find('\f', at);
                ASSERT_NE(end, std::string::npos);
                const std::string one = shown.substr(at, end - at);
                EXPECT_TRUE(fixture::has(one, "Drawn before the cut")) << page << one;
                EXPECT_TRUE(fixture::has(one, std::to_string(page))) << page << one;
                at = end + 1;
            }
        }
        // deliberate fault: the second page's data has no deflate header at all
        j_.input = fixture::write_temp(doc("not deflate data", whole), "not-deflate.pdf");
        ASSERT_EQ(run(), outcome::failed);
        EXPECT_EQ(fail_.code, fail_code::page_undecodable);
        EXPECT_EQ(fail_.page, 2);
    }
}

// A page too small for a label is left unlabelled with a warning when the job asks for it,
// and the rest is numbered, in both layouts; otherwise, and when no page would be left to
// label, it fails the job as the C functions fail it.
TEST_F(Number, PagesTooSmallForALabelAreLeftUnlabelledWhenAsked) {
    const auto doc = [](const char* second) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] /MediaBox [0 0 612 792] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        b.obj(4, std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + second + " >>");
        b.obj(5, "<< /Type /Page /Parent 2 0 R >>");
        return b.finish();
    };
    for (const output_layout layout : {output_layout::update, output_layout::rebuild}) {
        SCOPED_TRACE(layout == output_layout::update ? "update" : "rebuild");
        j_.layout = layout;
        j_.look.format = "Label {n}";
        // deliberate fault: the second page is 10 x 10 pt, under the label's margins
        j_.input = fixture::write_temp(doc("[0 0 10 10]"), "small-page.pdf");
        j_.leave_small_pages = true;
        ASSERT_EQ(run(), outcome::numbered) << fail_.message;
        EXPECT_EQ(rep_.labelled, 2);
        ASSERT_EQ(rep_.warnings.size(), 1u);
        EXPECT_EQ(rep_.warnings[0], "page 2 is too small for a label; left unlabelled");
        const std::string out = fixture::read_file(j_.output);
        fixture::expect_qpdf_clean(out, "small-page-out.pdf");
        const std::string shown = fixture::pdftotext_of(out);
        if (!shown.empty()) {
            EXPECT_TRUE(fixture::has(shown, "Label 1")) << shown;
            EXPECT_TRUE(fixture::has(shown, "Label 3")) << shown;
            EXPECT_FALSE(fixture::has(shown, "Label 2")) << shown;
        }
        j_.leave_small_pages = false;
        ASSERT_EQ(run(), outcome::failed);
        EXPECT_EQ(fail_.code, fail_code::page_too_small);
        EXPECT_EQ(fail_.page, 2);
        // Only the small page is asked for: nothing would be labelled.
        j_.leave_small_pages = true;
        j_.choice = page_choice::range;
        j_.from = j_.to = 2;
        ASSERT_EQ(run(), outcome::failed);
        EXPECT_EQ(fail_.code, fail_code::page_too_small);
        EXPECT_EQ(fail_.page, 2);
        j_.choice = page_choice::all;
    }
}

// Signatures and usage rights are told apart, in each layout's words: a signature stays
// valid under an update and does not survive a rebuild; usage rights (/Perms /UR3, sealed by
// a dictionary with /ByteRange of their own) are no signature.
TEST_F(Number, SignaturesAndUsageRightsAreToldApartInEachLayout) {
    using fixture::signing_parts;
    const std::string kept = "the document is signed; its signatures stay valid for the signed "
                             "revision, and the page numbers are a change after signing";
    const std::string rebuilt = "the document is signed, and its signatures do not survive a "
                                "rebuild: they no longer match the new file (numbering it as an "
                                "update, the default mode, keeps them valid)";
    const std::string rights = "the document carries usage rights (features a viewer enables for "
                               "it, such as saving a filled form); viewers may withdraw these "
                               "extended rights from the changed document";
    struct {
        const char* name;
        signing_parts parts;
        bool signature, usage_rights;
    } cases[] = {
        {"signed", {.signature = true}, true, false},
        {"usage rights", {.usage_rights = true}, false, true},
        {"usage rights inside /Perms", {.usage_rights = true, .inline_rights = true}, false, true},
        {"signed, with usage rights", {.signature = true, .usage_rights = true}, true, true},
        {"unsigned field", {.unsigned_field = true}, false, false},
        {"unsigned field, usage rights",
         {.usage_rights = true, .unsigned_field = true},
         false,
         true},
    };
    for (const auto& c : cases) {
        j_.input = fixture::write_temp(fixture::signing_doc(c.parts), "signing.pdf");
        for (const output_layout layout : {output_layout::update, output_layout::rebuild}) {
            SCOPED_TRACE(std::string(c.name) +
                         (layout == output_layout::update ? ", update" : ", rebuild"));
            j_.layout = layout;
            ASSERT_EQ(run(), outcome::numbered) << fail_.message;
            std::vector<std::string> want;
            if (c.signature) want.push_back(layout == output_layout::update ? kept : rebuilt);
            if (c.usage_rights) want.push_back(rights);
            EXPECT_EQ(rep_.warnings, want);
        }
    }
}

// A font chosen meanwhile on another thread: the job waits for the choice once it needs the
// font; a choice that failed fails the job with its fault before anything is written, and
// a font chosen is the one the labels are drawn in.
TEST_F(Number, PendingFontIsAwaitedAndItsFaultFailsTheJob) {
    struct {
        const char* fault;
        const char* font;
    } cases[] = {{"no installed font has it", nullptr}, {"", "Times-Roman"}};
    for (const auto& c : cases) {
        std::filesystem::remove(j_.output);
        std::promise<font_choice> chosen;
        j_.font.pending = chosen.get_future().share();
        std::jthread chooser([&] {
            font_choice made;
            made.fault = c.fault;
            if (c.font) made.face = std::make_shared<const label_face>(*find_standard_font(c.font));
            chosen.set_value(made);
        });
        const outcome o = run();
        chooser.join();
        if (!c.font) {
            ASSERT_EQ(o, outcome::failed);
            expect_failure(fail_code::label_font, fail_path::none, 0);
            EXPECT_EQ(fail_.message, c.fault);
            EXPECT_FALSE(std::filesystem::exists(j_.output));
            continue;
        }
        ASSERT_EQ(o, outcome::numbered) << fail_.message;
        EXPECT_NE(fixture::read_file(j_.output).find("/BaseFont /Times-Roman /Encoding"),
                  std::string::npos);
    }
}

// Each failure code has a name of its own, the enumerator's, for logs to carry.
TEST_F(Number, FailureCodesHaveDistinctNames) {
    std::set<std::string> names;
    for (int k = int(fail_code::none); k <= int(fail_code::internal); ++k) {
        const std::string name = fail_code_name(fail_code(k));
        EXPECT_NE(name, "unknown") << k;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(std::string(fail_code_name(fail_code::page_too_small)), "page_too_small");
    EXPECT_EQ(std::string(fail_code_name(fail_code(int(fail_code::internal) + 1))), "unknown");
}

} // namespace
