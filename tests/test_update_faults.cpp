// test_update_faults.cpp - the incremental update on damaged and unusual inputs, each output
// checked by independent readers: qpdf --check no worse than on the input, every label shown
// by both poppler and MuPDF.
#include "number.h"
#include "pdf_builder.h"
#include "test_support.h"
#include "writer/update/numbers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using fixture::PdfBuilder;

// A fixture input and the name its files get.
struct fault_case {
    const char* name;
    std::string (*make)();
};
void PrintTo(const fault_case& c, std::ostream* os) {
    *os << c.name;
}

// The label format the checks look for: "Page i of n" names each page's own number.
constexpr const char* kFormat = "Page {n} of {total}";

// The text MuPDF extracts from page `page` (from 1) of the file at path, with what it says
// on its error stream; "" when mutool is not installed.
std::string mupdf_page_text(const std::string& path, int page) {
    static const bool have_mutool = fixture::have_tool("mutool -v");
    if (!have_mutool) return "";
    return fixture::command_output("timeout 60 mutool draw -q -F txt -o - " +
                                   fixture::shell_quote(path) + " " + std::to_string(page) +
                                   " 2>&1");
}

// pdftotext's text of each page of pdf; empty when poppler is not installed.
std::vector<std::string> poppler_pages(const std::string& pdf, const std::string& name) {
    const std::string text = fixture::pdftotext_of(pdf, name);
    std::vector<std::string> pages;
    for (size_t at = 0, ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(text.substr(at, ff - at));
    return pages;
}

class UpdateFaults : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = fixture::temp_dir("update-faults"); }

    // Numbers input in update mode, every page, with kFormat; the output's bytes, or ""
    // after a test failure.
    std::string numbered(const std::string& input, const std::string& name) {
        job j;
        j.input = fixture::write_temp(input, name + ".pdf");
        j.output = dir_ + "/out-" + name + ".pdf";
        j.layout = output_layout::update;
        j.look.format = kFormat;
        failure f;
        rep_ = report();
        if (number(j, rep_, f) != outcome::numbered) {
            ADD_FAILURE() << name << ": " << f.message;
            return "";
        }
        last_ = j.output;
        return fixture::read_file(j.output);
    }

    // The checks every output passes: the input's bytes kept as they are (from its header
    // on, which starts the output, a header line being written where the input has none),
    // qpdf --check no worse than on the input, and on each of `pages` pages the label
    // "Page i of pages" in poppler's text and in MuPDF's, MuPDF without a repair.
    void expect_readable(const std::string& in, const std::string& out, int pages,
                         const std::string& name) {
        ASSERT_FALSE(out.empty()) << name;
        EXPECT_EQ(out.substr(0, 5), "%PDF-") << name;
        const fixture::qpdf_verdict before = fixture::qpdf_check(in, name + "-in.pdf");
        const fixture::qpdf_verdict after = fixture::qpdf_check(out, name + "-out.pdf");
        EXPECT_LE(int(after), int(before)) << name << ": qpdf --check is worse on " << last_;
        const std::vector<std::string> poppler = poppler_pages(out, name + "-text.pdf");
        if (!poppler.empty()) {
            ASSERT_EQ(poppler.size(), size_t(pages)) << name;
        }
        for (int k = 1; k <= pages; ++k) {
            const std::string label = "Page " + std::to_string(k) + " of " + std::to_string(pages);
            if (!poppler.empty()) {
                EXPECT_TRUE(fixture::has(poppler[size_t(k - 1)], label))
                    << name << " page " << k << " (poppler): " << poppler[size_t(k - 1)];
            }
            const std::string mupdf = mupdf_page_text(last_, k);
            if (mupdf.empty()) continue;
            EXPECT_TRUE(fixture::has(mupdf, label)) << name << " page " << k << ": " << mupdf;
            EXPECT_FALSE(fixture::has(mupdf, "repair")) << name << " page " << k << ": " << mupdf;
        }
    }

    // The checks of expect_readable on the one-page output of a document of objects 1 to 4,
    // whose update names no /Prev and lists those four objects (qpdf's reading of its section).
    void expect_complete_section(const std::string& in, const std::string& out,
                                 const std::string& name) {
        ASSERT_FALSE(out.empty()) << name;
        EXPECT_FALSE(fixture::has(out.substr(in.size()), "/Prev")) << out.substr(in.size());
        expect_readable(in, out, 1, name);
        if (!fixture::have_tool("qpdf --version")) return;
        const std::string xref =
            fixture::command_output("qpdf --show-xref " + fixture::shell_quote(last_) + " 2>&1");
        // Each is listed, as an object of its own or (beside a cross-reference stream) in one
        // of the update's object streams.
        for (int n = 1; n <= 4; ++n)
            EXPECT_TRUE(fixture::has("\n" + xref, "\n" + std::to_string(n) + "/0: ")) << xref;
    }

    // Numbers the last output again in update mode with the label "Again i" at the top;
    // that output's bytes, or "" after a test failure.
    std::string numbered_again(const std::string& name) {
        job j;
        j.input = last_;
        j.output = dir_ + "/again-" + name + ".pdf";
        j.layout = output_layout::update;
        j.look.format = "Again {n}";
        j.look.position = 4;
        failure f;
        report r;
        if (number(j, r, f) != outcome::numbered) {
            ADD_FAILURE() << name << " again: " << f.message;
            return "";
        }
        return fixture::read_file(j.output);
    }

    // Numbers the output of `in` again and expects both labels on each of its `pages`
    // pages, in poppler's text and in MuPDF's.
    void expect_both_labels(const std::string& in, int pages, const std::string& name) {
        const std::string first = numbered(in, name);
        const std::string again = numbered_again(name);
        ASSERT_FALSE(again.empty()) << name;
        EXPECT_EQ(again.substr(0, first.size()), first) << name;
        const std::vector<std::string> poppler = poppler_pages(again, name + "-again.pdf");
        for (int k = 1; k <= pages; ++k) {
            const std::string one = "Page " + std::to_string(k) + " of " + std::to_string(pages);
            const std::string two = "Again " + std::to_string(k);
            if (size_t(k) <= poppler.size()) {
                EXPECT_TRUE(fixture::has(poppler[size_t(k - 1)], one))
                    << name << ": " << poppler[size_t(k - 1)];
                EXPECT_TRUE(fixture::has(poppler[size_t(k - 1)], two))
                    << name << ": " << poppler[size_t(k - 1)];
            }
            const std::string mupdf = mupdf_page_text(dir_ + "/again-" + name + ".pdf", k);
            if (mupdf.empty()) continue;
            EXPECT_TRUE(fixture::has(mupdf, one)) << name << ": " << mupdf;
            EXPECT_TRUE(fixture::has(mupdf, two)) << name << ": " << mupdf;
        }
    }

    std::string dir_, last_;
    report rep_;
};

// The numbers of the objects whose headers "N G obj" begin a line of text.
std::vector<int64_t> headers_in(const std::string& text) {
    std::vector<int64_t> nums;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > at && text.compare(end, 7, " 0 obj\n") == 0)
            nums.push_back(std::stoll(text.substr(at, end - at)));
        if (text.find('\n', at) == std::string::npos) break;
    }
    return nums;
}

// ---------------------------------------------------------------------------------------
// Stream lengths that are no integer of the stream's size: the stream is written again with
// its measured length, whatever the number's size or kind.

// A one-page document of 400 x 400 whose first bytes are `header`: catalog 1, page tree 2,
// page 3 (with page_entries) and its content stream 4.
PdfBuilder headed(const std::string& header, const std::string& page_entries = "") {
    PdfBuilder b(header);
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R " +
                 page_entries + " >>");
    b.stream(4, "", "0 0 m 100 100 l S");
    return b;
}

// A one-page document whose content stream 4 (17 bytes) names its /Length as object 5,
// whose body is length_text.
std::string indirect_length(const std::string& length_text) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R >>");
    b.raw("4 0 obj\n<< /Length 5 0 R >>\nstream\n0 0 m 100 100 l S\nendstream\nendobj\n");
    b.obj(5, length_text);
    return b.finish();
}

const fault_case kLengths[] = {
    // Deliberate fault: a length past every 64-bit integer.
    {"huge", [] { return indirect_length("99999999999999999999"); }},
    // Deliberate fault: a length past every double's range of integers, as digits.
    {"digits_400", [] { return indirect_length(std::string(400, '9')); }},
    // Deliberate fault: a real number that rounds to the stream's size.
    {"real", [] { return indirect_length("17.0"); }},
    // Deliberate fault: a negative length.
    {"negative", [] { return indirect_length("-17"); }},
};

class UpdateLength : public UpdateFaults, public ::testing::WithParamInterface<fault_case> {};

TEST_P(UpdateLength, StreamIsWrittenAgainWithItsMeasuredLength) {
    const std::string in = GetParam().make();
    const std::string out = numbered(in, std::string("length-") + GetParam().name);
    EXPECT_TRUE(fixture::has(out.substr(in.size()), "4 0 obj\n<< /Length 17 >>"))
        << out.substr(in.size());
    expect_readable(in, out, 1, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateLength, ::testing::ValuesIn(kLengths),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Inputs without a %PDF header where readers look for one: the output starts with a header
// line, and its complete section gives every kept object at its offset after that line.

const fault_case kHeaders[] = {
    {"none", [] { return headed("").finish(); }}, // deliberate fault: no header at all
    // Deliberate fault: the header's dash is missing.
    {"misspelt", [] { return headed("%PDF1.4\n").finish(); }},
    // Deliberate fault: the header stands past the first kilobyte.
    {"late", [] { return headed(std::string(1100, ' ') + "%PDF-1.4\n").finish(); }},
    // Deliberate fault: no header, and a cross-reference stream.
    {"none_xref_stream", [] { return headed("").finish_xref_stream(5); }},
};

class UpdateHeader : public UpdateFaults, public ::testing::WithParamInterface<fault_case> {};

TEST_P(UpdateHeader, OutputStartsWithAHeaderAndListsEveryObject) {
    const std::string in = GetParam().make();
    const std::string out = numbered(in, std::string("header-") + GetParam().name);
    ASSERT_FALSE(out.empty());
    // The input follows the header line whole; the trailer names no /Prev, since every
    // offset of the input's sections has moved.
    EXPECT_NE(out.find(in), std::string::npos);
    expect_complete_section(in, out, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateHeader, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// When the update names the input's last section as its /Prev: only when strict readers
// read that chain without a repair; else its section lists every object.

// finish() of b, with `from` replaced by `to` in the cross-reference table and trailer (which
// stand after every object, so that no offset moves).
std::string with_table_edit(PdfBuilder b, const std::string& from, const std::string& to) {
    std::string in = b.finish();
    const size_t xref = in.rfind("\nxref\n");
    for (size_t at = in.find(from, xref); at != std::string::npos;
         at = in.find(from, at + to.size()))
        in.replace(at, from.size(), to);
    return in;
}

const fault_case kChains[] = {
    // Deliberate fault: rows of 19 bytes, ended by LF alone.
    {"rows_19", [] { return with_table_edit(headed("%PDF-1.4\n"), " \n", "\n"); }},
    // Deliberate fault: rows of 21 bytes, ended by space, CR and LF.
    {"rows_21", [] { return with_table_edit(headed("%PDF-1.4\n"), " \n", " \r\n"); }},
    // Deliberate fault: a trailer key without a value.
    {"key_without_value",
     [] { return with_table_edit(headed("%PDF-1.4\n"), "/Root 1 0 R", "/Root 1 0 R /Odd"); }},
    // Deliberate fault: the subsection runs past the trailer's /Size.
    {"subsection_past_size",
     [] { return with_table_edit(headed("%PDF-1.4\n"), "/Size 5", "/Size 3"); }},
    // Deliberate fault: a subsection of numbers past the reader's limit, its rows free.
    {"numbers_past_limit",
     [] {
         return with_table_edit(headed("%PDF-1.4\n"), "trailer\n",
                                "8388607 2\n0000000000 00000 f \n0000000000 00000 f \n"
                                "trailer\n");
     }},
    // Deliberate fault: the page's content stream follows the table, which does not name it.
    {"content_unnamed",
     [] {
         PdfBuilder b;
         b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
         b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
         b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
                  "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                  "/Helvetica >> >> >> >>");
         std::string in = b.finish();
         const std::string body = "BT /F1 12 Tf 50 200 Td (Body) Tj ET";
         return in + "4 0 obj\n<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
                "\nendstream\nendobj\n";
     }},
};

class UpdateChain : public UpdateFaults, public ::testing::WithParamInterface<fault_case> {};

TEST_P(UpdateChain, DamagedChainGetsACompleteSection) {
    const std::string in = GetParam().make();
    const std::string out = numbered(in, std::string("chain-") + GetParam().name);
    expect_complete_section(in, out, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateChain, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

// The content the table does not name is drawn by strict readers once the update lists it.
TEST_F(UpdateFaults, ContentTheChainDoesNotNameIsListed) {
    const std::string in = kChains[5].make();
    const std::string out = numbered(in, "unnamed-content");
    const std::vector<std::string> poppler = poppler_pages(out, "unnamed-content-text.pdf");
    ASSERT_FALSE(out.empty());
    const std::string mupdf = mupdf_page_text(last_, 1);
    EXPECT_TRUE(poppler.empty() || fixture::has(poppler[0], "Body")) << poppler[0];
    EXPECT_TRUE(mupdf.empty() || fixture::has(mupdf, "Body")) << mupdf;
}

// Strictly written chains are kept: the update names them as its /Prev.
const fault_case kSoundChains[] = {
    {"plain", [] { return headed("%PDF-1.4\n").finish(); }},
    {"rows_cr_lf", [] { return with_table_edit(headed("%PDF-1.4\n"), " \n", "\r\n"); }},
    {"blank_line_before_trailer",
     [] { return with_table_edit(headed("%PDF-1.4\n"), "trailer\n", "\r\ntrailer\n"); }},
};

class UpdateSoundChain : public UpdateFaults, public ::testing::WithParamInterface<fault_case> {};

TEST_P(UpdateSoundChain, IsKept) {
    const std::string in = GetParam().make();
    const std::string out = numbered(in, std::string("sound-chain-") + GetParam().name);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(fixture::has(out.substr(in.size()), "/Prev ")) << out.substr(in.size());
    expect_readable(in, out, 1, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateSoundChain, ::testing::ValuesIn(kSoundChains),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Page and resources dictionaries that strict readers refuse as written: the revision is
// made from the entries that parse, and the page keeps its drawing.

// The page's own drawing, in the font its resources name /F1.
constexpr const char* kBody = "BT /F1 12 Tf 50 200 Td (Body) Tj ET";
constexpr const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// A one-page document: catalog 1, page tree 2, page 3 whose dictionary is page_text, the
// content stream 4 drawing kBody, the font 5.
std::string page_text_doc(const std::string& page_text) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, page_text);
    b.stream(4, "", kBody);
    b.obj(5, kFont);
    return b.finish();
}

// The page's entries before and after the fault.
const std::string kPageHead = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] ";
const std::string kPageTail = " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";

const fault_case kPageTexts[] = {
    // Deliberate fault: a key without its slash.
    {"key_without_slash", [] { return page_text_doc(kPageHead + "Odd 1" + kPageTail); }},
    // Deliberate fault: a number of 100,000 digits.
    {"digits_100000",
     [] { return page_text_doc(kPageHead + "/Junk " + std::string(100000, '7') + kPageTail); }},
    // Deliberate fault: a key without a value, last.
    {"key_without_value_last",
     [] {
         return page_text_doc(kPageHead + "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
                                          ">> /Odd >>");
     }},
    // Deliberate fault: a stream written into the page dictionary as its /Contents, after
    // the /Contents that names the content stream.
    {"direct_stream_contents",
     [] {
         return page_text_doc(kPageHead + kPageTail.substr(0, kPageTail.size() - 3) +
                              " /Contents << /Length 5 >>\nstream\nBT ET\nendstream >>");
     }},
    // Deliberate fault: the resources' font dictionary has a key without a value.
    {"resources_key_without_value",
     [] {
         return page_text_doc(kPageHead + " /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 "
                                          ">> /Odd >> >>");
     }},
};

class UpdatePageText : public UpdateFaults, public ::testing::WithParamInterface<fault_case> {};

TEST_P(UpdatePageText, RevisionIsMadeFromTheEntriesThatParse) {
    const std::string in = GetParam().make();
    const std::string out = numbered(in, std::string("page-text-") + GetParam().name);
    expect_readable(in, out, 1, GetParam().name);
    // The revision is a whole dictionary for a strict reader, and the page's drawing stays.
    EXPECT_EQ(fixture::qpdf_check(out, std::string(GetParam().name) + "-strict.pdf") ==
                  fixture::qpdf_verdict::errors,
              false);
    const std::vector<std::string> poppler = poppler_pages(out, "page-text-body.pdf");
    const std::string mupdf = mupdf_page_text(last_, 1);
    EXPECT_TRUE(poppler.empty() || fixture::has(poppler[0], "Body")) << GetParam().name;
    EXPECT_TRUE(mupdf.empty() || fixture::has(mupdf, "Body")) << GetParam().name << mupdf;
    if (!fixture::have_tool("qpdf --version")) return;
    const std::string page =
        fixture::command_output("qpdf --show-object=3 " + fixture::shell_quote(last_) + " 2>&1");
    EXPECT_TRUE(fixture::has(page, "/Type /Page")) << page;
    EXPECT_TRUE(fixture::has(page, "/Parent 2 0 R")) << page;
    EXPECT_TRUE(fixture::has(page, "/MediaBox [ 0 0 400 400 ]")) << page;
    EXPECT_TRUE(fixture::has(page, " 4 0 R ")) << page;
    EXPECT_FALSE(fixture::has(page, "WARNING")) << page;
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdatePageText, ::testing::ValuesIn(kPageTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// A page tree that names a content stream or the catalog where a page belongs: that object
// is no page and stays as it is; the real page keeps its drawing and gets its label.
TEST_F(UpdateFaults, OnlyPageDictionariesGetARevision) {
    struct {
        const char* name;
        const char* catalog;
        const char* kids; // deliberate fault: the second kid is no page
        const char* kept; // the object the update must not write
    } cases[] = {
        {"content_stream", "<< /Type /Catalog /Pages 2 0 R >>", "[3 0 R 4 0 R]", "\n4 0 obj\n"},
        // A catalog without /Type: the reader takes an untyped leaf for a page.
        {"catalog", "<< /Pages 2 0 R >>", "[3 0 R 1 0 R]", "\n1 0 obj\n"},
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.obj(1, c.catalog);
        b.obj(2, std::string("<< /Type /Pages /Count 2 /Kids ") + c.kids + " >>");
        b.obj(3, kPageHead + kPageTail);
        b.stream(4, "", kBody);
        b.obj(5, kFont);
        const std::string in = b.finish();
        const std::string out = numbered(in, std::string("not-a-page-") + c.name);
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_FALSE(fixture::has(out.substr(in.size()), c.kept)) << out.substr(in.size());
        ASSERT_EQ(rep_.warnings.size(), 1u) << c.name;
        EXPECT_TRUE(fixture::has(rep_.warnings[0], "page 2 is no page dictionary"))
            << rep_.warnings[0];
        const std::vector<std::string> poppler = poppler_pages(out, "not-a-page.pdf");
        const std::string mupdf = mupdf_page_text(last_, 1);
        for (const char* shown : {"Body", "Page 1 of 2"}) {
            EXPECT_TRUE(poppler.empty() || fixture::has(poppler[0], shown)) << c.name << shown;
            EXPECT_TRUE(mupdf.empty() || fixture::has(mupdf, shown)) << c.name << mupdf;
        }
        EXPECT_LE(int(fixture::qpdf_check(out, "not-a-page-out.pdf")),
                  int(fixture::qpdf_check(in, "not-a-page-in.pdf")))
            << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// One page object named more than once by the page tree: each occurrence after the first is
// a copy with its own label, named by a revision of the node it stands under.

// A document whose page tree is `tree` (objects from 2 on, /Count pages), with page 3
// (parent 2 unless said, with page_entries) drawing kBody from stream 4 in font 5.
std::string repeated_page(const fixture::objlist& tree, const std::string& parent = "2",
                          const std::string& page_entries = "") {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (const auto& [num, body] : tree)
        b.obj(num, body);
    b.obj(3, "<< /Type /Page /Parent " + parent +
                 " 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
                 "R >> >> " +
                 page_entries + " >>");
    b.stream(4, "", kBody);
    b.obj(5, kFont);
    return b.finish();
}

struct repeat_case {
    const char* name;
    int pages;
    std::string (*make)();
};
void PrintTo(const repeat_case& c, std::ostream* os) {
    *os << c.name;
}

const repeat_case kRepeats[] = {
    // Deliberate fault in each: page 3 stands more than once among the leaves.
    {"twice_in_one_node", 2,
     [] {
         return repeated_page({{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>"}});
     }},
    {"three_times", 3,
     [] {
         return repeated_page({{2, "<< /Type /Pages /Count 3 /Kids [3 0 R 3 0 R 3 0 R] >>"}});
     }},
    {"under_two_nodes", 2,
     [] {
         return repeated_page({{2, "<< /Type /Pages /Count 2 /Kids [6 0 R 7 0 R] >>"},
                               {6, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [3 0 R] >>"},
                               {7, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [3 0 R] >>"}},
                              "6");
     }},
    {"partial_kid_reference", 2,
     [] {
         // Deliberate fault too: the first kid lacks its generation, which the page list
         // reads as far as it goes.
         return repeated_page({{2, "<< /Type /Pages /Count 2 /Kids [3 R 3 0 R] >>"}});
     }},
    {"open_node", 2,
     [] {
         // Deliberate fault too: the node's dictionary is not closed.
         return repeated_page({{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R]"}});
     }},
    {"open_node_open_value", 2,
     [] {
         // Deliberate fault too: the node's dictionary is not closed, nor the value of its
         // last entry.
         return repeated_page(
             {{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] /Resources << /Font << /F1 5 0 R "
                  ">>"}});
     }},
    {"annotation_pointing_back", 2,
     [] {
         return repeated_page(
             {{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>"},
              {6, "<< /Type /Annot /Subtype /Square /Rect [10 10 90 90] /P 3 0 R >>"}},
             "2", "/Annots [6 0 R]");
     }},
    {"kids_by_reference", 2,
     [] {
         return repeated_page(
             {{2, "<< /Type /Pages /Count 2 /Kids 6 0 R >>"}, {6, "[3 0 R 3 0 R]"}});
     }},
};

class UpdateRepeat : public UpdateFaults, public ::testing::WithParamInterface<repeat_case> {};

TEST_P(UpdateRepeat, EachOccurrenceShowsItsOwnLabel) {
    const repeat_case& c = GetParam();
    const std::string in = c.make();
    const std::string out = numbered(in, std::string("repeat-") + c.name);
    expect_readable(in, out, c.pages, c.name);
    EXPECT_TRUE(rep_.warnings.empty()) << rep_.warnings[0];
    // Every page keeps the drawing of the page object it copies.
    const std::vector<std::string> poppler = poppler_pages(out, "repeat-body.pdf");
    for (size_t k = 0; k < poppler.size(); ++k)
        EXPECT_TRUE(fixture::has(poppler[k], "Body")) << c.name << " page " << k + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRepeat, ::testing::ValuesIn(kRepeats),
                         [](const auto& info) { return std::string(info.param.name); });

// A page-tree root whose /Count is not the number of its pages (viewers take it for the
// document's page count) is revised with the number of pages read, its kids as they are.
TEST_F(UpdateFaults, RootCountThatIsNotThePagesIsMadeRight) {
    const struct {
        const char* name;
        const char* count; // deliberate fault in each but the last: the root's /Count entry
    } cases[] = {
        {"missing", ""},
        {"zero", "/Count 0"},
        {"too_few", "/Count 1"},
        {"too_many", "/Count 99999999"},
        {"past_every_integer", "/Count 99999999999999999999"},
        {"negative", "/Count -2"},
        {"right", "/Count 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, std::string("<< /Type /Pages ") + c.count + " /Kids [3 0 R 6 0 R] >>");
        for (int page : {3, 6})
            b.obj(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
                        "/Resources << /Font << /F1 5 0 R >> >> >>");
        b.stream(4, "", kBody);
        b.obj(5, kFont);
        const std::string in = b.finish();
        const std::string out = numbered(in, std::string("root-count-") + c.name);
        expect_readable(in, out, 2, c.name);
        // poppler and MuPDF take the root's count for the document's.
        if (fixture::have_tool("mutool -v")) {
            EXPECT_EQ(fixture::command_output("mutool show " + fixture::shell_quote(last_) +
                                              " trailer/Root/Pages/Count 2>/dev/null"),
                      "2\n");
        }
    }
}

TEST_F(UpdateFaults, RepeatedPageNumberedAgainKeepsBothLabels) {
    expect_both_labels(kRepeats[0].make(), 2, "repeat-again");
}

// An occurrence of a repeated page that gets no label shows the page as it was, whichever
// occurrence has the label.
TEST_F(UpdateFaults, RepeatedPageWithoutALabelShowsNone) {
    const std::string in = repeated_page({{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>"}});
    for (int labelled = 1; labelled <= 2; ++labelled) {
        const std::string name = "repeat-one-label-" + std::to_string(labelled);
        job j;
        j.input = fixture::write_temp(in, name + ".pdf");
        j.output = dir_ + "/out-" + name + ".pdf";
        j.layout = output_layout::update;
        j.look.format = kFormat;
        j.choice = page_choice::range;
        j.from = j.to = labelled;
        failure f;
        rep_ = report();
        ASSERT_EQ(number(j, rep_, f), outcome::numbered) << f.message;
        const std::string out = fixture::read_file(j.output);
        EXPECT_LE(int(fixture::qpdf_check(out, name + "-check.pdf")),
                  int(fixture::qpdf_check(in, name + "-in-check.pdf")));
        const std::vector<std::string> poppler = poppler_pages(out, name + "-text.pdf");
        if (poppler.empty()) continue;
        ASSERT_EQ(poppler.size(), 2u);
        for (int k = 1; k <= 2; ++k) {
            const std::string& text = poppler[size_t(k - 1)];
            EXPECT_TRUE(fixture::has(text, "Body")) << name << " page " << k;
            EXPECT_EQ(fixture::has(text, "Page 1 of 2"), k == labelled) << name << text;
            const std::string mupdf = mupdf_page_text(j.output, k);
            EXPECT_TRUE(mupdf.empty() || fixture::has(mupdf, "Body")) << name << mupdf;
            EXPECT_EQ(fixture::has(mupdf, "Page 1 of 2"), !mupdf.empty() && k == labelled)
                << name << mupdf;
        }
    }
}

// Each occurrence of a repeated page names its own copy of the annotation that points back at
// it with /P; the annotation without /P stays one for both.
TEST_F(UpdateFaults, RepeatedPageHasItsOwnAnnotationsThatPointBack) {
    const std::string in =
        repeated_page({{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>"},
                       {6, "<< /Type /Annot /Subtype /Square /Rect [10 10 90 90] /P 3 0 R >>"},
                       {7, "<< /Type /Annot /Subtype /Square /Rect [100 100 190 190] >>"}},
                      "2", "/Annots [6 0 R 7 0 R]");
    const std::string out = numbered(in, "repeat-annots");
    expect_readable(in, out, 2, "repeat-annots");
    if (!fixture::have_tool("mutool -v")) return;
    // MuPDF's reading of the objects along a path (its indices count from 1).
    const auto show = [&](const std::string& path) {
        return fixture::command_output("mutool show " + fixture::shell_quote(last_) + " " + path +
                                       " 2>&1");
    };
    std::istringstream kids(show("trailer/Root/Pages/Kids"));
    std::vector<std::string> pages;
    for (std::string num, gen, r; kids >> num;)
        if (std::isdigit(static_cast<unsigned char>(num[0])) && kids >> gen >> r)
            pages.push_back(num + " " + gen + " R");
    ASSERT_EQ(pages.size(), 2u);
    for (int k = 1; k <= 2; ++k) {
        const std::string page = "trailer/Root/Pages/Kids/" + std::to_string(k);
        const std::string pointing = show(page + "/Annots/1");
        EXPECT_TRUE(fixture::has(pointing, "/P " + pages[size_t(k - 1)])) << pointing;
        EXPECT_EQ(pointing.rfind("6 0 obj", 0) == 0, k == 1) << pointing;
        EXPECT_EQ(show(page + "/Annots/2").rfind("7 0 obj", 0), 0u);
    }
}

// ---------------------------------------------------------------------------------------
// The update's new object numbers: above every number the input uses or names, within the
// reader's limit, and a complete section that lists only what is there.

// A one-page document whose page has a square annotation 5 whose normal appearance names
// object 9, which the file lacks (a dangling reference, which stands for null).
std::string dangling_appearance() {
    PdfBuilder b = headed("%PDF-1.4\n", "/Annots [5 0 R]");
    b.obj(5, "<< /Type /Annot /Subtype /Square /Rect [10 10 90 90] /AP << /N 9 0 R >> >>");
    return b.finish();
}

TEST_F(UpdateFaults, NewNumbersStandAboveEveryNumberTheInputNames) {
    const std::string in = dangling_appearance();
    const std::string out = numbered(in, "dangling");
    // Besides the page's revision (object 3), every object of the update is new.
    for (int64_t n : headers_in(out.substr(in.size())))
        if (n != 3) {
            EXPECT_GT(n, 9) << out.substr(in.size());
        }
    expect_readable(in, out, 1, "dangling");
}

// A chain whose trailer states /Size at the reader's limit: the new numbers stay within it,
// so that a second numbering reads the first labels.
TEST_F(UpdateFaults, SizeAtTheLimitKeepsTheNumbersWithinIt) {
    std::string in = headed("%PDF-1.4\n").finish();
    // Deliberate fault: the trailer's /Size says the file holds numbers up to the limit. The
    // trailer follows the table, so no offset moves.
    const size_t size_at = in.rfind("/Size 5 ");
    ASSERT_NE(size_at, std::string::npos);
    in.replace(size_at, 7, "/Size 8388607");
    const std::string out = numbered(in, "size-limit");
    for (int64_t n : headers_in(out.substr(in.size())))
        EXPECT_LE(n, 8388607) << out.substr(in.size());
    expect_readable(in, out, 1, "size-limit");
    expect_both_labels(in, 1, "size-limit-again");
}

// Numbers past the limit come from the gaps the input leaves: one at a time, or as a run of
// consecutive numbers (an embedded label font's five objects name each other by place).
TEST(UpdateNumbers, PastTheLimitRunsComeFromTheGaps) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>");
    b.obj(5, "<< /Producer (a gap of one below it) >>");
    b.obj(8388607, "(the last number a reader keeps)"); // deliberate: no number above is left
    quill_doc doc;
    fixture::load(b.finish(), doc);
    object_numbers numbers(doc);
    EXPECT_EQ(numbers.take_run(3), 6); // 4 alone is too short a gap
    EXPECT_EQ(numbers.take(), 4);
    EXPECT_EQ(numbers.take_run(2), 9);
}

// An object stream whose number is the next above every object's: its members, named by the
// cross-reference stream as in it, stay where they are, so the update does not take its
// number.
TEST_F(UpdateFaults, NewNumbersPassTheObjectStreams) {
    PdfBuilder b("%PDF-1.5\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.objstm(13, {{2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>"},
                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R >>"}});
    b.stream(4, "", "0 0 m 100 100 l S");
    const std::string in = b.finish_xref_stream(11);
    const std::string out = numbered(in, "objstm-number");
    EXPECT_FALSE(fixture::has(out.substr(in.size()), "\n13 0 obj")) << out.substr(in.size());
    EXPECT_TRUE(fixture::has(out.substr(in.size()), "/Prev ")) << out.substr(in.size());
    expect_readable(in, out, 1, "objstm-number");
}

// An object numbered at the limit in a file without cross-reference data: the complete
// section lists the objects there are, not every number below the limit, and the new
// objects take numbers below it. (A second numbering, chained to this section, is left out:
// MuPDF takes minutes over two sections of that /Size.)
TEST_F(UpdateFaults, CompleteSectionListsOnlyTheObjectsThereAre) {
    PdfBuilder b = headed("%PDF-1.4\n");
    b.obj(8388607, "<< /Note (the highest number a reader keeps) >>");
    const std::string in = b.finish_bare() + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    const std::string out = numbered(in, "object-limit");
    EXPECT_LT(out.size(), in.size() + 4096);
    for (int64_t n : headers_in(out.substr(in.size())))
        EXPECT_LE(n, 8388607) << out.substr(in.size());
    expect_readable(in, out, 1, "object-limit");
}

// ---------------------------------------------------------------------------------------
// Content that viewers stop reading before its end: poppler stops a page's content at an
// operator with too few operands, and content that ends inside a token takes in what
// follows it. The page's content goes into a form, and the label drawn after it shows.

struct content_fault_case {
    const char* name;
    const char* tail; // what the content has after drawing "Hello"
    bool tagged;      // a tagged document, whose content is marked
    bool two_parts;   // the content in two streams, the tail ending the first
};
void PrintTo(const content_fault_case& c, std::ostream* os) {
    *os << c.name;
}

// A one-page 400 x 400 document whose content shows "Hello" at the page's middle in font F1,
// then has c.tail; its resources name F1, the graphics state GS9 and an image XObject Fm
// (the name a form would take first). Tagged, the catalog says so and "Hello" is marked
// content 0 of the page.
std::string faulty_content_doc(const content_fault_case& c) {
    PdfBuilder b;
    b.obj(1, std::string("<< /Type /Catalog /Pages 2 0 R ") +
                 (c.tagged ? "/MarkInfo << /Marked true >> " : "") + ">>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents ") +
                 (c.two_parts ? "[4 0 R 7 0 R]" : "4 0 R") +
                 " /Resources << /Font << /F1 5 0 R >> /ExtGState << /GS9 << /CA 1 >> >> "
                 "/XObject << /Fm 6 0 R >> >> >>");
    const std::string hello = "BT /F1 24 Tf 120 250 Td (Hello) Tj ET";
    b.stream(4, "",
             (c.tagged ? "/P << /MCID 0 >> BDC " + hello + " EMC\n" : hello + "\n") + c.tail);
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(6,
             "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8",
             std::string(1, '\0'));
    if (c.two_parts) b.stream(7, "", "0 0 1 rg 20 300 10 10 re f");
    return b.finish();
}

const content_fault_case kContentFaults[] = {
    // Deliberate fault: "/GS9 gs" written "EGS9 gs", an unknown operator and gs without its
    // operand.
    {"unknown_word_then_gs", "EGS9 gs", false, false},
    {"cm_with_one_operand", "0 cm", false, false}, // deliberate fault: cm takes six operands
    {"tf_alone", "BT Tf ET", false, false},        // deliberate fault: Tf without operands
    {"open_string", "(abc", false, false},         // deliberate fault: a string left open
    {"open_hex_string", "<4142", false, false},    // deliberate fault: a hex string left open
    {"open_array", "[1 2", false, false},          // deliberate fault: an array left open
    {"open_dictionary", "/Span << /A 1 BDC", false, false}, // deliberate fault: "<<" not closed
    // Deliberate fault: an inline image whose data has no EI after it.
    {"inline_image_without_ei", "q 8 0 0 8 50 150 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x", false,
     false},
    // Deliberate fault: gs without its operand in marked content of a tagged page.
    {"tagged", "EGS9 gs", true, false},
    // Deliberate fault: the first of two content streams ends inside a string.
    {"first_of_two_parts", "(abc", false, true},
};

class UpdateContentFault : public UpdateFaults,
                           public ::testing::WithParamInterface<content_fault_case> {};

TEST_P(UpdateContentFault, PageContentGoesIntoAFormAndTheLabelShows) {
    const content_fault_case& c = GetParam();
    const std::string in = faulty_content_doc(c);
    const std::string out = numbered(in, std::string("content-") + c.name);
    ASSERT_FALSE(out.empty());
    const std::string update = out.substr(in.size());
    // The page draws its content as a form under a name its resources did not use, then
    // the label.
    EXPECT_TRUE(fixture::has(update, "/Subtype /Form")) << update;
    EXPECT_TRUE(fixture::has(update, "/Fm1 ")) << update;
    EXPECT_TRUE(fixture::has(update, "q /Fm1 Do Q\n")) << update;
    expect_readable(in, out, 1, c.name);
    // The page's own drawing shows as before.
    EXPECT_TRUE(
        fixture::has(fixture::pdftotext_of(out, std::string(c.name) + "-hello.pdf"), "Hello"));
    // poppler draws the label: the bottom of the page, blank in the input, has dark pixels.
    const fixture::pixel_area label{100, 350, 200, 50};
    const int64_t before = fixture::dark_pixels(in, std::string(c.name) + "-in.pdf", label);
    if (before >= 0) {
        EXPECT_EQ(before, 0) << c.name;
        EXPECT_GT(fixture::dark_pixels(out, std::string(c.name) + "-out.pdf", label), 0) << c.name;
    }
    if (c.tagged && fixture::have_tool("qpdf --version")) {
        // The page's marked content stays in the form; the label is an artifact outside it.
        const std::string plain = fixture::command_output("qpdf --qdf --object-streams=disable " +
                                                          fixture::shell_quote(last_) + " -");
        EXPECT_TRUE(fixture::has(plain, "/P << /MCID 0 >> BDC")) << plain;
        EXPECT_TRUE(fixture::has(update, "q /Fm1 Do Q\nq\n/Artifact")) << update;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateContentFault, ::testing::ValuesIn(kContentFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFaults, ContentThatReadsWholeIsNotPutInAForm) {
    // The same page with content that ends after whole operators, each with its operands.
    const std::string in = faulty_content_doc({"whole", "/GS9 gs [1 2] 0 d (a) Tj", false, false});
    const std::string out = numbered(in, "content-whole");
    ASSERT_FALSE(out.empty());
    EXPECT_FALSE(fixture::has(out.substr(in.size()), "/Subtype /Form")) << out.substr(in.size());
    expect_readable(in, out, 1, "content-whole");
}

TEST_F(UpdateFaults, ContentInAFormKeepsBothLabelsWhenNumberedAgain) {
    expect_both_labels(faulty_content_doc(kContentFaults[0]), 1, "content-again");
}

// An object whose header's tokens stand apart by vertical tabs, which are no PDF white space:
// its body reads as none, so a complete section does not list it at its place.
TEST_F(UpdateFaults, CompleteSectionLeavesOutAHeaderThatDoesNotRead) {
    PdfBuilder b = headed("%PDF-1.4\n");
    b.raw("6\v0\vobj\n<< /Note (apart) >>\nendobj\n"); // deliberate: VT between the tokens
    const std::string in = b.finish_bare() + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    const std::string out = numbered(in, "vt-header");
    expect_complete_section(in, out, "vt-header");
    if (!fixture::have_tool("qpdf --version")) return;
    const std::string xref =
        fixture::command_output("qpdf --show-xref " + fixture::shell_quote(last_) + " 2>&1");
    EXPECT_FALSE(fixture::has(xref, "6/0: uncompressed")) << xref;
}

// An object written again because its endobj runs into the next token is its value alone, a
// dictionary left open closed from the entries that read whole, so that nothing it ran over
// in the input (there another object's text) reads as part of it, or as an object of its
// own, in the output.
TEST_F(UpdateFaults, ObjectWrittenAgainIsItsValueAlone) {
    const struct {
        const char* name;
        const char*
            object; // deliberate faults in each: object 6, whose endobj runs into 7's header
    } cases[] = {
        {"dictionary_left_open", "<< /FontName /Sans /Flags 4 /Widths [1 2"},
        {"junk_after_the_dictionary", "<< /FontName /Sans /Flags 4 >>\nstrea (seven) >>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b = headed("%PDF-1.4\n");
        b.raw(std::string("6 0 obj\n") + c.object +
              "\nendobj7 0 obj\n<< /Note (seven) >>\nendobj\n");
        const std::string in = b.finish();
        const std::string out = numbered(in, std::string("glued-") + c.name);
        ASSERT_FALSE(out.empty());
        EXPECT_LE(int(fixture::qpdf_check(out, "glued-check.pdf")),
                  int(fixture::qpdf_check(in, "glued-in-check.pdf")));
        if (!fixture::have_tool("qpdf --version")) return;
        const fixture::ShellRun six =
            fixture::run_shell("qpdf --show-object=6 " + fixture::shell_quote(last_), dir_);
        EXPECT_TRUE(fixture::has(six.out, "/FontName /Sans")) << six.out << six.err;
        EXPECT_FALSE(fixture::has(six.out + six.err, "seven")) << six.out << six.err;
        EXPECT_EQ(six.err, "");
    }
}

// Adds page 3 under node 2 to b, drawing kBody from content stream 4 in font 5.
void add_page_object(PdfBuilder& b) {
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Resources "
             "<< /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", kBody);
    b.obj(5, kFont);
}

// Adds page tree 2 and page 3 to b, the page drawing kBody from content stream 4 in font 5.
void add_page(PdfBuilder& b) {
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    add_page_object(b);
}

// A one-page document (catalog 1, add_page) with a string left open before the pages, so
// that the input's own objects are read as part of it too.
PdfBuilder open_string_doc(const std::string& header) {
    PdfBuilder b(header);
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Deliberate faults: stream 6's /Length is wrong, so that the update writes it again,
    // after the page's revision, with the ")" its data holds; object 7's string, after it,
    // never closes in the input.
    b.stream(6, "", "1 ) 2", 99);
    b.obj(7, "<< /Producer (Canon >>");
    add_page(b);
    return b;
}

const fault_case kOpenEnds[] = {
    {"open_string", [] { return open_string_doc("%PDF-1.4\n").finish(); }},
    {"open_string_cross_reference_stream",
     [] { return open_string_doc("%PDF-1.5\n").finish_xref_stream(8); }},
    {"open_hex_string",
     [] {
         PdfBuilder b;
         b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
         add_page(b);
         // Deliberate fault: object 6's hex string never closes, in a file without a
         // trailer (whose ">>" would close it).
         b.obj(6, "<48656C6C6F");
         return b.finish_bare();
     }},
    {"node_without_endobj",
     [] {
         PdfBuilder b;
         b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // Deliberate faults: node 2 has no endobj of its own, and the keyword stands in a
         // string of it, so that it ends where page 3's header begins (the update once wrote
         // it again, and read there, after the string below, the keyword ended it before its
         // /Kids); object 6's string never closes in the input.
         b.raw("2 0 obj\n<< /Type /Pages /Lang (endobj) /Count 1 /Kids [3 0 R] >>\n");
         add_page_object(b);
         b.obj(6, "<< /Producer (Canon >>");
         return b.finish();
     }},
    {"string_holding_object_keywords",
     [] {
         PdfBuilder b;
         b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
         b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
         // Deliberate faults: page 3's string holds the text of an object, keywords and all,
         // which the update once copied into the page's revision as it stands; object 6's
         // string, after it, never closes in the input, so that the update is read without
         // strings, and those keywords ended the revision before its /Contents.
         b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Note (7 0 obj << >> "
                  "endobj) /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
         b.stream(4, "", kBody);
         b.obj(5, kFont);
         b.obj(6, "<< /Producer (Canon >>");
         return b.finish();
     }},
    {"rewritten_catalog_string_holding_endobj",
     [] {
         PdfBuilder b;
         // Deliberate faults: the catalog's endobj runs into the next header, so that the
         // update writes the catalog again, and its string holds the keyword before its
         // /Pages (read again without strings, after object 6's string, which never closes
         // in the input, the keyword once ended the catalog there).
         b.raw("1 0 obj\n<< /Type /Catalog /Lang (x endobj) /Pages 2 0 R >>\nendobj2 0 obj\n"
               "<< /Type /Pages /Count 1 /Kids [3 0 R] >>\nendobj\n");
         add_page_object(b);
         b.obj(6, "<< /Producer (Canon >>");
         return b.finish();
     }},
    {"stream_without_end",
     [] {
         PdfBuilder b;
         b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
         add_page(b);
         // Deliberate fault: stream 6 has no endstream, and a /Length too short to reach
         // its end.
         b.raw("6 0 obj\n<< /Length 3 >>\nstream\n0 0 m 100 100 l S\nendobj\n");
         return b.finish();
     }},
    {"node_kids_open_string",
     [] {
         PdfBuilder b;
         b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // Deliberate fault: the node's /Kids opens a string that never closes, so its text
         // runs on into whatever an update appends.
         b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R (never closed >>");
         add_page_object(b);
         return b.finish();
     }},
};

class UpdateOnUpdate : public UpdateFaults, public ::testing::WithParamInterface<fault_case> {};

TEST_P(UpdateOnUpdate, SecondNumberingKeepsTheDrawingAndBothLabels) {
    const std::string name = std::string("open-") + GetParam().name;
    const std::string in = GetParam().make();
    expect_both_labels(in, 1, name);
    expect_readable(in, fixture::read_file(last_), 1, name);
    const std::string path = dir_ + "/again-" + name + ".pdf";
    const std::string again = fixture::read_file(path);
    EXPECT_LE(int(fixture::qpdf_check(again, name + "-again-check.pdf")),
              int(fixture::qpdf_check(in, name + "-in-check.pdf")))
        << name;
    const std::vector<std::string> poppler = poppler_pages(again, name + "-body.pdf");
    const std::string mupdf = mupdf_page_text(path, 1);
    EXPECT_TRUE(poppler.empty() || fixture::has(poppler[0], "Body")) << name << poppler[0];
    EXPECT_TRUE(mupdf.empty() || fixture::has(mupdf, "Body")) << name << mupdf;
    // Every object the first update wrote is still there.
    EXPECT_FALSE(fixture::has(mupdf, "cannot find object")) << name << mupdf;
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateOnUpdate, ::testing::ValuesIn(kOpenEnds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
