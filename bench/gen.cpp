// gen.cpp - deterministic generator of the benchmark workloads (no downloads, no randomness
// beyond a fixed-seed generator): text documents, an image-heavy one, a deep page tree, and
// the stamp documents another tool lays over them to number their pages.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// xorshift64*: the same bytes on every run and every machine.
struct rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1DULL;
    }
};

std::string deflate(const std::string& in) {
    uLongf cap = compressBound(uLong(in.size()));
    std::string out(cap, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(in.data()),
              uLong(in.size()), 6);
    out.resize(cap);
    return out;
}

// Writes objects in order and records their offsets for the cross-reference table.
struct writer {
    FILE* f;
    std::vector<long> offsets{0};
    long pos = 0;

    void put(const std::string& s) {
        fwrite(s.data(), 1, s.size(), f);
        pos += long(s.size());
    }
    void obj(long num, const std::string& body) {
        if (long(offsets.size()) <= num) offsets.resize(size_t(num) + 1, 0);
        offsets[size_t(num)] = pos;
        put(std::to_string(num) + " 0 obj\n" + body + "\nendobj\n");
    }
    void stream(long num, const std::string& dict, const std::string& data) {
        obj(num, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                     "\nendstream");
    }
    void finish() {
        long xref = pos;
        put("xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n");
        char line[32];
        for (size_t k = 1; k < offsets.size(); ++k) {
            std::snprintf(line, sizeof line, "%010ld 00000 n \n", offsets[k]);
            put(line);
        }
        put("trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n");
    }
};

const char* const kWords[] = {"lorem", "ipsum",  "dolor",  "sit",     "amet",  "page",  "number",
                              "folio", "thesis", "manual", "chapter", "index", "table", "figure"};

// A page of text: 40 to 110 lines of pseudo-random words set with kerning arrays (the
// numbers keep the content from compressing far below real typeset text: ~2.6 KB a page).
std::string text_page(rng& r, long page) {
    std::string s = "BT /F1 10 Tf 12 TL 72 740 Td (Page body " + std::to_string(page) + ") Tj\n";
    int lines = 40 + int(r.next() % 71);
    for (int l = 0; l < lines; ++l) {
        s += "T* [(";
        int words = 6 + int(r.next() % 8);
        for (int w = 0; w < words; ++w) {
            if (w) s += ") " + std::to_string(int(r.next() % 400) - 200) + " (";
            s += kWords[r.next() % (sizeof kWords / sizeof kWords[0])];
        }
        s += ")] TJ\n";
    }
    return s + "ET\n";
}

// n text pages under one flat /Pages node, or a chain of nodes each holding one page and
// the next node (depth n) when deep.
void text_doc(FILE* f, long n, bool deep) {
    writer w{f};
    rng r{0x9E3779B97F4A7C15ULL};
    w.put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    // Pages: page i is object 4 + 2i, its content 5 + 2i; deep-tree nodes follow them.
    long node_base = 4 + 2 * n;
    if (!deep) {
        std::string kids;
        for (long i = 0; i < n; ++i)
            kids += std::to_string(4 + 2 * i) + " 0 R ";
        w.obj(2, "<< /Type /Pages /Count " + std::to_string(n) + " /Kids [" + kids + "] >>");
    } else {
        // Node 2 holds page 0 and node node_base; node node_base + k holds page k + 1 and
        // the next node.
        for (long k = -1; k < n - 1; ++k) {
            long num = k < 0 ? 2 : node_base + k;
            long parent = k < 0 ? 0 : (k == 0 ? 2 : node_base + k - 1);
            std::string kids = std::to_string(4 + 2 * (k + 1)) + " 0 R";
            if (k + 2 < n)
                kids.append(" ").append(std::to_string(node_base + k + 1)).append(" 0 R");
            std::string body =
                "<< /Type /Pages /Count " + std::to_string(n - k - 1) + " /Kids [" + kids + "]";
            if (parent) body += " /Parent " + std::to_string(parent) + " 0 R";
            w.obj(num, body + " >>");
        }
    }
    for (long i = 0; i < n; ++i) {
        long parent = !deep ? 2 : (i == 0 ? 2 : node_base + i - 1);
        w.obj(4 + 2 * i, "<< /Type /Page /Parent " + std::to_string(parent) +
                             " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                             ">> /Contents " +
                             std::to_string(5 + 2 * i) + " 0 R >>");
        w.stream(5 + 2 * i, "/Filter /FlateDecode", deflate(text_page(r, i + 1)));
    }
    w.finish();
}

// n pages, each drawing its own uncompressed RGB image of about `bytes` bytes.
void image_doc(FILE* f, long n, long bytes) {
    writer w{f};
    rng r{0xD1B54A32D192ED03ULL};
    w.put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (long i = 0; i < n; ++i)
        kids += std::to_string(3 + 3 * i) + " 0 R ";
    w.obj(2, "<< /Type /Pages /Count " + std::to_string(n) + " /Kids [" + kids + "] >>");
    long side = 16;
    while (side * side * 3 < bytes)
        side += 16;
    std::string pixels(size_t(side * side * 3), '\0');
    for (long i = 0; i < n; ++i) {
        for (size_t k = 0; k + 8 <= pixels.size(); k += 8) {
            uint64_t v = r.next();
            std::memcpy(&pixels[k], &v, 8);
        }
        w.obj(3 + 3 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                         "<< /XObject << /Im1 " +
                             std::to_string(5 + 3 * i) + " 0 R >> >> /Contents " +
                             std::to_string(4 + 3 * i) + " 0 R >>");
        w.stream(4 + 3 * i, "", "q 540 0 0 720 36 36 cm /Im1 Do Q\n");
        w.stream(5 + 3 * i,
                 "/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                     std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                 pixels);
    }
    w.finish();
}

// n stamp pages for `qpdf --overlay`: page i holds only the label "Page i of n" in
// Helvetica 12 pt near the bottom centre of a US Letter page, where folimark puts it.
void label_doc(FILE* f, long n) {
    writer w{f};
    w.put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (long i = 0; i < n; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    w.obj(2, "<< /Type /Pages /Count " + std::to_string(n) + " /Kids [" + kids + "] >>");
    for (long i = 0; i < n; ++i) {
        const std::string label = "Page " + std::to_string(i + 1) + " of " + std::to_string(n);
        // About 6 pt a character: centred closely enough for a benchmark.
        char at[64];
        std::snprintf(at, sizeof at, "%.2f 21.24 Td", 306 - 3.0 * double(label.size()));
        w.obj(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                         "<< /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(5 + 2 * i) + " 0 R >>");
        w.stream(5 + 2 * i, "", "BT /F1 12 Tf " + std::string(at) + " (" + label + ") Tj ET\n");
    }
    w.finish();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen text|deep|image|labels PAGES OUTPUT\n");
        return 2;
    }
    std::string kind = argv[1];
    long n = std::strtol(argv[2], nullptr, 10);
    FILE* f = std::fopen(argv[3], "wb");
    if (!f || n < 1) {
        std::fprintf(stderr, "gen: cannot write %s\n", argv[3]);
        return 1;
    }
    if (kind == "text")
        text_doc(f, n, false);
    else if (kind == "deep")
        text_doc(f, n, true);
    else if (kind == "image")
        image_doc(f, n, 1 << 20);
    else if (kind == "labels")
        label_doc(f, n);
    else
        return 2;
    return std::fclose(f) == 0 ? 0 : 1;
}
