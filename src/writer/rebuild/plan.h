// plan.h - the numbering plan: the input objects the output copies, their numbers and edits.
#pragma once

#include "pdf_parse.h"
#include "writer/rebuild/annots.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace writer_detail {

// How one referenced input object is written. text() is the part whose references are
// collected and renumbered (a member's bytes, a stream's dictionary with its direct
// /Length, a file object's body), edited where the object needs it; `data` is a stream's
// data, copied unchanged.
struct copy_item {
    enum kind_t { null_obj, member, stream, plain } kind = null_obj;
    std::string_view body; // member bytes or plain body, inside the document
    std::string edited;    // the text as changed for the output, when `is_edited`
    bool is_edited = false;
    std::string_view data;
    // An appearance stream without resources of its own gets a page's resource dictionary
    // (input numbering, a span of the document), written as " /Resources ..." at byte
    // res_at of text(), just before its dictionary's closing ">>".
    std::string_view page_res;
    size_t res_at = 0;

    std::string_view text() const { return is_edited ? std::string_view(edited) : body; }
    void set_text(std::string t) {
        edited = std::move(t);
        is_edited = true;
    }
};

// A change that an input object needs beyond renumbering, for the geometry of one page.
struct copy_edit {
    enum kind_t { annotation, annots_array, appearance } kind;
    int32_t page;     // index in the page list
    int64_t page_num; // the page's input object number
};

// The output numbering of every input object that the output refers to, and what the
// output keeps of the input besides the pages' content and resources.
struct numbering_plan {
    int64_t first_copy = 0;                       // output number of the first copy, 3P + 3
    refmap map;                                   // input number -> output number
    std::vector<int64_t> copies;                  // input numbers of the copies, in output order
    std::vector<copy_item> items;                 // how each copy is written, parallel to `copies`
    std::vector<page_xform> geometry;             // per page
    page_index_map page_of;                       // input page object -> page index
    std::unordered_map<int64_t, copy_edit> edits; // input number -> its edit
    // Entries kept from each page dictionary and from the catalog, " /Key value" each,
    // in input numbering (renumbered as they are written).
    std::vector<std::string> page_extra;
    std::string catalog_extra;
    std::string page_labels; // when not empty, the catalog's /PageLabels in its place
    int64_t info = -1;       // output number of the copy of /Info, or -1
    // The distinct resource dictionaries of the pages (spans of the document, or of
    // res_rewritten for those that strict readers cannot read as they stand), in the
    // order first met; per page the index of its own, or -1 for none. Each is renumbered
    // once for the output, into one buffer: res_out_at[k] is where the k-th begins there.
    std::vector<std::string_view> res_spans;
    std::deque<std::string> res_rewritten; // those written anew (their spans point here)
    std::vector<int32_t> page_res;
    quill_buf res_out;
    std::vector<uint64_t> res_out_at;
    // Page i's renumbered resources; empty for none.
    std::string_view page_res_out(int32_t i) const {
        const int32_t k = page_res[size_t(i)];
        if (k < 0 || !res_out.data) return {};
        const uint64_t end =
            size_t(k) + 1 < res_out_at.size() ? res_out_at[size_t(k) + 1] : res_out.len;
        return std::string_view(res_out.data + res_out_at[size_t(k)],
                                size_t(end - res_out_at[size_t(k)]));
    }
    // Appearance streams -> the page whose resources they take when they have none.
    std::unordered_map<int64_t, int32_t> ap_page;
};

// Builds the plan. Pages get 3 + 3i (a page listed twice keeps its first), the catalog 1.
// Copies are numbered in the order in which they are first met, each input object once,
// whoever refers to it:
//   1. the references of each page's resource dictionary, page by page, in text order;
//   2. then, page by page, the references of the page's /Annots value and of its kept
//      entries (kPageKeys order);
//   3. then the references of the catalog's kept entries, in text order;
//   4. then the trailer's /Info object;
//   5. then, taking the queue from its front, the references of each copied object in
//      text order, appended as that object is processed.
// An object met in an earlier step keeps the number it got there, wherever else it is
// referred to. Objects are reached only through references in dictionaries, arrays and
// stream dictionaries, never through stream data.
void plan_copies(const quill_doc& doc, const obj_lookup& objs, numbering_plan& plan);

// The bytes that the plan alone shows the output will hold: each page's renumbered
// resources (written into its form) and each copy's text and data. The page content and
// the objects written around these come on top.
uint64_t planned_bytes(const numbering_plan& plan);

} // namespace writer_detail
