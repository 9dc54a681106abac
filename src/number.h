// number.h - the numbering job: one call that loads a PDF, labels its pages and writes the result.
#pragma once

#include "status.h"

#include <cstdint>
#include <string>
#include <vector>

// How the label looks. The writer checks position and colour; a font size of 0 or less
// means 12, more than 300 means 300.
struct label_look {
    int position = 0;   // 0 bottom centre, 1 bottom right, 2 bottom left, 3..5 the same at the top
    std::string format; // {n}, {total}, {{ and {}; empty means "{n}"
    double font_size = 12;   // points
    int r = 0, g = 0, b = 0; // 0..255 each
};

// Which pages get a label, as the caller gave it.
enum class page_choice {
    all,   // every page
    range, // pages from..to (1-based, inclusive; from below 1 starts at 1, to past the end stops
           // there)
    skip,  // every page after the first `skip` (a negative count skips none)
};

// Where the output goes.
enum class output_mode {
    new_file, // a new file at the output path, replacing what was there only once complete
    append,   // as new_file, but the input's bytes kept and the labels added as an
              // incremental update after them
};

struct job {
    std::string input, output;
    label_look look;
    page_choice choice = page_choice::all;
    int64_t from = 1, to = INT64_MAX; // choice range
    int64_t skip = 0;                 // choice skip
    int64_t start = 1;                // the label number of the first labelled page
    output_mode mode = output_mode::new_file;
};

// What a job did.
struct report {
    int64_t pages = 0;                 // pages in the document (set once it has loaded)
    int64_t labelled = 0;              // pages that got a label
    uint64_t bytes_written = 0;        // size of the output file
    std::vector<std::string> warnings; // what the job noticed but did not fail for
};

enum class outcome { numbered, failed };

// Runs j: load the input, settle the pages to label, check the label, plan and build the
// output, put it in place. numbered with r filled and f empty; failed with f describing
// the one failure (r.pages is the page count when the input loaded) and no output written
// or replaced. Never throws.
outcome number(const job& j, report& r, failure& f) noexcept;
