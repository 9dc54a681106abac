// hostile.cpp - generator of hand-made hostile inputs at a chosen scale, for measuring how
// the time and memory of a run grow with the input (bench/hostile.sh runs them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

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

// A one-page document: catalog 1, page tree 2, page 3 (its dictionary entries after
// /Parent are `entries`), and object 4 (`content`).
std::string one_page_doc(const std::string& entries, const std::string& content) {
    doc d;
    d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    d.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    d.obj(3, "<< /Type /Page /Parent 2 0 R" + entries + " >>");
    d.obj(4, content);
    return d.finish();
}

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

// A finished one-page document: the page kPage, drawing kContent.
std::string one_page_doc() {
    return one_page_doc(kPage.substr(kPage.find(" /MediaBox")), kContent);
}

// A one-page document, then an unclosed "(" followed by `scale` x 19,000 object headers
// whose dictionaries never close.
std::string unclosed_string(long scale) {
    std::string s = one_page_doc() + "(";
    for (long k = 0; k < scale * 19000; ++k)
        s += std::to_string(10 + k) + " 0 obj <<\n";
    return s;
}

// `scale` x 7,500 page objects, none ending with endobj except the very last one; they
// inherit their box from the page tree root and draw nothing.
std::string one_endobj(long scale) {
    const long n = scale * 7500;
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::string kids;
    for (long i = 0; i < n; ++i)
        kids += std::to_string(10 + i) + " 0 R ";
    s += "2 0 obj\n<< /Type /Pages /MediaBox [0 0 612 792] /Count " + std::to_string(n) +
         " /Kids [" + kids + "] >>\nendobj\n";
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

// The bytes of a stream object: its dictionary entries `extra` and data `data`.
std::string stream_obj(const std::string& extra, const std::string& data) {
    return "<< " + extra + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A zlib stream of n spaces (valid page content that draws nothing).
std::string spaces_flate(unsigned long n) {
    std::string in(n, ' ');
    uLongf len = compressBound(uLong(n));
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
              uLong(n), 9);
    out.resize(len);
    return out;
}

// One page whose /Contents array names one stream of 4 MiB (decoded) `scale` x 37,500 times.
std::string contents_repeat(long scale) {
    std::string parts;
    for (long k = 0; k < scale * 37500; ++k)
        parts += "4 0 R ";
    return one_page_doc(" /MediaBox [0 0 612 792] /Contents [" + parts + "]",
                        stream_obj("/Filter /FlateDecode", spaces_flate(4ul << 20)));
}

// 600 pages whose content streams each decode to `scale` x 2 MiB (8x: 16 MiB), and an
// unused 4 MiB stream, so that the page content is decoded ahead of the writer.
std::string large_pages(long scale) {
    constexpr long kPages = 600;
    doc d;
    d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (long i = 0; i < kPages; ++i)
        kids += std::to_string(5 + 2 * i) + " 0 R ";
    d.obj(2, "<< /Type /Pages /Count " + std::to_string(kPages) +
                 " /MediaBox [0 0 612 792] /Kids [" + kids + "] >>");
    d.obj(3, stream_obj("", std::string(4ul << 20, '%')));
    // Each page its own stream, so that no two pages decode the same bytes.
    const std::string data = spaces_flate((unsigned long)(scale) << 21);
    for (long i = 0; i < kPages; ++i) {
        d.obj(5 + 2 * i,
              "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(6 + 2 * i) + " 0 R >>");
        d.obj(6 + 2 * i, stream_obj("/Filter /FlateDecode", data));
    }
    return d.finish();
}

// A one-page document followed by `scale` x 20,000 "trailer <<" that never close, and no
// usable startxref: each is a candidate for an encryption mark.
std::string unclosed_trailers(long scale) {
    std::string s = one_page_doc();
    for (long k = 0; k < scale * 20000; ++k)
        s += "trailer << /Size 5 /Root 1 0 R\n";
    return s;
}

// A one-page document whose /Info object 9 is missing, followed by `scale` x 20,000
// headers "9 0 obj <<" that never close nor end with endobj.
std::string lost_info_headers(long scale) {
    std::string s = one_page_doc();
    s.insert(s.rfind("/Root 1 0 R"), "/Info 9 0 R ");
    for (long k = 0; k < scale * 20000; ++k)
        s += "9 0 obj << /Title (t)\n";
    return s;
}

// A one-page document, then `scale` x 3,125,000 headers "9 0 obj" of 8 bytes each and one
// endobj: every header is a record of the object table until one definition is chosen.
std::string tiny_headers(long scale) {
    std::string s = one_page_doc();
    const long n = scale * 3125000;
    s.reserve(s.size() + size_t(n) * 8 + 16);
    for (long k = 0; k < n; ++k)
        s += "9 0 obj\n";
    return s + "endobj\n";
}

// zlib data of `prefix` followed by n zero bytes, made in pieces.
std::string deflate_with_zeros(const std::string& prefix, unsigned long long n) {
    z_stream z{};
    deflateInit(&z, 9);
    static const std::string zeros(1 << 20, '\0');
    std::string out;
    char area[1 << 16];
    auto feed = [&](const char* p, size_t len, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z.avail_in = uInt(len);
        do {
            z.next_out = reinterpret_cast<Bytef*>(area);
            z.avail_out = sizeof area;
            deflate(&z, flush);
            out.append(area, sizeof area - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(prefix.data(), prefix.size(), Z_NO_FLUSH);
    for (unsigned long long left = n; left > 0;) {
        const size_t take = size_t(left < zeros.size() ? left : zeros.size());
        left -= take;
        feed(zeros.data(), take, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&z);
    return out;
}

// The page tree and page in one object stream whose decoded data ends with `scale` x
// 72 MiB of zeros (the padding is an object of its own, too long to keep).
std::string objstm_padded(long scale) {
    const std::string tree = "<< /Type /Pages /Count 1 /Kids [3 0 R] >>\n" + kPage + " >>\n";
    const std::string page_at = std::to_string(tree.find(kPage));
    const std::string head = "2 0 3 " + page_at + " 9 " + std::to_string(tree.size()) + " ";
    const std::string data =
        deflate_with_zeros(head + tree, (unsigned long long)scale * (72ull << 20));
    doc d;
    d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    d.obj(4, kContent);
    d.obj(5, "<< /Type /ObjStm /N 3 /First " + std::to_string(head.size()) +
                 " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                 data + "\nendstream");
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
    {"contents-repeat", contents_repeat},
    {"large-pages", large_pages},
    {"unclosed-trailers", unclosed_trailers},
    {"lost-info-headers", lost_info_headers},
    {"tiny-headers", tiny_headers},
    {"objstm-padded", objstm_padded},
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
