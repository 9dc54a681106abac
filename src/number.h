// number.h - the numbering job: one call that loads a PDF, labels its pages and writes the result.
#pragma once

// Besides the job, a caller has from here the label's look, the check of a label format
// (check_label_format), the choice of the label font (choose_label_font) and the limits
// (base/limits.h).
#include "base/status.h"
#include "writer/font/document_font.h"
#include "writer/font/font_choice.h"
#include "writer/label.h"

#include <cstdint>
#include <string>
#include <vector>

// Which pages get a label, as the caller gave it.
enum class page_choice {
    all,   // every page
    range, // pages from..to (1-based, inclusive; from below 1 starts at 1, to past the end stops
           // there)
    skip,  // every page after the first `skip` (a negative count skips none)
    list,  // the pages `list` names, in its order (see page_span)
};

// A page of a list: the n-th page, counted from the first or, when from_end, from the last
// (n = 1 is the last page).
struct page_ref {
    int64_t n = 1;
    bool from_end = false;
};

// Which pages of a span a list takes: all of them, or those at odd or even positions
// within the span (the first page of the span is at position 1).
enum class page_parity { all, odd, even };

// One item of a page list: the pages from a to b, going down when b comes before a. Once the
// page count is known, pages the document lacks are left out, and a page listed again keeps
// the number of its first listing (with a warning); the pages that remain are numbered in
// list order from the job's start.
struct page_span {
    page_ref a, b;
    page_parity parity = page_parity::all;
};

// One numbering rule of a job with several: the pages of `list`, numbered in list order
// from `start`, labelled as `look` says.
struct job_section {
    label_look look;
    std::vector<page_span> list;
    int64_t start = 1;
};

// What the output holds.
enum class output_layout {
    rebuild, // a new file, every page rebuilt into the C functions' layout
    update,  // the input's bytes kept and the labels added as an incremental update after them
};

// Where the output goes.
enum class output_mode {
    new_file,   // a new file at the output path, replacing what was there only once complete
    descriptor, // written to output_fd as it stands (standard output); output names it in
                // the messages
};

struct job {
    std::string input, output;
    int input_fd = -1; // when not -1, the input is read from this open descriptor (to its
                       // end; left open), and input names it in the messages
    label_look look;
    page_choice choice = page_choice::all;
    int64_t from = 1, to = INT64_MAX; // choice range
    int64_t skip = 0;                 // choice skip
    std::vector<page_span> list;      // choice list
    int64_t start = 1;                // the label number of the first labelled page
    // When not empty, these rules instead of look, choice and start; no page may be named by
    // two of them (overlapping_rules), and pages none names get no label.
    std::vector<job_section> sections;
    bool first_page_left = false; // page 1 is a left-hand page (for the facing positions)
    std::string file_name;        // what {file} stands for
    bool page_labels = false;     // give the document page labels that match the printed ones
    // A page too small for a label is left unlabelled, with a warning, instead of failing
    // the job (which still fails when that leaves no page to label).
    bool leave_small_pages = false;
    font_request font; // the labels' font (every rule's)
    // The password of an encrypted input (UTF-8; empty: the empty user password). Only an
    // update decrypts: a rebuild refuses encrypted inputs.
    std::string password;
    output_layout layout = output_layout::rebuild;
    output_mode mode = output_mode::new_file;
    int output_fd = -1; // mode descriptor: open for writing, left open
};

// What a job did.
struct report {
    int64_t pages = 0;                         // pages in the document (set once it has loaded)
    int64_t labelled = 0;                      // pages that got a label
    uint64_t bytes_written = 0;                // size of the output file
    int64_t first_number = 0, last_number = 0; // the smallest and largest number printed
    std::vector<std::string> warnings;         // what the job noticed but did not fail for
};

enum class outcome { numbered, failed };

// Runs j: load the input, settle the pages to label, check the label, plan and build the
// output, put it in place. numbered with r filled and f empty; failed with f describing
// the one failure (r.pages is the page count when the input loaded) and no output written
// or replaced. Never throws.
outcome number(const job& j, report& r, failure& f) noexcept;
