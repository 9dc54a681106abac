// decode_ahead.cpp - decodes page content ahead of the writer, in batches on worker threads.
#include "writer/decode_ahead.h"

#include "base/threads.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace writer_detail {
content_ahead::content_ahead(const quill_doc& doc, const obj_lookup& objs, content_visitor visit)
    : doc_(doc), objs_(objs), visit_(std::move(visit)) {
    const int32_t P = doc.pages.count;
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2) return;
    if (visit_) {
        if (P < kVisitAheadMinPages) return;
        batch_ = kVisitBatch;
        threads_ = std::min(cores, kMaxVisitThreads);
    } else {
        int64_t raw = 0;
        for (int32_t i = 0; i < doc.objects.count && raw < kAheadMinBytes; ++i)
            if (doc.objects.items[i].has_stream && doc.objects.items[i].stream_end > 0)
                raw += doc.objects.items[i].stream_end - doc.objects.items[i].stream_pos;
        if (raw < kAheadMinBytes || P < 2 * kAheadBatch) return;
        threads_ = std::min(cores, kMaxAheadThreads);
    }
    try {
        for (batch& b : sets_) {
            b.slots.resize(size_t(batch_));
            b.bufs = std::vector<worker_buf>(threads_);
        }
    } catch (const std::bad_alloc&) {
        threads_ = 0; // every page is decoded on the writer's thread
        return;
    }
    // The workers that start share the batches, each within the share of threads_.
    workers_ = start_threads(threads_, [this](std::stop_token stop, unsigned w) { work(stop, w); });
    if (workers_.empty()) threads_ = 0;
}

content_ahead::~content_ahead() {
    {
        // Under the lock, so that a worker about to wait for a batch sees the request.
        const std::lock_guard lock(m_);
        for (std::jthread& t : workers_)
            t.request_stop();
    }
    handed_cv_.notify_all();
    workers_.clear(); // joins them
}

page_verdict content_ahead::get(int32_t i, const quill_page& p, std::string_view& bytes) {
    if (threads_ > 0 && i >= next_lo_) advance(i);
    if (threads_ > 0 && i >= cur_lo_ && i < cur_lo_ + batch_) {
        const batch& b = sets_[cur_];
        const slot& s = b.slots[size_t(i - cur_lo_)];
        // A visited page's bytes are gone already; another page's are kept while the
        // worker's buffer that holds them was not lost.
        if (s.ok && (visit_ || s.epoch == b.bufs[s.worker].epoch)) {
            cut_short_ = s.cut_short;
            const quill_buf& buf = b.bufs[s.worker].buf;
            bytes = s.len ? std::string_view(buf.data + s.off, size_t(s.len)) : std::string_view();
            return page_verdict::ok;
        }
    }
    if (own_.data) {
        own_.len = 0;
        own_.data[0] = '\0';
    }
    content_limit lim;
    const int got = quill_page_content(doc_.file(), doc_.objects, p, own_, &lim);
    cut_short_ = lim.cut_short;
    if (!got) {
        refused_filter_ = lim.refused_filter;
        return lim.exceeded ? page_verdict::too_large : page_verdict::undecodable;
    }
    if (own_.failed) {
        quill_buf_free(own_);
        return page_verdict::out_of_memory;
    }
    bytes = own_.view();
    if (visit_) {
        visit_(kMaxVisitThreads, i, bytes);
        bytes = {};
    }
    return page_verdict::ok;
}

// Makes the batch holding page i current and starts decoding the one after it.
void content_ahead::advance(int32_t i) {
    const int32_t P = doc_.pages.count;
    if (started_) {
        help(1 - cur_, next_lo_);
        wait();
        cur_ = 1 - cur_;
        cur_lo_ = next_lo_;
    } else {
        cur_lo_ = i;
        started_ = true;
        start(cur_, cur_lo_);
        help(cur_, cur_lo_);
        wait();
    }
    next_lo_ = cur_lo_ + batch_;
    if (next_lo_ < P)
        start(1 - cur_, next_lo_);
    else
        next_lo_ = INT32_MAX;
}

// Hands the workers the batch of pages [lo, lo + batch_) to decode into set `set`;
// none may be busy with a batch.
void content_ahead::start(int set, int32_t lo) {
    batch& b = sets_[set];
    b.next.store(0, std::memory_order_relaxed);
    for (slot& s : b.slots)
        s.ok = false;
    {
        const std::lock_guard lock(m_);
        handed_set_ = set;
        handed_lo_ = lo;
        busy_ = unsigned(workers_.size());
        ++handed_;
    }
    handed_cv_.notify_all();
}

// With a visitor, takes pages of the batch [lo, lo + batch_) in set `set` from its
// counter as the workers do, and reads and visits them on this thread, until none is left:
// the writer's thread works while it waits. A page that does not read is left for get().
void content_ahead::help(int set, int32_t lo) {
    if (!visit_) return;
    batch& b = sets_[set];
    const int32_t hi = std::min(doc_.pages.count, lo + batch_);
    for (int32_t k; (k = b.next.fetch_add(1)) < hi - lo;) {
        const quill_page& p = doc_.pages.items[lo + k];
        if (!objs_.find(p.obj_num)) continue;
        if (own_.data) {
            own_.len = 0;
            own_.data[0] = '\0';
        }
        content_limit lim;
        if (!quill_page_content(doc_.file(), doc_.objects, p, own_, &lim)) continue;
        if (own_.failed) {
            quill_buf_free(own_);
            continue;
        }
        visit_(kMaxVisitThreads, lo + k, own_.view());
        b.slots[size_t(k)].cut_short = lim.cut_short;
        b.slots[size_t(k)].ok = true;
    }
}

// Returns once every worker is done with the batch handed out last.
void content_ahead::wait() {
    std::unique_lock lock(m_);
    done_cv_.wait(lock, [this] { return busy_ == 0; });
}

// Worker w: decodes each batch handed out, until its stop is requested.
void content_ahead::work(std::stop_token stop, unsigned w) noexcept {
    uint64_t seen = 0;
    for (;;) {
        int set = 0;
        int32_t lo = 0;
        {
            std::unique_lock lock(m_);
            handed_cv_.wait(lock, [&] { return handed_ != seen || stop.stop_requested(); });
            if (stop.stop_requested()) return;
            seen = handed_;
            set = handed_set_;
            lo = handed_lo_;
        }
        decode(stop, set, lo, w);
        const std::lock_guard lock(m_);
        if (--busy_ == 0) done_cv_.notify_one();
    }
}

// Worker w's part of the batch of pages [lo, lo + batch_) into set `set`: the pages
// it takes from the batch's counter, until none is left, its share is used up or its stop
// is requested.
void content_ahead::decode(const std::stop_token& stop, int set, int32_t lo, unsigned w) noexcept {
    batch& b = sets_[set];
    const int32_t hi = std::min(doc_.pages.count, lo + batch_);
    worker_buf& wb = b.bufs[w];
    if (wb.buf.data) {
        wb.buf.len = 0;
        wb.buf.data[0] = '\0';
    }
    // Kept bytes take a share of both batches; a visitor's bytes go once visited, so its
    // worker holds one page at a time.
    const uint64_t share = kMaxAheadBytes / ((visit_ ? 1 : 2) * uint64_t(threads_));
    while (!stop.stop_requested()) {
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
        int got = 0;
        try {
            got = quill_page_content(doc_.file(), doc_.objects, p, wb.buf, &lim);
        } catch (...) {
            // Memory ran out where the reading allocates (a dictionary's entries): the
            // page, and those this worker holds, are left to the writer's thread.
            wb.buf.failed = true;
        }
        if (wb.buf.failed || !wb.buf.data) {
            if (had) ++wb.epoch;
            quill_buf_free(wb.buf);
            continue;
        }
        if (!got) continue;
        if (visit_) {
            visit_(w, lo + k, std::string_view(wb.buf.data + before, size_t(wb.buf.len - before)));
            wb.buf.len = before;
            wb.buf.data[before] = '\0';
        }
        slot& s = b.slots[size_t(k)];
        s.off = before;
        s.len = wb.buf.len - before;
        s.worker = w;
        s.epoch = wb.epoch;
        s.cut_short = lim.cut_short;
        s.ok = true;
    }
}

} // namespace writer_detail
