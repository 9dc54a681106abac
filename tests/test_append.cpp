// test_append.cpp - numbering as an incremental update: the content balance scan, the update's
// structure, tagged and signed inputs.
#include "number.h"
#include "pdf_builder.h"
#include "test_support.h"
#include "writer/update/isolate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fixture::PdfBuilder;

// ---------------------------------------------------------------------------------------
// The balance scan.

struct balance_case {
    const char* name;
    const char* content;
    int64_t underflow, depth;
    bool in_text;
    int64_t marked;
};

class Balance : public ::testing::TestWithParam<balance_case> {};

TEST_P(Balance, CountsWhatTheContentLeavesOpen) {
    const balance_case& c = GetParam();
    const content_balance b = scan_balance(c.content);
    EXPECT_EQ(b.underflow, c.underflow) << c.content;
    EXPECT_EQ(b.depth, c.depth) << c.content;
    EXPECT_EQ(b.in_text, c.in_text) << c.content;
    EXPECT_EQ(b.marked, c.marked) << c.content;
}

const balance_case kBalance[] = {
    {"balanced", "q 1 0 0 1 5 5 cm 0 0 m 9 9 l S Q", 0, 0, false, 0},
    {"trailing_cm", "1 0 0 -1 0 792 cm", 0, 0, false, 0},
    {"extra_Q", "q Q Q Q", 2, 0, false, 0},
    {"underflow_then_open", "Q q q", 1, 2, false, 0},
    {"open_q", "q q 0 0 m", 0, 2, false, 0},
    {"open_text", "BT /F1 12 Tf (x) Tj", 0, 0, true, 0},
    {"closed_text", "BT (x) Tj ET", 0, 0, false, 0},
    {"open_bdc", "/Span << /MCID 0 >> BDC BT ET /P BMC", 0, 0, false, 2},
    {"extra_emc", "EMC EMC /P BMC", 0, 0, false, 1},
    // Operators inside strings, comments, names, arrays and dictionaries are no operators.
    {"string", "(Q Q \\) Q BT) Tj", 0, 0, false, 0},
    {"nested_string", "((Q) Q) Tj", 0, 0, false, 0},
    {"hex_string", "<51 51> Tj", 0, 0, false, 0},
    {"comment", "% Q Q BT\nq", 0, 1, false, 0},
    {"name", "/Q /BT /q Do", 0, 0, false, 0},
    {"array", "[(Q) 5 (BT)] TJ", 0, 0, false, 0},
    {"dict_operand", "/Span << /ActualText (Q) /Q 1 >> BDC", 0, 0, false, 1},
    // Inline image data may hold any bytes, operator names included, up to its EI.
    {"inline_image", "q BI /W 2 /H 1 /BPC 8 /CS /G ID\nQ Q\nEI Q", 0, 0, false, 0},
    {"inline_image_EI_inside", "BI /W 4 /H 1 ID\nxEIQ\nEI q", 0, 1, false, 0},
    {"inline_image_unclosed", "BI /W 4 /H 1 ID\nQ Q Q", 0, 0, false, 0},
    {"keyword_run", "qQ Q", 1, 0, false, 0}, // "qQ" is one unknown operator
    // Strings and inline images longer than the scan's 64-byte blocks, and escapes at
    // their ends.
    {"long_string",
     "q (Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q) Tj BT", 0, 1,
     true, 0},
    {"escaped_close", "q (\\\\) Q (\\) Q) Tj (a\\\\\\) Q) Q", 1, 0, false, 0},
    {"long_inline_image",
     "q BI /W 64 /H 1 ID\nQ Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q EIQ\nEI Q BT", 0,
     0, true, 0},
    {"empty", "", 0, 0, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Balance, ::testing::ValuesIn(kBalance),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Balance, WrapRestoresTheDefaultState) {
    // The opening and closing operators around the content nest exactly: one q more than
    // the deepest underflow before, every q left open popped after.
    for (const balance_case& c : kBalance) {
        // Image data left open takes in whatever follows it, in every reader.
        if (std::string(c.name) == "inline_image_unclosed") continue;
        const content_balance b = scan_balance(c.content);
        const std::string whole = opening_ops(b) + c.content + closing_ops(b);
        const content_balance w = scan_balance(whole);
        EXPECT_EQ(w.underflow, 0) << c.name;
        EXPECT_EQ(w.depth, 0) << c.name;
        EXPECT_FALSE(w.in_text) << c.name;
        EXPECT_EQ(w.marked, 0) << c.name;
    }
    const content_balance open = scan_balance("/P BMC BT Q");
    EXPECT_EQ(opening_ops(open), "q\nq\n");
    EXPECT_EQ(closing_ops(open), "\nET\nEMC\nQ\n");
}

// What keeps viewers from drawing what follows the content: too few operands for an
// operator, and content that ends inside a token.
struct fault_row {
    const char* name;
    const char* content;
    content_fault fault;
};

class BalanceFault : public ::testing::TestWithParam<fault_row> {};

TEST_P(BalanceFault, IsReportedAsTheFirstMet) {
    EXPECT_EQ(int(scan_balance(GetParam().content).fault), int(GetParam().fault))
        << GetParam().content;
}

const fault_row kFaults[] = {
    {"string_shown", "(a) Tj", content_fault::none},
    {"dash_array_and_phase", "[1 2] 0 d", content_fault::none},
    {"inline_image", "BI /W 1 ID x EI", content_fault::none},
    {"marked_with_properties", "/Span << /MCID 0 /A [(x)] >> BDC EMC", content_fault::none},
    {"more_operands_than_taken", "1 2 3 4 5 6 7 cm", content_fault::none},
    {"keywords_are_operands", "null true false 1 re", content_fault::none},
    {"unknown_operator", "EGS9 1 w", content_fault::none},
    {"colour_by_pattern_name", "/P0 scn", content_fault::none},
    {"comment_at_the_end", "q Q % (<[", content_fault::none},
    {"empty", "", content_fault::none},
    // Deliberate faults: operators with fewer operands than they take.
    {"unknown_word_then_gs", "EGS9 gs", content_fault::too_few_operands},
    {"cm_with_one", "0 cm", content_fault::too_few_operands},
    {"tf_alone", "BT Tf ET", content_fault::too_few_operands},
    {"array_counts_once", "[1 2 3 4 5 6] cm", content_fault::too_few_operands},
    {"show_after_array", "[(a)] 1 TJ Tj", content_fault::too_few_operands},
    {"operands_before_an_image_are_its_own", "/F1 BI /W 1 ID x EI 12 Tf",
     content_fault::too_few_operands},
    {"quote_alone", "BT ' ET", content_fault::too_few_operands},
    {"first_met", "0 cm (a", content_fault::too_few_operands},
    // Deliberate faults: content that ends inside a token.
    {"open_string", "(a) Tj (b", content_fault::open_string},
    {"open_nested_string", "((a) Tj", content_fault::open_string},
    {"open_escaped_string", "(a\\) Tj", content_fault::open_string},
    {"open_hex_string", "<41", content_fault::open_hex_string},
    {"open_array", "[(a) 1", content_fault::open_array},
    {"open_dictionary", "/Span << /A [1] BDC", content_fault::open_dictionary},
    {"open_array_in_a_dictionary", "/Span << /A [1", content_fault::open_dictionary},
    {"open_string_in_an_array", "[(a", content_fault::open_string},
    {"image_without_ei", "BI /W 1 ID x", content_fault::open_inline_image},
    {"image_without_id", "BI /W 1 /H 1", content_fault::open_inline_image},
    {"image_ei_inside_a_word", "BI /W 4 ID\nxEIQ", content_fault::open_inline_image},
};

INSTANTIATE_TEST_SUITE_P(Cases, BalanceFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The update.

// A one-page document, catalog 1, page tree 2 and a 400 x 400 page 3 with page_entries.
PdfBuilder page_doc(const std::string& page_entries) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] " + page_entries + " >>");
    return b;
}

bool have_qpdf() {
    return std::system("qpdf --version >/dev/null 2>&1") == 0;
}

class Append : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = fixture::temp_dir("append"); }

    // Numbers input (every page unless the job says otherwise) in append mode; the
    // output's bytes, or "" after a test failure.
    std::string numbered(const std::string& input, const std::string& name = "in.pdf") {
        j_.input = fixture::write_temp(input, name);
        j_.output = dir_ + "/out-" + name;
        j_.layout = output_layout::update;
        failure f;
        if (number(j_, rep_, f) != outcome::numbered) {
            ADD_FAILURE() << f.message;
            return "";
        }
        return fixture::read_file(j_.output);
    }
    // qpdf's output for args on the last output; the test fails unless qpdf exits 0.
    std::string qpdf(const std::string& args) {
        fixture::ShellRun r =
            fixture::run_shell("qpdf " + args + " " + fixture::shell_quote(j_.output), dir_);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.out << r.err;
        return r.out + r.err;
    }
    // qpdf --check on the last output must give neither an error nor a warning.
    void expect_clean() {
        const std::string out = qpdf("--check");
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }

    std::string dir_;
    job j_;
    report rep_;
};

// pdftotext's text of each page of pdf; empty when poppler is not installed.
std::vector<std::string> text_pages(const std::string& pdf) {
    const std::string text = fixture::pdftotext_of(pdf);
    std::vector<std::string> pages;
    for (size_t at = 0, ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(text.substr(at, ff - at));
    return pages;
}

// The update of output, past the input's input_len bytes.
std::string update_of(const std::string& output, size_t input_len) {
    return output.size() > input_len ? output.substr(input_len) : "";
}

TEST_F(Append, KeepsTheInputAndAddsOneRevisionPerLabelledPage) {
    const std::string in = fixture::simple_doc(3, true, "0 0 612 792");
    j_.choice = page_choice::skip;
    j_.skip = 1;
    const std::string out = numbered(in);
    ASSERT_GT(out.size(), in.size());
    EXPECT_EQ(out.substr(0, in.size()), in);
    const std::string upd = update_of(out, in.size());
    EXPECT_EQ(rep_.labelled, 2);
    EXPECT_EQ(rep_.bytes_written, out.size());
    EXPECT_TRUE(rep_.warnings.empty());
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string trailer = qpdf("--show-object=trailer");
    const size_t startxref = in.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const std::string prev = std::to_string(std::stoll(in.substr(startxref + 10)));
    EXPECT_TRUE(fixture::has(trailer, "/Prev " + prev)) << trailer;
    EXPECT_TRUE(fixture::has(trailer, "/Root 1 0 R")) << trailer;
    EXPECT_TRUE(fixture::has(trailer, "/ID [")) << trailer;
    // The original stream stays by reference, between the opening and the closing stream.
    const std::string page = qpdf("--show-object=6");
    EXPECT_TRUE(fixture::has(page, "/Contents [")) << page;
    EXPECT_TRUE(fixture::has(page, " 7 0 R ")) << page;
    // Beside a classic table the update is a hybrid-reference section: pages 2 and 3
    // (objects 6 and 8) get revisions in its object stream, which the stream that /XRefStm
    // names lists; page 1 (object 4) is untouched.
    EXPECT_TRUE(fixture::has(upd, "/ObjStm")) << upd;
    EXPECT_TRUE(fixture::has(upd, "\nxref\n")) << upd;
    EXPECT_TRUE(fixture::has(trailer, "/XRefStm ")) << trailer;
    const std::string xref = "\n" + qpdf("--show-xref");
    EXPECT_TRUE(fixture::has(xref, "\n6/0: compressed; stream = ")) << xref;
    EXPECT_TRUE(fixture::has(xref, "\n8/0: compressed; stream = ")) << xref;
    EXPECT_FALSE(fixture::has(upd, "\n4 0 obj\n")) << upd;
    EXPECT_TRUE(fixture::has(xref, "\n4/0: uncompressed; offset = ")) << xref;
}

// A document long enough to be read and scanned on worker threads: each page is labelled
// with its own number, in page order, however the threads share the pages.
TEST_F(Append, LongDocumentsGetEachPageItsOwnLabel) {
    const int pages = 300;
    const std::string out = numbered(fixture::simple_doc(pages));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(rep_.labelled, pages);
    const std::vector<std::string> page_texts = text_pages(out);
    if (page_texts.empty()) GTEST_SKIP() << "pdftotext not installed";
    ASSERT_EQ(page_texts.size(), size_t(pages));
    for (int k = 0; k < pages; ++k)
        EXPECT_TRUE(fixture::has(page_texts[size_t(k)], std::to_string(k + 1)))
            << "page " << k + 1 << ": " << page_texts[size_t(k)];
    expect_clean();
}

TEST_F(Append, LongDocumentsPutEachFaultyPageInAFormOfItsOwn) {
    // Pages enough for the pages to be read on worker threads; every third page's content
    // ends inside a string (the deliberate fault), which would take in the label after it.
    const int pages = 150;
    std::vector<std::string> tails(static_cast<size_t>(pages));
    for (size_t i = 0; i < tails.size(); i += 3)
        tails[i] = "(open";
    const std::string in = fixture::tails_doc(tails);
    j_.look.format = "No. {n} of {total}";
    const std::string out = numbered(in);
    ASSERT_FALSE(out.empty());
    const std::string upd = update_of(out, in.size());
    size_t forms = 0;
    for (size_t at = upd.find("/Subtype /Form"); at != std::string::npos;
         at = upd.find("/Subtype /Form", at + 1))
        ++forms;
    EXPECT_EQ(forms, size_t(pages + 2) / 3);
    const std::vector<std::string> texts = text_pages(out);
    if (texts.empty()) GTEST_SKIP() << "pdftotext not installed";
    ASSERT_EQ(texts.size(), size_t(pages));
    for (int k = 0; k < pages; ++k) {
        const std::string& t = texts[size_t(k)];
        EXPECT_TRUE(fixture::has(t, "Page text " + std::to_string(k + 1) + "\n"))
            << k + 1 << ": " << t;
        EXPECT_TRUE(fixture::has(t, "No. " + std::to_string(k + 1) + " of 150"))
            << k + 1 << ": " << t;
    }
    if (have_qpdf()) expect_clean();
}

TEST_F(Append, KeepsTheFirstIdAndInfo) {
    PdfBuilder b = fixture::one_page("/MediaBox [0 0 300 300]");
    b.obj(20, "<< /Title (kept) >>");
    const std::string in =
        b.finish("/Root 1 0 R /Info 20 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>]");
    numbered(in);
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string trailer = qpdf("--show-object=trailer");
    EXPECT_TRUE(fixture::has(trailer, "/ID [ <00112233445566778899aabbccddeeff> <")) << trailer;
    EXPECT_TRUE(fixture::has(trailer, "/Info 20 0 R")) << trailer;
}

TEST_F(Append, WritesACrossReferenceStreamAfterOne) {
    PdfBuilder b("%PDF-1.5\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.objstm(10, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R >>"}});
    b.stream(4, "", "0 0 m 100 100 l S");
    const std::string in = b.finish_xref_stream(11);
    const std::string out = numbered(in);
    const std::string upd = update_of(out, in.size());
    EXPECT_TRUE(fixture::has(upd, "/Type /XRef")) << upd;
    EXPECT_FALSE(fixture::has(upd, "\ntrailer")) << upd;
    EXPECT_EQ(out.substr(0, 9), "%PDF-1.5\n"); // the version stays
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    EXPECT_TRUE(fixture::has(qpdf("--show-object=trailer"), "/Prev ")) << upd;
    // The page's revision stands in the update's object stream; the catalog, which the
    // update leaves alone, where it was.
    const std::string xref = "\n" + qpdf("--show-xref");
    EXPECT_TRUE(fixture::has(xref, "\n3/0: compressed; stream = ")) << xref;
    EXPECT_TRUE(fixture::has(xref, "\n1/0: uncompressed; offset = 9\n")) << xref;
    EXPECT_TRUE(fixture::has(qpdf("--show-object=3"), "/Contents [")) << upd;
}

// After a classic table the update is a hybrid-reference section where it can be one: the
// page revisions in an object stream that only the stream /XRefStm names lists, so that a
// reader of classic tables alone (which ignores /XRefStm) reads the input as it was, without
// labels. Where such a reader would take a revision naming what only that stream lists (a
// page of generation 1, which no object stream holds), where the update does not chain
// (bytes before the header) or where the input is encrypted (its objects each encrypted
// where they stand), the update is a classic table of objects of their own.
TEST_F(Append, ClassicTableGetsAHybridSectionWhereItHolds) {
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    PdfBuilder g;
    g.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    g.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 1 R] /MediaBox [0 0 400 400] >>");
    g.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    // Deliberate rarity: page 2's object has generation 1, which its revision keeps.
    g.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>", 1);
    g.stream(5, "", "0 0 m 100 100 l S");
    const std::string plain = fixture::simple_doc(3);
    const std::string plain_at = fixture::write_temp(plain, "to-encrypt.pdf");
    const std::string encrypted_at = dir_ + "/encrypted.pdf";
    const fixture::ShellRun enc = fixture::run_shell("qpdf --encrypt '' owner 128 --use-aes=y -- " +
                                                         fixture::shell_quote(plain_at) + " " +
                                                         fixture::shell_quote(encrypted_at),
                                                     dir_);
    ASSERT_EQ(enc.status, 0) << enc.err;
    // A one-page document whose XMP metadata claims conformance to PDF/A part `part`.
    const auto pdfa = [](std::string_view part) {
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R >>");
        b.stream(4, "", "0 0 m 100 100 l S");
        b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.stream(6, "/Type /Metadata /Subtype /XML",
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/"
                 "1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:pdfaid="
                 "\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>" +
                     std::string(part) + "</pdfaid:part></rdf:Description></rdf:RDF></x:xmpmeta>");
        return b.finish();
    };
    const struct {
        const char* name;
        std::string input;
        int first_page; // the first page's object
        int pages;
        bool hybrid;
    } cases[] = {
        {"plain", plain, 4, 3, true},
        // PDF/A-1 keeps to PDF 1.4, which has neither object streams nor cross-reference
        // streams; later parts allow both.
        {"claims-pdfa-1", pdfa("1"), 3, 1, false},
        {"claims-pdfa-2", pdfa("2"), 3, 1, true},
        {"generation-1-page", g.finish(), 3, 2, false},
        {"bytes-before-header", "junk before the header\n" + plain, 4, 3, false},
        {"encrypted", fixture::read_file(encrypted_at), 4, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.input.empty());
        j_.look.format = "Page {n} of {total}";
        j_.look.position = 0;
        const std::string out = numbered(c.input, std::string(c.name) + ".pdf");
        ASSERT_FALSE(out.empty());
        const size_t tail = out.rfind("startxref");
        ASSERT_NE(tail, std::string::npos);
        const size_t trailer = out.rfind("trailer", tail);
        ASSERT_NE(trailer, std::string::npos);
        const std::string upd = out.substr(std::min(out.size(), c.input.size()));
        expect_clean();
        const std::string xref = "\n" + qpdf("--show-xref");
        EXPECT_EQ(fixture::has(out.substr(trailer), "/XRefStm "), c.hybrid) << out.substr(trailer);
        EXPECT_EQ(fixture::has(upd, "/ObjStm"), c.hybrid);
        EXPECT_EQ(fixture::has(xref, "\n" + std::to_string(c.first_page) + "/0: compressed"),
                  c.hybrid)
            << xref;
        const std::string numbered_once = j_.output;
        std::vector<std::string> texts = text_pages(out);
        if (texts.empty()) GTEST_SKIP() << "pdftotext not installed";
        ASSERT_EQ(texts.size(), size_t(c.pages));
        const auto label = [&c](int k) {
            return "Page " + std::to_string(k) + " of " + std::to_string(c.pages);
        };
        for (int k = 1; k <= c.pages; ++k)
            EXPECT_TRUE(fixture::has(texts[size_t(k - 1)], label(k))) << texts[size_t(k - 1)];
        if (c.hybrid) {
            // The trailer without /XRefStm, as a reader of classic tables alone takes it: the
            // input as it was, each page without its label.
            std::string legacy = out;
            legacy.replace(out.rfind("/XRefStm"), 8, "/XRefSxx");
            fixture::expect_qpdf_clean(legacy, std::string(c.name) + "-legacy.pdf");
            texts = text_pages(legacy);
            ASSERT_EQ(texts.size(), size_t(c.pages));
            for (int k = 1; k <= c.pages; ++k)
                EXPECT_FALSE(fixture::has(texts[size_t(k - 1)], " of ")) << texts[size_t(k - 1)];
        }
        // Numbered again: the second update reads the first through its section.
        j_.input = numbered_once;
        j_.output = dir_ + "/again-" + c.name + ".pdf";
        j_.look.format = "Again {n}";
        j_.look.position = 4;
        failure f;
        ASSERT_EQ(number(j_, rep_, f), outcome::numbered) << f.message;
        expect_clean();
        texts = text_pages(fixture::read_file(j_.output));
        ASSERT_EQ(texts.size(), size_t(c.pages));
        for (int k = 1; k <= c.pages; ++k) {
            EXPECT_TRUE(fixture::has(texts[size_t(k - 1)], label(k))) << texts[size_t(k - 1)];
            EXPECT_TRUE(fixture::has(texts[size_t(k - 1)], "Again " + std::to_string(k)))
                << texts[size_t(k - 1)];
        }
    }
}

// Pages past what one object stream holds: their revisions fill several object streams,
// which a cross-reference stream of compressed rows names, and each page keeps its own
// label, also when the output is numbered again.
TEST_F(Append, ManyPagesFillSeveralObjectStreams) {
    const int pages = 450;
    const std::string in = fixture::simple_xref_stream_doc(pages);
    j_.look.format = "Page {n} of {total}";
    const std::string out = numbered(in, "many.pdf");
    ASSERT_FALSE(out.empty());
    const std::string upd = update_of(out, in.size());
    // 450 revisions, the label font and one resources dictionary: three streams of 200.
    size_t streams = 0;
    for (size_t at = upd.find("/Type /ObjStm"); at != std::string::npos;
         at = upd.find("/Type /ObjStm", at + 1))
        ++streams;
    EXPECT_EQ(streams, 3u) << upd.substr(0, 2000);
    EXPECT_TRUE(fixture::has(upd, "/Predictor 12")) << upd.substr(upd.size() - 600);
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string xref = "\n" + qpdf("--show-xref");
    for (int i : {0, 199, 200, 449})
        EXPECT_TRUE(fixture::has(xref, "\n" + std::to_string(4 + 2 * i) + "/0: compressed"))
            << "page " << i + 1;
    // Numbered again: the second update chains to the first, whose objects it reads from
    // those object streams.
    const std::string first = j_.output;
    j_.input = first;
    j_.output = dir_ + "/again.pdf";
    j_.look.format = "Again {n}";
    j_.look.position = 4;
    failure f;
    ASSERT_EQ(number(j_, rep_, f), outcome::numbered) << f.message;
    expect_clean();
    const std::string text = fixture::pdftotext_of(fixture::read_file(j_.output));
    if (text.empty()) GTEST_SKIP() << "pdftotext not installed";
    std::vector<std::string> page_texts;
    for (size_t at = 0, ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1)
        page_texts.push_back(text.substr(at, ff - at));
    ASSERT_EQ(page_texts.size(), size_t(pages));
    for (int k = 1; k <= pages; ++k) {
        const std::string& t = page_texts[size_t(k - 1)];
        EXPECT_TRUE(fixture::has(t, "Page " + std::to_string(k) + " of 450")) << k << ": " << t;
        EXPECT_TRUE(fixture::has(t, "Again " + std::to_string(k))) << k << ": " << t;
    }
}

// A resources dictionary longer than a reader takes an object in an object stream (a
// 1.1 MB string in it) gets its copy as an object of its own; the output numbered again
// keeps both labels.
TEST_F(Append, ResourcesPastTheObjectStreamLimitStandAlone) {
    PdfBuilder b("%PDF-1.5\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
             "/Resources << /Note (" +
                 std::string(1100000, 'x') + ") >> >>");
    b.stream(4, "", "0 0 m 100 100 l S");
    const std::string in = b.finish_xref_stream(5);
    const std::string first = numbered(in, "long-resources.pdf");
    ASSERT_FALSE(first.empty());
    const std::string upd = update_of(first, in.size());
    EXPECT_TRUE(fixture::has(upd, " 0 obj\n<< /Note (xxx")) << upd.substr(0, 300);
    j_.input = j_.output;
    j_.output = dir_ + "/long-resources-again.pdf";
    j_.look.format = "Again {n}";
    j_.look.position = 4;
    failure f;
    ASSERT_EQ(number(j_, rep_, f), outcome::numbered) << f.message;
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string text = fixture::pdftotext_of(fixture::read_file(j_.output));
    if (text.empty()) GTEST_SKIP() << "pdftotext not installed";
    // The document has no text of its own: the second label at the top, the first below.
    EXPECT_EQ(text.rfind("Again 1\n", 0), 0u) << text;
    EXPECT_TRUE(fixture::has(text, "\n1\n")) << text;
}

// Objects in an object stream have generation 0 (ISO 32000-1, 7.5.7): the revision of a page
// object of generation 1 stands as an object of its own, under that generation.
TEST_F(Append, PageOfALaterGenerationStaysOutOfTheObjectStream) {
    PdfBuilder b("%PDF-1.5\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 1 R 5 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R >>", 1);
    b.stream(4, "", "0 0 m 100 100 l S");
    b.obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R >>");
    const std::string in = b.finish_xref_stream(6);
    numbered(in, "gen1.pdf");
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string xref = "\n" + qpdf("--show-xref");
    EXPECT_TRUE(fixture::has(xref, "\n3/1: uncompressed; offset = ")) << xref;
    EXPECT_FALSE(fixture::has(xref, "\n3/0: ")) << xref;
    EXPECT_TRUE(fixture::has(xref, "\n5/0: compressed; stream = ")) << xref;
    const std::string text = fixture::pdftotext_of(fixture::read_file(j_.output));
    if (text.empty()) GTEST_SKIP() << "pdftotext not installed";
    // The document has no text of its own: each page shows its label alone.
    EXPECT_EQ(text.substr(0, text.find('\f')).find('1'), 0u) << text;
    EXPECT_TRUE(fixture::has(text, "\f2")) << text;
}

// Inputs whose cross-reference data cannot be trusted get a complete section: every
// object where the reader found it, no /Prev.
struct damaged_case {
    const char* name;
    std::string (*make)();
};

const damaged_case kDamaged[] = {
    {"wrong_startxref",
     [] {
         // Deliberate fault: startxref points into the middle of an object.
         PdfBuilder b = fixture::one_page("/MediaBox [0 0 300 300]");
         return b.finish("/Root 1 0 R", 20);
     }},
    {"no_xref",
     [] {
         PdfBuilder b = fixture::one_page("/MediaBox [0 0 300 300]");
         return b.finish_bare() + "trailer\n<< /Root 1 0 R >>\n%%EOF\n"; // no table at all
     }},
    {"junk_before_header",
     [] {
         // Deliberate fault: bytes before %PDF shift every offset the table gives.
         return "junk junk\n" + fixture::one_page("/MediaBox [0 0 300 300]").finish();
     }},
    {"members_without_xref",
     [] {
         // Deliberate fault: object-stream members and no cross-reference data.
         PdfBuilder b("%PDF-1.5\n");
         b.objstm(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                       {2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>"},
                       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] "
                           "/Contents 4 0 R >>"}});
         b.stream(4, "", "0 0 m 100 100 l S");
         return b.finish_bare() + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
     }},
    {"wrong_length",
     [] {
         PdfBuilder b = page_doc("/Contents 4 0 R");
         b.stream(4, "", "0 0 m 100 100 l S", 5); // deliberate fault: /Length 5
         return b.finish_bare() + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
     }},
};

class AppendDamaged : public Append, public ::testing::WithParamInterface<damaged_case> {};

TEST_P(AppendDamaged, GetsACompleteSectionWithoutPrev) {
    const std::string in = GetParam().make();
    const std::string out = numbered(in, std::string(GetParam().name) + ".pdf");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.substr(0, 5), "%PDF-");
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string trailer = qpdf("--show-object=trailer");
    EXPECT_FALSE(fixture::has(trailer, "/Prev")) << trailer;
    const std::string xref = qpdf("--show-xref");
    EXPECT_TRUE(fixture::has(xref, "1/0: uncompressed")) << xref;
    EXPECT_TRUE(fixture::has(xref, "2/0: uncompressed")) << xref;
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendDamaged, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the chain cannot be trusted the trailer it leads to is not found; the first /ID
// element still comes from the file's trailer.
constexpr const char* kDamagedId = "/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>]";

const damaged_case kDamagedWithId[] = {
    {"wrong_startxref",
     [] {
         // Deliberate fault: startxref points into the middle of an object.
         return fixture::one_page("/MediaBox [0 0 300 300]").finish(kDamagedId, 20);
     }},
    {"junk_before_header",
     [] {
         // Deliberate fault: bytes before %PDF shift every offset the table gives.
         return "junk junk\n" + fixture::one_page("/MediaBox [0 0 300 300]").finish(kDamagedId);
     }},
};

class AppendDamagedId : public Append, public ::testing::WithParamInterface<damaged_case> {};

TEST_P(AppendDamagedId, KeepsTheFirstId) {
    const std::string out = numbered(GetParam().make(), std::string(GetParam().name) + ".pdf");
    ASSERT_FALSE(out.empty());
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string trailer = qpdf("--show-object=trailer");
    EXPECT_TRUE(fixture::has(trailer, "/ID [ <00112233445566778899aabbccddeeff> <")) << trailer;
    EXPECT_FALSE(fixture::has(trailer, "/Prev")) << trailer;
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendDamagedId, ::testing::ValuesIn(kDamagedWithId),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Append, SharedResourcesGetOneNewDictionaryAndAFreeFontName) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Both pages inherit the resources by reference; their font dictionary already names
    // /PN, so the label font needs another name.
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] /Resources 7 0 R "
             "/MediaBox [0 0 400 400] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    b.stream(5, "", "BT /PN 12 Tf 50 200 Td (one) Tj ET");
    b.stream(6, "", "BT /PN 12 Tf 50 200 Td (two) Tj ET");
    b.obj(7, "<< /Font << /PN 8 0 R >> >>");
    b.obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    const std::string in = b.finish();
    const std::string out = numbered(in);
    const std::string upd = update_of(out, in.size());
    EXPECT_TRUE(fixture::has(upd, "BT\n/PN1 12 Tf")) << upd;
    EXPECT_FALSE(fixture::has(upd, "\n7 0 obj")) << upd;
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    // The shared dictionary (object 7) is not revised; one new one serves both pages (their
    // revisions and it stand in the update's object stream).
    EXPECT_TRUE(fixture::has("\n" + qpdf("--show-xref"), "\n7/0: uncompressed")) << upd;
    const std::string one = qpdf("--show-object=3"), two = qpdf("--show-object=4");
    const size_t at = one.find("/Resources ");
    ASSERT_NE(at, std::string::npos) << one;
    const std::string res = one.substr(at, one.find(" R", at) + 2 - at);
    EXPECT_TRUE(fixture::has(two, res)) << two;
    const std::string dict = qpdf("--show-object=" + res.substr(11, res.size() - 15));
    EXPECT_TRUE(fixture::has(dict, "/PN 8 0 R")) << dict;
    EXPECT_TRUE(fixture::has(dict, "/PN1 ")) << dict;
}

// Pages without resources, and a page after them whose resources name /PN: each label
// selects the font under the name its own page's resources give it.
TEST_F(Append, EachPageSelectsTheLabelFontByItsOwnResources) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] /MediaBox [0 0 400 400] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>"); // no /Resources
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>"); // no /Resources
    b.obj(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R "
             "/Resources << /Font << /PN 7 0 R >> >> >>");
    b.stream(6, "", "0 0 m 10 10 l S");
    b.obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    const std::string in = b.finish();
    const std::string out = numbered(in);
    const std::string upd = update_of(out, in.size());
    size_t plain = 0, other = 0;
    for (size_t at = 0; (at = upd.find(" Tf\n", at)) != std::string::npos; ++at) {
        const size_t name = upd.rfind('/', at);
        const std::string used = upd.substr(name, at - name);
        plain += used == "/PN 12";
        other += used == "/PN1 12";
    }
    // Pages 1 and 2 name the font alike and share the stream that selects it.
    EXPECT_EQ(plain, 1u) << upd;
    EXPECT_EQ(other, 1u) << upd;
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
}

TEST_F(Append, TaggedDocumentsMarkTheLabelAsAPaginationArtifact) {
    struct {
        const char* position;
        int pos;
        const char* subtype;
    } cases[] = {{"bottom", 0, "/Footer"}, {"top", 4, "/Header"}};
    for (const auto& c : cases) {
        const std::string in =
            fixture::one_page("/MediaBox [0 0 300 300]", "/MarkInfo << /Marked true >>").finish();
        j_.look.position = c.pos;
        const std::string upd =
            update_of(numbered(in, std::string(c.position) + ".pdf"), in.size());
        EXPECT_TRUE(fixture::has(upd, std::string("/Artifact << /Type /Pagination /Subtype ") +
                                          c.subtype + " >> BDC\nBT"))
            << upd;
        EXPECT_TRUE(fixture::has(upd, "ET\nEMC\nQ\n")) << upd;
    }
    // An untagged document draws the label unmarked.
    const std::string plain = fixture::one_page("/MediaBox [0 0 300 300]").finish();
    EXPECT_FALSE(fixture::has(update_of(numbered(plain, "plain.pdf"), plain.size()), "/Artifact"));
}

TEST_F(Append, ClosingStreamUndoesWhatTheContentLeftOpen) {
    // Deliberate fault: the content pops one state more than it saved, flips the
    // coordinates without q and leaves a text object and marked content open.
    PdfBuilder d = page_doc("/Contents [4 0 R 5 0 R]");
    d.stream(4, "", "Q 1 0 0 -1 0 300 cm /P BMC");
    d.stream(5, "", "BT (x) Tj");
    const std::string in = d.finish();
    const std::string upd = update_of(numbered(in), in.size());
    EXPECT_TRUE(fixture::has(upd, "stream\nq\nq\n\nendstream")) << upd;
    EXPECT_TRUE(fixture::has(upd, "stream\n\nET\nEMC\nQ\nq\nBT\n")) << upd;
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    EXPECT_TRUE(fixture::has(qpdf("--show-object=3"), " 4 0 R 5 0 R ")) << upd;
}

TEST_F(Append, RefusesWhatTheRebuildRefuses) {
    // The same failure, page and reason as the rebuilding writer gives.
    struct {
        const char* name;
        std::string input;
        fail_code code;
        int64_t page;
        // What the update says instead, when it differs: it decrypts, and finds the
        // encryption dictionary without /O and /U.
        fail_code update_code = fail_code::none;
    } cases[] = {
        {"small", fixture::simple_doc(2, true, "0 0 20 20"), fail_code::page_too_small, 1},
        {"jbig2", fixture::jbig2_page(), fail_code::page_undecodable, 2},
        {"encrypted", fixture::encrypted_doc(), fail_code::encrypted, 0,
         fail_code::encryption_damaged},
        // Documents this long are read and scanned on worker threads, which may reach later
        // pages first: the first page in order that fails is the one reported.
        {"jbig2-threads", fixture::jbig2_page(300, 150), fail_code::page_undecodable, 150},
        {"jbig2-threads-last", fixture::jbig2_page(300, 300), fail_code::page_undecodable, 300},
    };
    for (const auto& c : cases) {
        for (output_layout layout : {output_layout::rebuild, output_layout::update}) {
            job j;
            j.input = fixture::write_temp(c.input, std::string(c.name) + ".pdf");
            j.output = dir_ + "/" + c.name + "-out.pdf";
            j.layout = layout;
            report r;
            failure f;
            EXPECT_EQ(number(j, r, f), outcome::failed) << c.name;
            EXPECT_EQ(f.code, layout == output_layout::update && c.update_code != fail_code::none
                                  ? c.update_code
                                  : c.code)
                << c.name;
            EXPECT_EQ(f.page, c.page) << c.name;
        }
    }
}

// A generation number past 65535 cannot be stated in a cross-reference entry; the update
// refuses such a document instead of writing a section readers cannot parse, while the
// rebuild, which numbers objects anew, takes it.
TEST_F(Append, AGenerationPastTheEntryWidthIsRefused) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 70000 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R >>",
          70000); // the fault: generation 70000
    b.stream(4, "", "BT ET");
    for (output_layout layout : {output_layout::rebuild, output_layout::update}) {
        job j;
        j.input = fixture::write_temp(b.finish(), "gen70000.pdf");
        j.output = dir_ + "/gen70000-out.pdf";
        j.layout = layout;
        report r;
        failure f;
        if (layout == output_layout::rebuild) {
            EXPECT_EQ(number(j, r, f), outcome::numbered) << f.message;
        } else {
            EXPECT_EQ(number(j, r, f), outcome::failed);
            EXPECT_EQ(f.code, fail_code::build_failed);
            EXPECT_TRUE(fixture::has(f.message, "object 3 cannot be listed in the update's "
                                                "cross-reference section (generation 70000, "))
                << f.message;
        }
    }
}

TEST_F(Append, SignedSampleStaysValid) {
    const std::string signed_pdf = std::string(FOLIMARK_CORPUS_DIR) + "/qpdf-digitally-signed.pdf";
    const std::string in = fixture::read_file(signed_pdf);
    if (in.empty()) GTEST_SKIP() << "no corpus";
    const std::string out = numbered(in, "signed.pdf");
    ASSERT_EQ(rep_.warnings.size(), 1u);
    EXPECT_TRUE(fixture::has(rep_.warnings[0], "signed")) << rep_.warnings[0];
    EXPECT_EQ(out.substr(0, in.size()), in);
    if (std::system("pdfsig -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdfsig not installed";
    const fixture::ShellRun r =
        fixture::run_shell("pdfsig " + fixture::shell_quote(j_.output), dir_);
    EXPECT_TRUE(fixture::has(r.out, "Signature is Valid")) << r.out;
    EXPECT_TRUE(fixture::has(r.out, "Not total document signed")) << r.out;
}

TEST_F(Append, UnclosedPageDictionaryGetsARevisionFromWhatTheReaderKnows) {
    // Deliberate fault: an unclosed array leaves the page dictionary without its end, so
    // none of its entries can be kept as written; the revision names the parent, the box,
    // the rotation and the content the reader found.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] /MediaBox [0 0 400 500] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Rotate 90 /Junk [ 1 2 >>");
    b.stream(4, "", "0 0 m 100 100 l S");
    const std::string in = b.finish();
    numbered(in, "unclosed.pdf");
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    expect_clean();
    const std::string page = qpdf("--show-object=3");
    EXPECT_TRUE(fixture::has(page, "/Parent 2 0 R")) << page;
    EXPECT_TRUE(fixture::has(page, "/MediaBox [ 0 0 400 500 ]")) << page;
    EXPECT_TRUE(fixture::has(page, "/Rotate 90")) << page;
    EXPECT_TRUE(fixture::has(page, " 4 0 R ")) << page;
}

} // namespace
