// revision.h - a labelled page's new revision: its closing stream, its page dictionary, its
// resources.
#pragma once

#include "pdf_parse.h"
#include "writer/page_pass.h"
#include "writer/update/isolate.h"
#include "writer/update/update_text.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

// True when object o of doc can be a page dictionary (ISO 32000-1, 7.7.3.3), which a page
// revision may stand for: a dictionary without stream data that is not the catalog (by its
// number or its /Type). The reader takes any object a page-tree node names as a leaf for a
// page, by what it holds whatever its /Type says; a content stream or the catalog named
// there is none.
bool page_dictionary(const quill_doc& doc, const quill_obj& o);

// The entries of the dictionary d that strict readers take (a key and one whole value whose
// tokens are at most kMaxCopiedToken bytes; strings pass whole), each as written (but for
// "obj" keywords inside strings, append_without_obj_keywords) and followed by a space, but those
// keyed as one of `skip`: the start of a new dictionary that the caller ends with its own entries
// and ">>". Stray tokens, keys without a value and what follows a dictionary left open are left
// out. "<< " alone when d is no dictionary.
std::string dict_from_entries(std::string_view d, std::initializer_list<std::string_view> skip);

// The numbers of a labelled page's new objects: its revision, as the page object itself
// or, where an earlier page of the page list names that object, as a copy of it under a
// new number (generation 0); its closing stream (kNoPage for a page that gets no revision,
// its object being no page dictionary).
inline constexpr int64_t kNoPage = -2;
// The numbers of one page's objects in the update: its page dictionary (the page object's
// own, or a copy's; 0 for none) and its closing stream (kNoPage for a page without a label).
struct revision_numbers {
    int64_t page = 0, gen = 0;
    int64_t closing = kNoPage;
};

// What one thread that prepares pages remembers from page to page: pages that share their
// resources come one after another, and the label font's name is found once for them.
struct revision_memo {
    std::string_view font_for; // the resources font_name was found for
    std::string font_name;     // the label font's name in them
};

// What labelling one page needs from the page alone.
struct page_revision {
    std::string closing_head; // what the closing stream continues, the same on many pages
    std::string closing;      // the closing stream, as a whole object
    // The body of the page's revision up to its /Contents and /Resources entries, which
    // put() adds: "<<" and the page's other entries that parse, each followed by a space.
    std::string revised;
    // The page's content streams, as the /Contents array names them after the opening
    // stream's reference, each as " N G R".
    std::string contents_tail;
    // For a page whose content has a fault (content_balance::fault): the body of the Form
    // XObject that holds the content, and the form's name in the page's new resources; the
    // closing stream then draws the form before the label and is the page's only content.
    // Empty for any other page.
    std::string form, form_name;
};

// The labelled pages' revisions of one update: each made on whichever thread read the
// page's content (prepare reads the document only), then put into the update in page order
// on one thread. doc must outlive it.
class page_revisions {
  public:
    // Revisions of doc's pages labelled as req (settled) says, in a document that is tagged
    // (its catalog's /MarkInfo /Marked is true) or not, with the label font as object
    // font_num.
    page_revisions(const quill_doc& doc, const label_request& req, bool tagged, int64_t font_num)
        : doc_(doc), tagged_(tagged), font_num_(font_num), states_(req.state_entries()) {}

    // Fills out for page i, whose object is o, numbered as nums says, whose decoded content
    // `content` leaves `bal` open (content is read only when bal has a fault) and whose
    // label `stamp` draws; memo is the calling thread's own. Throws std::bad_alloc.
    void prepare(int32_t i, const quill_obj& o, const revision_numbers& nums,
                 std::string_view content, const content_balance& bal, const page_stamp& stamp,
                 page_revision& out, revision_memo& memo) const;
    // Puts page i's revision `rev` (numbered as nums says, of content balance bal) into u:
    // the opening stream for its balance and the head of its closing (one stream for each
    // distinct text), its resources with the label font (one object per distinct
    // dictionary), its closing stream and its page revision; for a page whose content goes
    // into a form (rev.form), the form, its resources with the form added (an object of the
    // page's own), the closing stream and the page revision. Throws std::bad_alloc.
    void put(int32_t i, const revision_numbers& nums, const content_balance& bal,
             const page_revision& rev, update_text& u);

    // Puts into u, as object nums.page, a copy of page i's object as it is, without a label:
    // its entries that parse (or, for a dictionary left open, what the reader found of the
    // page), naming its content, resources and parent as the reader found them, and its own
    // copies of the annotations that point back at it. Throws std::bad_alloc, and
    // numbers_exhausted.
    void put_copy(int32_t i, const revision_numbers& nums, update_text& u) const;

  private:
    // " N G R" for each of page p's content parts that draws, as the page names them.
    std::string content_refs(const quill_page& p) const;
    // The new resources dictionary for the page resources res (empty for none): its entries
    // that parse, with the label font added under label_font_name(res) and the labels'
    // graphics states among its /ExtGState.
    std::string resources_text(std::string_view res) const;
    // The first of PN, PN1, PN2 ... that the /Font dictionary of resources res does not
    // use: the label font's name in the resources resources_for(res) makes.
    std::string label_font_name(std::string_view res) const;
    // The number of a stream of `data` that the update shares among the pages that need the
    // same, made in u the first time. Throws std::bad_alloc.
    int64_t shared_stream(const std::string& data, update_text& u);
    // "N 0 R" of a new object holding resources_text(res); one object per distinct res.
    std::string resources_for(std::string_view res, update_text& u);
    // The entries of a page dictionary for page p made from what the reader found: the box
    // viewers show as its media box and its crop box, its rotation R and its /UserUnit,
    // each followed by a space.
    std::string minimal_page(const quill_page& p, int64_t R) const;
    // "/Parent N G R " naming the node page p was found under; empty when it has none.
    std::string parent_entry(const quill_page& p) const;

    const quill_doc& doc_;
    const bool tagged_;
    const int64_t font_num_;
    const std::string states_; // the labels' graphics states, as resource entries
    std::map<std::string, int64_t, std::less<>> res_done_;        // resources text -> its object
    std::map<std::pair<const char*, size_t>, int64_t> res_spans_; // the same, by place
    std::map<std::string, int64_t> shared_; // shared stream text -> its number
};
