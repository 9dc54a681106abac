// test_load.cpp - the load as a whole: its messages, the release on failure, the trailer walk
// and what it learns there (the /Info object).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "fixture_files.h"
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"

using namespace std::literals;

namespace {

using fixture::set_bytes;

struct WalkResult {
    int64_t root;
    int32_t encrypted;
};

WalkResult walk(std::string_view bytes) {
    quill_doc d;
    set_bytes(d, bytes);
    trailer_walk(d);
    return {d.root_num, d.encrypted};
}

// The document after a failed load: nothing owned, every field as after quill_doc_free.
void expect_released(const quill_doc& d) {
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(d.len, 0);
    EXPECT_EQ(d.objects.count, 0);
    EXPECT_EQ(d.objects.items, nullptr);
    EXPECT_EQ(d.pages.count, 0);
    EXPECT_EQ(d.arena.count, 0);
    EXPECT_EQ(d.root_num, -1);
    EXPECT_EQ(d.catalog_num, -1);
    EXPECT_EQ(d.encrypted, 0);
}

// Loads a file holding bytes, reporting into f; returns the load's result.
int load_bytes(std::string_view bytes, quill_doc& d, failure& f, std::string* path_out = nullptr) {
    const std::string path = fixture::write_temp(bytes);
    if (path_out) *path_out = path;
    return quill_doc_load(path.c_str(), d, reporter(f));
}

// True when f holds no report.
bool unreported(const failure& f) {
    return f.code == fail_code::none && f.message.empty();
}

// ---------------------------------------------------------------------------------------
// Messages.

TEST(Load, NullPath) {
    quill_doc d;
    failure f;
    EXPECT_EQ(quill_doc_load(nullptr, d, reporter(f)), -1);
    EXPECT_EQ(f.code, fail_code::null_path);
    EXPECT_EQ(f.message, "NULL path argument");
    expect_released(d);
}

TEST(Load, MissingFile) {
    quill_doc d;
    const std::string path = fixture::temp_dir("missing") + "/nothing-here.pdf";
    failure f;
    EXPECT_EQ(quill_doc_load(path.c_str(), d, reporter(f)), -1);
    EXPECT_EQ(f.code, fail_code::cannot_open);
    EXPECT_EQ(f.message, "cannot open " + path);
    expect_released(d);
}

TEST(Load, UnreadableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    quill_doc d;
    const std::string path = fixture::write_temp(fixture::simple_doc(1), "noperm.pdf");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    failure f;
    EXPECT_EQ(quill_doc_load(path.c_str(), d, reporter(f)), -1);
    EXPECT_EQ(f.message, "cannot open " + path);
    expect_released(d);
}

TEST(Load, EmptyFile) {
    quill_doc d;
    std::string path;
    failure f;
    EXPECT_EQ(load_bytes("", d, f, &path), -1);
    EXPECT_EQ(f.code, fail_code::empty_input);
    EXPECT_EQ(f.message, "empty input file: " + path);
    expect_released(d);
}

TEST(Load, DirectoryIsNotReadable) {
    // A directory opens for reading on Linux but cannot be read whole.
    quill_doc d;
    const std::string dir = fixture::temp_dir("dir-as-file");
    failure f;
    EXPECT_EQ(quill_doc_load(dir.c_str(), d, reporter(f)), -1);
    EXPECT_TRUE(f.message == "empty input file: " + dir || f.message == "read error on " + dir)
        << f.message;
    expect_released(d);
}

struct RefusalCase {
    const char* what;
    std::string bytes;
    std::string_view prefix; // the message, before the quoted path
};

TEST(Load, Refusals) {
    // Objects from a normal document, and a trailer that names /Encrypt.
    const std::string classic = fixture::encrypted_doc();
    const std::string xref =
        fixture::encrypted_parts().finish_xref_stream(5, "/Root 1 0 R /Encrypt 4 0 R");

    // The same, but startxref points nowhere useful: only the table's cross-reference
    // stream dictionary tells that the file is encrypted.
    std::string xref_lost = xref;
    const size_t sx = xref_lost.rfind("startxref\n");
    xref_lost.replace(sx, std::string::npos, "startxref\n0\n%%EOF\n");

    // Encryption marks the walk cannot reach. The classic file with startxref pointing at
    // junk: only the trailer dictionary itself tells.
    std::string classic_lost = classic;
    classic_lost.replace(classic_lost.rfind("startxref\n"), std::string::npos,
                         "startxref\n3\n%%EOF\n");
    // An update whose /Prev is broken and whose own trailer lacks /Encrypt: the original
    // trailer, before the update's section, holds it.
    fixture::PdfBuilder upd = fixture::encrypted_parts();
    upd.finish("/Root 1 0 R /Encrypt 4 0 R");
    upd.obj(5, "<< /Producer (update) >>");
    std::string broken_prev = upd.update("/Root 1 0 R");
    broken_prev.replace(broken_prev.rfind("/Prev "), 6, "/Prev 1");
    // A cross-reference stream whose record a later object of the same number replaces.
    std::string xref_replaced = xref_lost + "5 0 obj\n<< /Other 1 >>\nendobj\n";

    const RefusalCase cases[] = {
        {"text file", "hello, this is not a PDF at all\n",
         "no PDF objects found \xe2\x80\x94 not a PDF: "},
        {"only a trailer", "trailer\n<< /Encrypt 1 0 R /Root 1 0 R >>\nstartxref\n0\n",
         "no PDF objects found \xe2\x80\x94 not a PDF: "},
        {"classic encrypt", classic, "encrypted PDFs are not supported: "},
        {"xref-stream encrypt", xref, "encrypted PDFs are not supported: "},
        {"xref-stream encrypt, bad startxref", xref_lost, "encrypted PDFs are not supported: "},
        {"classic encrypt, startxref at junk", classic_lost, "encrypted PDFs are not supported: "},
        {"encrypt in an older trailer, broken /Prev", broken_prev,
         "encrypted PDFs are not supported: "},
        {"xref stream replaced, bad startxref", xref_replaced,
         "encrypted PDFs are not supported: "},
        {"encrypt without objects", "trailer << /Encrypt 4 0 R >>\n",
         "no PDF objects found \xe2\x80\x94 not a PDF: "},
    };
    for (const auto& c : cases) {
        quill_doc d;
        std::string path;
        failure f;
        EXPECT_EQ(load_bytes(c.bytes, d, f, &path), -1) << c.what;
        EXPECT_EQ(f.path, fail_path::input) << c.what;
        EXPECT_EQ(f.message, std::string(c.prefix) + path) << c.what;
        expect_released(d);
    }
}

// A one-page document: catalog 1, page tree 2, page 3 drawing content stream 4.
fixture::PdfBuilder one_page_parts() {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>");
    b.stream(4, "", "BT ET");
    return b;
}

TEST(Load, EncryptionNamedInsideObjectsIsNone) {
    // An update whose stream data (a string shown on the page) holds the text of a trailer
    // naming /Encrypt, after the first section: the walk from that section's "xref" reads
    // on over it.
    fixture::PdfBuilder upd = one_page_parts();
    upd.finish();
    upd.stream(4, "", "BT (trailer << /Encrypt 9 0 R >>) Tj ET");
    // Object 5's dictionary is left open (deliberate fault): counted on, its "<<" closes at
    // the ">>" that stream 6's data holds, right before the word "stream", so that it reads
    // as a stream dictionary holding the names of an encrypted cross-reference stream (and
    // those of stream 6's own dictionary).
    fixture::PdfBuilder open = one_page_parts();
    open.obj(5, "<< /Note (left open)");
    open.stream(6, "/Type /Metadata /Subtype /XML", "/Type /XRef /Encrypt 9 0 R >> stream\nq Q\n");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"trailer text in an update's stream", upd.update()},
        {"cross-reference names after a dictionary left open", open.finish()},
    };
    for (const auto& c : cases) {
        quill_doc d;
        failure f;
        EXPECT_EQ(load_bytes(c.bytes, d, f), 0) << c.what << ": " << f.message;
        EXPECT_EQ(d.encrypted, 0) << c.what;
        EXPECT_EQ(d.pages.count, 1) << c.what;
        if (!fixture::have_tool("qpdf --version")) continue;
        const std::string path = fixture::write_temp(c.bytes, "named-inside.pdf");
        EXPECT_TRUE(fixture::has(fixture::command_output("qpdf --show-encryption " +
                                                         fixture::shell_quote(path) + " 2>&1"),
                                 "File is not encrypted"))
            << c.what;
    }
}

TEST(Load, MemoryLoadQuotesTheName) {
    quill_doc d;
    failure not_pdf, empty, no_name;
    EXPECT_EQ(quill_doc_load_mem("buffer-1", "not a pdf", d, reporter(not_pdf)), -1);
    EXPECT_EQ(not_pdf.message, "no PDF objects found \xe2\x80\x94 not a PDF: buffer-1");
    EXPECT_EQ(quill_doc_load_mem("buffer-2", "", d, reporter(empty)), -1);
    EXPECT_EQ(empty.message, "empty input file: buffer-2");
    EXPECT_EQ(quill_doc_load_mem(nullptr, "x", d, reporter(no_name)), -1);
    EXPECT_EQ(no_name.message, "NULL path argument");
    expect_released(d);
}

TEST(Load, PageTreeFailureReleasesTheDocument) {
    // Objects exist and nothing is encrypted, but no catalog and no object 1.
    fixture::PdfBuilder b;
    b.obj(7, "<< /Foo 1 >>");
    quill_doc d;
    failure f;
    EXPECT_EQ(load_bytes(b.finish("/Size 8"), d, f), -1);
    EXPECT_EQ(f.code, fail_code::no_page_tree);
    EXPECT_EQ(f.message, "cannot locate the page tree");
    expect_released(d);
}

TEST(Load, LoadsASimpleDocument) {
    for (bool compress : {false, true}) {
        quill_doc d;
        failure f;
        ASSERT_EQ(load_bytes(fixture::simple_doc(3, compress), d, f), 0) << f.message;
        EXPECT_TRUE(unreported(f)) << f.message;
        EXPECT_EQ(d.root_num, 1);
        EXPECT_EQ(d.catalog_num, 1);
        EXPECT_EQ(d.pages.count, 3);
        EXPECT_EQ(d.max_obj_num, 9);
        EXPECT_EQ(d.objects.count, 9);
        // Calling free on a loaded and then a released document is harmless.
        quill_doc_free(d);
        quill_doc_free(d);
        expect_released(d);
    }
}

TEST(Load, MemoryAndFileLoadsAgree) {
    const std::string bytes = fixture::simple_doc(2);
    quill_doc a, b;
    failure from_file, from_memory;
    ASSERT_EQ(load_bytes(bytes, a, from_file), 0) << from_file.message;
    ASSERT_EQ(quill_doc_load_mem("mem", bytes, b, reporter(from_memory)), 0) << from_memory.message;
    ASSERT_EQ(a.objects.count, b.objects.count);
    for (int32_t i = 0; i < a.objects.count; ++i) {
        EXPECT_EQ(a.objects.items[i].num, b.objects.items[i].num);
        EXPECT_EQ(a.objects.items[i].hdr_pos, b.objects.items[i].hdr_pos);
    }
    EXPECT_EQ(a.pages.count, b.pages.count);
}

TEST(Load, ReloadOverAUsedDocument) {
    quill_doc d;
    failure f;
    ASSERT_EQ(load_bytes(fixture::simple_doc(4), d, f), 0) << f.message;
    ASSERT_EQ(load_bytes(fixture::simple_doc(2), d, f), 0) << f.message;
    EXPECT_EQ(d.pages.count, 2);
}

TEST(Load, XrefStreamRootIsUsed) {
    // Object 1 is not the catalog and no object names /Catalog: only the trailer data of
    // the cross-reference stream leads to the catalog, object 6.
    fixture::PdfBuilder b;
    b.obj(1, "<< /Foo /Bar >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.obj(6, "<< /Pages 2 0 R >>");
    quill_doc d;
    failure f;
    ASSERT_EQ(load_bytes(b.finish_xref_stream(5, "/Root 6 0 R"), d, f), 0) << f.message;
    EXPECT_EQ(d.root_num, 6);
    EXPECT_EQ(d.catalog_num, 6);
    EXPECT_EQ(d.pages.count, 1);
}

// ---------------------------------------------------------------------------------------
// Trailer walk.

// A classic file: body, cross-reference table, trailer with the given entries.
std::string classic(std::string_view entries) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    return b.finish(entries);
}

TEST(TrailerWalk, SimpleCases) {
    const std::string plain = classic("/Root 3 0 R");
    const size_t xref_at = plain.find("xref\n");
    std::string before_ws = classic("/Root 3 0 R");
    // The offset names the line break before "xref": white space is skipped.
    before_ws.replace(before_ws.rfind("startxref\n"), std::string::npos,
                      "startxref\n" + std::to_string(xref_at - 1) + "\n%%EOF\n");

    struct Case {
        const char* what;
        std::string bytes;
        int64_t root;
        int32_t encrypted;
    } cases[] = {
        {"plain", plain, 3, 0},
        {"no startxref", "1 0 obj << >> endobj\ntrailer << /Root 3 0 R /Encrypt 2 0 R >>\n", -1, 0},
        {"offset before xref", before_ws, 3, 0},
        // Only the last startxref counts: this one points past the end of the file.
        {"last startxref wins", plain + "startxref\n999999\n", -1, 0},
        // Letters or digits around the word: not the keyword, so the real one stays last.
        {"startxref inside a word", plain + "xstartxref 0\nstartxref9 0\n", 3, 0},
        {"negative offset", "xref\ntrailer << /Root 3 0 R >>\nstartxref\n-5\n", -1, 0},
        {"offset at junk", "junk\nxref\ntrailer << /Root 3 0 R >>\nstartxref\n0\n", -1, 0},
        {"root after a negative one", classic("/Root -1 /Root 4 0 R"), 4, 0},
        {"root without value", classic("/Root /Foo"), -1, 0},
        {"encrypt as null", classic("/Root 3 0 R /Encrypt null"), 3, 1},
        {"Rooted is not Root", classic("/Rooted 3 0 R"), -1, 0},
        {"dictionary section", "<< /Root 8 0 R /Encrypt 1 0 R >>\nstartxref\n0\n", 8, 1},
        // The dictionary never closes: its Root is not read.
        {"unclosed dictionary", "<< /Root 8 0 R << >>\nstartxref\n0\n", -1, 0},
        // A ">>" inside a string closes the count in a dictionary section.
        {"string in dictionary section", "<< /A (>>) /Root 8 0 R >>\nstartxref\n0\n", -1, 0},
    };
    for (const auto& c : cases) {
        const WalkResult r = walk(c.bytes);
        EXPECT_EQ(r.root, c.root) << c.what;
        EXPECT_EQ(r.encrypted, c.encrypted) << c.what;
    }
}

// Two classic sections: an original and an update whose trailer names the original
// through /Prev.
std::string two_sections(std::string_view old_entries, std::string_view new_trailer_start,
                         std::string_view new_entries) {
    std::string f = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n";
    const size_t x1 = f.size();
    f += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 " + std::string(old_entries) +
         " >>\nstartxref\n" + std::to_string(x1) + "\n%%EOF\n";
    f += "2 0 obj << /Foo 1 >> endobj\n";
    const size_t x2 = f.size();
    f += "xref\n0 1\n0000000000 65535 f \ntrailer\n" + std::string(new_trailer_start) +
         " /Size 3 /Prev " + std::to_string(x1) + " " + std::string(new_entries) +
         " >>\nstartxref\n" + std::to_string(x2) + "\n%%EOF\n";
    return f;
}

TEST(TrailerWalk, ClassicChains) {
    struct Case {
        const char* what;
        std::string bytes;
        int64_t root;
        int32_t encrypted;
    } cases[] = {
        // The older section's pass sees both trailers, the newer one last.
        {"newer root wins", two_sections("/Root 3 0 R", "<<", "/Root 5 0 R"), 5, 0},
        {"older root when newer has none", two_sections("/Root 3 0 R", "<<", ""), 3, 0},
        {"encrypt in older trailer", two_sections("/Root 3 0 R /Encrypt 9 0 R", "<<", ""), 3, 1},
        // A trailer keyword not followed by "<": no Root, no Encrypt, but its Prev leads on.
        {"trailer without dictionary",
         two_sections("/Root 3 0 R", "% comment\n<<", "/Root 5 0 R /Encrypt 1 0 R"), 3, 0},
    };
    for (const auto& c : cases) {
        const WalkResult r = walk(c.bytes);
        EXPECT_EQ(r.root, c.root) << c.what;
        EXPECT_EQ(r.encrypted, c.encrypted) << c.what;
    }
}

TEST(TrailerWalk, SelfLoopEnds) {
    // The trailer's Prev names its own section: the walk stops after the section bound.
    std::string f = "1 0 obj << >> endobj\n";
    const size_t x = f.size();
    f += "xref\ntrailer << /Root 2 0 R /Prev " + std::to_string(x) + " >>\nstartxref\n" +
         std::to_string(x) + "\n";
    EXPECT_EQ(walk(f).root, 2);
}

TEST(TrailerWalk, CrossReferenceStreams) {
    // A cross-reference stream whose /Prev names an older classic section.
    std::string f = "%PDF-1.5\n1 0 obj << /Type /Catalog >> endobj\n";
    const size_t x1 = f.size();
    f += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 /Encrypt 4 0 R >>\nstartxref\n" +
         std::to_string(x1) + "\n";
    const size_t x2 = f.size();
    f += "9 0 obj\n<< /Type /XRef /Root 7 0 R /Prev " + std::to_string(x1) +
         " /Length 3 >>\nstream\nabc\nendstream\nendobj\nstartxref\n" + std::to_string(x2) + "\n";
    const WalkResult chained = walk(f);
    EXPECT_EQ(chained.root, 7);
    EXPECT_EQ(chained.encrypted, 1);

    struct Case {
        const char* what;
        std::string body; // what stands at the section offset
        int64_t root;
        int32_t encrypted;
    } cases[] = {
        {"stream dictionary",
         "5 0 obj\n<< /Type /XRef /Root 3 0 R /Length 1 >>\nstream\nx\nendstream\nendobj\n", 3, 0},
        {"encrypt in stream dictionary",
         "5 0 obj << /Type /XRef /Encrypt 2 0 R /Root 3 0 R /Length 1 "
         ">>\nstream\nx\nendstream\nendobj\n",
         3, 1},
        // Names in the stream data are not part of the trailer region.
        {"names in data ignored",
         "5 0 obj << /Type /XRef /Length 14 >>\nstream\n/Root 4 /Encrypt\nendstream\nendobj\n", -1,
         0},
        {"dictionary without stream", "5 0 obj << /Root 3 0 R >> endobj\n", 3, 0},
        {"not an object header", "5 0 R << /Root 3 0 R >>\n", -1, 0},
        {"no dictionary after header", "5 0 obj [ /Root 3 0 R ] endobj\n", -1, 0},
    };
    for (const auto& c : cases) {
        const std::string bytes = "%PDF-1.5\n" + c.body + "startxref\n9\n%%EOF\n";
        const WalkResult r = walk(bytes);
        EXPECT_EQ(r.root, c.root) << c.what;
        EXPECT_EQ(r.encrypted, c.encrypted) << c.what;
    }
}

TEST(MarkXrefEncrypt, OnlyCrossReferenceStreamsCount) {
    struct Case {
        const char* what;
        std::string dict;
        int32_t encrypted;
    } cases[] = {
        {"xref stream naming encrypt", "/Type /XRef /Encrypt 4 0 R", 1},
        {"xref stream without encrypt", "/Type /XRef /Size 3", 0},
        {"other object naming encrypt", "/Type /Foo /Encrypt 4 0 R", 0},
        {"XRefs is not XRef", "/Type /XRefs /Encrypt 4 0 R", 0},
        // The names count in any order and spacing, and at any /Type.
        {"encrypt before type", "/Encrypt 4 0 R /Type /XRef", 1},
        {"no spaces", "/Type/XRef/Encrypt 4 0 R", 1},
        {"second type", "/Type /Foo /Type /XRef /Encrypt 4 0 R", 1},
        {"Encrypted is not Encrypt", "/Type /XRef /Encrypted 4 0 R", 0},
    };
    for (const auto& c : cases) {
        fixture::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog >>");
        b.stream(2, c.dict, "data");
        quill_doc d;
        // No startxref: the walk learns nothing and only the table can tell.
        fixture::table_of(d, b.finish_bare());
        ASSERT_EQ(d.objects.count, 2) << c.what;
        mark_encrypted(d);
        EXPECT_EQ(d.encrypted, c.encrypted) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// Encryption marks anywhere in the file.

TEST(MarkEncrypted, OnlyTrailersAndCrossReferenceStreamsCount) {
    // No startxref: the walk learns nothing, only the file-wide search can tell.
    struct Case {
        const char* what;
        std::string tail; // bytes after two plain objects
        int32_t encrypted;
    } cases[] = {
        {"trailer dictionary", "trailer\n<< /Size 3 /Root 1 0 R /Encrypt 2 0 R >>\n", 1},
        {"trailer without white space", "\r\ntrailer<</Encrypt 2 0 R>>", 1},
        {"trailer without encrypt", "trailer\n<< /Size 3 /Root 1 0 R >>\n", 0},
        // The words inside a string or a stream stand inside an object: no trailer.
        {"in a literal string", "3 0 obj\n<< /T (trailer << /Encrypt 2 0 R >>) >>\nendobj\n", 0},
        {"in stream data",
         "3 0 obj\n<< /Length 29 >>\nstream\ntrailer << /Encrypt 2 0 R >>\nendstream\nendobj\n", 0},
        // /Encrypt nested in another entry of the trailer is no key of it.
        {"nested, not a key", "trailer\n<< /Info << /Encrypt 2 0 R >> >>\n", 0},
        {"xref stream dictionary",
         "3 0 obj\n<< /Type /XRef /Encrypt 2 0 R /W [1 1 1] /Length 3 "
         ">>\nstream\nabc\nendstream\nendobj\n",
         1},
        {"other stream dictionary",
         "3 0 obj\n<< /Type /Foo /Encrypt 2 0 R /Length 3 >>\nstream\nabc\nendstream\nendobj\n", 0},
        // The names of a cross-reference stream's dictionary written in another stream's
        // data are no keys of that stream.
        {"xref names in stream data",
         "3 0 obj\n<< /Length 26 >>\nstream\n/Type /XRef /Encrypt 2 0 R\nendstream\nendobj\n", 0},
        // Only the bytes between objects are searched for the keyword: a trailer after an
        // object whose data holds the word, right after "endobj", or after a long gap.
        {"trailer after the word in data",
         "3 0 obj\n<< /Length 7 >>\nstream\ntrailer\nendstream\nendobj\ntrailer\n<< /Encrypt 2 0 R "
         ">>\n",
         1},
        {"trailer right after endobj", "3 0 obj\n<< >>\nendobj trailer<</Encrypt 2 0 R>>", 1},
        {"trailer after a long gap",
         "% " + std::string(200, '-') + "\ntrailer\n<< /Encrypt 2 0 R >>\n3 0 obj\n<< >>\nendobj\n",
         1},
        // A trailer dictionary is sought only up to the next keyword, even one inside an
        // object's data: here it is not closed before it.
        {"dictionary cut by the word in data",
         "trailer\n<< /Encrypt 2 0 R\n3 0 obj\n<< /Length 17 >>\nstream\ntrailer << >> "
         ">>\nendstream"
         "\nendobj\n",
         0},
    };
    for (const auto& c : cases) {
        quill_doc d;
        set_bytes(
            d, "1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n<< /Filter /Standard >>\nendobj\n" +
                   c.tail);
        scan_objects(d);
        measure_streams(d);
        filter_objects(d);
        mark_encrypted(d);
        EXPECT_EQ(d.encrypted, c.encrypted) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// The document information dictionary.

TEST(Info, NewestCrossReferenceStreamSectionWins) {
    const fixture::fixture_file f = fixture::fixture_named("xref-stream-update-info");
    ASSERT_FALSE(f.bytes.empty());
    quill_doc d;
    set_bytes(d, f.bytes);
    trailer_walk(d);
    EXPECT_EQ(d.info_num, 8);
    EXPECT_EQ(d.root_num, 1);
    ASSERT_EQ(d.xref.sections.size(), 2u);
    EXPECT_TRUE(d.xref.whole);
    const std::string out = fixture::build(f.bytes);
    EXPECT_TRUE(fixture::has(out, "(New title)"));
    EXPECT_FALSE(fixture::has(out, "(Old title)"));
}

// Loads bytes into d and checks that /Info names object num, whose object text is `text`,
// and that the numbered output holds `kept`.
void expect_info(const std::string& bytes, int64_t num, std::string_view text,
                 const std::string& kept, quill_doc& d) {
    failure f;
    ASSERT_EQ(quill_doc_load_mem("info.pdf", bytes, d, reporter(f)), 0) << f.message;
    EXPECT_EQ(d.info_num, num);
    const quill_obj* info = quill_obj_find(d.objects, num);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(obj_text(d.file(), *info), text);
    const std::string out = fixture::build(bytes);
    EXPECT_TRUE(fixture::has(out, kept)) << out;
}

// A chain with one wrong entry still decides the other numbers: /Info is the dictionary
// the chain names, not a later object of the same number that no section names.
TEST(Info, ChainWithOneWrongEntryStillNamesIt) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const int64_t tree = b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    const int64_t spare = b.obj(4, "<< /Spare true >>");
    b.obj(6, "<< /Title (Chained title) >>");
    std::string f = b.finish("/Root 1 0 R /Info 6 0 R");
    const int64_t prev = int64_t(f.rfind("\nxref\n")) + 1;
    // The first fault: the row of object 4 gives generation 1.
    char row[32];
    std::snprintf(row, sizeof row, "%010lld 00000 n", static_cast<long long>(spare));
    f.replace(f.find(row) + 11, 5, "00001");
    // The second: an update's cross-reference stream numbered 6 as well, which names only
    // object 2 (the page tree, at its offset), not itself.
    const int64_t xs = int64_t(f.size());
    std::string rows = "\x01";
    for (int k = 3; k >= 0; --k)
        rows += char((tree >> (8 * k)) & 0xff);
    rows += '\0';
    f += "6 0 obj\n<< /Type /XRef /Size 7 /Index [2 1] /W [1 4 1] /Root 1 0 R /Info 6 0 R /Prev " +
         std::to_string(prev) + " /Length 6 >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xs) + "\n%%EOF\n";
    quill_doc d;
    expect_info(f, 6, "<< /Title (Chained title) >>\n", "(Chained title)", d);
    // The wrong entry was set aside, so the writer is not told to trust the chain.
    EXPECT_EQ(d.xref_set_aside, 1);
    EXPECT_FALSE(d.xref_decided);
    // poppler follows the chain to the same dictionary.
    if (fixture::have_tool("pdfinfo -v")) {
        const std::string path = fixture::write_temp(f, "info-chain.pdf");
        const std::string shown =
            fixture::command_output("pdfinfo " + fixture::shell_quote(path) + " 2>/dev/null");
        EXPECT_EQ(fixture::info_field(shown, "Title"), "Chained title") << shown;
    }
}

TEST(Info, ObjectWithoutEndobjIsFound) {
    // The information dictionary is the last object and lacks its "endobj".
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.raw("5 0 obj\n<< /Title (Lost title) >>\n");
    const std::string readable = b.finish("/Root 1 0 R /Info 5 0 R");
    std::string no_walk = readable;
    // startxref points nowhere: the information dictionary is known only from the text
    // after the last "trailer".
    no_walk.replace(no_walk.rfind("startxref\n"), std::string::npos, "startxref\n99999\n%%EOF\n");
    for (const std::string& bytes : {readable, no_walk}) {
        quill_doc d;
        expect_info(bytes, 5, "<< /Title (Lost title) >>", "<< /Title (Lost title) >>", d);
    }
}

// ---------------------------------------------------------------------------------------
// Objects that a later section places at headers the scan passed over (taken for part of a
// string left open, or of a stream's data that runs too far): read from where the section
// points, as strict readers read them.

// A document whose page 3 is 400 points wide in its first revision, which ends with
// `fault` (whole objects' text) and a classic section, or a cross-reference stream 7; its
// second revision, not yet ended, makes the page 200 points wide (its header at *page).
fixture::PdfBuilder page_revised(const std::string& fault, bool xref_stream,
                                 int64_t* page = nullptr) {
    fixture::PdfBuilder b(xref_stream ? "%PDF-1.5\n" : "%PDF-1.4\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>");
    b.raw(fault);
    if (xref_stream)
        b.finish_xref_stream(7);
    else
        b.finish();
    const int64_t at = b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    if (page) *page = at;
    return b;
}

// Deliberate fault: object 6's string never closes.
const std::string kOpenProducer = "6 0 obj\n<< /Producer (Canon >>\nendobj\n";
// Deliberate fault: stream 6 has no endstream, and a /Length too short to reach its end.
const std::string kUnendedStream = "6 0 obj\n<< /Length 3 >>\nstream\n0 0 m 100 100 l S\nendobj\n";

struct chain_case {
    const char* name;
    std::string (*make)();
    double width; // the page's width as the load reads it
    bool decided; // the chain decides every number it names
};
void PrintTo(const chain_case& c, std::ostream* os) {
    *os << c.name;
}

const chain_case kChainRecords[] = {
    {"string_left_open",
     [] {
         fixture::PdfBuilder b = page_revised(kOpenProducer, false);
         // The update's stream holds the ")" that closes object 6's string, after page 3.
         b.stream(8, "", "1 ) 2");
         return b.update();
     },
     200, true},
    {"header_in_a_stream_read_from_the_section",
     [] {
         fixture::PdfBuilder b = page_revised(kOpenProducer, false);
         // Stream 8, which the string takes in, holds after the ")" that closes it the text
         // of an encrypted cross-reference stream: data, not an object of the file.
         b.stream(8, "", "1 ) 2\n9 0 obj\n<< /Type /XRef /Encrypt 5 0 R >>\nstream\nxx\n");
         return b.update();
     },
     200, true},
    {"stream_left_unended",
     [] {
         fixture::PdfBuilder b = page_revised(kUnendedStream, false);
         // Its "endstream" is the first after stream 6's data.
         b.stream(8, "", "q");
         return b.update();
     },
     200, true},
    {"cross_reference_stream_in_unended_stream",
     [] {
         // The update's cross-reference stream has the first "endstream" after stream 6's
         // data, so that its header, as the page's, lies inside that data.
         return page_revised(kUnendedStream, true).update_xref_stream(9);
     },
     200, true},
    {"entry_beside_its_header",
     [] {
         int64_t page = 0;
         fixture::PdfBuilder b = page_revised(kOpenProducer, false, &page);
         b.stream(8, "", "1 ) 2");
         std::string u = b.update();
         // Deliberate fault too: the update's row for page 3 points one byte past its header,
         // at no header, so that the older page stays the one read.
         char row[32];
         std::snprintf(row, sizeof row, "%010lld 00000 n", static_cast<long long>(page));
         const size_t at = u.rfind(row);
         std::snprintf(row, sizeof row, "%010lld", static_cast<long long>(page + 1));
         if (at != std::string::npos) u.replace(at, 10, row);
         return u;
     },
     400, false},
};

class ChainRecords : public ::testing::TestWithParam<chain_case> {};

TEST_P(ChainRecords, PageIsTheOneTheSectionsName) {
    const chain_case& c = GetParam();
    const std::string bytes = c.make();
    quill_doc d;
    fixture::load(bytes, d);
    ASSERT_EQ(d.pages.count, 1);
    EXPECT_EQ(d.pages.items[0].x1 - d.pages.items[0].x0, c.width);
    EXPECT_EQ(d.xref_decided, c.decided);
    // qpdf follows the sections to the same page.
    if (!c.decided || !fixture::have_tool("qpdf --version")) return;
    const std::string path = fixture::write_temp(bytes, std::string(c.name) + ".pdf");
    const std::string page =
        fixture::command_output("qpdf --show-object=3 " + fixture::shell_quote(path) + " 2>&1");
    EXPECT_TRUE(fixture::has(page, "/MediaBox [ 0 0 200 200 ]")) << page;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainRecords, ::testing::ValuesIn(kChainRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Inputs that are not regular files.

struct ChildLoad {
    bool finished = false; // false: still running after the timeout (then killed)
    int result = 0;
    std::string msg;
    int64_t pages = 0;
};

// Runs quill_doc_load(path) in a child process, after `before` (run in the child too),
// and gives its outcome; a child still running after timeout_s seconds is killed, so a
// load that would block cannot hang the test.
template <class Before>
ChildLoad load_in_child(const std::string& path, Before before, int timeout_s = 20) {
    int fds[2];
    ChildLoad r;
    if (::pipe(fds) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        before();
        quill_doc d;
        failure f;
        const int res = quill_doc_load(path.c_str(), d, reporter(f));
        const std::string line =
            std::to_string(res) + " " + std::to_string(d.pages.count) + " " + f.message;
        if (::write(fds[1], line.data(), line.size()) < 0) _exit(2);
        _exit(0);
    }
    ::close(fds[1]);
    for (int waited = 0; waited < timeout_s * 10; ++waited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            r.finished = true;
            break;
        }
        ::usleep(100000);
    }
    if (!r.finished) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    ::close(fds[0]);
    if (r.finished) {
        long pages = 0;
        int used = 0;
        std::sscanf(text.c_str(), "%d %ld %n", &r.result, &pages, &used);
        r.pages = pages;
        r.msg = text.substr(size_t(used));
    }
    return r;
}

// Writes bytes to path (opened for writing, which waits for a reader on a FIFO) in a
// detached thread.
void write_in_thread(const std::string& path, const std::string& bytes) {
    std::thread([path, bytes] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
    }).detach();
}

TEST(Load, FifoWithoutWriterIsRefused) {
    const std::string fifo = fixture::temp_dir("fifo") + "/in.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ChildLoad r = load_in_child(fifo, [] {});
    ASSERT_TRUE(r.finished) << "the load blocked on a FIFO without a writer";
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.msg, "no writer on pipe: " + fifo);
}

TEST(Load, FifoAndPipeWithDataAreReadWhole) {
    // Larger than a pipe's buffer, so the reading has to wait for the writer.
    const std::string doc = fixture::simple_doc(400, false);
    ASSERT_GT(doc.size(), 65536u);
    const std::string fifo = fixture::temp_dir("fifo-data") + "/in.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildLoad r = load_in_child(fifo, [&] { write_in_thread(fifo, doc); });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.result, 0) << r.msg;
    EXPECT_EQ(r.pages, 400);

    // An anonymous pipe, named through /dev/fd as a shell's process substitution does:
    // the child makes it as descriptor 100 and a grandchild writes it.
    r = load_in_child("/dev/fd/100", [&] {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[0], 100) != 100) _exit(3);
        if (::fork() == 0) {
            ::close(fds[0]);
            for (size_t done = 0; done < doc.size();) {
                const ssize_t n = ::write(fds[1], doc.data() + done, doc.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            _exit(0);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.result, 0) << r.msg;
    EXPECT_EQ(r.pages, 400);

    // A FIFO whose writer comes and goes without writing anything is empty.
    r = load_in_child(fifo, [&] { write_in_thread(fifo, ""); });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.msg, "empty input file: " + fifo);
}

TEST(Load, DevicesAreReadToTheirEnd) {
    ChildLoad r = load_in_child("/dev/null", [] {});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.msg, "empty input file: /dev/null");
    r = load_in_child(
        "/dev/zero", [] {}, 60);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.msg,
              "input larger than " + std::to_string(kMaxStreamedInput) + " bytes: /dev/zero");
}

// An open descriptor is read to its end whatever it is (a socket here, which no path
// reopens) and stays open; a closed one gives the system's reason.
TEST(Load, DescriptorIsReadToItsEnd) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string bytes = fixture::simple_doc(3);
    std::thread writer([&] {
        EXPECT_EQ(::write(pair[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(pair[1]);
    });
    quill_doc d;
    failure f;
    EXPECT_EQ(quill_doc_load_fd(pair[0], "standard input", d, reporter(f)), 0) << f.message;
    writer.join();
    EXPECT_EQ(d.pages.count, 3);
    EXPECT_EQ(d.len, int64_t(bytes.size()));
    EXPECT_EQ(::fcntl(pair[0], F_GETFD), 0) << "the descriptor was closed";
    ::close(pair[0]);

    // Read again, the socket's end gives nothing: an empty input under the given name.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    failure empty;
    EXPECT_EQ(quill_doc_load_fd(pair[0], "standard input", d, reporter(empty)), -1);
    EXPECT_EQ(empty.message, "empty input file: standard input");
    ::close(pair[0]);

    failure closed;
    EXPECT_EQ(quill_doc_load_fd(pair[0], "standard input", d, reporter(closed)), -1);
    EXPECT_EQ(closed.code, fail_code::read_error);
    EXPECT_EQ(closed.sys_errno, EBADF);
    expect_released(d);
}

// A regular file given as a descriptor is read from where the descriptor stands, as a
// shell's standard input is when something read part of it first.
TEST(Load, RegularDescriptorIsReadFromItsOffset) {
    const std::string junk = "read before folimark ran\n";
    const std::string doc_bytes = fixture::simple_doc(2);
    const std::string path = fixture::write_temp(junk + doc_bytes, "offset.pdf");
    struct {
        off_t at;
        int64_t len; // -1: refused as empty
    } cases[] = {
        {0, int64_t(junk.size() + doc_bytes.size())},
        {off_t(junk.size()), int64_t(doc_bytes.size())},
        {off_t(junk.size() + doc_bytes.size()), -1},
        {off_t(junk.size() + doc_bytes.size() + 100), -1},
    };
    for (const auto& c : cases) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, c.at, SEEK_SET), c.at);
        quill_doc d;
        failure f;
        const int got = quill_doc_load_fd(fd, "standard input", d, reporter(f));
        if (c.len < 0) {
            EXPECT_EQ(got, -1) << c.at;
            EXPECT_EQ(f.message, "empty input file: standard input") << c.at;
        } else {
            EXPECT_EQ(got, 0) << c.at << ": " << f.message;
            EXPECT_EQ(d.len, c.len) << c.at;
            EXPECT_EQ(d.pages.count, 2) << c.at;
        }
        ::close(fd);
    }
}

// ---------------------------------------------------------------------------------------
// The trailer's /Info as the load learns it.

int64_t info_of(const std::string& bytes) {
    quill_doc doc;
    fixture::load(bytes, doc);
    return doc.info_num;
}

// A one-page file with a classic trailer holding `entries`, then an update appending object
// 12 with a trailer holding update_entries (and /Prev to the first section).
std::string updated(const std::string& entries, const std::string& update_entries) {
    fixture::PdfBuilder b = fixture::one_page("/MediaBox [0 0 9 9]");
    b.finish(entries);
    b.obj(12, "<< /Title (new) >>");
    return b.update(update_entries);
}

TEST(InfoNum, LastRegionWithAReadableInfoWins) {
    struct {
        std::string bytes;
        int64_t info;
    } cases[] = {
        {fixture::simple_doc(1), -1},
        {fixture::one_page("/MediaBox [0 0 9 9]").finish("/Root 1 0 R /Info 7 0 R"), 7},
        // The update's trailer is the last region visited that has one.
        {updated("/Root 1 0 R /Info 3 0 R", "/Root 1 0 R /Info 12 0 R"), 12},
        // An update without /Info leaves the first trailer's.
        {updated("/Root 1 0 R /Info 3 0 R", "/Root 1 0 R"), 3},
        // An unreadable first /Info, then a readable one in the same region.
        {fixture::one_page("/MediaBox [0 0 9 9]").finish("/Root 1 0 R /Info null /Info 8 0 R"), 8},
        // A cross-reference stream's dictionary is the trailer.
        {fixture::one_page("/MediaBox [0 0 9 9]").finish_xref_stream(30, "/Root 1 0 R /Info 4 0 R"),
         4},
        // startxref points nowhere: the last trailer dictionary of the file still gives it.
        {fixture::one_page("/MediaBox [0 0 9 9]").finish("/Root 1 0 R /Info 5 0 R", 3), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(info_of(c.bytes), c.info) << c.bytes.substr(
            c.bytes.rfind("trailer") == std::string::npos ? 0 : c.bytes.rfind("trailer"));
}

TEST(InfoNum, FreedDocumentForgetsIt) {
    quill_doc doc;
    fixture::load(fixture::one_page("/MediaBox [0 0 9 9]").finish("/Root 1 0 R /Info 7 0 R"), doc);
    EXPECT_EQ(doc.info_num, 7);
    quill_doc_free(doc);
    EXPECT_EQ(doc.info_num, -1);
}

} // namespace
