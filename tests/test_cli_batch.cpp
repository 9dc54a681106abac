// test_cli_batch.cpp - the folimark tool's batch mode: many inputs into one directory.
#include "fixture_files.h"
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using BatchRun = fixture::ShellRun;
using fixture::cli_line;
using fixture::run_shell;
using fixture::shell_quote;
const auto put = fixture::put_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// The page count of a PDF file as our own reader sees it; -1 when it does not load.
int64_t pages_of(const std::string& path) {
    quill_doc doc;
    if (quill_doc_load(path.c_str(), doc, nullptr) != 0) return -1;
    return doc.pages.count;
}

// A document whose page tree names itself among its kids.
std::string looping_page_tree() {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"); // the fault: a loop
    return b.finish();
}

class Batch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fixture::temp_dir("batch");
        out_ = dir_ + "/out";
    }
    BatchRun run(const std::vector<std::string>& args) { return run_shell(cli_line(args), dir_); }

    std::string dir_, out_;
};

TEST_F(Batch, MixedBatchWithBrokenFilesNumbersTheRest) {
    const std::string good3 = put(dir_, "in/three.pdf", fixture::simple_doc(3));
    const std::string good1 = put(dir_, "in/one.pdf", fixture::simple_doc(1, false));
    const std::string text = put(dir_, "in/text.pdf", "not a PDF at all\n");
    const std::string empty = put(dir_, "in/empty.pdf", "");
    const std::string loop = put(dir_, "in/loop.pdf", looping_page_tree());
    const std::string locked = put(dir_, "in/locked.pdf", fixture::encrypted_doc());
    const std::string missing = dir_ + "/in/missing.pdf";
    const std::string good5 = put(dir_, "in/five.pdf", fixture::simple_doc(5));

    // Options stand before, between and after the file names.
    BatchRun r = run({"-f", "{n}/{total}", good3, text, "--out-dir", out_, empty, loop, "-j", "3",
                      locked, missing, good1, good5, "-s", "9"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");

    for (const auto& [path, pages] :
         std::vector<std::pair<std::string, int64_t>>{{good3, 3}, {good1, 1}, {good5, 5}}) {
        const std::string out = out_ + "/" + fs::path(path).filename().string();
        EXPECT_EQ(pages_of(out), pages) << out;
        EXPECT_NE(fixture::read_file(out).find(" Tf"), std::string::npos) << out;
    }
    for (const std::string& bad : {text, empty, loop, locked, missing})
        EXPECT_FALSE(fs::exists(out_ + "/" + fs::path(bad).filename().string())) << bad;

    // Each failure once among the finished-file lines and once in the closing list, as
    // "FILE: reason", the reason in the user's words (the system's for a missing file).
    const std::map<std::string, std::string> reasons = {
        {text, text + ": not a PDF file (no PDF objects found)"},
        {empty, empty + ": the file is empty"},
        {loop, loop + ": the page tree is broken"},
        {locked, locked + ": its encryption dictionary is damaged: /O of 0 bytes"},
        {missing, missing + ": cannot open: No such file or directory"},
    };
    const std::vector<std::string> lines = lines_of(r.err);
    for (const auto& [path, reason] : reasons) {
        int listed = 0, finished = 0;
        for (const std::string& line : lines) {
            if (line == "folimark: " + reason) ++listed;
            if (line.find("] failed: " + reason) != std::string::npos) ++finished;
        }
        EXPECT_EQ(listed, 1) << reason << "\n" << r.err;
        EXPECT_EQ(finished, 1) << reason << "\n" << r.err;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("folimark: numbered 3, failed 5, ", 0), 0u) << r.err;
}

TEST_F(Batch, LinePerFinishedFileWhenNotATerminal) {
    std::vector<std::string> inputs;
    for (int n = 1; n <= 6; ++n)
        inputs.push_back(put(dir_, "in/doc" + std::to_string(n) + ".pdf", fixture::simple_doc(n)));
    std::vector<std::string> args = {"--out-dir", out_, "-j", "4"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    BatchRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress line went to a file";

    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), inputs.size() + 1) << r.err;
    const std::regex shape(R"(\[(\d+)/6\] numbered (.+) -> (.+) \((\d+) pages?\))");
    std::set<int> counts;
    std::set<std::string> named;
    for (size_t k = 0; k < inputs.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[k], m, shape)) << lines[k];
        counts.insert(std::stoi(m[1]));
        named.insert(m[2]);
        EXPECT_EQ(m[3], out_ + "/" + fs::path(m[2].str()).filename().string());
        // docN.pdf has N pages.
        EXPECT_EQ(m[4].str(), m[2].str().substr(m[2].str().size() - 5, 1)) << lines[k];
        EXPECT_EQ(std::stoi(m[1]), int(k) + 1) << "the count runs in finishing order";
    }
    EXPECT_EQ(counts.size(), inputs.size());
    EXPECT_EQ(named, std::set<std::string>(inputs.begin(), inputs.end()));
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex(R"(folimark: numbered 6, failed 0, 21 pages, \d+\.\d s)")))
        << lines.back();
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(pages_of(out_ + "/doc" + std::to_string(n) + ".pdf"), n);
}

TEST_F(Batch, OneThreadAndFourThreadsWriteTheSameFiles) {
    std::vector<std::string> inputs;
    for (int n = 1; n <= 8; ++n)
        inputs.push_back(
            put(dir_, "in/f" + std::to_string(n) + ".pdf", fixture::simple_doc(n, n % 2 == 0)));
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "4"}) {
        const std::string out = out_ + jobs;
        std::vector<std::string> args = {"-j",     jobs, "--out-dir", out,
                                         "--skip", "1",  "--start",   "3"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        BatchRun r = run(args);
        // f1.pdf has one page: skipping it leaves nothing to number.
        EXPECT_EQ(r.status, 1) << jobs << r.err;
        for (const std::string& in : inputs) {
            const std::string name = fs::path(in).filename().string();
            const std::string bytes = fixture::read_file(out + "/" + name);
            if (first.count(name))
                EXPECT_EQ(bytes, first[name]) << name << " differs with -j " << jobs;
            else
                first[name] = bytes;
        }
    }
    EXPECT_EQ(first["f1.pdf"], "");
    EXPECT_NE(first["f8.pdf"], "");
}

TEST_F(Batch, PageCountComesFromTheJobNotFromTheOutput) {
    // A catalog with more than 64 KiB of direct entries, from the end-to-end table.
    std::string large;
    for (const fixture::fixture_file& f : fixture::fixture_files())
        if (f.name == "large-catalog-3p") large = f.bytes;
    ASSERT_FALSE(large.empty());
    const std::string big = put(dir_, "in/big-catalog.pdf", large);
    const std::string two = put(dir_, "in/two.pdf", fixture::simple_doc(2));

    BatchRun r = run({"-j", "1", "--out-dir", out_, big, two});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = out_ + "/big-catalog.pdf";
    ASSERT_EQ(pages_of(out), 3);
    ASSERT_GT(fixture::read_file(out).find("/Type /Pages"), size_t(65536));
    EXPECT_NE(r.err.find("numbered " + big + " -> " + out + " (3 pages)\n"), std::string::npos)
        << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("folimark: numbered 2, failed 0, 5 pages, ", 0), 0u) << r.err;
}

TEST_F(Batch, RefusesTwoInputsWithTheSameFileName) {
    const std::string a = put(dir_, "a/x.pdf", fixture::simple_doc(1));
    const std::string b = put(dir_, "b/x.pdf", fixture::simple_doc(2));
    const std::string c = put(dir_, "c/y.pdf", fixture::simple_doc(2));
    for (const auto& args : std::vector<std::vector<std::string>>{{"--out-dir", out_, c, a, b},
                                                                  {"--out-dir", out_, c, c}}) {
        BatchRun r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(args.back()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nusage: folimark "), std::string::npos) << r.err;
        // Refused before doing anything: no directory, no output.
        EXPECT_FALSE(fs::exists(out_)) << r.err;
    }
}

TEST_F(Batch, RefusesToOverwriteAnInputUnlessInPlace) {
    const std::string docs = dir_ + "/docs";
    const std::string a = put(docs, "a.pdf", fixture::simple_doc(2));
    const std::string b = put(docs, "b.pdf", fixture::simple_doc(3));
    const std::string other = put(dir_, "elsewhere/c.pdf", fixture::simple_doc(1));
    const std::string a_bytes = fixture::read_file(a), b_bytes = fixture::read_file(b);

    // Spelled differently, the directory is still the inputs' own.
    BatchRun r = run({"--out-dir", docs + "/../docs/", other, a, b});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would overwrite its input " + a), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
    EXPECT_EQ(fixture::read_file(a), a_bytes);
    EXPECT_EQ(fixture::read_file(b), b_bytes);
    EXPECT_FALSE(fs::exists(docs + "/c.pdf")) << "refused, yet an output was written";

    // An existing output that is a hard link to a different input is refused even so.
    ASSERT_TRUE(fs::create_directories(out_));
    fs::create_hard_link(b, out_ + "/a.pdf");
    r = run({"--in-place", "--out-dir", out_, a, b});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(out_ + "/a.pdf would overwrite another input, " + b), std::string::npos)
        << r.err;
    EXPECT_EQ(fixture::read_file(b), b_bytes);
    fs::remove(out_ + "/a.pdf");

    r = run({"--in-place", "--out-dir", docs, a, b, other});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pages_of(a), 2);
    EXPECT_EQ(pages_of(b), 3);
    EXPECT_NE(fixture::read_file(a), a_bytes);
    EXPECT_EQ(pages_of(docs + "/c.pdf"), 1);
    // Nothing but the three files: no temporary file is left behind.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(docs))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
}

TEST_F(Batch, ProgressLineOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) not installed";
    std::vector<std::string> args = {"--out-dir", out_, "-j", "2"};
    for (int n = 1; n <= 4; ++n)
        args.push_back(put(dir_, "in/t" + std::to_string(n) + ".pdf", fixture::simple_doc(n)));
    args.push_back(put(dir_, "in/bad.pdf", "junk\n"));
    // script(1) gives the tool a terminal as its standard error.
    BatchRun r = run_shell("script -qec " + shell_quote(cli_line(args)) + " /dev/null", dir_);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string& screen = r.out;
    EXPECT_NE(screen.find("\r[0/5 done, 0 pages]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r[5/5 done, 1 failed, 10 pages]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("] numbered "), std::string::npos)
        << "line-per-file output on a terminal";
    EXPECT_NE(screen.find("folimark: " + args.back() + ": not a PDF file (no PDF objects found)"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("folimark: numbered 4, failed 1, 10 pages, "), std::string::npos)
        << screen;
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(pages_of(out_ + "/t" + std::to_string(n) + ".pdf"), n);
}

TEST_F(Batch, OutDirThatIsAFileIsAUsageError) {
    const std::string file = put(dir_, "plain", "x");
    const std::string in = put(dir_, "in/a.pdf", fixture::simple_doc(1));
    BatchRun r = run({"--out-dir", file, in});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not a directory"), std::string::npos) << r.err;
}

// The shared corpus through one batch: every file the manifest expects to be numbered is
// numbered, every other one is reported, and the batch exits 1.
// --continue runs the numbers on in the order given, whatever -j says, and --log writes
// one record per input: CSV with fields quoted where they hold a comma or a quote, JSON with
// its strings escaped. A log that cannot be written fails the batch.
TEST_F(Batch, NumbersRunOnAndTheLogRecordsEachFile) {
    const std::string a = put(dir_, "in/a,1.pdf", fixture::simple_doc(3));
    const std::string b = put(dir_, "in/b\"2.pdf", fixture::simple_doc(1));
    const std::string c = put(dir_, "in/c.pdf", fixture::simple_doc(2));
    const std::string csv = dir_ + "/log.csv", json = dir_ + "/log.json";
    BatchRun r = run({"--continue", "-j", "4", "--start", "98", "-f", "{n:02}", "--log", csv,
                      "--out-dir", out_, a, b, c});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c + ": warning: the number outgrows its padding on pages 1-2 and is"),
              std::string::npos)
        << r.err;
    const std::string oa = out_ + "/a,1.pdf", ob = out_ + "/b\"2.pdf", oc = out_ + "/c.pdf";
    EXPECT_EQ(
        fixture::read_file(csv),
        "input,output,outcome,pages,labelled,first,last,cause,message,warnings\n\"" + a + "\",\"" +
            oa +
            "\",numbered,3,3,98,100,,,the number outgrows its padding on page 3 and is written "
            "whole\n\"" +
            dir_ + "/in/b\"\"2.pdf\",\"" + out_ +
            "/b\"\"2.pdf\",numbered,1,1,101,101,,,the number outgrows its padding on page 1 and is "
            "written whole\n" +
            c + "," + oc +
            ",numbered,2,2,102,103,,,the number outgrows its padding on pages 1-2 and is "
            "written whole\n");
    // The last file's labels run on from the one before.
    std::vector<std::string> contents;
    ASSERT_TRUE(fixture::page_contents(oc, contents));
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_NE(contents[0].find("(102) Tj"), std::string::npos) << contents[0];
    EXPECT_NE(contents[1].find("(103) Tj"), std::string::npos) << contents[1];

    r = run({"--log", json, "--out-dir", out_ + "2", b, put(dir_, "in/bad.pdf", "junk\n")});
    EXPECT_EQ(r.status, 1) << r.err;
    // The records come as the files finish: one line each, in either order.
    std::vector<std::string> records = lines_of(fixture::read_file(json));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(
        records,
        (std::vector<std::string>{
            "{\"input\": \"" + dir_ + "/in/b\\\"2.pdf\", \"output\": \"" + out_ +
                "2/b\\\"2.pdf\", \"outcome\": \"numbered\", \"pages\": 1, \"labelled\": 1, "
                "\"first\": 1, \"last\": 1, \"cause\": null, \"message\": null, \"warnings\": "
                "[]}",
            "{\"input\": \"" + dir_ + "/in/bad.pdf\", \"output\": \"" + out_ +
                "2/bad.pdf\", \"outcome\": \"failed\", \"pages\": null, \"labelled\": null, "
                "\"first\": null, \"last\": null, \"cause\": \"not_pdf\", \"message\": \"" +
                dir_ + "/in/bad.pdf: not a PDF file (no PDF objects found)\", \"warnings\": []}"}));

    // A log that cannot be written is refused before any file is touched.
    r = run({"--log", dir_ + "/no/such/dir/log.csv", "--out-dir", out_ + "3", c});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("folimark: cannot write the log " + dir_ +
                         "/no/such/dir/log.csv: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out_ + "3"));
}

TEST_F(Batch, WholeCorpus) {
    const std::string corpus = FOLIMARK_CORPUS_DIR;
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    if (!manifest) GTEST_SKIP() << "no corpus at " << corpus;
    // Its 3.84 pt pages are below the label's minimum page size.
    const std::set<std::string> too_small = {"imagemagick-mixed-filters-6p.pdf"};
    std::map<std::string, bool> expect_numbered;
    std::string line;
    std::getline(manifest, line); // the header
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::istringstream s(line);
        for (std::string c; std::getline(s, c, '\t');)
            cols.push_back(c);
        ASSERT_GE(cols.size(), 6u) << line;
        expect_numbered[cols[0]] = cols[5] == "number" && !too_small.count(cols[0]);
    }
    ASSERT_FALSE(expect_numbered.empty());
    std::vector<std::string> args = {"--out-dir", out_};
    for (const auto& [name, numbered] : expect_numbered)
        args.push_back(corpus + "/" + name);
    BatchRun r = run(args);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = lines_of(r.err);
    size_t failures = 0;
    for (const auto& [name, numbered] : expect_numbered) {
        const std::string in = corpus + "/" + name, out = out_ + "/" + name;
        bool reported = false;
        for (const std::string& l : lines)
            if (l.rfind("folimark: ", 0) == 0 && l.find(in) != std::string::npos &&
                l.find(": warning: ") == std::string::npos)
                reported = true;
        if (numbered) {
            EXPECT_GT(pages_of(out), 0) << name << " was not numbered";
            EXPECT_FALSE(reported) << name;
        } else {
            ++failures;
            EXPECT_FALSE(fs::exists(out)) << name << " should have been refused";
            EXPECT_TRUE(reported) << name << " has no failure message";
        }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("folimark: numbered " +
                                     std::to_string(expect_numbered.size() - failures) +
                                     ", failed " + std::to_string(failures) + ", ",
                                 0),
              0u)
        << r.err;
}

} // namespace
