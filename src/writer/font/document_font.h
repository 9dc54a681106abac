// document_font.h - the label font of one document: every label's glyphs noted, then one subset.
#pragma once

#include "base/status.h"
#include "pdf_parse.h"
#include "writer/font/font_choice.h"
#include "writer/font/label_font.h"
#include "writer/page_pass.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

// The label font a job asks for.
struct font_request {
    std::shared_ptr<const label_face> face; // null: Helvetica, unembedded, WinAnsi text
    // face was chosen for the formats' own characters, not asked for: a document whose
    // {label} texts have characters it lacks gets a font chosen for all of them instead.
    bool chosen = false;
    // Without face, a document that claims PDF/A, which allows no font that is not
    // embedded, gets its labels in an embedded one (pdfa_label_face) when one is installed.
    bool keep_pdfa = false;
    // When valid, the choice of face is being made meanwhile (choose_label_font, on another
    // thread): the job waits for it before it needs the font, and fails when it has a fault.
    std::shared_future<font_choice> pending;
};

// Sets *face to the face that doc's labels under req (settled, with its {label} texts) are
// drawn in, as `asked` says (null: Helvetica), once its pending choice is made. Appends to
// warnings a note of a font chosen for the {label} texts, and a warning naming a character
// of them that the face still lacks, the first page whose label lacks it and every page
// whose label shows a character as '?' or the font's missing-glyph mark. True; false after
// one report through err (label_font, with the choice's fault) when the pending choice
// failed. Throws std::bad_alloc, and what the pending choice threw.
bool document_face(const quill_doc& doc, const label_request& req, const font_request& asked,
                   std::vector<std::string>& warnings, const reporter& err,
                   std::shared_ptr<const label_face>& face);

// Gives every rule of req (settled by check_request, with its {label} texts) the label font
// of `face` for doc: for an embedded face, the glyphs of every page's label are noted first
// and then one subset made of them. True; false after one report through err (the subset
// cannot be made, memory runs out). Throws std::bad_alloc.
bool use_label_font(const quill_doc& doc, label_request& req,
                    const std::shared_ptr<const label_face>& face, const reporter& err);
