// test_cli.cpp - the folimark command-line tool: help, version, usage errors, failures, runs.
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using CliRun = fixture::ShellRun;
using fixture::shell_quote;

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fixture::temp_dir("cli");
        in_ = fixture::write_temp(fixture::simple_doc(4), "four.pdf");
        out_ = dir_ + "/out.pdf";
    }

    // Runs the tool with the given arguments (each quoted), no standard input.
    CliRun run(const std::vector<std::string>& args) {
        return fixture::run_shell(fixture::cli_line(args), dir_);
    }

    // The label operators of each output page ("" for an unlabelled page).
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        if (!fixture::page_contents(out_, out)) return {"<unreadable>"};
        for (std::string& s : out) {
            if (s == "<no content>") continue;
            const size_t bt = s.find("BT\n");
            s = bt == std::string::npos ? "" : s.substr(bt);
        }
        return out;
    }

    std::string dir_, in_, out_;
};

// The shown string of a label's operators.
std::string text_of(const std::string& ops) {
    size_t open = ops.find('('), close = ops.rfind(") Tj");
    return open == std::string::npos ? "" : ops.substr(open + 1, close - open - 1);
}

TEST_F(Cli, HelpAndVersion) {
    for (const char* h : {"-h", "--help"}) {
        CliRun r = run({h});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: folimark [options] INPUT OUTPUT\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--pages LIST"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    for (const char* v : {"-V", "--version"}) {
        CliRun r = run({v});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("folimark ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    }
}

TEST_F(Cli, UsageErrorsExitTwo) {
    const std::string in = in_, out = out_;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {in},
        {in, out, "extra.pdf"},
        {"-x", in, out},
        {"--bogus", in, out},
        {in, out, "--format"},
        {"-p", "middle", in, out},
        {"-p", "6", in, out},
        {"-s", "0", in, out},
        {"-s", "12,5", in, out},
        {"-s", "0.5", in, out},
        {"--margin", "2furlongs", in, out},
        {"--margin", "1,2,3", in, out},
        {"--opacity", "1.5", in, out},
        {"--background", "white", in, out},
        {"--log", "log.txt", "--out-dir", "d", in},
        {"--continue", in, out},
        {"--continue", "--pages", "1", "--pages", "2", "--out-dir", "d", in},
        {"-f", "{n:romans}", in, out},
        {"-f", "{file:06}", in, out},
        {"-f", "{n:021}", in, out},
        {"-s", "301", in, out},
        {"-c", "1,2", in, out},
        {"-c", "256,0,0", in, out},
        {"-c", "-1,0,0", in, out},
        {"-c", "1,2,3,4", in, out},
        {"-c", "#12345", in, out},
        {"-c", "#GG0000", in, out},
        {"--start", "one", in, out},
        {"--pages", "0-3", in, out},
        {"--skip", "-1", in, out},
        {"--skip", "x", in, out},
        {"--pages", "1-2", "--skip", "1", in, out},
        {"--size=", in, out},
        {"-j", "2", in, out}, // --jobs belongs to batches
        {"--jobs", "0", "--out-dir", "d", in},
        {"-jx", "--out-dir", "d", in},
        {"--jobs=x", "--out-dir", "d", in},
        {"--out-dir", "d"}, // a batch with no input
        {"--out-dir=", in},
        {in, out, "--out-dir"},
        {in, in}, // OUTPUT would replace INPUT
        // Page lists that are none in qpdf's syntax.
        {"--pages", "0", in, out},
        {"--pages", "r0", in, out},
        {"--pages", "1-2-3", in, out},
        {"--pages", "-", in, out},
        {"--pages", "1,,2", in, out},
        {"--pages", "x", in, out},
        {"--pages", "2:odd:even", in, out},
        {"-j", in, out}, // all cores, but only in a batch
        {"--jobs=2", in, out},
        {"--s", "3", in, out}, // --size, --start or --skip
        {"--font", "Courier", "-f", "\u03a3", in, out},
        {"-f", "{pages}", in, out},
        {"--out-dir", "d", "-"}, // a batch cannot read standard input
        {"--in-place"},
        {"--in-place", "-"},
    };
    for (const auto& args : cases) {
        CliRun r = run(args);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.err.rfind("folimark: ", 0), 0u) << shown << "\n" << r.err;
        // One line of reason, then the usage.
        size_t nl = r.err.find('\n');
        EXPECT_EQ(r.err.compare(nl + 1, 16, "usage: folimark "), 0) << shown << "\n" << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_NE(run({"--pages", "1-2", "--skip", "1", in, out}).err.find("exclude each other"),
              std::string::npos);
}

// A failure the tool reports: the command line, and the line expected on standard error.
// In both, IN stands for the four-page input, OUT for the output, and a name in capitals
// for a fixture file (see the test); the message starts with the name of its file.
struct FailureCase {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(Cli, FailuresNameTheFileAndTheReason) {
    const std::map<std::string, std::string> files = {
        {"IN", in_},
        {"OUT", out_},
        {"SIX", fixture::write_temp(fixture::simple_doc(6), "six.pdf")},
        {"MISSING", dir_ + "/missing.pdf"},
        {"TEXT", fixture::write_temp("just some text\n", "text.pdf")},
        {"EMPTY", fixture::write_temp("", "empty.pdf")},
        {"LOCKED", fixture::write_temp(fixture::encrypted_doc(), "locked.pdf")},
        // The fault: every page 19 x 20 pt, too small for the label's margins.
        {"TINY", fixture::write_temp(fixture::simple_doc(3, true, "0 0 19 20"), "tiny.pdf")},
        {"NODIR", dir_ + "/no-such-dir/out.pdf"},
        {"JBIG2", fixture::write_temp(fixture::jbig2_page(), "jbig2.pdf")},
        {"DIR", fixture::temp_dir("cli-dir-input")},
        {"FULL", "/dev/full"}, // every write fails with ENOSPC
    };
    const std::vector<FailureCase> cases = {
        {{"MISSING", "OUT"}, "MISSING: cannot open: No such file or directory"},
        {{"TEXT", "OUT"}, "TEXT: not a PDF file (no PDF objects found)"},
        {{"EMPTY", "OUT"}, "EMPTY: the file is empty"},
        // The default mode decrypts, and finds the encryption dictionary without /O and /U;
        // the rebuild refuses every encrypted file.
        {{"LOCKED", "OUT"}, "LOCKED: its encryption dictionary is damaged: /O of 0 bytes"},
        {{"--rebuild", "LOCKED", "OUT"},
         "LOCKED: encrypted PDFs are not supported (decrypt it first, e.g. "
         "qpdf --decrypt LOCKED plain.pdf)"},
        {{"DIR", "OUT"}, "DIR: cannot read: Is a directory"},
        {{"IN", "NODIR"}, "NODIR: cannot write: No such file or directory"},
        {{"IN", "FULL"}, "FULL: cannot write: No space left on device"},
        {{"--pages", "3-3", "TINY", "OUT"}, "TINY: page 3 is too small for a label (19 x 20 pt)"},
        {{"JBIG2", "OUT"}, "JBIG2: page 2: content cannot be decoded (JBIG2Decode)"},
        // Page choices that leave nothing to number speak of the options as given.
        {{"--pages", "7-9", "IN", "OUT"},
         "IN: --pages 7-9 selects no page (the document has 4 pages)"},
        {{"--pages=7-", "IN", "OUT"}, "IN: --pages 7- selects no page (the document has 4 pages)"},
        {{"--pages", "7-9", "--start", "3", "IN", "OUT"},
         "IN: --pages 7-9 selects no page (the document has 4 pages)"},
        {{"--skip", "4", "IN", "OUT"},
         "IN: --skip 4 leaves no page to number (the document has 4 pages)"},
        {{"--skip", "9", "--start", "3", "SIX", "OUT"},
         "SIX: --skip 9 leaves no page to number (the document has 6 pages)"},
    };
    // The message's file, the text before its first ": ", as a path, there and where the
    // message names it again between spaces.
    auto expand = [&](const std::string& text) {
        const size_t colon = text.find(": ");
        const std::string& path = files.at(text.substr(0, colon));
        std::string rest = text.substr(colon);
        const std::string again = " " + text.substr(0, colon) + " ";
        for (size_t at; (at = rest.find(again)) != std::string::npos;)
            rest.replace(at, again.size(), " " + path + " ");
        return path + rest;
    };
    for (const FailureCase& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(files.count(a) ? files.at(a) : a);
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1) << fixture::cli_line(args);
        EXPECT_EQ(r.err, "folimark: " + expand(c.message) + "\n") << fixture::cli_line(args);
        EXPECT_FALSE(std::filesystem::exists(out_)) << fixture::cli_line(args);
    }

    // A relative input is named as given.
    const std::string short_name = dir_ + "/a";
    std::filesystem::copy_file(in_, short_name);
    CliRun rel = CliRun{};
    {
        const std::string cmd = "cd " + shell_quote(dir_) + " && " + shell_quote(FOLIMARK_CLI) +
                                " --pages 7-9 a s >/dev/null 2>" + shell_quote(dir_ + "/rel.err");
        rel.status = WEXITSTATUS(std::system(cmd.c_str()));
        rel.err = fixture::read_file(dir_ + "/rel.err");
    }
    EXPECT_EQ(rel.status, 1);
    EXPECT_EQ(rel.err, "folimark: a: --pages 7-9 selects no page (the document has 4 pages)\n");
}

// The tool hands the input's bytes on while it makes the update; a page refused after
// that leaves no output behind, whatever the target: a new file, a file there already, or
// standard output.
TEST_F(Cli, ARefusalAfterTheCopyBeganLeavesNoOutput) {
    // The fault: the last of 1,000 pages cannot be decoded; the document is long enough for
    // its bytes to be copied into the output before the page is reached.
    const std::string bad = fixture::write_temp(fixture::jbig2_page(1000, 1000), "late-fault.pdf");
    const std::string message =
        "folimark: " + bad + ": page 1000: content cannot be decoded (JBIG2Decode)\n";
    const std::string old_output = "an earlier output\n";
    const std::string there = dir_ + "/there.pdf";
    std::ofstream(there, std::ios::binary) << old_output;
    for (const std::string& target : {out_, there}) {
        const CliRun r = run({bad, target});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(r.err, message) << target;
    }
    EXPECT_FALSE(std::filesystem::exists(out_));
    EXPECT_EQ(fixture::read_file(there), old_output);
    // Besides the earlier output, only the files that hold the runs' standard streams.
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"there.pdf", "stdout", "stderr"}));
    const CliRun piped = run({bad, "-"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, message);
}

TEST_F(Cli, NumbersTheFile) {
    CliRun r = run({in_, out_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> l = labels();
    ASSERT_EQ(l.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(text_of(l[i]), std::to_string(i + 1));
    EXPECT_NE(l[0].find("/PN 12 Tf\n0 0 0 rg\n"), std::string::npos);
}

TEST_F(Cli, OptionsShapeTheLabels) {
    struct {
        std::vector<std::string> args;
        std::vector<std::string> texts;
        const char* fragment; // found in the first labelled page's operators
    } cases[] = {
        {{"-f", "Page {n} of {total}", "IN", "OUT"},
         {"Page 1 of 4", "Page 2 of 4", "Page 3 of 4", "Page 4 of 4"},
         "/PN 12 Tf"},
        {{"IN", "OUT", "--format=[{n}]", "--start", "7"}, {"[7]", "[8]", "[9]", "[10]"}, "(["},
        {{"--pages", "2-3", "IN", "--start", "10", "OUT"}, {"", "10", "11", ""}, "Tj"},
        {{"--pages", "3-", "IN", "OUT"}, {"", "", "1", "2"}, "Tj"},
        {{"--skip", "1", "IN", "OUT"}, {"", "1", "2", "3"}, "Tj"},
        {{"--skip", "2", "--start", "5", "IN", "OUT"}, {"", "", "5", "6"}, "Tj"},
        {{"-c", "#FF0000", "IN", "OUT"}, {"1", "2", "3", "4"}, "\n1 0 0 rg\n"},
        {{"--color", "128, 128 ,128", "IN", "OUT"},
         {"1", "2", "3", "4"},
         "\n0.5020 0.5020 0.5020 rg\n"},
        {{"-s", "20", "IN", "OUT"}, {"1", "2", "3", "4"}, "/PN 20 Tf"},
        {{"-p", "top-left", "IN", "OUT"}, {"1", "2", "3", "4"}, "\n18.3600 "},
        {{"-p", "5", "IN", "OUT"}, {"1", "2", "3", "4"}, "\n18.3600 "},
        {{"--position=bottom-right", "IN", "OUT"}, {"1", "2", "3", "4"}, " 21.2400 Td"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const auto& a : c.args) {
            args.push_back(a == "IN" ? in_ : a == "OUT" ? out_ : a);
            shown += a + " ";
        }
        CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << shown << r.err;
        std::vector<std::string> l = labels();
        ASSERT_EQ(l.size(), c.texts.size()) << shown;
        std::string first_labelled;
        for (size_t i = 0; i < l.size(); ++i) {
            EXPECT_EQ(text_of(l[i]), c.texts[i]) << shown << " page " << i + 1;
            if (first_labelled.empty()) first_labelled = l[i];
        }
        EXPECT_NE(first_labelled.find(c.fragment), std::string::npos) << shown << first_labelled;
    }
}

TEST_F(Cli, DoubleDashEndsOptions) {
    const std::string odd_out = dir_ + "/-dash.pdf";
    // CliRun from the directory so that the output's name really starts with a dash.
    const std::string cmd = "cd " + shell_quote(dir_) + " && " + shell_quote(FOLIMARK_CLI) + " " +
                            shell_quote(in_) + " -- -dash.pdf >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
    EXPECT_NE(fixture::read_file(odd_out), "");
}

// The README shows the tool's synopsis and options as --help prints them.
TEST_F(Cli, ReadmeShowsTheHelpsOptions) {
    CliRun r = run({"--help"});
    ASSERT_EQ(r.status, 0);
    const std::string readme = fixture::read_file(std::string(FOLIMARK_SOURCE_DIR) + "/README.md");
    const size_t section = readme.find("## The command-line tool\n\n```\n");
    ASSERT_NE(section, std::string::npos);
    const size_t from = readme.find("```\n", section) + 4;
    const std::string block = readme.substr(from, readme.find("```", from) - from);
    // The help's synopsis, then its options from "Label:" up to the notes that follow them.
    const size_t label = r.out.find("Label:\n"), notes = r.out.find("\n\nOptions may come");
    ASSERT_NE(label, std::string::npos);
    ASSERT_NE(notes, std::string::npos);
    EXPECT_EQ(block, r.out.substr(0, r.out.find("Adds page numbers")) +
                         r.out.substr(label, notes - label + 1));
}

// The man page and --help must describe the same options and the same examples.
TEST_F(Cli, ManPageMatchesHelp) {
    CliRun r = run({"--help"});
    ASSERT_EQ(r.status, 0);
    std::string man =
        fixture::read_file(std::string(FOLIMARK_SOURCE_DIR) + "/packaging/folimark.1.in");
    ASSERT_NE(man, "");
    // roff writes a literal hyphen as \-.
    for (size_t at; (at = man.find("\\-")) != std::string::npos;)
        man.replace(at, 2, "-");

    auto long_options = [](const std::string& text) {
        std::set<std::string> found;
        const std::regex opt("--[a-z][a-z-]*");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), opt);
             it != std::sregex_iterator(); ++it)
            found.insert(it->str());
        return found;
    };
    // The options are those named before the exit status; later sections name other tools'.
    EXPECT_EQ(long_options(r.out), long_options(man.substr(0, man.find(".SH EXIT STATUS"))));
    for (const char* needle : {"--out-dir", "--jobs", "--in-place", "--pages", "--skip"})
        EXPECT_TRUE(long_options(r.out).count(needle)) << needle;

    // Every example command of --help appears in the man page's examples.
    size_t examples = 0;
    for (size_t at = r.out.find("\n  folimark "); at != std::string::npos;
         at = r.out.find("\n  folimark ", at + 1)) {
        const std::string cmd = r.out.substr(at + 3, r.out.find('\n', at + 1) - at - 3);
        EXPECT_NE(man.find(cmd), std::string::npos) << "man page lacks the example: " << cmd;
        ++examples;
    }
    EXPECT_GE(examples, 5u);
    for (const char* what :
         {"Page {n} of {total}", "--pages", "--skip 1", "top-right", "--out-dir"})
        EXPECT_NE(r.out.find(what), std::string::npos) << what;
}

TEST_F(Cli, InPlaceReplacesTheInputOnlyWhenAsked) {
    const std::string bytes = fixture::read_file(in_);
    const std::string link = dir_ + "/link.pdf";
    ASSERT_EQ(::symlink(in_.c_str(), link.c_str()), 0);
    // The same file under its own name and through a symbolic link.
    for (const std::string& out : {in_, link}) {
        CliRun r = run({in_, out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_NE(r.err.find("would overwrite INPUT"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
        EXPECT_EQ(fixture::read_file(in_), bytes);
    }
    ::chmod(in_.c_str(), 0640);
    CliRun r = run({"--in-place", in_, link});
    ASSERT_EQ(r.status, 0) << r.err;
    out_ = in_;
    std::vector<std::string> l = labels();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(text_of(l[3]), "4");
    struct stat st {
    }, lst{};
    ASSERT_EQ(::stat(in_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the link was replaced instead of its target";
}

TEST_F(Cli, FailedInPlaceLeavesTheInputAlone) {
    // Numbers only page 7 of 4: the load succeeds, the numbering fails.
    const std::string bytes = fixture::read_file(in_);
    CliRun r = run({"--in-place", "--pages", "7-7", in_, in_});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "folimark: " + in_ + ": --pages 7-7 selects no page (the document has 4 pages)\n");
    EXPECT_EQ(fixture::read_file(in_), bytes);
    // No temporary file is left beside the input.
    const std::string dir = in_.substr(0, in_.rfind('/'));
    const std::string name = in_.substr(in_.rfind('/') + 1);
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("." + name), std::string::npos) << e.path();
}

// Encryption the default mode cannot open is refused naming what of it is not supported,
// exit 1 and nothing written; the rebuild refuses every encrypted file with its own message.
TEST_F(Cli, UnsupportedEncryptionIsNamed) {
    const std::string id(64, 'A');
    const struct {
        const char* dict; // the encryption dictionary, object 4
        const char* what; // how the message names it
    } cases[] = {
        {"<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 >>",
         "/Filter /Adobe.PubSec (/SubFilter /adbe.pkcs7.s5)"},
        {"<< /Filter /Standard /V 2 /R 7 /Length 128 /P -4 >>", "/R 7"},
    };
    for (const auto& c : cases) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        b.obj(4, c.dict);
        const std::string in = fixture::write_temp(
            b.finish("/Root 1 0 R /Encrypt 4 0 R /ID [<" + id + "> <" + id + ">]"),
            "unsupported.pdf");
        CliRun r = run({"--password", "secret", in, out_});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "folimark: " + in + ": its encryption is not supported: " + c.what + "\n");
        EXPECT_EQ(r.err.find("secret"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(out_));
        r = run({"--rebuild", in, out_});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(": encrypted PDFs are not supported"), std::string::npos) << r.err;
    }
}

TEST_F(Cli, EncryptedFileWithBrokenStartxrefIsRefused) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>");
    b.obj(4, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>");
    b.stream(5, "", "garbled bytes");
    std::string f = b.finish("/Root 1 0 R /Encrypt 4 0 R");
    // startxref points at the header: the trailer is not reached by following it.
    f.replace(f.rfind("startxref\n"), std::string::npos, "startxref\n0\n%%EOF\n");
    const std::string in = fixture::write_temp(f, "encrypted-lost.pdf");
    // The default mode finds the encryption dictionary through the file's last trailer; the
    // rebuild refuses.
    CliRun r = run({in, out_});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "folimark: " + in + ": its encryption dictionary is damaged: /O of 1 bytes\n");
    EXPECT_FALSE(std::filesystem::exists(out_));
    r = run({"--rebuild", in, out_});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "folimark: " + in + ": encrypted PDFs are not supported (decrypt it first, " +
                         "e.g. qpdf --decrypt " + in + " plain.pdf)\n");
    EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(Cli, PipesAndFifosAsInput) {
    // A pipe with data is read whole and numbered (the subshell keeps the pipe as the
    // tool's standard input).
    CliRun r = fixture::run_shell(
        "( cat " + shell_quote(in_) + " | " + fixture::cli_line({"/dev/stdin", out_}) + " )", dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(labels().size(), 4u);
    std::filesystem::remove(out_);

    // A FIFO with a writer that starts with it.
    const std::string fifo = dir_ + "/in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = fixture::run_shell("( cat " + shell_quote(in_) + " > " + shell_quote(fifo) +
                               " & timeout 30 " + fixture::cli_line({fifo, out_}) +
                               "; s=$?; wait; exit $s )",
                           dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(labels().size(), 4u);
    std::filesystem::remove(out_);

    // A FIFO that nobody writes: refused at once with a true message, no output.
    r = fixture::run_shell("timeout 30 " + fixture::cli_line({fifo, out_}), dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "folimark: " + fifo + ": cannot read: no program is writing to this pipe\n");
    EXPECT_FALSE(std::filesystem::exists(out_));
}

// A command line run through the shell, as a user types it: in `line` and `err`, %TOOL
// stands for the tool, %IN for the four-page input (Letter pages), %ONE for a one-page
// input, %SHORT for two pages 400 x 200 pt, %OUT and %OUT2 for outputs, %REF for
// `folimark %IN %REF` made beforehand, %A and %B for copies of %IN, %DIR for the directory
// of the run, %INNAME and %ONENAME for the file names of %IN and %ONE.
struct HabitCase {
    std::string line;
    int status;
    std::string err; // standard error exactly, with the same names
    // The label of each page of OUT ("" for none); empty: OUT is not looked at, except that
    // a failure must leave none.
    std::vector<std::string> texts;
    bool same_as_ref = false; // OUT holds the bytes of REF
};

TEST_F(Cli, HabitsOfUnixTools) {
    const std::string one = fixture::write_temp(fixture::simple_doc(1), "one.pdf");
    // The fault: pages so low that a 300 pt label rises past their top.
    const std::string short_pages =
        fixture::write_temp(fixture::simple_doc(2, true, "0 0 400 200"), "short.pdf");
    const std::string ref = dir_ + "/ref.pdf", a = dir_ + "/a.pdf", b = dir_ + "/b.pdf";
    ASSERT_EQ(run({in_, ref}).status, 0);
    // Stands for the synopsis after a usage error's reason; its names are not replaced.
    const std::string usage = "\x01";
    const std::string synopsis = "usage: folimark [options] INPUT OUTPUT\n"
                                 "       folimark [options] --in-place FILE...\n"
                                 "       folimark [options] --out-dir DIR INPUT...\n"
                                 "Run 'folimark --help' for the options.\n";
    const std::string wide = "Page {n} of {total}, a label far too wide for the page";
    const std::vector<HabitCase> cases = {
        // 1. Standard streams: a pipe in and out gives the bytes a file gives.
        {"( cat %IN | %TOOL - - > %OUT )", 0, "", {}, true},
        {"( %TOOL - %OUT < %IN )", 0, "", {}, true},
        {"( %TOOL %IN - | cat > %OUT )", 0, "", {}, true},
        {"( cat %IN | %TOOL /dev/stdin /dev/stdout | cat > %OUT )", 0, "", {}, true},
        {"( %TOOL /dev/stdin /dev/stdout < %IN > %OUT )", 0, "", {}, true},
        {"bash -c '%TOOL <(cat %IN) %OUT'", 0, "", {}, true},
        {"( : | %TOOL - %OUT )", 1, "folimark: standard input: the file is empty\n", {}},
        {"( %TOOL - %OUT <&- )",
         1,
         "folimark: standard input: cannot read: Bad file descriptor\n",
         {}},
        {"( echo text | %TOOL - %OUT )",
         1,
         "folimark: standard input: not a PDF file (no PDF objects found)\n",
         {}},
        {"( %TOOL %IN - > /dev/full )",
         1,
         "folimark: standard output: cannot write: No space left on device\n",
         {}},
        {"%TOOL --out-dir %DIR/batch %IN -",
         2,
         "folimark: a batch cannot read standard input (-)\n" + usage,
         {}},
        // 2. Option habits as getopt_long gives them.
        {"%TOOL -s9 -fP{n} %IN %OUT", 0, "", {"P1", "P2", "P3", "P4"}},
        {"%TOOL --form=[{n}] --sta 3 %IN %OUT", 0, "", {"[3]", "[4]", "[5]", "[6]"}},
        {"%TOOL %IN %OUT --pages=2 --sta=3", 0, "", {"", "3", "", ""}},
        {"%TOOL -qs 300 -f 'Page {n} of {total} and more' %IN %OUT", 0, "", {}},
        {"%TOOL --colour 255,0,0 -- %IN %OUT", 0, "", {"1", "2", "3", "4"}},
        {"%TOOL --s 9 %IN %OUT", 2, "folimark: unknown or ambiguous option --s\n" + usage, {}},
        {"%TOOL -x %IN %OUT", 2, "folimark: unknown option -x\n" + usage, {}},
        {"%TOOL -qx %IN %OUT", 2, "folimark: unknown option -x (in -qx)\n" + usage, {}},
        {"%TOOL %IN %OUT --format", 2, "folimark: option --format needs a value\n" + usage, {}},
        {"%TOOL -j %IN %OUT", 2, "folimark: -j/--jobs applies only with --out-dir\n" + usage, {}},
        {"%TOOL -j --out-dir %DIR/batch %IN",
         0,
         "[1/1] numbered %IN -> %DIR/batch/%INNAME (4 pages)\nfolimark: numbered 1, failed 0, 4 "
         "pages, TIME\n",
         {}},
        {"%TOOL --in-place %A %B", 0, "", {}},
        {"%TOOL --in-place %A %A", 0, "", {}},
        {"%TOOL %IN %OUT %OUT2",
         2,
         "folimark: too many file names: %OUT2 (use --out-dir DIR for a batch, or --in-place "
         "FILE...)\n" +
             usage,
         {}},
        // 3. Page lists in qpdf's syntax, numbered in list order.
        {"%TOOL --pages 3 %IN %OUT", 0, "", {"", "", "1", ""}},
        {"%TOOL --pages 1-2,4 %IN %OUT", 0, "", {"1", "2", "", "3"}},
        {"%TOOL --pages z %IN %OUT", 0, "", {"", "", "", "1"}},
        {"%TOOL --pages r2 %IN %OUT", 0, "", {"", "", "1", ""}},
        {"%TOOL --pages -2 %IN %OUT", 0, "", {"1", "2", "", ""}},
        {"%TOOL --pages 3- %IN %OUT", 0, "", {"", "", "1", "2"}},
        {"%TOOL --pages 1-z:even %IN %OUT", 0, "", {"", "1", "", "2"}},
        {"%TOOL --pages z-1:odd %IN %OUT", 0, "", {"", "2", "", "1"}},
        {"%TOOL --pages z-1 --start 5 %IN %OUT", 0, "", {"8", "7", "6", "5"}},
        {"%TOOL --pages 4,r4 %IN %OUT", 0, "", {"2", "", "", "1"}},
        {"%TOOL --pages 2-9 %IN %OUT", 0, "", {"", "1", "2", "3"}},
        {"%TOOL --pages 3,9 %IN %OUT", 0, "", {"", "", "1", ""}},
        {"%TOOL --pages 2,1-3 %IN %OUT",
         0,
         "folimark: %IN: warning: page 2 listed more than once; the first listing gives the "
         "number\n",
         {"2", "1", "3", ""}},
        {"%TOOL --pages r9,9 %IN %OUT",
         1,
         "folimark: %IN: --pages r9,9 selects no page (the document has 4 pages)\n",
         {}},
        {"%TOOL --pages 2-3 %ONE %OUT",
         1,
         "folimark: %ONE: --pages 2-3 selects no page (the document has 1 page)\n",
         {}},
        {"%TOOL --pages 1-2x %IN %OUT",
         2,
         "folimark: bad page list '1-2x' (use pages and ranges such as 1-3,7,10-z, r1 or "
         "2-z:even)\n" +
             usage,
         {}},
        // 4. Honest labels.
        {"%TOOL --font Helvetica -f 'Σ {n}' %IN %OUT",
         2,
         "folimark: label character 'Σ' (U+03A3) is not in the font Helvetica, a standard font "
         "that writes Latin-1 (WinAnsi) only\n" +
             usage,
         {}},
        {"%TOOL --font Times-Roman -f '第{n}頁' %IN %OUT",
         2,
         "folimark: label character '第' (U+7B2C) is not in the font Times-Roman, a standard "
         "font that writes Latin-1 (WinAnsi) only\n" +
             usage,
         {}},
        {"%TOOL -f 'Page {pages}' %IN %OUT",
         2,
         "folimark: unknown placeholder '{pages}' in the label format (known: {n}, {total}, "
         "{page}, {label}, {count}, {last}, {file}, styles {n:roman}, {n:ROMAN}, {n:alpha}, "
         "{n:ALPHA}, {n:06}, and {{ and {})\n" +
             usage,
         {}},
        {"%TOOL -f '{N}' %IN %OUT",
         2,
         "folimark: unknown placeholder '{N}' in the label format (known: {n}, {total}, "
         "{page}, {label}, {count}, {last}, {file}, styles {n:roman}, {n:ROMAN}, {n:alpha}, "
         "{n:ALPHA}, {n:06}, and {{ and {})\n" +
             usage,
         {}},
        {"%TOOL -f 'Seite {n} – €' --pages 1 %IN %OUT", 0, "", {"Seite 1 \\226 \\200", "", "", ""}},
        {"%TOOL -s 40 -f '" + wide + "' %IN %OUT",
         0,
         "folimark: %IN: warning: the label reaches past the edge of pages 1-4 (a shorter label "
         "or a smaller --size would fit)\n",
         {}},
        {"%TOOL -s 300 --pages 2 %SHORT %OUT",
         0,
         "folimark: %SHORT: warning: the label reaches past the edge of page 2 (a shorter label "
         "or a smaller --size would fit)\n",
         {"", "1"}},
        {"%TOOL -q -s 40 -f '" + wide + "' %IN %OUT", 0, "", {}},
        // 5. Messages.
        {"%TOOL -p right %IN %OUT",
         2,
         "folimark: bad position 'right' (use bottom-center, bottom-right, bottom-left, "
         "top-center, top-right, top-left, 0..5, bottom-outside, bottom-inside, top-outside or "
         "top-inside)\n" +
             usage,
         {}},
        {"%TOOL -c red %IN %OUT",
         2,
         "folimark: bad color 'red' (use R,G,B with each 0..255, or #RRGGBB)\n" + usage,
         {}},
        {"%TOOL --out-dir %DIR/batch %ONE",
         0,
         "[1/1] numbered %ONE -> %DIR/batch/%ONENAME (1 page)\nfolimark: numbered 1, failed 0, 1 "
         "page, TIME\n",
         {}},
    };
    // The names of a case's line, message and files, each a whole word in capitals.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"TOOL", shell_quote(FOLIMARK_CLI)},
        {"SHORT", short_pages},
        {"INNAME", std::filesystem::path(in_).filename().string()},
        {"ONENAME", std::filesystem::path(one).filename().string()},
        {"IN", in_},
        {"ONE", one},
        {"OUT2", dir_ + "/out2.pdf"},
        {"OUT", out_},
        {"REF", ref},
        {"DIR", dir_},
        {"A", a},
        {"B", b},
    };
    auto expand = [&](std::string text) {
        for (const auto& [name, value] : names) {
            const std::regex word("%" + name + "($|[^A-Z0-9])");
            for (std::smatch m; std::regex_search(text, m, word);)
                text.replace(size_t(m.position(0)), name.size() + 1, value);
        }
        return text;
    };
    const std::string ref_bytes = fixture::read_file(ref);
    for (const HabitCase& c : cases) {
        std::filesystem::remove(out_);
        std::filesystem::remove_all(dir_ + "/batch");
        std::filesystem::copy_file(in_, a, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(in_, b, std::filesystem::copy_options::overwrite_existing);
        const std::string line = expand(c.line);
        CliRun r = fixture::run_shell(line, dir_);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        // The batch's time taken is the one part that changes from run to run.
        const std::regex took(R"(\d+\.\d s\n$)");
        std::string want = expand(c.err);
        if (want.ends_with(usage)) want.replace(want.size() - 1, 1, synopsis);
        EXPECT_EQ(std::regex_replace(r.err, took, "TIME\n"), want) << line;
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(out_)) << line;
        }
        if (c.same_as_ref) {
            EXPECT_TRUE(fixture::read_file(out_) == ref_bytes) << line;
        }
        if (!c.texts.empty()) {
            std::vector<std::string> got;
            for (const std::string& ops : labels())
                got.push_back(text_of(ops));
            EXPECT_EQ(got, c.texts) << line;
        }
    }
    // In place: each file named is numbered, once however often it is named; one that
    // fails does not stop the others, and sets the exit status.
    const CliRun r = fixture::run_shell(expand("%TOOL --in-place %A %DIR/missing.pdf %B %A"), dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              expand("folimark: %DIR/missing.pdf: cannot open: No such file or directory\n"));
    for (const std::string& f : {a, b}) {
        out_ = f;
        std::vector<std::string> got;
        for (const std::string& ops : labels())
            got.push_back(text_of(ops));
        EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4"})) << f;
    }
}

// The default mode's output is the input from its header on, then the update, whichever
// way the input comes and the output goes: copied from the file where both are files,
// written from memory otherwise (a pipe, a file opened for appending).
TEST_F(Cli, EveryRouteKeepsTheInputsBytesBeforeTheUpdate) {
    // Longer than the part of the output that is copied rather than written (64 KiB), with
    // bytes before the header that the output leaves out.
    const std::string body = fixture::simple_doc(600, false);
    ASSERT_GT(body.size(), size_t(1) << 16);
    const std::string in = fixture::write_temp("junk before the header\n" + body, "long.pdf");
    const std::string ref = dir_ + "/ref.pdf";
    const std::string tool = shell_quote(FOLIMARK_CLI);
    const std::string q_in = shell_quote(in), q_out = shell_quote(out_);
    // Through a pipe, which is written from memory. (Each line runs in a subshell, which
    // keeps the streams the line gives it.)
    ASSERT_EQ(
        fixture::run_shell("( " + tool + " " + q_in + " - | cat > " + shell_quote(ref) + " )", dir_)
            .status,
        0);
    const std::string ref_bytes = fixture::read_file(ref);
    ASSERT_TRUE(ref_bytes.starts_with(body));
    EXPECT_NE(ref_bytes.find("(600) Tj", body.size()), std::string::npos);
    fixture::expect_qpdf_clean(ref_bytes, "route-ref.pdf");
    const struct {
        std::string line;
        std::string before; // what the output held before the tool's bytes
    } routes[] = {
        {tool + " " + q_in + " " + q_out, ""},
        {tool + " - " + q_out + " < " + q_in, ""},
        {tool + " - - < " + q_in + " > " + q_out, ""},
        {tool + " " + q_in + " - > " + q_out, ""},
        {"cat " + q_in + " | " + tool + " - " + q_out, ""},
        {"printf 'kept\\n' > " + q_out + "; " + tool + " " + q_in + " - >> " + q_out, "kept\n"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.line);
        std::filesystem::remove(out_);
        const CliRun r = fixture::run_shell("( " + route.line + " )", dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fixture::read_file(out_) == route.before + ref_bytes);
    }
    // Into another file system, where the system may refuse to copy (EXDEV).
    const std::string shm = "/dev/shm/folimark-route-" + std::to_string(::getpid()) + ".pdf";
    if (std::filesystem::is_directory("/dev/shm")) {
        const CliRun r =
            fixture::run_shell("( " + tool + " " + q_in + " " + shell_quote(shm) + " )", dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fixture::read_file(shm) == ref_bytes);
        std::filesystem::remove(shm);
    }
}

// --help fits a terminal of 80 columns.
TEST_F(Cli, HelpFitsEightyColumns) {
    const CliRun r = run({"--help"});
    ASSERT_EQ(r.status, 0);
    size_t at = 0;
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        EXPECT_LE(nl - at, 79u) << r.out.substr(at, nl - at);
}

// Standard output on a terminal is refused: PDF bytes there help no one.
TEST_F(Cli, RefusesToWriteATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) not installed";
    const std::string log = dir_ + "/typescript";
    const CliRun r = fixture::run_shell(
        "script -qec " + shell_quote(fixture::cli_line({in_, "-"})) + " " + shell_quote(log), dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("folimark: standard output is a terminal; redirect it to a file or a "
                         "pipe"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("%PDF"), std::string::npos);
}

} // namespace

namespace {

namespace fs = std::filesystem;

// A signed document keeps its signature under the default mode and loses it to --rebuild,
// and each is told in the words pdfsig bears out: valid for the signed revision, or no
// longer matching the new file. A form with usage rights and no signature is told of the
// rights only.
TEST_F(Cli, SignaturesAndUsageRightsAreToldAsPdfsigSeesThem) {
    const std::string signed_pdf = std::string(FOLIMARK_CORPUS_DIR) + "/qpdf-digitally-signed.pdf";
    const std::string form = fixture::write_temp(
        fixture::signing_doc({.usage_rights = true, .unsigned_field = true}), "ur3-form.pdf");
    const bool have_signed = fs::exists(signed_pdf);
    const bool have_pdfsig = fixture::have_tool("pdfsig -v");
    struct {
        std::string in;
        bool rebuild;
        std::string warning;    // printed after "folimark: IN: warning: "
        std::string validation; // pdfsig's verdict on the output, "" for no signature there
    } cases[] = {
        {signed_pdf, false,
         "the document is signed; its signatures stay valid for the signed revision, and the "
         "page numbers are a change after signing",
         "Signature Validation: Signature is Valid."},
        {signed_pdf, true,
         "the document is signed, and its signatures do not survive a rebuild: they no longer "
         "match the new file (numbering it as an update, the default mode, keeps them valid)",
         "Signature Validation: Digest Mismatch."},
        {form, false,
         "the document carries usage rights (features a viewer enables for it, such as saving a "
         "filled form); viewers may withdraw these extended rights from the changed document",
         ""},
        {form, true,
         "the document carries usage rights (features a viewer enables for it, such as saving a "
         "filled form); viewers may withdraw these extended rights from the changed document",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + (c.rebuild ? " --rebuild" : ""));
        if (c.in == signed_pdf && !have_signed) continue;
        std::vector<std::string> args = {c.in, out_};
        if (c.rebuild) args.push_back("--rebuild");
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "folimark: " + c.in + ": warning: " + c.warning + "\n");
        if (!have_pdfsig) continue;
        const CliRun sig = fixture::run_shell("pdfsig " + shell_quote(out_), dir_);
        if (c.validation.empty()) {
            // The form's one signature field holds no signature.
            EXPECT_TRUE(fixture::has(sig.out, "The signature form field is not signed."))
                << sig.out << sig.err;
            EXPECT_FALSE(fixture::has(sig.out, "Signature Validation")) << sig.out;
        } else {
            EXPECT_TRUE(fixture::has(sig.out, c.validation)) << sig.out;
        }
    }
    if (!have_signed) GTEST_SKIP() << "no corpus";
}

} // namespace
