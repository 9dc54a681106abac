// decode_ahead.h - page content decoded ahead of the writer on worker threads, in page order.
#pragma once

#include "pdf_parse.h"
#include "writer/page_pass.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace writer_detail {

// What a writer does with each page's content where it is decoded, when it needs the bytes
// only there (the update scans them): called once for every page whose content decodes,
// with the page's index and its bytes (valid for the call only), on a worker thread or in
// content_ahead::get, for several pages at once. `slot` (below kVisitSlots) tells the
// threads apart: no two calls at once have the same. Must not throw.
using content_visitor = std::function<void(unsigned slot, int32_t i, std::string_view bytes)>;
inline constexpr unsigned kVisitSlots = kMaxVisitThreads + 1;

// Hands the writer each page's decoded content (quill_page_content's bytes for its record),
// asked for in increasing page order. Large documents are decoded ahead in batches by worker
// threads, one batch while the writer uses the one before. The workers are started once, by
// the constructor, and take batch after batch; the destructor stops and joins them, leaving
// the rest of a batch in flight undecoded. The decoded bytes that the workers hold stay
// within kMaxAheadBytes: each worker has an equal share of it per batch (of both batches
// together) and reads strictly within what is left of its share. A page that a worker could
// not decode (no content, damage, no memory, no room left in its share) is decoded again on
// the writer's thread, so every result is the one quill_page_content gives for the page on
// its own. Without memory or threads for the workers, every page is decoded on the writer's
// thread. With a visitor, each page's bytes go to it where they are decoded and are not
// kept: a worker then holds one page at a time, within its share of the whole kMaxAheadBytes,
// and the writer's thread reads and visits pages of the batch it waits for. doc, objs and the
// visitor must outlive it.
class content_ahead {
  public:
    content_ahead(const quill_doc& doc, const obj_lookup& objs, content_visitor visit = {});
    ~content_ahead();
    content_ahead(const content_ahead&) = delete;
    content_ahead& operator=(const content_ahead&) = delete;

    // The content of page i, whose record is p: ok with the bytes in `bytes` (valid until
    // the next call; empty with a visitor, which has had them); undecodable when the page
    // gives no content (refused_filter() then names the filter that kept it from being
    // decoded, when one did), too_large when its parts join to more than kMaxPageContent
    // bytes, out_of_memory when memory ran out for them.
    page_verdict get(int32_t i, const quill_page& p, std::string_view& bytes);

    std::string_view refused_filter() const { return refused_filter_; }
    // True when the content of the page got last was cut short and holds what came before
    // the cut (content_limit::cut_short).
    bool cut_short() const { return cut_short_; }

  private:
    struct slot {
        uint64_t off = 0, len = 0;
        uint32_t worker = 0;
        uint32_t epoch = 0;
        bool ok = false;
        bool cut_short = false;
    };
    // A worker's output for one batch; epoch changes whenever its earlier bytes are lost.
    struct worker_buf {
        quill_buf buf;
        uint32_t epoch = 0;
    };
    struct batch {
        std::vector<slot> slots;
        std::vector<worker_buf> bufs;
        std::atomic<int32_t> next{0};
    };

    void advance(int32_t i);
    void start(int set, int32_t lo);
    void help(int set, int32_t lo);
    void wait();
    void work(std::stop_token stop, unsigned w) noexcept;
    void decode(const std::stop_token& stop, int set, int32_t lo, unsigned w) noexcept;

    const quill_doc& doc_;
    const obj_lookup& objs_;
    content_visitor visit_;
    unsigned threads_ = 0;        // workers a batch's bytes are shared among; 0: no decoding ahead
    int32_t batch_ = kAheadBatch; // pages in one batch
    batch sets_[2];
    // The batch handed out: the workers take it when `handed_` changes; `busy_` counts
    // those not yet done with it. The writer hands out a batch only when none is busy.
    std::mutex m_;
    std::condition_variable handed_cv_;
    std::condition_variable done_cv_;
    uint64_t handed_ = 0;
    int handed_set_ = 0;
    int32_t handed_lo_ = 0;
    unsigned busy_ = 0;
    std::vector<std::jthread> workers_;
    int cur_ = 0;
    bool started_ = false;
    int32_t cur_lo_ = 0, next_lo_ = 0;
    quill_buf own_;                   // the writer thread's own decoding
    std::string_view refused_filter_; // of the last page that gave no content
    bool cut_short_ = false;          // of the last page got
};

} // namespace writer_detail
