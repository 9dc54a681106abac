// document_font.cpp - the label font of one document.
#include "writer/font/document_font.h"

#include "base/limits.h"
#include "base/threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

namespace {

// The labels of one stretch of pages, shaped; or why that failed.
struct shaped_stretch {
    std::vector<std::pair<std::string, shaped_label>> labels;
    bool out_of_memory = false;
};

// Shapes the labels of the labelled pages from..to (exclusive) of doc under req into out.
// Never throws.
void shape_stretch(const quill_doc& doc, const label_request& req, const label_face& face,
                   int32_t from, int32_t to, shaped_stretch& out) noexcept {
    try {
        for (int32_t i = from; i < to; ++i) {
            if (!gets_label(doc, req, i)) continue;
            page_stamp stamp;
            const page_verdict v = stamp_page(doc, req, i, stamp, false);
            if (v == page_verdict::out_of_memory) throw std::bad_alloc();
            // A page that fails is reported by the writer, which meets it in its turn.
            if (v != page_verdict::ok || !stamp.number) continue;
            std::string text(stamp.text.view());
            shaped_label shaped = face.shape(text);
            out.labels.emplace_back(std::move(text), std::move(shaped));
        }
    } catch (const std::bad_alloc&) {
        out.out_of_memory = true;
    }
}

} // namespace

bool use_label_font(const quill_doc& doc, label_request& req,
                    const std::shared_ptr<const label_face>& face, const reporter& err) {
    const auto font = std::make_shared<label_font>(face);
    for (label_rule& rule : req.rules)
        rule.look.font = font;
    if (!font->embedded()) return true;
    // The labels are shaped in stretches of pages on threads of their own (a large document
    // spends most of its noting there), then noted in page order.
    const int32_t P = int32_t(doc.pages.count);
    const unsigned threads =
        P < kNoteThreadMinPages
            ? 1
            : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxNoteThreads);
    std::vector<shaped_stretch> stretches(threads);
    const auto stretch_end = [&](unsigned k) { return int32_t(int64_t(P) * k / threads); };
    {
        const std::vector<std::jthread> pool = start_threads(threads, [&](unsigned k) {
            shape_stretch(doc, req, *face, stretch_end(k), stretch_end(k + 1), stretches[k]);
        });
        for (unsigned k = unsigned(pool.size()); k < threads; ++k)
            shape_stretch(doc, req, *face, stretch_end(k), stretch_end(k + 1), stretches[k]);
    }
    for (shaped_stretch& stretch : stretches) {
        if (stretch.out_of_memory) throw std::bad_alloc();
        for (auto& [text, shaped] : stretch.labels)
            font->note(text, std::move(shaped));
    }
    std::string why;
    if (font->subset(why)) return true;
    err(fail_code::build_failed, fail_path::none, "%s", why.c_str());
    return false;
}
