// hostile.cpp - generator of hand-made hostile inputs at a chosen scale, for measuring how
// the time and memory of a run grow with the input (bench/hostile.sh runs them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Objects written in order, with a classic cross-reference table at the end.
struct doc {
    std::string s = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::string xref_rows;
    long count = 1;

    void obj(long num, const std::string& body) {
        char row[32];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", s.size());
        while (count < num)
            xref_rows += "0000000000 65535 f \n", ++count;
        xref_rows += row;
        ++count;
        s += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::string finish() {
        const size_t at = s.size();
        return s + "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n" + xref_rows +
               "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(at) + "\n%%EOF\n";
    }
};

const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R";
const std::string kContent =
    "<< /Length 33 >>\nstream\nBT /F1 12 Tf 72 720 Td (Hi) Tj ET\nendstream";

// One page whose dictionary holds `scale` x 25,000 "/MediaBox[" with no box after them
// (the page's box is inherited from its parent): a search that tries each candidate reads
// each to the end of the page's text.
std::string mediabox_candidates(long scale) {
    doc d;
    d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    d.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] /MediaBox [0 0 612 792] >>");
    std::string junk;
    for (long k = 0; k < scale * 25000; ++k)
        junk += " /MediaBox[";
    d.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R" + junk + " >>");
    d.obj(4, kContent);
    return d.finish();
}

// A one-page document, then an unclosed "(" followed by `scale` x 19,000 object headers
// whose dictionaries never close.
std::string unclosed_string(long scale) {
    doc d;
    d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    d.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    d.obj(3, kPage + " >>");
    d.obj(4, kContent);
    std::string s = d.finish() + "(";
    for (long k = 0; k < scale * 19000; ++k)
        s += std::to_string(10 + k) + " 0 obj <<\n";
    return s;
}

// `scale` x 7,500 page objects, none ending with endobj except the very last one.
std::string one_endobj(long scale) {
    const long n = scale * 7500;
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::string kids;
    for (long i = 0; i < n; ++i)
        kids += std::to_string(10 + i) + " 0 R ";
    s += "2 0 obj\n<< /Type /Pages /Count " + std::to_string(n) + " /Kids [" + kids +
         "] >>\nendobj\n";
    for (long i = 0; i < n; ++i)
        s += std::to_string(10 + i) + " 0 obj\n<< /Type /Page /Parent 2 0 R >>\n";
    return s + "endobj\n%%EOF\n";
}

// `scale` x 5,000 pages inheriting one /Resources dictionary of about 1 MB.
std::string shared_resources(long scale) {
    const long n = scale * 5000;
    doc d;
    d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string res = "<< /Font << /F1 3 0 R >> /ExtGState <<";
    for (long k = 0; res.size() < 1000000; ++k)
        res += " /G" + std::to_string(k) + " << /CA 1 >>";
    std::string kids;
    for (long i = 0; i < n; ++i)
        kids += std::to_string(5 + i) + " 0 R ";
    d.obj(2, "<< /Type /Pages /Count " + std::to_string(n) + " /Resources " + res +
                 " >> >> /MediaBox [0 0 612 792] /Kids [" + kids + "] >>");
    d.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    d.obj(4, kContent);
    for (long i = 0; i < n; ++i)
        d.obj(5 + i, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    return d.finish();
}

struct kind {
    const char* name;
    std::string (*make)(long scale);
};

const kind kKinds[] = {
    {"mediabox-candidates", mediabox_candidates},
    {"unclosed-string", unclosed_string},
    {"one-endobj", one_endobj},
    {"shared-resources", shared_resources},
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const kind& k : kKinds)
            std::printf("%s\n", k.name);
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_hostile KIND SCALE OUTPUT | bench_hostile --list\n");
        return 2;
    }
    const long scale = std::strtol(argv[2], nullptr, 10);
    for (const kind& k : kKinds) {
        if (std::strcmp(k.name, argv[1]) != 0 || scale < 1) continue;
        const std::string bytes = k.make(scale);
        FILE* f = std::fopen(argv[3], "wb");
        if (!f) {
            std::fprintf(stderr, "bench_hostile: cannot write %s\n", argv[3]);
            return 1;
        }
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && ok ? 0 : 1;
    }
    std::fprintf(stderr, "bench_hostile: unknown kind %s or bad scale\n", argv[1]);
    return 2;
}
