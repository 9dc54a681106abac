// test_support.cpp - helpers shared by the test files: message capture, documents from bytes, output inspection, shell runs.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capi/error_text.h"
#include "writer/writer.h"

extern "C" const char* folimark_last_error(void);

namespace fixture {

std::string g_msg;
int g_calls = 0;

void capture(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_msg = buf;
    ++g_calls;
}

void reset_capture() {
    g_msg.clear();
    g_calls = 0;
}

void set_bytes(quill_doc& d, std::string_view bytes) {
    quill_doc_free(d);
    d.data = static_cast<char*>(std::malloc(bytes.size() ? bytes.size() : 1));
    std::memcpy(d.data, bytes.data(), bytes.size());
    d.len = int64_t(bytes.size());
}

void table_of(quill_doc& d, std::string_view bytes) {
    set_bytes(d, bytes);
    trailer_walk(d);
    scan_objects(d);
    measure_streams(d);
    filter_objects(d);
    expand_objstms(d);
    select_objects(d);
}

bool page_contents(const std::string& path, std::vector<std::string>& out) {
    out.clear();
    quill_doc doc;
    if (quill_doc_load(path.c_str(), doc, nullptr) != 0) return false;
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        const quill_obj* page = quill_obj_find(doc.objects, doc.pages.items[i].obj_num);
        quill_buf content;
        if (!page || !quill_get_page_content(doc.file(), doc.objects, *page, content)) {
            out.push_back("<no content>");
            continue;
        }
        out.push_back(std::string(content.view()));
    }
    return true;
}

std::string build(const std::string& bytes) {
    quill_doc doc;
    EXPECT_EQ(quill_doc_load_mem("fixture.pdf", bytes, doc, set_error), 0) << folimark_last_error();
    quill_buf out;
    if (!build_numbered(doc, 0, nullptr, 0, INT64_MAX, 12, 1, 0, 0, 0, out, set_error)) return "";
    return std::string(out.view());
}

std::string object(const std::string& pdf, int64_t num) {
    const std::string head = "\n" + std::to_string(num) + " 0 obj\n";
    const size_t at = pdf.find(head);
    if (at == std::string::npos) return "";
    const size_t end = pdf.find("endobj\n", at + 1);
    return pdf.substr(at + 1, end + 7 - at - 1);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

PdfBuilder one_page(const std::string& page_entries, const std::string& catalog_entries) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + ">>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [10 0 R] >>");
    b.obj(10, "<< /Type /Page /Parent 2 0 R " + page_entries + " /Contents 11 0 R >>");
    b.stream(11, "", "BT ET");
    return b;
}

std::string encrypted_doc() {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.obj(4, "<< /Filter /Standard /V 2 /R 3 >>");
    return b.finish("/Root 1 0 R /Encrypt 4 0 R"); // the fault: an /Encrypt entry
}

std::string jbig2_second_page() {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.stream(4, "", "BT ET");
    b.obj(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    b.stream(6, "/Filter /JBIG2Decode", "not decodable here"); // the fault
    return b.finish();
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string cli_line(const std::vector<std::string>& args) {
    std::string cmd = shell_quote(FOLIMARK_CLI);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    return cmd;
}

ShellRun run_shell(const std::string& cmdline, const std::string& dir) {
    const std::string o = dir + "/stdout", e = dir + "/stderr";
    const std::string cmd = cmdline + " </dev/null >" + shell_quote(o) + " 2>" + shell_quote(e);
    ShellRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(o);
    r.err = read_file(e);
    return r;
}

}  // namespace fixture
