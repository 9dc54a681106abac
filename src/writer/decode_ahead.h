// decode_ahead.h - page content decoded ahead of the writer on worker threads, in page order.
#pragma once

#include "pdf_parse.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace writer_detail {

class obj_lookup;

// What reading a page's content came to.
enum class content_status { ok, none, too_large };

// Hands the writer each page's decoded content (quill_get_page_content's bytes), asked
// for in increasing page order. Large documents are decoded ahead in batches by worker
// threads, one batch while the writer copies the one before. The decoded bytes that the
// workers hold, in both batches together, stay within kMaxAheadBytes: each worker has an
// equal share per batch and reads strictly within what is left of it. A page that a
// worker could not decode (no content, damage, no memory, no room left in its share) is
// decoded again on the writer's thread, so every result is the one
// quill_get_page_content gives for the page on its own. doc and objs must outlive it.
class content_ahead {
  public:
    content_ahead(const quill_doc& doc, const obj_lookup& objs);
    ~content_ahead() { join(); }
    content_ahead(const content_ahead&) = delete;
    content_ahead& operator=(const content_ahead&) = delete;

    // The content of page i, whose record is p: ok with the bytes in `bytes` (valid until
    // the next call); none when the page gives no content (refused_filter() then names the
    // filter that kept it from being decoded, when one did), too_large when its parts join
    // to more than kMaxPageContent bytes.
    content_status get(int32_t i, const quill_page& p, std::string_view& bytes);

    std::string_view refused_filter() const { return refused_filter_; }

  private:
    struct slot {
        uint64_t off = 0, len = 0;
        uint32_t worker = 0;
        uint32_t epoch = 0;
        bool ok = false;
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
    void join();
    void decode(int set, int32_t lo, int32_t hi, unsigned w) noexcept;

    const quill_doc& doc_;
    const obj_lookup& objs_;
    unsigned threads_ = 0;
    batch sets_[2];
    std::vector<std::thread> running_;
    int cur_ = 0;
    bool started_ = false;
    int32_t cur_lo_ = 0, next_lo_ = 0;
    quill_buf own_;                   // the writer thread's own decoding
    std::string_view refused_filter_; // of the last page that gave no content
};

} // namespace writer_detail
