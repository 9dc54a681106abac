// document_font.h - the label font of one document: every label's glyphs noted, then one subset.
#pragma once

#include "base/status.h"
#include "pdf_parse.h"
#include "writer/font/label_font.h"
#include "writer/page_pass.h"

#include <memory>

// Gives every rule of req (settled by check_request, with its {label} texts) the label font
// of `face` for doc: for an embedded face, the glyphs of every page's label are noted first
// and then one subset made of them. True; false after one report through err (the subset
// cannot be made, memory runs out). Throws std::bad_alloc.
bool use_label_font(const quill_doc& doc, label_request& req,
                    const std::shared_ptr<const label_face>& face, const reporter& err);
