// document_font.cpp - the label font of one document.
#include "writer/font/document_font.h"

bool use_label_font(const quill_doc& doc, label_request& req,
                    const std::shared_ptr<const label_face>& face, const reporter& err) {
    const auto font = std::make_shared<label_font>(face);
    for (label_rule& rule : req.rules)
        rule.look.font = font;
    if (!font->embedded()) return true;
    for (int32_t i = 0; i < int32_t(doc.pages.count); ++i) {
        if (!gets_label(doc, req, i)) continue;
        page_stamp stamp;
        const page_verdict v = stamp_page(doc, req, i, stamp, false);
        if (v == page_verdict::out_of_memory) throw std::bad_alloc();
        // A page that fails is reported by the writer, which meets it in its turn.
        if (v == page_verdict::ok && stamp.number) font->note(stamp.text.view());
    }
    std::string why;
    if (font->subset(why)) return true;
    err(fail_code::internal, fail_path::none, "%s", why.c_str());
    return false;
}
