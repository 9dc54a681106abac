// test_cli_numbering.cpp - the tool's numbering as documents are numbered: styles and
// placeholders, several rules, facing pages, the label's look, page labels and numbers that
// run on across a batch, checked on the real tool's output in both layouts.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using CliRun = fixture::ShellRun;

// The label that pdftotext finds on each page of pdf ("" for none): the page's text
// without the fixture's own "Page text N", its lines joined by single spaces.
std::vector<std::string> printed_labels(const std::string& pdf) {
    const std::string text = fixture::pdftotext_of(pdf);
    std::vector<std::string> labels;
    size_t at = 0;
    for (size_t ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1) {
        std::string page = text.substr(at, ff - at);
        const std::string body = "Page text " + std::to_string(labels.size() + 1);
        if (const size_t b = page.find(body); b != std::string::npos) page.erase(b, body.size());
        std::string label;
        for (size_t k = 0; k < page.size();) {
            const size_t nl = page.find('\n', k);
            const std::string line = page.substr(k, nl == std::string::npos ? nl : nl - k);
            if (!line.empty()) label += (label.empty() ? "" : " ") + line;
            if (nl == std::string::npos) break;
            k = nl + 1;
        }
        labels.push_back(label);
    }
    return labels;
}

class CliNumbering : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fixture::have_tool("pdftotext -v")) GTEST_SKIP() << "pdftotext is not installed";
        dir_ = fixture::temp_dir("cli-numbering");
        // Under a name of its own, for {file}.
        in_ = dir_ + "/six.pdf";
        std::filesystem::copy_file(fixture::write_temp(fixture::simple_doc(6)), in_);
    }
    CliRun run(const std::vector<std::string>& args) {
        return fixture::run_shell(fixture::cli_line(args), dir_);
    }
    std::string dir_, in_;
};

// Formats x styles x rules, in both layouts: what each page prints.
TEST_F(CliNumbering, FormatsStylesAndRulesPrintAsAsked) {
    using labels = std::vector<std::string>;
    struct {
        std::vector<std::string> args;
        labels expected;
    } cases[] = {
        // Styles of {n}, and of the other numbers.
        {{"-f", "{n:roman}"}, {"i", "ii", "iii", "iv", "v", "vi"}},
        {{"-f", "{n:ROMAN}", "--start", "8"}, {"VIII", "IX", "X", "XI", "XII", "XIII"}},
        {{"-f", "{n:alpha}", "--start", "25"}, {"y", "z", "aa", "bb", "cc", "dd"}},
        {{"-f", "{n:ALPHA}"}, {"A", "B", "C", "D", "E", "F"}},
        {{"-f", "ABC-{n:04}", "--start", "998"},
         {"ABC-0998", "ABC-0999", "ABC-1000", "ABC-1001", "ABC-1002", "ABC-1003"}},
        {{"-f", "{n:roman} of {last:ROMAN}"},
         {"i of VI", "ii of VI", "iii of VI", "iv of VI", "v of VI", "vi of VI"}},
        // The counts: {total} the document's, {count} and {last} the rule's.
        {{"--skip", "2", "-f", "Page {n} of {count}"},
         {"", "", "Page 1 of 4", "Page 2 of 4", "Page 3 of 4", "Page 4 of 4"}},
        {{"--start", "5", "-f", "Page {n} of {last} ({total})"},
         {"Page 5 of 10 (6)", "Page 6 of 10 (6)", "Page 7 of 10 (6)", "Page 8 of 10 (6)",
          "Page 9 of 10 (6)", "Page 10 of 10 (6)"}},
        {{"--pages", "1-z:even", "-f", "{n}@{page:02} {file}"},
         {"", "1@02 six", "", "2@04 six", "", "3@06 six"}},
        // Rules: each list from its own start, options before the first --pages for all.
        {{"--pages", "1-2", "-f", "{n:roman}", "--pages", "3-z", "-f", "Page {n} of {count}"},
         {"i", "ii", "Page 1 of 4", "Page 2 of 4", "Page 3 of 4", "Page 4 of 4"}},
        {{"-f", "[{n}]", "--pages", "2-3", "--start", "10", "--pages", "5-", "-f", "<{n:alpha}>"},
         {"", "[10]", "[11]", "", "<a>", "<b>"}},
        {{"--pages", "6,1", "-f", "{n} of {last}", "--pages", "3", "--start", "0"},
         {"2 of 2", "", "0", "", "", "1 of 2"}},
        {{"-f", "{page}", "--pages", "1-z:odd", "-c", "#ffffff", "--pages", "1-z:even"},
         {"1", "2", "3", "4", "5", "6"}},
        {{"-f", "{n:roman}", "--pages", "1", "--pages", "z", "--pages", "3-4", "-f", "{n:03}"},
         {"i", "", "001", "002", "", "i"}},
    };
    for (const auto& c : cases)
        for (const bool rebuild : {false, true}) {
            std::vector<std::string> args = c.args;
            if (rebuild) args.push_back("--rebuild");
            const std::string out = dir_ + "/out.pdf";
            args.push_back(in_);
            args.push_back(out);
            const CliRun r = run(args);
            const std::string line = fixture::cli_line(args);
            ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
            EXPECT_EQ(printed_labels(fixture::read_file(out)), c.expected) << line;
            fixture::expect_qpdf_clean(fixture::read_file(out));
        }
}

// A number longer than its padding is written whole, with a warning naming the pages.
TEST_F(CliNumbering, OutgrownPaddingWarns) {
    const std::string out = dir_ + "/out.pdf";
    const CliRun r = run({"-f", "{n:02}", "--start", "98", in_, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printed_labels(fixture::read_file(out)),
              (std::vector<std::string>{"98", "99", "100", "101", "102", "103"}));
    EXPECT_EQ(r.err, "folimark: " + in_ +
                         ": warning: the number outgrows its padding on pages 3-6 and is "
                         "written whole\n");
}

// Rules that share a page are a usage error naming it, found once the page count is known;
// nothing is written.
TEST_F(CliNumbering, OverlappingRulesAreAUsageError) {
    const std::string out = dir_ + "/out.pdf";
    for (const std::vector<std::string>& lists :
         {std::vector<std::string>{"--pages", "1-4", "--pages", "4-6"},
          std::vector<std::string>{"--pages", "r3", "--pages", "1-z:even"}}) {
        std::vector<std::string> args = lists;
        args.push_back(in_);
        args.push_back(out);
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 2) << fixture::cli_line(args);
        EXPECT_EQ(r.err.rfind("folimark: " + in_ +
                                  ": --pages rules overlap: page 4 is in more "
                                  "than one (each page may follow one rule)\n"
                                  "usage: folimark ",
                              0),
                  0u)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Where each page's label starts (the x of its Td, in points), in page order.
std::vector<std::string> label_xs(const std::string& path) {
    std::vector<std::string> contents, xs;
    if (!fixture::page_contents(path, contents)) return {"<unreadable>"};
    for (const std::string& c : contents) {
        const size_t td = c.rfind(" Td\n");
        const size_t line = td == std::string::npos ? td : c.rfind('\n', td) + 1;
        xs.push_back(td == std::string::npos ? "" : c.substr(line, c.find(' ', line) - line));
    }
    return xs;
}

// Facing positions follow the side of each page (odd pages right-hand, or even ones with
// --first-page-left), and a given margin is measured from the edge; in both layouts. The
// label "7" is 6.672 points wide at 12 points; the automatic margin on 612 x 792 is 18.36.
TEST_F(CliNumbering, FacingPositionsAndMarginsPlaceEachPage) {
    const std::string left = "18.3600", right = "586.9680", inner = "72", outer = "533.3280";
    struct {
        std::vector<std::string> args;
        std::vector<std::string> xs;
    } cases[] = {
        {{"-p", "bottom-outside"}, {right, left, right, left, right, left}},
        {{"-p", "top-inside"}, {left, right, left, right, left, right}},
        {{"-p", "bottom-outside", "--first-page-left"}, {left, right, left, right, left, right}},
        {{"-p", "top-outside", "--margin", "1in,3mm"}, {outer, inner, outer, inner, outer, inner}},
        {{"--pages", "1-3", "-p", "bottom-left", "--pages", "4-", "-p", "bottom-inside"},
         {left, left, left, right, left, right}},
    };
    for (const auto& c : cases)
        for (const bool rebuild : {false, true}) {
            std::vector<std::string> args = c.args;
            if (rebuild) args.push_back("--rebuild");
            const std::string out = dir_ + "/out.pdf";
            args.push_back("-f");
            args.push_back("7");
            args.push_back(in_);
            args.push_back(out);
            const CliRun r = run(args);
            ASSERT_EQ(r.status, 0) << fixture::cli_line(args) << "\n" << r.err;
            EXPECT_EQ(label_xs(out), c.xs) << fixture::cli_line(args);
        }
}

// Page labels in the default layout are a revision of the catalog that an independent
// reader takes, also where the input's cross-reference data cannot be trusted and the update
// lists every object (its catalog among them) anew.
TEST_F(CliNumbering, PageLabelsReadBackWhereverTheCatalogIs) {
    if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf is not installed";
    fixture::PdfBuilder damaged;
    damaged.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    damaged.obj(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] >>");
    for (int k = 3; k <= 5; ++k)
        damaged.obj(k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
    const std::string inputs[] = {
        fixture::write_temp(fixture::simple_doc(3), "three.pdf"),
        fixture::write_temp(damaged.finish("/Root 1 0 R", 9), "bad-xref.pdf"),
    };
    for (const std::string& in : inputs) {
        const std::string out = dir_ + "/labelled.pdf";
        const CliRun r = run({"--page-labels", "--pages", "2", "--start", "4", "-f", "{n:ROMAN}",
                              "--pages", "3", "--start", "7", in, out});
        ASSERT_EQ(r.status, 0) << in << "\n" << r.err;
        const std::string pdf = fixture::read_file(out);
        fixture::expect_qpdf_clean(pdf);
        std::string labels = fixture::command_output("qpdf --json --json-key=pagelabels " +
                                                     fixture::shell_quote(out) + " 2>&1");
        labels.erase(std::remove_if(labels.begin(), labels.end(), ::isspace), labels.end());
        EXPECT_NE(labels.find("\"pagelabels\":[{\"index\":0,\"label\":{\"/S\":\"/D\",\"/St\":1}},"
                              "{\"index\":1,\"label\":{\"/S\":\"/R\",\"/St\":4}},"
                              "{\"index\":2,\"label\":{\"/S\":\"/D\",\"/St\":7}}]"),
                  std::string::npos)
            << in << "\n"
            << labels;
    }
}

} // namespace
