// update.h - numbering as an incremental update: the input's bytes kept, the labels appended after
// them.
#pragma once

#include "base/status.h"
#include "pdf_parse.h"
#include "writer/page_pass.h"
#include "writer/sink.h"
#include "writer/update/update_text.h"

#include <cstdint>
#include <string>
#include <vector>

// What an update keeps of the file `file`: from its %PDF header on when one begins within
// kHeaderSearch bytes; else all of it, after a header line.
kept_input kept_part(std::string_view file);

// The output of an update: `kept.head`, the input from byte `kept.from` on, then `sep` (an
// end of line when the input does not end with one), then `update`.
struct update_parts {
    kept_input kept;
    std::string sep;
    std::string update;
};

// Builds the update for doc (ISO 32000-1, 7.5.6) labelled as req (settled by check_request
// for doc) says: a new revision of each labelled page whose content is wrapped between an
// opening and a closing stream that draws the label in the page's default state, resources
// with the label font added, one font object, and a cross-reference section with its
// trailer. When the input's cross-reference chain cannot be trusted, or its offsets move in
// the output, the section lists every object where the reader found it and names no /Prev. 1 with
// `out` filled and what it noticed appended to `warnings`; 0 after one report through err,
// accepting and refusing the same pages as the rebuild.
int build_update(const quill_doc& doc, const label_request& req, update_parts& out,
                 std::vector<std::string>& warnings, const reporter& err);

// build_update, then the whole output into out: the input as kept_part keeps it (doc's
// bytes, which must stay as they are until out is flushed, copied from `input`, the file
// they were loaded from, where out can), then the update. 1; 0 after one report through err.
int append_numbered(const quill_doc& doc, const loaded_input& input, output_sink& out,
                    const label_request& req, std::vector<std::string>& warnings,
                    const reporter& err);
