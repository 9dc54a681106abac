// test_support.cpp - helpers shared by the test files: documents from bytes, output inspection,
// shell runs.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "writer/rebuild/rebuild.h"

namespace fixture {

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
    read_chain_records(d);
    expand_objstms(d);
    select_objects(d);
}

std::string pdf_of(const objlist& objs, std::string_view trailer_entries) {
    PdfBuilder b;
    for (const auto& [num, body] : objs)
        b.obj(num, body);
    return b.finish(trailer_entries);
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

void load(std::string_view bytes, quill_doc& doc) {
    failure f;
    ASSERT_EQ(quill_doc_load_mem("fixture.pdf", bytes, doc, reporter(f)), 0) << f.message;
}

std::string build(std::string_view bytes, const label_request& req, std::string* error) {
    quill_doc doc;
    load(bytes, doc);
    label_request settled = req;
    failure f;
    quill_buf out;
    std::vector<std::string> warnings;
    const int ok = check_request(doc, settled, reporter(f)) &&
                   build_numbered(doc, settled, out, warnings, reporter(f));
    if (error) *error = f.message;
    return ok ? std::string(out.view()) : std::string();
}

std::string object(const std::string& pdf, int64_t num) {
    const std::string head = "\n" + std::to_string(num) + " 0 obj\n";
    const size_t at = pdf.find(head);
    if (at == std::string::npos) return "";
    const size_t end = pdf.find("endobj\n", at + 1);
    return pdf.substr(at + 1, end + 7 - at - 1);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

PdfBuilder one_page(const std::string& page_entries, const std::string& catalog_entries,
                    const std::string& tree_entries, const std::optional<std::string>& content) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + ">>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [10 0 R] " + tree_entries + ">>");
    b.obj(10, "<< /Type /Page /Parent 2 0 R " + std::string(content ? "/Contents 11 0 R " : "") +
                  page_entries + " >>");
    if (content) b.stream(11, "", *content);
    return b;
}

PdfBuilder encrypted_parts() {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.obj(4, "<< /Filter /Standard /V 2 /R 3 >>");
    return b;
}

std::string encrypted_doc() {
    return encrypted_parts().finish("/Root 1 0 R /Encrypt 4 0 R"); // the fault: an /Encrypt entry
}

std::string jbig2_page(int32_t pages, int32_t bad) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int32_t k = 0; k < pages; ++k)
        kids += std::to_string(3 + 2 * k) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                 " /MediaBox [0 0 612 792] >>");
    for (int32_t k = 0; k < pages; ++k) {
        const int32_t num = 3 + 2 * k;
        b.obj(num, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(num + 1) + " 0 R >>");
        if (k + 1 == bad)
            b.stream(num + 1, "/Filter /JBIG2Decode", "not decodable here"); // the fault
        else
            b.stream(num + 1, "", "BT ET");
    }
    return b.finish();
}

std::string command_output(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char area[4096];
        size_t n;
        while ((n = std::fread(area, 1, sizeof area, p)) > 0)
            out.append(area, n);
        pclose(p);
    }
    return out;
}

bool have_tool(const std::string& query) {
    return std::system((query + " >/dev/null 2>&1").c_str()) == 0;
}

qpdf_verdict qpdf_check(std::string_view pdf, std::string_view name) {
    static const bool have_qpdf = have_tool("qpdf --version");
    if (!have_qpdf) return qpdf_verdict::unavailable;
    const std::string path = write_temp(pdf, name);
    const int status =
        std::system(("qpdf --check " + shell_quote(path) + " >/dev/null 2>&1").c_str());
    // qpdf's exit status: 0 clean, 3 warnings only, 2 errors.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    return code == 0   ? qpdf_verdict::clean
           : code == 3 ? qpdf_verdict::warnings
                       : qpdf_verdict::errors;
}

void expect_qpdf_clean(std::string_view pdf, std::string_view name) {
    const qpdf_verdict v = qpdf_check(pdf, name);
    EXPECT_TRUE(v == qpdf_verdict::clean || v == qpdf_verdict::unavailable)
        << "qpdf --check finds " << (v == qpdf_verdict::warnings ? "warnings" : "errors") << " in "
        << write_temp(pdf, name);
}

std::string info_field(const std::string& info, const std::string& key) {
    const size_t at = info.find("\n" + key + ":");
    if (at == std::string::npos && info.rfind(key + ":", 0) != 0) return "";
    size_t v = at == std::string::npos ? key.size() + 1 : at + key.size() + 2;
    while (v < info.size() && info[v] == ' ')
        ++v;
    return info.substr(v, info.find('\n', v) - v);
}

int64_t pdfinfo_pages(std::string_view pdf, std::string_view name) {
    static const bool have_pdfinfo = have_tool("pdfinfo -v");
    if (!have_pdfinfo) return -1;
    const std::string pages = info_field(
        command_output("pdfinfo " + shell_quote(write_temp(pdf, name)) + " 2>/dev/null"), "Pages");
    return pages.empty() ? -1 : std::stoll(pages);
}

std::string pdftotext_of(std::string_view pdf, std::string_view name) {
    static const bool have_pdftotext = have_tool("pdftotext -v");
    if (!have_pdftotext) return "";
    return command_output("pdftotext " + shell_quote(write_temp(pdf, name)) + " - 2>/dev/null");
}

int64_t dark_pixels(std::string_view pdf, const std::string& name, const pixel_area& area) {
    if (!have_tool("pdftoppm -v")) return -1;
    const std::string path = write_temp(pdf, name);
    std::string crop;
    if (area.width > 0)
        crop = " -x " + std::to_string(area.x) + " -y " + std::to_string(area.y) + " -W " +
               std::to_string(area.width) + " -H " + std::to_string(area.height);
    const std::string pgm = command_output("pdftoppm -gray -r 72 -f 1 -l 1" + crop + " " +
                                           shell_quote(path) + " 2>/dev/null");
    // A binary PGM: "P5", width, height, the largest value, then one byte a pixel.
    size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        at = pgm.find_first_not_of(" \t\r\n", at);
        at = pgm.find_first_of(" \t\r\n", at);
    }
    int64_t dark = 0;
    for (size_t k = at + 1; k < pgm.size(); ++k)
        dark += static_cast<unsigned char>(pgm[k]) < 128;
    return dark;
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string cli_line(const std::vector<std::string>& args) {
    std::string cmd = shell_quote(FOLIMARK_CLI);
    for (const auto& a : args)
        cmd += " " + shell_quote(a);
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

} // namespace fixture
