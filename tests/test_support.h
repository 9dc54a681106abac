// test_support.h - helpers shared by the test files: documents from bytes, output inspection, shell
// runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_parse.h"
#include "writer/page_pass.h"

namespace fixture {

// Makes d own a malloc'd copy of bytes, as the file-reading stage leaves it; whatever d
// held before is released first.
void set_bytes(quill_doc& d, std::string_view bytes);

// Sets d to a copy of bytes and runs the load's stages on it up to the final object
// table (trailer walk, scan, stream extents, filter, object streams, selection).
void table_of(quill_doc& d, std::string_view bytes);

// (object number, body) pairs for PdfBuilder::obj.
using objlist = std::vector<std::pair<int64_t, std::string>>;
// A file holding objs in their order, ended by PdfBuilder::finish(trailer_entries).
std::string pdf_of(const objlist& objs, std::string_view trailer_entries = "/Root 1 0 R");

// The decoded content of every page of the PDF file at path, in page order; a page
// whose content cannot be had gives "<no content>". False (out left empty) when the
// file does not load.
bool page_contents(const std::string& path, std::vector<std::string>& out);

// Loads bytes into doc as the memory load does; a refusal is reported as a test failure
// with the library's error text.
void load(std::string_view bytes, quill_doc& doc);

// The numbered output for bytes, labelled as req says (by default every page with the
// default label) once check_request has settled it; "" when the check or the build fails,
// with the failure's message in *error when error is given. A failed load is reported as a
// test failure.
std::string build(std::string_view bytes, const label_request& req = label_request(),
                  std::string* error = nullptr);
// The text of object num in an output file, "num 0 obj\n" through "endobj\n"; "" when
// the file has no such object.
std::string object(const std::string& pdf, int64_t num);
// True when part occurs in text.
bool has(const std::string& text, const std::string& part);

// A one-page document: catalog 1 (with catalog_entries), page tree 2 (with tree_entries),
// page 10 and its content 11 holding content (no content object and no /Contents entry
// when content is nullopt). The page's page_entries follow its /Contents entry, so that a
// damaged entry leaves the content reachable. Numbered output: page 3, copies from 6.
PdfBuilder one_page(const std::string& page_entries, const std::string& catalog_entries = "",
                    const std::string& tree_entries = "",
                    const std::optional<std::string>& content = "BT ET");

// The objects of a one-page document (catalog 1, page tree 2, page 3) and an encryption
// dictionary 4, for a test to end with a trailer or cross-reference stream that names it.
PdfBuilder encrypted_parts();
// encrypted_parts() with a classic trailer naming /Encrypt 4 0 R.
std::string encrypted_doc();
// A document of `pages` pages whose page `bad` (from 1) has JBIG2 data for its content,
// which folimark cannot decode; by default the second of two.
std::string jbig2_page(int32_t pages = 2, int32_t bad = 2);

// Checks of outputs with tools independent of folimark's reader (qpdf, poppler-utils).

// The standard output of a shell command, "" when it cannot run.
std::string command_output(const std::string& cmd);
// True when the tool answers its version query (e.g. "qpdf --version", "pdfinfo -v").
bool have_tool(const std::string& query);

// What qpdf --check says of a file.
enum class qpdf_verdict { clean, warnings, errors, unavailable };
// qpdf --check's verdict on pdf, written under the test temporary directory as name;
// unavailable when qpdf is not installed.
qpdf_verdict qpdf_check(std::string_view pdf, std::string_view name = "qpdf-checked.pdf");
// A test failure, naming the file, unless qpdf --check finds pdf clean (nothing when qpdf
// is not installed).
void expect_qpdf_clean(std::string_view pdf, std::string_view name = "qpdf-checked.pdf");
// The value of a "Key:   value" line of pdfinfo's output, "" when it has none.
std::string info_field(const std::string& info, const std::string& key);
// The page count pdfinfo reads from pdf, -1 when pdfinfo is not installed or fails.
int64_t pdfinfo_pages(std::string_view pdf, std::string_view name = "pdfinfo-checked.pdf");
// The text pdftotext extracts from pdf, pages separated by form feeds; "" when poppler is
// not installed.
std::string pdftotext_of(std::string_view pdf, std::string_view name = "pdftotext-checked.pdf");

// An area of a page rendered at 72 dpi, in pixels from its top left corner; width 0 stands
// for the whole page.
struct pixel_area {
    int x = 0, y = 0, width = 0, height = 0;
};
// The dark pixels (grey below 128) within `area` of page 1 of pdf as poppler renders it in
// grey at 72 dpi; -1 when pdftoppm is not installed.
int64_t dark_pixels(std::string_view pdf, const std::string& name, const pixel_area& area = {});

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

} // namespace fixture
