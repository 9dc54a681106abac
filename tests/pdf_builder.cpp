// pdf_builder.cpp - the shared PDF fixture builder.
#include "pdf_builder.h"

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixture {

std::string flate(std::string_view data, int level) {
    uLongf cap = compressBound(uLong(data.size()));
    std::string out(cap, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap,
                  reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(cap);
    return out;
}

PdfBuilder::PdfBuilder(std::string header) : out_(std::move(header)) {}

int64_t PdfBuilder::obj(int64_t num, std::string_view body, int64_t gen) {
    int64_t at = int64_t(out_.size());
    offsets_.emplace_back(num, at);
    if (gen != 0) gens_[num] = gen;
    out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
    out_ += body;
    out_ += "\nendobj\n";
    return at;
}

int64_t PdfBuilder::stream(int64_t num, std::string_view dict, std::string_view data,
                           int64_t length) {
    std::string body = "<< ";
    body += dict;
    body += " /Length " + std::to_string(length < 0 ? int64_t(data.size()) : length);
    body += " >>\nstream\n";
    body += data;
    body += "\nendstream";
    return obj(num, body);
}

int64_t PdfBuilder::objstm(int64_t num, const std::vector<std::pair<int64_t, std::string>>& objs,
                           bool compress, std::string_view extra_dict, std::string_view type) {
    std::string head, texts;
    const size_t first_member = members_.size();
    for (const auto& [n, text] : objs) {
        members_.push_back({n, num, int64_t(members_.size() - first_member)});
        head += std::to_string(n) + " " + std::to_string(texts.size()) + " ";
        texts += text;
        texts += "\n";
    }
    std::string data = head + texts;
    std::string dict = type.empty() ? std::string() : "/Type " + std::string(type) + " ";
    dict += "/N " + std::to_string(objs.size()) + " /First " + std::to_string(head.size());
    if (!extra_dict.empty()) dict += " " + std::string(extra_dict);
    if (compress) {
        dict += " /Filter /FlateDecode";
        return stream(num, dict, flate(data));
    }
    return stream(num, dict, data);
}

void PdfBuilder::raw(std::string_view bytes) {
    out_ += bytes;
}

std::string PdfBuilder::finish(std::string_view trailer_entries, int64_t startxref_offset) {
    int64_t max = 0;
    for (const auto& [n, at] : offsets_)
        max = std::max(max, n);
    int64_t xref_at = int64_t(out_.size());
    // One row per object added, in subsections of consecutive numbers: a number without
    // a definition here gets no row, since a free row would delete it (and a classic table
    // cannot point into an object stream).
    std::vector<std::string> rows(size_t(max + 1));
    rows[0] = "0000000000 65535 f \n";
    for (int64_t k = 1; k <= max; ++k) {
        int64_t at = -1;
        for (const auto& [n, o] : offsets_)
            if (n == k) at = o; // the last definition wins, as in an update
        if (at < 0) continue;
        char line[32];
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(at));
        rows[size_t(k)] = line;
    }
    out_ += "xref\n";
    for (int64_t k = 0; k <= max;) {
        int64_t e = k;
        while (e <= max && !rows[size_t(e)].empty())
            ++e;
        if (e > k) {
            out_ += std::to_string(k) + " " + std::to_string(e - k) + "\n";
            for (int64_t j = k; j < e; ++j)
                out_ += rows[size_t(j)];
        }
        k = e + 1;
    }
    out_ += "trailer\n<< /Size " + std::to_string(max + 1) + " " + std::string(trailer_entries) +
            " >>\nstartxref\n" +
            std::to_string(startxref_offset >= 0 ? startxref_offset : xref_at) + "\n%%EOF\n";
    end_revision(xref_at);
    return out_;
}

std::string PdfBuilder::finish_xref_stream(int64_t xref_num, std::string_view dict_entries) {
    int64_t max = xref_num;
    for (const auto& [n, at] : offsets_)
        max = std::max(max, n);
    int64_t xref_at = int64_t(out_.size());
    // Entries: type 1 (in use, 4-byte offset), type 2 (in an object stream: its number
    // and the index) or type 0 (free); W [1 4 2].
    std::string rows;
    for (int64_t k = 0; k <= max; ++k) {
        int64_t at = -1;
        for (const auto& [n, o] : offsets_)
            if (n == k) at = o;
        if (k == xref_num) at = xref_at;
        unsigned char row[7] = {0, 0, 0, 0, 0, 0, 0};
        uint64_t f2 = 0, f3 = 0;
        if (at >= 0) {
            row[0] = 1;
            f2 = uint64_t(at);
            const auto gen = gens_.find(k);
            if (gen != gens_.end()) f3 = uint64_t(gen->second);
        } else {
            for (const member& m : members_)
                if (m.num == k) { // the last object stream holding it, as in an update
                    row[0] = 2;
                    f2 = uint64_t(m.stream);
                    f3 = uint64_t(m.index);
                }
        }
        for (int b = 0; b < 4; ++b)
            row[1 + b] = static_cast<unsigned char>(f2 >> (24 - 8 * b));
        row[5] = static_cast<unsigned char>(f3 >> 8);
        row[6] = static_cast<unsigned char>(f3);
        rows.append(reinterpret_cast<char*>(row), 7);
    }
    std::string dict =
        "/Type /XRef /Size " + std::to_string(max + 1) + " /W [1 4 2] " + std::string(dict_entries);
    offsets_.emplace_back(xref_num, xref_at);
    std::string body = "<< " + dict + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" +
                       rows + "\nendstream";
    out_ += std::to_string(xref_num) + " 0 obj\n" + body + "\nendobj\n";
    out_ += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    end_revision(xref_at);
    return out_;
}

void PdfBuilder::end_revision(int64_t xref_at) {
    last_xref_ = xref_at;
    objects_since_ = offsets_.size();
    members_since_ = members_.size();
}

int64_t PdfBuilder::max_num(int64_t floor) const {
    int64_t max = floor;
    for (const auto& [n, at] : offsets_)
        max = std::max(max, n);
    for (const member& m : members_)
        max = std::max(max, m.num);
    return max;
}

std::string PdfBuilder::update(std::string_view trailer_entries,
                               const std::vector<int64_t>& freed) {
    const int64_t xref_at = int64_t(out_.size());
    out_ += "xref\n";
    char line[48];
    for (size_t i = objects_since_; i < offsets_.size(); ++i) {
        std::snprintf(line, sizeof line, "%lld 1\n%010lld 00000 n \n",
                      static_cast<long long>(offsets_[i].first),
                      static_cast<long long>(offsets_[i].second));
        out_ += line;
    }
    for (int64_t n : freed) {
        std::snprintf(line, sizeof line, "%lld 1\n0000000000 00001 f \n",
                      static_cast<long long>(n));
        out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(max_num(0) + 1) + " /Prev " +
            std::to_string(last_xref_) + " " + std::string(trailer_entries) + " >>\nstartxref\n" +
            std::to_string(xref_at) + "\n%%EOF\n";
    end_revision(xref_at);
    return out_;
}

std::string PdfBuilder::update_xref_stream(int64_t xref_num, std::string_view dict_entries,
                                           const std::vector<int64_t>& freed) {
    const int64_t xref_at = int64_t(out_.size());
    // (number, type, field 2, field 3), W [1 4 2], one /Index pair per row.
    std::vector<std::array<int64_t, 4>> rows;
    for (size_t i = objects_since_; i < offsets_.size(); ++i)
        rows.push_back({offsets_[i].first, 1, offsets_[i].second, 0});
    for (size_t i = members_since_; i < members_.size(); ++i)
        rows.push_back({members_[i].num, 2, members_[i].stream, members_[i].index});
    for (int64_t n : freed)
        rows.push_back({n, 0, 0, 1});
    rows.push_back({xref_num, 1, xref_at, 0});
    std::string data, index;
    for (const auto& r : rows) {
        index += std::to_string(r[0]) + " 1 ";
        data += char(r[1]);
        for (int b = 0; b < 4; ++b)
            data += char(uint64_t(r[2]) >> (24 - 8 * b));
        data += char(uint64_t(r[3]) >> 8);
        data += char(r[3]);
    }
    out_ += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /Size " +
            std::to_string(max_num(xref_num) + 1) + " /W [1 4 2] /Index [" + index + "] /Prev " +
            std::to_string(last_xref_) + " " + std::string(dict_entries) + " /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    out_ += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    offsets_.emplace_back(xref_num, xref_at);
    end_revision(xref_at);
    return out_;
}

std::string PdfBuilder::finish_bare() {
    return out_;
}

namespace {

// The document of simple_doc, boxes_doc, simple_xref_stream_doc and tails_doc: page i has
// media box boxes[i] and the entries page_extra, its content ends with tails[i] (when tails has
// one) and is Flate-compressed when compress; its section is a cross-reference stream when
// xref_stream.
std::string text_pages_doc(const std::vector<std::string>& boxes, bool compress,
                           std::string_view page_extra, const std::vector<std::string>& tails = {},
                           bool xref_stream = false) {
    const int n = int(boxes.size());
    PdfBuilder b = xref_stream ? PdfBuilder("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n") : PdfBuilder();
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += (i ? " " : "") + std::to_string(4 + 2 * i) + " 0 R";
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(n) + " /Kids [" + kids + "] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    for (int i = 0; i < n; ++i) {
        int64_t page = 4 + 2 * i;
        b.obj(page, "<< /Type /Page /Parent 2 0 R /MediaBox [" + boxes[size_t(i)] +
                        "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                        std::to_string(page + 1) + " 0 R " + std::string(page_extra) + ">>");
        std::string content =
            "BT /F1 24 Tf 72 500 Td (Page text " + std::to_string(i + 1) + ") Tj ET\n";
        if (size_t(i) < tails.size()) content += tails[size_t(i)];
        if (compress)
            b.stream(page + 1, "/Filter /FlateDecode", flate(content));
        else
            b.stream(page + 1, "", content);
    }
    return xref_stream ? b.finish_xref_stream(4 + 2 * n) : b.finish();
}

} // namespace

std::string simple_doc(int n, bool compress, std::string_view box, std::string_view page_extra) {
    return text_pages_doc(std::vector<std::string>(size_t(n), std::string(box)), compress,
                          page_extra);
}

std::string simple_xref_stream_doc(int n) {
    return text_pages_doc(std::vector<std::string>(size_t(n), "0 0 612 792"), true, "", {}, true);
}

std::string boxes_doc(const std::vector<std::string>& boxes) {
    return text_pages_doc(boxes, true, "");
}

std::string tails_doc(const std::vector<std::string>& tails) {
    return text_pages_doc(std::vector<std::string>(tails.size(), "0 0 612 792"), false, "", tails);
}

std::string signing_doc(const signing_parts& parts) {
    // What a signature dictionary holds; a usage rights' one adds its /Reference.
    const std::string sig = "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                            "/ByteRange [0 100 200 300] /Contents <00> /M (D:20240101000000Z)";
    const std::string rights =
        "<< " + sig +
        " /Reference [<< /Type /SigRef /TransformMethod /UR3 /TransformParams << /Type "
        "/TransformParams /V /2.2 /Form [/Add /Delete /FillIn] >> >>] >>";
    std::string fields, catalog = "<< /Type /Catalog /Pages 2 0 R";
    if (parts.signature) fields += " 5 0 R";
    if (parts.unsigned_field) fields += " 8 0 R";
    catalog += " /AcroForm << /Fields [" + fields + "] /SigFlags 3 >>";
    if (parts.usage_rights)
        catalog += " /Perms << /UR3 " + (parts.inline_rights ? rights : "7 0 R") + " >>";
    PdfBuilder b;
    b.obj(1, catalog + " >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
             "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    b.stream(4, "", "BT /F1 24 Tf 72 500 Td (A form) Tj ET\n");
    if (parts.signature) {
        b.obj(5, "<< /FT /Sig /T (Signature1) /V 6 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 0 "
                 "R >>");
        b.obj(6, "<< " + sig + " >>");
    }
    if (parts.usage_rights && !parts.inline_rights) b.obj(7, rights);
    if (parts.unsigned_field)
        b.obj(8, "<< /FT /Sig /T (Empty) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
    return b.finish();
}

// The directory of this test process's files: made on first use, and removed with all it
// holds when the process ends by returning from main or calling exit. Children made by
// fork leave it to the process that made it.
static const std::filesystem::path& temp_root() {
    struct owned_dir {
        pid_t owner = ::getpid();
        std::filesystem::path path;
        owned_dir() {
            const char* t = std::getenv("TEST_TMPDIR");
            path = t ? t : std::filesystem::temp_directory_path();
            path /= "folimark-tests-" + std::to_string(owner);
            std::filesystem::create_directories(path);
        }
        ~owned_dir() {
            std::error_code ec;
            if (::getpid() == owner) std::filesystem::remove_all(path, ec);
        }
        owned_dir(const owned_dir&) = delete;
        owned_dir& operator=(const owned_dir&) = delete;
    };
    static const owned_dir dir;
    return dir.path;
}

std::string temp_dir(std::string_view name) {
    static int counter = 0;
    auto dir = temp_root() / (std::string(name) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string write_temp(std::string_view bytes, std::string_view name) {
    static int counter = 0;
    auto path = temp_root() / (std::to_string(++counter) + "-" + std::string(name));
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return path.string();
}

std::string put_file(const std::string& dir, const std::string& name, std::string_view bytes) {
    const std::string path = dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace fixture
