// page_pass.h - what both writers do for every page: the request, its check, each page's verdict
// and label.
#pragma once

#include "base/buf.h"
#include "base/limits.h"
#include "base/status.h"
#include "pdf_parse.h"
#include "writer/label.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One numbering rule: how its pages' labels look, and what {count} and {last} stand for in
// them (settled by check_request).
struct label_rule {
    label_look look{};
    int64_t count = 0; // the pages it labels
    int64_t last = 0;  // the largest number it gives
};

// Everything a writer is asked to do besides the document: the labels' look, and which
// pages get which number. The pages first..last (0-based, inclusive) are labelled from
// `start` on; when `numbers` is not empty, page i gets numbers[i] instead (pages past its
// end none), and first, last and start are not used. Every labelled page follows one rule:
// rules[rule_of[i]] when rule_of is given (with numbers), else rules[0]; when no rule is
// given, check_request makes `look` the one rule.
struct label_request {
    label_look look{};
    int64_t first = 0, last = INT64_MAX;
    int64_t start = 1;
    std::vector<std::optional<int64_t>> numbers{};
    std::vector<label_rule> rules{};
    std::vector<int32_t> rule_of{};
    bool first_page_left = false;          // page 1 is a left-hand page (else a right-hand one)
    std::string file_name{};               // {file}
    std::vector<std::string> doc_labels{}; // {label}: the document's own label of each page
    std::string page_labels{};             // the catalog's new /PageLabels value; empty: kept
    // A page whose displayed size leaves no room for the label inside its margins is left
    // unlabelled instead of failing the document.
    bool leave_small_pages = false;

    // The label number of 0-based page i, or nothing when it gets no label: numbers[i], or
    // start + (i - first) saturated at the ends of int64_t.
    std::optional<int64_t> number_of(int64_t i) const;
    // The index in rules and the rule of 0-based page i (a labelled page; the request
    // settled).
    size_t rule_index(int64_t i) const { return rule_of.empty() ? 0 : size_t(rule_of[size_t(i)]); }
    const label_rule& rule_at(int64_t i) const { return rules[rule_index(i)]; }
    // The graphics states the labels' opacities need, as resource entries (see
    // label_state_entry), one per distinct opacity below 1; empty when none.
    std::string state_entries() const;
    // The bodies of the label font's objects numbered from `first` on (the first is the
    // font pages name): the rules' font (they share one), else Helvetica's dictionary.
    // Throws std::bad_alloc.
    std::vector<std::string> font_objects(int64_t first) const;
    // How many objects font_objects gives: they take consecutive numbers.
    size_t font_object_count() const;
    // True when the label font is embedded in the document.
    bool font_embedded() const;
};

// Checks req for doc and settles it, with the C interface's messages, in this order: `look`
// made the one rule when none is given; for each rule a position outside 0..5
// (bad_position), a colour component outside 0..255 (bad_colour), the font size brought into
// range; a document without pages (no_pages), and first..last brought within the document
// (the whole document when numbers is given), an empty range failing (empty_range); each
// rule's count and last; last, when req leaves small pages unlabelled and that leaves no page
// to label, the first of them fails (too_small). True with req settled, as both writers take
// it; false after one report through err, req then partly settled.
bool check_request(const quill_doc& doc, label_request& req, const reporter& err);

// What a page comes to in the pass: it is written (ok), or it fails the document.
enum class page_verdict {
    ok,
    no_object,     // the page record names no object
    empty_box,     // the page's box has no width or no height
    undecodable,   // its content cannot be had
    too_large,     // its content parts join past kMaxPageContent bytes
    too_small,     // it has no room for the label inside the label's margins
    out_of_memory, // memory ran out while its content was read or its label made
};

// A page as viewers display it: its box's sides in the box's units, swapped when the
// page's rotation is a quarter or three quarters of a turn, and the size of one unit in
// points (/UserUnit).
struct displayed_page {
    double width = 0, height = 0, unit = 1;
};
displayed_page displayed(const quill_page& p);

// The failure of 0-based page i for verdict v (not ok): the C interface's message (damage of
// the page tree or content, or the size limit for too_large), its code, the page, for
// too_small the page's displayed size in points, and for undecodable the filter that kept
// the content from being decoded (when known). Throws std::bad_alloc.
failure page_failure(page_verdict v, int32_t i, const displayed_page& shown,
                     std::string_view filter = {});

// Page i's verdict before its content is read: no_object when its record names no object
// in objs, empty_box when its box has no width or no height, else ok with *o its object.
page_verdict frame_verdict(const quill_doc& doc, const obj_lookup& objs, int32_t i,
                           const quill_obj** o);

// True when page i of doc gets a label under req: it has a number, and its displayed page
// has room for the label or req does not leave such pages unlabelled.
bool gets_label(const quill_doc& doc, const label_request& req, int32_t i);

// What page i's label is.
struct page_stamp {
    displayed_page shown;
    std::optional<int64_t> number; // none: the page gets no label
    quill_buf text;                // the label text
    quill_buf ops;                 // the operators that draw it (with_ops), font /PN
    size_t ops_head = 0;           // the length of their head, the same on every page
    bool past_edge = false;        // the label reaches past an edge of the displayed page
    bool outgrown = false;         // a number in it needs more digits than its padding
    int position = 0;              // where it stands on this page (0..5)
    bool left_small = false;       // the page has a number but is too small: left unlabelled
};

// The label text of page i of doc under req (settled by check_request), a page that has a
// number; *outgrown (when given) is set when a number in it needs more digits than its
// padding gives. Failed buffer when memory runs out.
quill_buf page_label_text(const quill_doc& doc, const label_request& req, int32_t i,
                          bool* outgrown = nullptr);

// Fills out for page i of doc under req (settled by check_request): ok with out.number empty
// for a page that gets no label (with left_small set when that is because req leaves it
// unlabelled as too small); else ok with its number, text, position, the operators that draw
// it at its place on the displayed page (only when with_ops), whether it reaches past the
// page's edge and whether a number outgrew its padding; too_small when the displayed page
// leaves no room inside the label's margins; out_of_memory. Never throws.
page_verdict stamp_page(const quill_doc& doc, const label_request& req, int32_t i, page_stamp& out,
                        bool with_ops = true);

// "page 3" or "pages 1-4, 7" for the ascending 1-based pages given (at least one). Throws
// std::bad_alloc.
std::string pages_text(const std::vector<int64_t>& pages);
// The warning for the 1-based pages (ascending, at least one) whose content was cut short
// and is drawn as far as it goes. Throws std::bad_alloc.
std::string cut_short_warning(const std::vector<int64_t>& pages);
// The warning for the 1-based pages (ascending, at least one) left unlabelled as too small
// for a label. Throws std::bad_alloc.
std::string small_pages_warning(const std::vector<int64_t>& pages);
