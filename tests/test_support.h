// test_support.h - helpers shared by the test files: message capture, documents from bytes, output inspection, shell runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_parse.h"

namespace fixture {

// The last message a capturing reporter received, formatted, and how many reports it got.
extern std::string g_msg;
extern int g_calls;

// A printf-style error reporter that keeps the formatted message in g_msg (at most 1023
// bytes) and counts the call in g_calls.
void capture(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Empties g_msg and sets g_calls to 0.
void reset_capture();

// Makes d own a malloc'd copy of bytes, as the file-reading stage leaves it; whatever d
// held before is released first.
void set_bytes(quill_doc& d, std::string_view bytes);

// Sets d to a copy of bytes and runs the load's stages on it up to the final object
// table (trailer walk, scan, stream extents, filter, object streams, selection).
void table_of(quill_doc& d, std::string_view bytes);

// (object number, body) pairs for PdfBuilder::obj.
using objlist = std::vector<std::pair<int64_t, std::string>>;

// The decoded content of every page of the PDF file at path, in page order; a page
// whose content cannot be had gives "<no content>". False (out left empty) when the
// file does not load.
bool page_contents(const std::string& path, std::vector<std::string>& out);

// The numbered output for bytes (every page labelled, default label); "" when the build
// fails. A failed load is reported as a test failure with the library's error text.
std::string build(const std::string& bytes);
// The text of object num in an output file, "num 0 obj\n" through "endobj\n"; "" when
// the file has no such object.
std::string object(const std::string& pdf, int64_t num);
// True when part occurs in text.
bool has(const std::string& text, const std::string& part);

// A one-page document: catalog 1 (with catalog_entries), page tree 2, page 10 (with
// page_entries) and its content 11. Numbered output: page 3, copies from 6.
PdfBuilder one_page(const std::string& page_entries, const std::string& catalog_entries = "");

// A one-page document whose trailer marks it encrypted (an /Encrypt entry).
std::string encrypted_doc();
// A two-page document whose second page's content is JBIG2 data, which folimark cannot
// decode.
std::string jbig2_second_page();

// s single-quoted for the shell.
std::string shell_quote(const std::string& s);

// The exit status (-1 when the command did not exit normally) and both output streams
// of a shell command run without standard input.
struct ShellRun {
    int status = -1;
    std::string out, err;
};
// The command line that runs the folimark tool with args, each quoted.
std::string cli_line(const std::vector<std::string>& args);
// Runs cmdline through the shell, capturing its streams in files "stdout" and "stderr"
// under dir.
ShellRun run_shell(const std::string& cmdline, const std::string& dir);

}  // namespace fixture
