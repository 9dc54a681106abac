// test_crypt_update.cpp - numbering hand-built encrypted documents in the tool's default mode: a
// stream under its own /Identity crypt filter, strings whose encrypted bytes hold the bytes a
// literal string escapes, in a page and in shared resources; read back by qpdf and poppler.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "number.h"
#include "pdf_builder.h"
#include "test_support.h"

namespace {

using fixture::command_output;
using fixture::have_tool;
using fixture::shell_quote;

constexpr const char* kNote = "A note (nested) with a \\ backslash";
constexpr const char* kTitle = "Shared resource title";

// The value after "/key " in qpdf's text of an object, up to the end of that value as qpdf
// writes it ("10 0 R", or "[ <..> <..> ]"); "" when absent.
std::string qpdf_entry(const std::string& text, const std::string& key, char end) {
    const size_t at = text.find("/" + key + " ");
    if (at == std::string::npos) return {};
    const size_t from = at + key.size() + 2;
    const size_t to = text.find(end, from);
    return to == std::string::npos ? std::string() : text.substr(from, to - from + 1);
}

// What a document encrypted by qpdf gives a hand-built one: its encryption dictionary as
// qpdf prints it, its /ID, and the state our handler authenticated with the empty password.
struct borrowed_encryption {
    std::string dict, id;
    security sec;
};

// qpdf's encryption of a small plain document with an empty user password and qpdf's
// --encrypt options `how` (by default AES-128, R4).
bool borrow(borrowed_encryption& b, const std::string& how = "128 --use-aes=y") {
    const std::string plain = fixture::write_temp(
        fixture::pdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}),
        "borrow-plain.pdf");
    const std::string enc = plain + ".enc.pdf";
    command_output("qpdf --allow-weak-crypto --encrypt '' owner " + how + " -- " +
                   shell_quote(plain) + " " + shell_quote(enc));
    const std::string trailer = command_output("qpdf --show-object=trailer " + shell_quote(enc));
    const std::string ref = qpdf_entry(trailer, "Encrypt", 'R');
    b.id = qpdf_entry(trailer, "ID", ']');
    if (ref.empty() || b.id.empty()) return false;
    b.dict = command_output("qpdf --show-object=" + ref.substr(0, ref.find(' ')) + " " +
                            shell_quote(enc));
    while (!b.dict.empty() && (b.dict.back() == '\n' || b.dict.back() == '\r'))
        b.dict.pop_back();
    quill_doc doc;
    failure f;
    load_request req;
    req.decrypt = true;
    if (quill_doc_load(enc.c_str(), doc, reporter(f), req) != 0 || !doc.encryption) return false;
    b.sec = doc.encryption->sec;
    return true;
}

// bytes encrypted as a string of object num, drawn again (a fresh IV each time) until the
// encrypted bytes hold "(", ")" and "\", so that the token written has escapes and nested
// parentheses; as the shortest literal string.
std::string escaped_string(const security& s, int64_t num, std::string_view bytes) {
    std::string out(encrypted_size_max(s.strings, bytes.size()), '\0');
    for (int tries = 0; tries < 100000; ++tries) {
        size_t len = 0;
        if (!encrypt_object_bytes(s, {num, 0, s.strings}, bytes, out.data(), &len)) break;
        const std::string_view c(out.data(), len);
        if (c.find('(') != c.npos && c.find(')') != c.npos && c.find('\\') != c.npos)
            return pdf_string_token(c);
    }
    ADD_FAILURE() << "no encryption with the escaped bytes";
    return "()";
}

// data encrypted as a stream of object num.
std::string encrypted_stream(const security& s, int64_t num, std::string_view data) {
    std::string out(encrypted_size_max(s.streams, data.size()), '\0');
    size_t len = 0;
    EXPECT_TRUE(encrypt_object_bytes(s, {num, 0, s.streams}, data, out.data(), &len));
    out.resize(len);
    return out;
}

// data as ASCIIHexDecode of FlateDecode with the PNG Up predictor over rows of 4 bytes
// (ISO 32000-1, 7.4.4.4), each row led by its predictor byte 2.
std::string predicted_hex(std::string_view data) {
    std::string rows;
    std::string prev(4, '\0');
    for (size_t at = 0; at < data.size(); at += 4) {
        std::string row(data.substr(at, 4));
        row.resize(4, ' ');
        rows += '\2';
        for (size_t k = 0; k < 4; ++k)
            rows += char(uint8_t(row[k]) - uint8_t(prev[k]));
        prev = row;
    }
    return pdf_hex_string(fixture::flate(rows)).substr(1);
}

// Page 3 of a test document: its resources 5, its content 6, and a text annotation whose
// /Contents is the string token note.
std::string annotated_page(const std::string& note) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 5 0 R /Contents 6 0 "
           "R /Annots [<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents " +
           note + " >>] >>";
}

// The job the tool's default mode makes of in: labelled "Folio {n}", into a new folder dir.
job default_mode_job(const std::string& in, std::string_view dir) {
    job j;
    j.input = in;
    j.output = fixture::temp_dir(dir) + "/numbered.pdf";
    j.layout = output_layout::update;
    j.look.format = "Folio {n}";
    return j;
}

// The text pdftotext finds in path (opened with the empty user password).
std::string text_of(const std::string& path) {
    return command_output("pdftotext " + shell_quote(path) + " - 2>/dev/null");
}

// The bytes of path decrypted by qpdf in its QDF form, every string and stream in the clear.
std::string decrypted(const std::string& path) {
    const std::string out = path + ".qdf.pdf";
    command_output("qpdf --decrypt --qdf --object-streams=disable " + shell_quote(path) + " " +
                   shell_quote(out));
    return fixture::read_file(out);
}

TEST(CryptUpdate, HandBuiltEncryptedDocumentIsNumberedAndReadBack) {
    if (!have_tool("qpdf --version") || !have_tool("pdftotext -v"))
        GTEST_SKIP() << "qpdf and pdftotext are needed";
    borrowed_encryption b;
    ASSERT_TRUE(borrow(b));
    const security& s = b.sec;
    ASSERT_EQ(s.streams, crypt_method::aes_128);

    fixture::PdfBuilder pdf("%PDF-1.6\n%\xe2\xe3\xcf\xd3\n");
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    // The deliberate edge: the note's encrypted bytes hold "(", ")" and "\".
    pdf.obj(3, annotated_page(escaped_string(s, 3, kNote)));
    pdf.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 5 0 R "
               "/Contents [7 0 R 9 0 R] >>");
    // Resources both pages share, copied by the update to a new number: its string too.
    pdf.obj(5, "<< /Font << /F1 8 0 R >> /Properties << /P0 << /Title " +
                   escaped_string(s, 5, kTitle) + " >> >> >>");
    // The deliberate edge: streams under their own /Identity crypt filter, stored in the
    // clear, as an array of filters and as the one filter.
    // The first runs through a predictor after the Identity filter, whose parameters must
    // stay the last filter's.
    pdf.stream(6,
               "/Filter [/Crypt /ASCIIHexDecode /FlateDecode] /DecodeParms [<< /Type "
               "/CryptFilterDecodeParms /Name /Identity >> null << /Predictor 12 /Columns 4 >>]",
               predicted_hex("BT /F1 14 Tf 20 200 Td (Clearstream words) Tj ET"));
    pdf.stream(7, "/Filter /Crypt /DecodeParms << /Type /CryptFilterDecodeParms /Name /Identity >>",
               "BT /F1 14 Tf 20 200 Td (Identityalone words) Tj ET");
    pdf.obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.stream(9, "", encrypted_stream(s, 9, "BT /F1 14 Tf 20 150 Td (Encrypted words) Tj ET"));
    pdf.obj(10, b.dict);
    const std::string in = fixture::write_temp(
        pdf.finish("/Root 1 0 R /Encrypt 10 0 R /ID " + b.id), "hand-encrypted.pdf");

    // The fixture as qpdf and poppler read it.
    ASSERT_EQ(fixture::qpdf_check(fixture::read_file(in), "hand-encrypted-check.pdf"),
              fixture::qpdf_verdict::clean);
    const std::string in_text = text_of(in);
    for (const char* words : {"Clearstream words", "Identityalone words", "Encrypted words"})
        ASSERT_NE(in_text.find(words), std::string::npos) << words << " in " << in_text;
    const std::string in_clear = decrypted(in);
    ASSERT_NE(in_clear.find(kTitle), std::string::npos);
    ASSERT_NE(in_clear.find("A note \\(nested\\) with a \\\\ backslash"), std::string::npos);

    // The content as the reader gives the page pass: each page's streams decrypted and
    // decoded, the Identity stream's predictor kept.
    {
        quill_doc doc;
        failure f;
        load_request req;
        req.decrypt = true;
        ASSERT_EQ(quill_doc_load(in.c_str(), doc, reporter(f), req), 0) << f.message;
        const char* want[] = {"BT /F1 14 Tf 20 200 Td (Clearstream words) Tj ET",
                              "BT /F1 14 Tf 20 200 Td (Identityalone words) Tj ET\n"
                              "BT /F1 14 Tf 20 150 Td (Encrypted words) Tj ET"};
        for (int32_t i = 0; i < 2; ++i) {
            quill_buf content;
            ASSERT_EQ(quill_page_content(doc.file(), doc.objects, doc.pages.items[i], content), 1);
            // The predictor's rows pad the last one with spaces.
            std::string got(content.data, size_t(content.len));
            while (!got.empty() && got.back() == ' ')
                got.pop_back();
            EXPECT_EQ(got, want[i]) << "page " << i + 1;
        }
    }

    const job j = default_mode_job(in, "crypt-update");
    report r;
    failure f;
    ASSERT_EQ(number(j, r, f), outcome::numbered) << f.message;

    const std::string out = fixture::read_file(j.output);
    EXPECT_EQ(fixture::qpdf_check(out, "hand-encrypted-out-check.pdf"),
              fixture::qpdf_verdict::clean);
    EXPECT_EQ(out.find("Folio"), std::string::npos) << "a label in the clear";
    const std::string text = text_of(j.output);
    for (const char* words :
         {"Clearstream words", "Identityalone words", "Encrypted words", "Folio 1", "Folio 2"})
        EXPECT_NE(text.find(words), std::string::npos) << words << " in " << text;
    // The strings the update wrote again (the page's revision, the resources' copy) decrypt,
    // in qpdf, to what they held.
    const std::string clear = decrypted(j.output);
    EXPECT_NE(clear.find(kTitle), std::string::npos);
    EXPECT_NE(clear.find("A note \\(nested\\) with a \\\\ backslash"), std::string::npos);
    EXPECT_EQ(command_output("qpdf --show-encryption " + shell_quote(j.output)),
              command_output("qpdf --show-encryption " + shell_quote(in)));

    // A second numbering reads the first one's objects.
    job again = j;
    again.input = j.output;
    again.output = j.output + ".again.pdf";
    again.look.format = "Again {n}";
    again.look.position = 4; // top right, apart from the first label
    ASSERT_EQ(number(again, r, f), outcome::numbered) << f.message;
    const std::string twice = text_of(again.output);
    EXPECT_NE(twice.find("Folio 2"), std::string::npos);
    EXPECT_NE(twice.find("Again 2"), std::string::npos);

    // The rebuild refuses it as before.
    job rebuilt = j;
    rebuilt.layout = output_layout::rebuild;
    rebuilt.output = j.output + ".rebuilt.pdf";
    EXPECT_EQ(number(rebuilt, r, f), outcome::failed);
    EXPECT_EQ(f.code, fail_code::encrypted);
    EXPECT_FALSE(std::filesystem::exists(rebuilt.output));
}

// RC4 keeps a string's length, so a string whose clear text needs more escapes than its
// encrypted bytes took has no room in the clear where it stands: its object is read from
// elsewhere, and numbered as any other.
TEST(CryptUpdate, StringsLongerInTheClearAreReadFromElsewhere) {
    if (!have_tool("qpdf --version") || !have_tool("pdftotext -v"))
        GTEST_SKIP() << "qpdf and pdftotext are needed";
    borrowed_encryption b;
    ASSERT_TRUE(borrow(b, "128 --use-aes=n"));
    const security& s = b.sec;
    ASSERT_EQ(s.strings, crypt_method::rc4);
    // The deliberate edge: a text with backslashes and an unpaired parenthesis, varied until
    // its encrypted bytes for object num need no escape at all (the file key is qpdf's, new
    // each run).
    const auto tight = [&](int64_t num, const std::string& text, std::string& clear) {
        for (int k = 0; k < 100000; ++k) {
            // A shift moves the escaped bytes to other bytes of the key stream, and the
            // letters change the rest.
            clear = std::string(size_t(k % 8), 'x') + text;
            for (size_t i = 0; i < clear.size(); ++i)
                if (clear[i] >= 'a' && clear[i] <= 'z') clear[i] = char('a' + (k / 8 + i * 7) % 26);
            std::string c(clear.size(), '\0');
            size_t len = 0;
            EXPECT_TRUE(encrypt_object_bytes(s, {num, 0, s.strings}, clear, c.data(), &len));
            if (pdf_string_token(c).size() == c.size() + 2) return pdf_string_token(c);
        }
        ADD_FAILURE() << "no encryption without escapes";
        return std::string("()");
    };
    std::string note, title;
    const std::string note_token = tight(3, "C:\\dir\\file (draft ", note);
    const std::string title_token = tight(5, "Title: 1) a \\ b ", title);
    fixture::PdfBuilder pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.obj(3, annotated_page(note_token));
    pdf.obj(5,
            "<< /Font << /F1 8 0 R >> /Properties << /P0 << /Title " + title_token + " >> >> >>");
    pdf.stream(6, "", encrypted_stream(s, 6, "BT /F1 14 Tf 20 150 Td (Encrypted words) Tj ET"));
    pdf.obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.obj(10, b.dict);
    const std::string in =
        fixture::write_temp(pdf.finish("/Root 1 0 R /Encrypt 10 0 R /ID " + b.id), "rc4-tight.pdf");
    ASSERT_EQ(fixture::qpdf_check(fixture::read_file(in), "rc4-tight-check.pdf"),
              fixture::qpdf_verdict::clean);
    // qpdf writes the strings in the clear with its own escapes: compared as their bytes.
    const auto as_qpdf_writes = [](const std::string& bytes) {
        std::string escaped;
        for (char c : bytes) {
            if (c == '\\' || c == '(' || c == ')') escaped += '\\';
            escaped += c;
        }
        return escaped;
    };
    const std::string in_clear = decrypted(in);
    for (const std::string& want : {note, title})
        ASSERT_NE(in_clear.find(as_qpdf_writes(want)), std::string::npos) << want;

    const job j = default_mode_job(in, "crypt-tight");
    report r;
    failure f;
    ASSERT_EQ(number(j, r, f), outcome::numbered) << f.message;
    EXPECT_EQ(fixture::qpdf_check(fixture::read_file(j.output), "rc4-tight-out-check.pdf"),
              fixture::qpdf_verdict::clean);
    const std::string text = text_of(j.output);
    EXPECT_NE(text.find("Encrypted words"), std::string::npos) << text;
    EXPECT_NE(text.find("Folio 1"), std::string::npos) << text;
    const std::string clear = decrypted(j.output);
    for (const std::string& want : {note, title})
        EXPECT_NE(clear.find(as_qpdf_writes(want)), std::string::npos) << want;
}

// A later definition of the encryption dictionary's object that no section names, with other
// values: the reader takes the one the sections name, as other readers do (the other would
// not open with the empty password).
TEST(CryptUpdate, EncryptionDictionaryIsTheOneTheSectionsName) {
    if (!have_tool("qpdf --version")) GTEST_SKIP() << "qpdf is needed";
    borrowed_encryption b;
    ASSERT_TRUE(borrow(b));
    fixture::PdfBuilder pdf;
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
    pdf.obj(10, b.dict);
    std::string file = pdf.finish("/Root 1 0 R /Encrypt 10 0 R /ID " + b.id);
    // The deliberate fault: object 10 again after the end, in no section, another /P.
    std::string other = b.dict;
    other.replace(other.find("/P -4"), 5, "/P -8");
    file += "10 0 obj\n" + other + "\nendobj\n";
    const std::string in = fixture::write_temp(file, "twice.pdf");
    ASSERT_EQ(fixture::qpdf_check(file, "twice-check.pdf"), fixture::qpdf_verdict::clean);
    const job j = default_mode_job(in, "crypt-twice");
    report r;
    failure f;
    ASSERT_EQ(number(j, r, f), outcome::numbered) << f.message;
    EXPECT_EQ(fixture::qpdf_check(fixture::read_file(j.output), "twice-out-check.pdf"),
              fixture::qpdf_verdict::clean);
    EXPECT_EQ(command_output("qpdf --show-encryption " + shell_quote(j.output)),
              command_output("qpdf --show-encryption " + shell_quote(in)));
}

} // namespace
