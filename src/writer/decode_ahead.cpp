// decode_ahead.cpp - decodes page content ahead of the writer, in batches on worker threads.
#include "decode_ahead.h"

#include "plan.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

namespace writer_detail {
namespace {

// Pages decoded together by the worker threads; the writer uses one batch while the
// next is decoded.
constexpr int32_t kAheadBatch = 256;
// Most worker threads one document uses.
constexpr unsigned kMaxAheadThreads = 8;
// Documents whose content streams take fewer raw bytes than this are decoded on the
// writer's own thread: threads would cost more than they save.
constexpr int64_t kAheadMinBytes = int64_t(4) << 20;

} // namespace

content_ahead::content_ahead(const quill_doc& doc, const obj_lookup& objs)
    : doc_(doc), objs_(objs) {
    const int32_t P = doc.pages.count;
    int64_t raw = 0;
    for (int32_t i = 0; i < doc.objects.count && raw < kAheadMinBytes; ++i)
        if (doc.objects.items[i].has_stream && doc.objects.items[i].stream_end > 0)
            raw += doc.objects.items[i].stream_end - doc.objects.items[i].stream_pos;
    const unsigned cores = std::thread::hardware_concurrency();
    if (raw < kAheadMinBytes || P < 2 * kAheadBatch || cores < 2) return;
    threads_ = std::min(cores, kMaxAheadThreads);
    try {
        for (batch& b : sets_) {
            b.slots.resize(size_t(kAheadBatch));
            b.bufs = std::vector<worker_buf>(threads_);
        }
    } catch (const std::bad_alloc&) {
        threads_ = 0;
    }
}

content_status content_ahead::get(int32_t i, const quill_page& p, std::string_view& bytes) {
    if (threads_ > 0 && i >= next_lo_) advance(i);
    if (threads_ > 0 && i >= cur_lo_ && i < cur_lo_ + kAheadBatch) {
        const batch& b = sets_[cur_];
        const slot& s = b.slots[size_t(i - cur_lo_)];
        if (s.ok && s.epoch == b.bufs[s.worker].epoch) {
            const quill_buf& buf = b.bufs[s.worker].buf;
            bytes = s.len ? std::string_view(buf.data + s.off, size_t(s.len)) : std::string_view();
            return content_status::ok;
        }
    }
    if (own_.data) {
        own_.len = 0;
        own_.data[0] = '\0';
    }
    content_limit lim;
    if (!quill_page_content(doc_.file(), doc_.objects, p, own_, &lim)) {
        refused_filter_ = lim.refused_filter;
        return lim.exceeded ? content_status::too_large : content_status::none;
    }
    if (own_.failed) {
        quill_buf_free(own_);
        return content_status::none;
    }
    bytes = own_.view();
    return content_status::ok;
}

// Makes the batch holding page i current and starts decoding the one after it.
void content_ahead::advance(int32_t i) {
    const int32_t P = doc_.pages.count;
    if (started_) {
        join();
        cur_ = 1 - cur_;
        cur_lo_ = next_lo_;
    } else {
        cur_lo_ = i;
        started_ = true;
        start(cur_, cur_lo_);
        join();
    }
    next_lo_ = cur_lo_ + kAheadBatch;
    if (next_lo_ < P)
        start(1 - cur_, next_lo_);
    else
        next_lo_ = INT32_MAX;
}

void content_ahead::start(int set, int32_t lo) {
    batch& b = sets_[set];
    b.next.store(0);
    for (slot& s : b.slots)
        s.ok = false;
    const int32_t hi = std::min(doc_.pages.count, lo + kAheadBatch);
    try {
        for (unsigned w = 0; w < threads_; ++w)
            running_.emplace_back([this, set, lo, hi, w] { decode(set, lo, hi, w); });
    } catch (...) {
        // Pages no thread decodes are decoded on the writer's thread.
    }
}

void content_ahead::join() {
    for (std::thread& t : running_)
        t.join();
    running_.clear();
}

// Worker w of a batch: decodes pages [lo, hi) as it takes them from the batch's counter.
void content_ahead::decode(int set, int32_t lo, int32_t hi, unsigned w) noexcept {
    batch& b = sets_[set];
    worker_buf& wb = b.bufs[w];
    if (wb.buf.data) {
        wb.buf.len = 0;
        wb.buf.data[0] = '\0';
    }
    const uint64_t share = kMaxAheadBytes / (2 * uint64_t(threads_));
    for (;;) {
        // A worker whose share is used up leaves the rest of the batch to the others.
        if (wb.buf.len >= share) return;
        const int32_t k = b.next.fetch_add(1);
        if (k >= hi - lo) return;
        const quill_page& p = doc_.pages.items[lo + k];
        if (!objs_.find(p.obj_num)) continue;
        const bool had = wb.buf.data != nullptr && wb.buf.len > 0;
        const uint64_t before = wb.buf.len;
        content_limit lim;
        lim.bytes = share - before;
        lim.strict = true;
        const int got = quill_page_content(doc_.file(), doc_.objects, p, wb.buf, &lim);
        if (wb.buf.failed || !wb.buf.data) {
            if (had) ++wb.epoch;
            quill_buf_free(wb.buf);
            continue;
        }
        if (!got) continue;
        slot& s = b.slots[size_t(k)];
        s.off = before;
        s.len = wb.buf.len - before;
        s.worker = w;
        s.epoch = wb.epoch;
        s.ok = true;
    }
}

} // namespace writer_detail
