// revision.h - a labelled page's new revision: its closing stream, its page dictionary, its
// resources.
#pragma once

#include "pdf_parse.h"
#include "writer/page_pass.h"
#include "writer/update/isolate.h"
#include "writer/update/update_text.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

// True when object o of doc is a page dictionary (ISO 32000-1, 7.7.3.3), which a page
// revision may stand for: a dictionary without stream data whose /Type is /Page or which
// has none, and not the catalog. The reader takes any object a page-tree node names as a
// leaf for a page; a content stream or the catalog named there is none.
bool page_dictionary(const quill_doc& doc, const quill_obj& o);

// What one thread that prepares pages remembers from page to page: pages that share their
// resources come one after another, and the label font's name is found once for them.
struct revision_memo {
    std::string_view font_for; // the resources font_name was found for
    std::string font_name;     // the label font's name in them
};

// What labelling one page needs from the page alone.
struct page_revision {
    std::string closing; // the closing stream, as a whole object
    // The page's revision up to its /Contents and /Resources entries, which put() adds: its
    // header, "<<" and the page's other entries that parse, each followed by a space.
    std::string revised;
    // The /Contents array past the opening stream's reference: the page's content streams
    // and the closing stream, each as " N G R", and the closing "]".
    std::string contents_tail;
};

// The labelled pages' revisions of one update: each made on whichever thread read the
// page's content (prepare reads the document only), then put into the update in page order
// on one thread. doc and req must outlive it.
class page_revisions {
  public:
    // Revisions of doc's pages labelled as req (settled) says, in a document that is tagged
    // (its catalog's /MarkInfo /Marked is true) or not, with the label font as object
    // font_num.
    page_revisions(const quill_doc& doc, const label_request& req, bool tagged, int64_t font_num)
        : doc_(doc), req_(req), tagged_(tagged), font_num_(font_num) {}

    // Fills out for page i, whose object is o, whose content leaves `bal` open and whose
    // label `stamp` draws, with its closing stream numbered closing_num; memo is the calling
    // thread's own. Throws std::bad_alloc.
    void prepare(int32_t i, const quill_obj& o, int64_t closing_num, const content_balance& bal,
                 const page_stamp& stamp, page_revision& out, revision_memo& memo) const;
    // Puts page i's revision `rev` (of page object o, content balance bal, closing stream
    // closing_num) into u: the opening stream for its balance (one per distinct opening),
    // its resources with the label font (one object per distinct dictionary), its closing
    // stream and its page revision. Throws std::bad_alloc.
    void put(int32_t i, const quill_obj& o, const content_balance& bal, int64_t closing_num,
             const page_revision& rev, update_text& u);

  private:
    // The first of PN, PN1, PN2 ... that the /Font dictionary of resources res does not
    // use: the label font's name in the resources resources_for(res) makes.
    std::string label_font_name(std::string_view res) const;
    // "N 0 R" of a new object holding the resources dictionary text res (empty for none)
    // with the label font added under label_font_name(res); one object per distinct res.
    std::string resources_for(std::string_view res, update_text& u);
    // The entries of a page dictionary for page p made from what the reader found: its
    // parent, the box viewers show as its media box, its rotation R and its /UserUnit.
    std::string minimal_page(const quill_page& p, int64_t R) const;

    const quill_doc& doc_;
    const label_request& req_;
    const bool tagged_;
    const int64_t font_num_;
    std::map<std::string, int64_t, std::less<>> res_done_;        // resources text -> its object
    std::map<std::pair<const char*, size_t>, int64_t> res_spans_; // the same, by place
    std::map<std::string, int64_t> openings_;                     // opening text -> its stream
};
