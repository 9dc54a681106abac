// test_cli_log.cpp - the folimark tool's log of every file, mirrored folders (--parents) and
// pages too small for a label, read back the way a pipeline reads them.
#include "pdf_builder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using fixture::ShellRun;
const auto put = fixture::put_file;

// Reads a log (JSON Lines or CSV, by its ending) with Python's own json and csv modules and
// prints each record as one line of tab-separated fields in the log's order: null for a
// value the record lacks, the warnings joined by " | ". It fails on a record whose keys or
// value types are not the log's.
constexpr const char* kReadLog = R"(import csv, json, sys
keys = ["input", "output", "outcome", "pages", "labelled", "first", "last", "cause", "message",
        "warnings"]
numbers = ("pages", "labelled", "first", "last")
path = sys.argv[1]
if path.endswith(".json"):
    with open(path, encoding="utf-8") as f:
        records = [json.loads(line) for line in f]
else:
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows[0] == keys, rows[0]
    records = []
    for row in rows[1:]:
        r = dict(zip(keys, row))
        for k in numbers:
            r[k] = int(r[k]) if r[k] else None
        for k in ("cause", "message"):
            r[k] = r[k] or None
        r["warnings"] = r["warnings"].split("\n") if r["warnings"] else []
        records.append(r)
for r in records:
    assert list(r) == keys, list(r)
    assert all(r[k] is None or type(r[k]) is int for k in numbers), r
    assert type(r["warnings"]) is list, r
    print("\t".join("null" if r[k] is None else " | ".join(r[k]) if k == "warnings" else str(r[k])
                    for k in keys))
)";

// Three pages of 612 x 792 points, the second of them 10 x 10: too small for a label.
std::string tiny_second_page_doc() {
    return fixture::boxes_doc({"0 0 612 792", "0 0 10 10", "0 0 612 792"});
}

class CliLog : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fixture::temp_dir("cli-log");
        put(dir_, "read_log.py", kReadLog);
    }
    // Runs cmdline through the shell in the test's folder.
    ShellRun shell(const std::string& cmdline) {
        return fixture::run_shell("cd " + fixture::shell_quote(dir_) + " && " + cmdline, dir_);
    }
    // Runs the tool in the test's folder with the given arguments (each quoted).
    ShellRun run(const std::vector<std::string>& args) { return shell(fixture::cli_line(args)); }
    // The records of the log at path as read_log.py prints them, sorted (a batch writes
    // them in the order the files finish); one "<unreadable>" line when Python cannot read
    // the log as its format.
    std::vector<std::string> records(const std::string& path) {
        const ShellRun r = shell("python3 read_log.py " + fixture::shell_quote(path));
        if (r.status != 0) return {"<unreadable> " + r.err};
        std::vector<std::string> lines;
        std::istringstream s(r.out);
        for (std::string line; std::getline(s, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The pages of the output at path whose content draws the label "No. <n>", as "n".
    std::vector<std::string> labels(const std::string& path) {
        std::vector<std::string> contents, found;
        if (!fixture::page_contents(path, contents)) return {"<unreadable>"};
        for (const std::string& c : contents) {
            const size_t at = c.find("(No. ");
            found.push_back(at == std::string::npos ? ""
                                                    : c.substr(at + 5, c.find(')', at) - at - 5));
        }
        return found;
    }

    std::string dir_;
};

// Each record holds the file's outcome, its numbers, its cause and message and every
// warning (-q silences standard error only); both formats read back alike, whatever the
// names hold: commas, quotes, non-ASCII letters and control characters.
TEST_F(CliLog, RecordsEveryFileInBothFormats) {
    const std::string good = put(dir_, "in/a,\"good\" \xc3\xbc.pdf", fixture::simple_doc(3));
    const std::string tiny = put(dir_, "in/tiny.pdf", tiny_second_page_doc());
    const std::string bad = put(dir_, "in/bad.pdf", "not a PDF at all\n");
    const std::string locked = put(dir_, "in/locked.pdf", fixture::encrypted_doc());
    const std::string missing = dir_ + "/in/tab\there\x01.pdf";
    const std::string out = dir_ + "/out";
    const auto row = [&](const std::string& in, const std::string& rest) {
        return in + "\t" + out + "/" + fs::path(in).filename().string() + "\t" + rest;
    };
    const std::string small_warning = "page 2 is too small for a label; left unlabelled";
    const std::string numbered_good = row(good, "numbered\t3\t3\t1\t3\tnull\tnull\t");
    struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> want;
    } cases[] = {
        {"a batch on three threads",
         {"-q", "-j", "3", good, tiny, bad, locked, missing},
         1,
         {numbered_good, row(tiny, "numbered\t3\t2\t1\t3\tnull\tnull\t" + small_warning),
          row(bad, "failed\tnull\tnull\tnull\tnull\tnot_pdf\t" + bad +
                       ": not a PDF file (no PDF objects found)\t"),
          row(locked, "failed\tnull\tnull\tnull\tnull\tencryption_damaged\t" + locked +
                          ": its encryption dictionary is damaged: /O of 0 bytes\t"),
          row(missing, "failed\tnull\tnull\tnull\tnull\tcannot_open\t" + missing +
                           ": cannot open: No such file or directory\t")}},
        {"a run whose numbers run on, stopped by a failure",
         {"--continue", good, bad, tiny},
         1,
         {numbered_good,
          row(bad, "failed\tnull\tnull\tnull\tnull\tnot_pdf\t" + bad +
                       ": not a PDF file (no PDF objects found)\t"),
          row(tiny, "skipped\tnull\tnull\tnull\tnull\tnull\tnot numbered: the run stopped at " +
                        bad + ", which failed, so that the numbers stay gapless\t")}},
        {"--strict",
         {"--strict", tiny},
         1,
         {row(tiny, "failed\t3\tnull\tnull\tnull\tpage_too_small\t" + tiny +
                        ": page 2 is too small for a label (10 x 10 pt)\t")}},
    };
    for (const auto& c : cases)
        for (const char* format : {".json", ".csv"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            fs::remove_all(out);
            const std::string log = dir_ + "/run" + format;
            std::vector<std::string> args = {"--log", log, "--out-dir", out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ShellRun r = run(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            std::vector<std::string> want = c.want;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(records(log), want);
        }
}

// A single run and files numbered in place are logged as a batch is; the log is written as
// the run goes, and one that cannot be opened is a usage error before any file is touched.
TEST_F(CliLog, SingleRunsInPlaceAndAFailedOpen) {
    const std::string in = put(dir_, "one.pdf", fixture::simple_doc(2));
    const std::string copy = put(dir_, "copy.pdf", fixture::simple_doc(1));
    const std::string log = dir_ + "/single.csv";
    ShellRun r = run({"--log", log, in, dir_ + "/one-out.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(log),
              std::vector<std::string>{in + "\t" + dir_ +
                                       "/one-out.pdf\tnumbered\t2\t2\t1\t2\tnull\tnull\t"});
    r = run({"--log", dir_ + "/inplace.json", "--in-place", "--start", "7", copy});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        records(dir_ + "/inplace.json"),
        std::vector<std::string>{copy + "\t" + copy + "\tnumbered\t1\t1\t7\t7\tnull\tnull\t"});

    const std::string before = fixture::read_file(copy);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--log", dir_ + "/no/such/dir/log.json", in, dir_ + "/x.pdf"},
          {"--log", dir_ + "/no/such/dir/log.csv", "--in-place", copy},
          {"--log", dir_ + "/no/such/dir/log.csv", "--out-dir", dir_ + "/never", in}}) {
        r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(
            fixture::has(r.err, "folimark: cannot write the log " + dir_ + "/no/such/dir/log."))
            << r.err;
        EXPECT_TRUE(fixture::has(r.err, "\nusage: folimark ")) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ + "/x.pdf"));
    EXPECT_FALSE(fs::exists(dir_ + "/never"));
    EXPECT_EQ(fixture::read_file(copy), before);

    // A name that is not UTF-8 still gives valid JSON: its stray byte reads as U+FFFD.
    r = run({"--log", dir_ + "/odd.json", "--out-dir", dir_ + "/odd", dir_ + "/caf\xe9.pdf"});
    EXPECT_EQ(r.status, 1) << r.err;
    const ShellRun py = shell(
        "python3 -c 'import json; r = json.loads(open(\"odd.json\", encoding=\"utf-8\").read()); "
        "print(r[\"input\"].endswith(\"caf\\ufffd.pdf\"), r[\"cause\"])'");
    EXPECT_EQ(py.out, "True cannot_open\n") << py.err;
}

// --parents writes each input at its path below the current folder or --base; inputs that
// would share an output, and inputs outside that folder, are usage errors before any work.
TEST_F(CliLog, ParentsMirrorTheTree) {
    for (const char* path : {"a/scan001.pdf", "b/scan001.pdf", "b/c/scan001.pdf"})
        put(dir_, path, fixture::simple_doc(2));
    const std::string abs_a = dir_ + "/a/scan001.pdf";
    struct {
        std::vector<std::string> args;
        std::vector<std::string> outputs; // below out/, or the refusal's words
    } written[] =
        {
            {{"--parents", "a/scan001.pdf", "b/scan001.pdf", "b/c/scan001.pdf"},
             {"a/scan001.pdf", "b/scan001.pdf", "b/c/scan001.pdf"}},
            {{"--parents", "--base", "b", "b/scan001.pdf", "b/c/scan001.pdf"},
             {"scan001.pdf", "c/scan001.pdf"}},
            {{"--parents", "--base", dir_ + "/b/", "b/c/../scan001.pdf"}, {"scan001.pdf"}},
            {{"--parents", "./a/../a/scan001.pdf", dir_ + "/a/../b/scan001.pdf"},
             {"a/scan001.pdf", "b/scan001.pdf"}},
        },
      refused[] = {
          {{"a/scan001.pdf", "b/scan001.pdf"},
           {"two inputs have the file name scan001.pdf: a/scan001.pdf and b/scan001.pdf "
            "(--parents keeps their folders apart)"}},
          {{"--parents", "a/scan001.pdf", abs_a},
           {"two inputs would write out/a/scan001.pdf: a/scan001.pdf and " + abs_a}},
          {{"--parents", "--base", "a", "b/scan001.pdf"},
           {"INPUT b/scan001.pdf is not below --base a, so --parents has no path for it"}},
          {{"--parents", "../x.pdf"},
           {"INPUT ../x.pdf is not below the current folder, so --parents has no path for it"}},
          {{"--base", "a", "a/scan001.pdf"}, {"--base applies only with --parents"}},
      };
    for (const auto& c : written) {
        SCOPED_TRACE(fixture::cli_line(c.args));
        fs::remove_all(dir_ + "/out");
        std::vector<std::string> args = {"-f", "No. {n}", "--out-dir", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ShellRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& o : c.outputs)
            EXPECT_EQ(labels(dir_ + "/out/" + o), (std::vector<std::string>{"1", "2"})) << o;
    }
    for (const auto& c : refused) {
        SCOPED_TRACE(fixture::cli_line(c.args));
        fs::remove_all(dir_ + "/out");
        std::vector<std::string> args = {"--out-dir", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ShellRun r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(fixture::has(r.err, "folimark: " + c.outputs[0] + "\n")) << r.err;
        EXPECT_FALSE(fs::exists(dir_ + "/out"));
    }
    const ShellRun r = run({"--parents", "a/scan001.pdf", "out.pdf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(fixture::has(r.err, "--parents applies only to a batch (--out-dir DIR)")) << r.err;
}

// A page too small for a label is left unlabelled with a warning that names it and the
// rest numbered, in both layouts; --strict refuses the file as the C functions do, and a
// file whose every page is too small is refused either way.
TEST_F(CliLog, PagesTooSmallForALabel) {
    const std::string tiny = put(dir_, "tiny.pdf", tiny_second_page_doc());
    const std::string all_tiny =
        put(dir_, "all-tiny.pdf", fixture::boxes_doc({"0 0 10 10", "0 0 20 5"}));
    const std::string out = dir_ + "/out.pdf";
    struct {
        std::vector<std::string> args;
        int status;
        std::string said;
        std::vector<std::string> labels;
    } cases[] = {
        {{tiny},
         0,
         tiny + ": warning: page 2 is too small for a label; left unlabelled",
         {"1", "", "3"}},
        {{"--strict", tiny}, 1, tiny + ": page 2 is too small for a label (10 x 10 pt)", {}},
        {{all_tiny}, 1, all_tiny + ": page 1 is too small for a label (10 x 10 pt)", {}},
        {{"--strict", all_tiny},
         1,
         all_tiny + ": page 1 is too small for a label (10 x 10 pt)",
         {}},
    };
    for (const auto& c : cases)
        for (const bool rebuild : {false, true}) {
            SCOPED_TRACE(fixture::cli_line(c.args) + (rebuild ? " --rebuild" : ""));
            fs::remove(out);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-f", "No. {n}", out});
            if (rebuild) args.push_back("--rebuild");
            const ShellRun r = run(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(fixture::has(r.err, "folimark: " + c.said + "\n")) << r.err;
            if (c.labels.empty()) {
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            EXPECT_EQ(labels(out), c.labels);
            fixture::expect_qpdf_clean(fixture::read_file(out), "tiny-out.pdf");
        }
}

// A batch over a folder tree with names found twice, a document with one page too small for
// a label and a file that is no PDF: every output where --parents puts it, the small page
// alone left unlabelled, and a log that jq and Python filter by cause.
TEST_F(CliLog, TreeWithDuplicatesATinyPageAndABrokenFile) {
    put(dir_, "scans/2023/scan001.pdf", fixture::simple_doc(3));
    put(dir_, "scans/2024/scan001.pdf", tiny_second_page_doc());
    put(dir_, "scans/2024/q1/scan001.pdf", fixture::simple_doc(1));
    put(dir_, "scans/2024/q1/scan002.pdf", "%PDF-1.4\nbroken beyond repair\n");
    const ShellRun r = shell(fixture::cli_line({"-j", "4", "-f", "No. {n}", "--parents", "--log",
                                                "run.json", "--out-dir", "numbered"}) +
                             " scans/*/*.pdf scans/*/*/*.pdf");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(labels(dir_ + "/numbered/scans/2023/scan001.pdf"),
              (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(labels(dir_ + "/numbered/scans/2024/scan001.pdf"),
              (std::vector<std::string>{"1", "", "3"}));
    EXPECT_EQ(labels(dir_ + "/numbered/scans/2024/q1/scan001.pdf"), std::vector<std::string>{"1"});
    EXPECT_FALSE(fs::exists(dir_ + "/numbered/scans/2024/q1/scan002.pdf"));
    EXPECT_EQ(records(dir_ + "/run.json").size(), 4u);

    const ShellRun py = shell("python3 -c 'import json; print(*[r[\"input\"] for r in "
                              "map(json.loads, open(\"run.json\")) "
                              "if r[\"cause\"] == \"not_pdf\"])'");
    EXPECT_EQ(py.out, "scans/2024/q1/scan002.pdf\n") << py.err;
    if (!fixture::have_tool("jq --version")) GTEST_SKIP() << "jq not installed";
    const ShellRun jq =
        shell("jq -r 'select(.warnings | length > 0) | [.output, .warnings[0]] | @tsv' run.json");
    EXPECT_EQ(jq.out,
              "numbered/scans/2024/scan001.pdf\tpage 2 is too small for a label; left unlabelled\n")
        << jq.err;
}

} // namespace
