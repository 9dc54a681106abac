// document_font.cpp - the label font of one document.
#include "writer/font/document_font.h"

#include "base/limits.h"
#include "base/threads.h"
#include "writer/font/font_choice.h"
#include "writer/label.h"
#include "writer/pdfa_claim.h"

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
            const quill_buf label = page_label_text(doc, req, i);
            if (label.failed || !label.data) throw std::bad_alloc();
            std::string text(label.view());
            shaped_label shaped = face.shape(text);
            out.labels.emplace_back(std::move(text), std::move(shaped));
        }
    } catch (const std::bad_alloc&) {
        out.out_of_memory = true;
    }
}

// True when `face` (null: Helvetica) has a glyph for c.
bool face_has(const label_face* face, char32_t c) {
    return face ? face->has_char(c) : winansi_code(c) != '?' || c == '?';
}

// The characters of the {label} texts that doc's labelled pages draw under req, each page's
// (empty for a page whose rule draws none, or whose text is not UTF-8).
std::vector<std::u32string> page_label_chars(const quill_doc& doc, const label_request& req) {
    std::vector<std::u32string> chars(req.doc_labels.size());
    for (size_t i = 0; i < chars.size(); ++i)
        if (gets_label(doc, req, int32_t(i)) &&
            label_text_placeholders(req.rule_at(int64_t(i)).look).page_label &&
            !utf8_code_points(req.doc_labels[i], chars[i]))
            chars[i].clear();
    return chars;
}

// The first of chars that face (null: Helvetica) lacks; 0 when it has them all.
char32_t lacked(const label_face* face, const std::u32string& chars) {
    for (char32_t c : chars)
        if (!face_has(face, c)) return c;
    return 0;
}

// The warning for the 1-based pages (ascending, at least one) whose {label} texts (in req)
// have characters that face (null: Helvetica) lacks: the first page, its text and its first
// such character, what such characters show as, and why no installed font has them all
// (no_font, when one was looked for). Throws std::bad_alloc.
std::string lacking_warning(const label_request& req, const label_face* face,
                            const std::vector<int64_t>& pages, const std::string& no_font) {
    const std::string& text = req.doc_labels[size_t(pages.front() - 1)];
    std::u32string chars;
    utf8_code_points(text, chars);
    const standard_font* standard = face ? face->standard() : find_standard_font("Helvetica");
    return "the page label of page " + std::to_string(pages.front()) + ", '" + text +
           "', which {label} draws, has " + shown_character(lacked(face, chars)) +
           ", which the font " + (face ? face->name() : standard->name) + " lacks; " +
           pages_text(pages) +
           (!standard                     ? " show such characters as the font's missing-glyph mark"
            : standard->substitute == ' ' ? " leave such characters blank"
                                          : " show such characters as '?'") +
           (no_font.empty() ? " (--font with a font that has them draws them)"
                            : " (" + no_font + ")");
}

} // namespace

bool document_face(const quill_doc& doc, const label_request& req, const font_request& asked,
                   std::vector<std::string>& warnings, const reporter& err,
                   std::shared_ptr<const label_face>& face) {
    face = asked.face;
    if (asked.pending.valid()) {
        const font_choice& choice = asked.pending.get();
        if (!choice.fault.empty()) {
            err(fail_code::label_font, fail_path::none, "%s", choice.fault.c_str());
            return false;
        }
        face = choice.face;
    }
    const std::vector<std::u32string> texts = page_label_chars(doc, req);
    std::u32string all;
    for (const std::u32string& t : texts)
        if (lacked(face.get(), t)) all += t;
    std::string no_font; // why no installed font has them all
    if (asked.chosen && !all.empty()) {
        // The font is chosen afresh for every character the labels hold.
        for (const label_rule& rule : req.rules) {
            all += label_characters(rule.look);
            if (label_text_placeholders(rule.look).file) all += text_characters(req.file_name);
        }
        for (const std::u32string& t : texts)
            all += t;
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        font_choice choice = choose_label_font(std::nullopt, all);
        if (choice.face) {
            face = std::move(choice.face);
            warnings.push_back(choice.note + ", for the page labels that {label} draws");
        }
        no_font = choice.fault;
    }
    if (!face && asked.keep_pdfa && claims_pdfa(doc)) face = pdfa_label_face();
    std::vector<int64_t> pages;
    for (size_t i = 0; i < texts.size(); ++i)
        if (lacked(face.get(), texts[i])) pages.push_back(int64_t(i) + 1);
    if (!pages.empty()) warnings.push_back(lacking_warning(req, face.get(), pages, no_font));
    return true;
}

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
    // HarfBuzz makes its default language (the locale's) on first use, with atomics of its
    // own that ThreadSanitizer does not see; made here, it is there before the threads that
    // shape start, and their first uses are no race to that checker.
    (void)hb_language_get_default();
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
