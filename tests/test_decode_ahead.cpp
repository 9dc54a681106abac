// test_decode_ahead.cpp - documents large enough for page content to be decoded ahead of
// the writer on worker threads: the workers run, the output is that of page-by-page
// decoding, and a page that cannot be decoded fails the build as it would alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_parse.h"
#include "test_support.h"
#include "writer/decode_ahead.h"
#include "writer/rebuild/rebuild.h"

namespace {

// Threads this test program has started, counted in the pthread_create below.
std::atomic<int> g_threads_started{0};

} // namespace

// A sanitizer's own pthread_create, where the program runs under one (clang's and gcc's
// sanitizer runtimes define it, and their thread bookkeeping starts there).
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

// Every thread of this program, std::thread's included, is started here: the definition in
// the executable takes the place of the C library's and of a sanitizer's, and hands the
// call on unchanged to the sanitizer's when there is one, else to the C library's. The
// writer keeps no count of its workers, so this is how a test sees that it decoded ahead
// on threads of its own.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const create_fn next =
        __interceptor_pthread_create
            ? create_fn(__interceptor_pthread_create)
            : reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    const int rc = next(thread, attr, start, arg);
    if (rc == 0) g_threads_started.fetch_add(1);
    return rc;
}

namespace {

// Numbers every page of doc with "{n}" into out; the number of threads the build started
// goes to *threads. The build's result (1 success, 0 failure).
int build_counting_threads(const quill_doc& doc, quill_buf& out, int* threads) {
    const int before = g_threads_started.load();
    label_request req;
    failure f;
    std::vector<std::string> warnings;
    const int ok = check_request(doc, req, reporter(f)) &&
                   build_numbered(doc, req, out, warnings, reporter(f));
    *threads = g_threads_started.load() - before;
    return ok;
}

// The writer decodes ahead only where a second core can do the work.
bool can_decode_ahead() {
    return std::thread::hardware_concurrency() >= 2;
}

// The writer decodes ahead for documents of at least two batches of 256 pages whose
// streams take at least 4 MiB; big_doc meets both with room to spare.
constexpr int kPages = 700; // more than two batches of 256 pages

// kPages pages, each with about 8 KB of Flate content naming its page (over 4 MB of
// stream data in all, so decoding runs ahead); the content of page `broken` (0-based,
// -1 for none) is not a zlib stream.
std::string big_doc(int broken) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < kPages; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    for (int i = 0; i < kPages; ++i) {
        b.obj(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                         "<< /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(5 + 2 * i) + " 0 R >>");
        std::string content =
            "BT /F1 12 Tf 72 700 Td (Body of page " + std::to_string(i + 1) + ") Tj ET\n";
        // Distinct bytes per page keep the compressed data large.
        for (int k = 0; k < 600; ++k)
            content += std::to_string((i * 7919 + k * 104729) % 1000003) + " 0 m\n";
        std::string data = fixture::flate(content, 0); // stored blocks: raw size ~ decoded size
        if (i == broken) data[0] = 0x79; // deliberate fault: the header names no deflate method
        b.stream(5 + 2 * i, "/Filter /FlateDecode", data);
    }
    return b.finish_bare(); // no cross-reference table: the reader scans
}

TEST(DecodeAhead, OutputHoldsEveryPageInOrder) {
    const std::string bytes = big_doc(-1);
    ASSERT_GT(bytes.size(), size_t(4) << 20);
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("big.pdf", bytes, doc, reporter(f)), 0) << f.message;
    ASSERT_EQ(doc.pages.count, kPages);
    quill_buf out;
    int threads = 0;
    ASSERT_EQ(build_counting_threads(doc, out, &threads), 1);
    // The output is small enough that decoding ahead is the only work the writer may hand
    // to other threads: at least two workers ran.
    if (can_decode_ahead()) {
        EXPECT_GE(threads, 2);
    }
    const std::string_view text = out.view();
    // Each page's form holds its own content, in page order.
    size_t at = 0;
    for (int i = 0; i < kPages; ++i) {
        const std::string mark = "(Body of page " + std::to_string(i + 1) + ")";
        const size_t hit = text.find(mark, at);
        ASSERT_NE(hit, std::string_view::npos) << "page " << i + 1;
        at = hit + mark.size();
    }
    quill_doc again;
    failure reread;
    ASSERT_EQ(quill_doc_load_mem("out.pdf", text, again, reporter(reread)), 0) << reread.message;
    EXPECT_EQ(again.pages.count, kPages);
    // Independent readers agree: qpdf finds the file sound, pdfinfo counts every page, and
    // poppler shows each page's own text with its label, in page order.
    fixture::expect_qpdf_clean(text, "decode-ahead-out.pdf");
    const int64_t pages = fixture::pdfinfo_pages(text, "decode-ahead-out.pdf");
    if (pages >= 0) {
        EXPECT_EQ(pages, kPages);
    }
    const std::string shown = fixture::pdftotext_of(text, "decode-ahead-out.pdf");
    if (!shown.empty()) {
        size_t page_at = 0;
        for (int i = 0; i < kPages; ++i) {
            const size_t end = shown.find('\f', page_at);
            ASSERT_NE(end, std::string::npos) << "page " << i + 1;
            const std::string page = shown.substr(page_at, end - page_at);
            EXPECT_TRUE(fixture::has(page, "Body of page " + std::to_string(i + 1) + "\n"))
                << "page " << i + 1 << ": " << page;
            EXPECT_TRUE(fixture::has(page, "\n" + std::to_string(i + 1) + "\n") ||
                        page.rfind(std::to_string(i + 1) + "\n", 0) == 0)
                << "label of page " << i + 1 << ": " << page;
            page_at = end + 1;
        }
    }
}

TEST(DecodeAhead, SmallDocumentStartsNoThread) {
    // Below the size where threads pay, every page is decoded on the writer's thread: the
    // count above sees the writer's threads and nothing else.
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("small.pdf", fixture::simple_doc(10), doc, reporter(f)), 0)
        << f.message;
    quill_buf out;
    int threads = -1;
    ASSERT_EQ(build_counting_threads(doc, out, &threads), 1);
    EXPECT_EQ(threads, 0);
    // ...and the count does see a std::thread.
    const int before = g_threads_started.load();
    std::thread([] {}).join();
    EXPECT_EQ(g_threads_started.load() - before, 1);
}

// `pages` pages, with an unused 4 MiB stream that makes the file large enough for the
// content to be decoded ahead. Every `large_every`-th page from the first (none for 0)
// draws `large` (Flate-encoded); every other page draws a short text naming it.
std::string padded_doc(int pages, int large_every, std::string_view large) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids +
                 "] /MediaBox [0 0 612 792] >>");
    b.stream(3, "", std::string(size_t(4) << 20, '%')); // unused: makes the file large
    for (int i = 0; i < pages; ++i) {
        b.obj(4 + 2 * i,
              "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        if (large_every > 0 && i % large_every == 0)
            b.stream(5 + 2 * i, "/Filter /FlateDecode", large);
        else
            b.stream(5 + 2 * i, "", "BT (page " + std::to_string(i + 1) + ") Tj ET");
    }
    return b.finish();
}

// Numbers the document `bytes` (which must load): the workers ran, where a second core
// allows, and each page's form holds exactly what the page decodes to on its own. The
// threads the build started go to *threads.
void expect_pages_as_alone(const std::string& bytes, int* threads) {
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("ahead.pdf", bytes, doc, reporter(f)), 0) << f.message;
    quill_buf out;
    ASSERT_EQ(build_counting_threads(doc, out, threads), 1);
    if (can_decode_ahead()) {
        EXPECT_GE(*threads, 2);
    }
    const std::string_view text = out.view();
    size_t at = 0;
    for (int i = 0; i < doc.pages.count; ++i) {
        quill_buf want;
        ASSERT_EQ(quill_get_page_content(doc.file(), doc.objects,
                                         *quill_obj_find(doc.objects, 4 + 2 * i), want),
                  1);
        const std::string head = " /Length " + std::to_string(want.len) + " >> stream\n";
        at = text.find(head, at);
        ASSERT_NE(at, std::string_view::npos) << "page " << i + 1;
        at += head.size();
        ASSERT_EQ(text.substr(at, want.len), want.view()) << "page " << i + 1;
        at += want.len;
    }
}

TEST(DecodeAhead, PagesLargerThanAWorkersShareComeOutTheSame) {
    // Every 100th page draws 24 MiB of content, more than a worker may hold of the 256 MiB
    // decoded ahead (split among at least two workers and two batches); every other page
    // is small.
    const std::string large = fixture::flate(std::string(size_t(24) << 20, ' '));
    int threads = 0;
    expect_pages_as_alone(padded_doc(600, 100, large), &threads);
}

TEST(DecodeAhead, ManyBatchesShareOneSetOfWorkers) {
    // Twenty batches of 256 pages: the workers take one batch after another, so the build
    // starts no more threads than one batch uses (at most eight), and every page still
    // comes out as it decodes alone, whichever batch and set of buffers it went through.
    int threads = 0;
    expect_pages_as_alone(padded_doc(20 * 256, 0, {}), &threads);
    EXPECT_LE(threads, 8);
}

TEST(DecodeAhead, UndecodablePageFailsTheBuild) {
    for (int broken : {3, 300, kPages - 1}) { // in the first, a middle and the last batch
        const std::string bytes = big_doc(broken);
        quill_doc doc;
        failure f;
        ASSERT_EQ(quill_doc_load_mem("big.pdf", bytes, doc, reporter(f)), 0) << f.message;
        quill_buf out;
        int threads = 0;
        EXPECT_EQ(build_counting_threads(doc, out, &threads), 0) << broken;
        // The fault is met on the threaded path: the workers ran up to the broken page.
        if (can_decode_ahead()) {
            EXPECT_GE(threads, 2) << broken;
        }
    }
}

// What a visitor saw of each page: how often it came, and its bytes' length and hash.
struct visits {
    std::mutex m;
    std::vector<int> count;
    std::vector<std::pair<size_t, size_t>> seen;
    unsigned max_slot = 0;
};

// Reads every page of doc through a visiting read-ahead: each page's verdict from get(),
// what the visitor saw in v.
std::vector<page_verdict> read_visiting(const quill_doc& doc, visits& v) {
    v.count.assign(size_t(doc.pages.count), 0);
    v.seen.assign(size_t(doc.pages.count), {0, 0});
    const obj_lookup objs(doc.objects);
    writer_detail::content_ahead ahead(
        doc, objs, [&](unsigned slot, int32_t i, std::string_view bytes) {
            const std::lock_guard lock(v.m);
            ++v.count[size_t(i)];
            v.seen[size_t(i)] = {bytes.size(), std::hash<std::string_view>()(bytes)};
            v.max_slot = std::max(v.max_slot, slot);
        });
    std::vector<page_verdict> verdicts;
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        std::string_view bytes;
        verdicts.push_back(ahead.get(i, doc.pages.items[i], bytes));
        EXPECT_TRUE(bytes.empty()) << "page " << i + 1; // the visitor had them
    }
    return verdicts;
}

TEST(DecodeAhead, AVisitorSeesEveryPageOnceAsItDecodesAlone) {
    // Every 100th page draws 24 MiB, more than a visiting worker's share of the 256 MiB
    // read ahead (split among at least two workers): those are read on the writer's thread.
    const std::string large = fixture::flate(std::string(size_t(24) << 20, ' '));
    quill_doc doc;
    failure f;
    ASSERT_EQ(quill_doc_load_mem("ahead.pdf", padded_doc(600, 100, large), doc, reporter(f)), 0);
    visits v;
    const int before = g_threads_started.load();
    const std::vector<page_verdict> verdicts = read_visiting(doc, v);
    if (can_decode_ahead()) {
        EXPECT_GE(g_threads_started.load() - before, 2);
    }
    EXPECT_LT(v.max_slot, writer_detail::kVisitSlots);
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        EXPECT_EQ(verdicts[size_t(i)], page_verdict::ok) << "page " << i + 1;
        EXPECT_EQ(v.count[size_t(i)], 1) << "page " << i + 1;
        quill_buf want;
        ASSERT_EQ(quill_page_content(doc.file(), doc.objects, doc.pages.items[i], want), 1);
        EXPECT_EQ(v.seen[size_t(i)].first, want.len) << "page " << i + 1;
        EXPECT_EQ(v.seen[size_t(i)].second, std::hash<std::string_view>()(want.view()))
            << "page " << i + 1;
    }
}

TEST(DecodeAhead, AVisitorNeverSeesAPageThatDoesNotDecode) {
    for (int broken : {3, 300, kPages - 1}) { // in the first, a middle and the last batch
        quill_doc doc;
        failure f;
        ASSERT_EQ(quill_doc_load_mem("big.pdf", big_doc(broken), doc, reporter(f)), 0);
        visits v;
        const std::vector<page_verdict> verdicts = read_visiting(doc, v);
        for (int32_t i = 0; i < doc.pages.count; ++i) {
            EXPECT_EQ(verdicts[size_t(i)],
                      i == broken ? page_verdict::undecodable : page_verdict::ok)
                << broken << " page " << i + 1;
            EXPECT_EQ(v.count[size_t(i)], i == broken ? 0 : 1) << broken << " page " << i + 1;
        }
    }
}

} // namespace
