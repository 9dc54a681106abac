// pdf_builder.h - the small PDF builder that every test uses to make its fixtures in code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fixture {

// zlib stream (header, deflate data, Adler-32) of data, made with zlib itself.
std::string flate(std::string_view data, int level = 6);

// Builds a PDF file object by object, as text. Objects are appended in call order; the
// builder remembers each object's offset so that finish() can write a correct
// cross-reference table, or a deliberately wrong one when a test asks for it.
class PdfBuilder {
  public:
    explicit PdfBuilder(std::string header = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");

    // "num 0 obj\n<body>\nendobj\n"; returns the offset of the header.
    int64_t obj(int64_t num, std::string_view body, int64_t gen = 0);
    // A stream object: "<< <dict> /Length n >>\nstream\n<data>\nendstream". When
    // length < 0 the true data length is written, else the given (possibly wrong) one.
    int64_t stream(int64_t num, std::string_view dict, std::string_view data, int64_t length = -1);
    // An object stream holding the given (number, text) objects, as a stream object
    // numbered num; Flate-compressed unless compress is false. Its dictionary's /Type
    // is `type` (none when empty).
    int64_t objstm(int64_t num, const std::vector<std::pair<int64_t, std::string>>& objs,
                   bool compress = true, std::string_view extra_dict = "",
                   std::string_view type = "/ObjStm");
    // Arbitrary bytes at the current end (junk, comments, broken pieces).
    void raw(std::string_view bytes);

    // Ends the file with a classic cross-reference table listing every object added, a
    // trailer holding <</Size ...> plus trailer_entries, "startxref" and "%%EOF".
    // startxref_offset >= 0 overrides the offset written after startxref.
    std::string finish(std::string_view trailer_entries = "/Root 1 0 R",
                       int64_t startxref_offset = -1);
    // Ends the file with a cross-reference stream object numbered xref_num (its
    // dictionary holds dict_entries) naming every object added, with its generation; PDF
    // 1.5 style.
    std::string finish_xref_stream(int64_t xref_num, std::string_view dict_entries = "/Root 1 0 R");
    // Ends the file with no cross-reference data and no trailer at all.
    std::string finish_bare();

    // Incremental updates, after finish() or finish_xref_stream() or an update: a classic
    // section naming only the objects added since the last section, freeing the numbers
    // in `freed` (their rows "f" with generation 1), and a trailer holding /Size, /Prev to
    // the last section, and trailer_entries.
    std::string update(std::string_view trailer_entries = "/Root 1 0 R",
                       const std::vector<int64_t>& freed = {});
    // The same as a cross-reference stream numbered xref_num, which names the objects put
    // into object streams since the last section too.
    std::string update_xref_stream(int64_t xref_num, std::string_view dict_entries = "/Root 1 0 R",
                                   const std::vector<int64_t>& freed = {});

    const std::string& bytes() const { return out_; }
    size_t size() const { return out_.size(); }

  private:
    std::string out_;
    std::vector<std::pair<int64_t, int64_t>> offsets_; // (object number, offset)
    std::map<int64_t, int64_t> gens_; // object number -> generation, where it is not 0
    struct member {
        int64_t num, stream, index; // an object put into object stream `stream`
    };
    std::vector<member> members_;
    int64_t last_xref_ = -1;   // offset of the last section written
    size_t objects_since_ = 0; // offsets_ and members_ entries before the current revision
    size_t members_since_ = 0;
    // Records the section at xref_at as the last one; the next revision starts here.
    void end_revision(int64_t xref_at);
    // The largest object number added so far, at least floor.
    int64_t max_num(int64_t floor) const;
};

// A ready document of n pages (612 x 792 unless a box is given), each showing the text
// "Page text <i>" in a shared Type1 font: catalog 1, page tree 2, font 3, then for
// page i its page object 4 + 2i and content stream 5 + 2i (Flate when compress).
std::string simple_doc(int n, bool compress = true, std::string_view box = "0 0 612 792",
                       std::string_view page_extra = "");

// simple_doc(n) ended with a cross-reference stream (object 4 + 2n) instead of a table.
std::string simple_xref_stream_doc(int n);

// A document with a page for each media box of `boxes` ("0 0 612 792"), page i showing the
// text "Page text <i>": catalog 1, page tree 2, font 3, then for page i its page object
// 4 + 2i and content stream 5 + 2i.
std::string boxes_doc(const std::vector<std::string>& boxes);

// A document with a page for each of `tails`, page i (612 x 792) showing the text "Page text
// <i>" and then having tails[i] in its content (not compressed): catalog 1, page tree 2,
// font 3, then for page i its page object 4 + 2i and content stream 5 + 2i.
std::string tails_doc(const std::vector<std::string>& tails);

// What signs a document that signing_doc builds.
struct signing_parts {
    bool signature = false;      // a signature field whose value is a signature dictionary
    bool usage_rights = false;   // /Perms /UR3 in the catalog, naming a signature dictionary
    bool inline_rights = false;  // with usage_rights: the dictionary written inside /Perms
    bool unsigned_field = false; // a signature field without a value
};

// A one-page document with a form whose signing parts says: catalog 1 (with /AcroForm and,
// for usage rights, /Perms), page tree 2, page 3 (612 x 792, with text), its content 4,
// the signature field 5 with signature dictionary 6, the usage rights' dictionary 7 and
// the unsigned field 8, each only when asked for.
std::string signing_doc(const signing_parts& parts);

// Writes bytes to a new file under the test temporary directory; returns its path.
std::string write_temp(std::string_view bytes, std::string_view name = "fixture.pdf");
// Writes bytes to the file `name` (a path that may name folders, made as needed) under
// dir; returns its path.
std::string put_file(const std::string& dir, const std::string& name, std::string_view bytes);
// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
// A fresh, empty directory for one test.
std::string temp_dir(std::string_view name);

} // namespace fixture
