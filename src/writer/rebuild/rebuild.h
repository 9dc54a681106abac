// rebuild.h - the rebuild: every page of the document in a new PDF 1.4 file, with its label drawn.
#pragma once

#include "base/buf.h"
#include "base/status.h"
#include "pdf_parse.h"
#include "writer/page_pass.h"
#include "writer/sink.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes the whole numbered output file for doc into out, in order, flushed at the end: each
// page rebuilt around its content, labelled as req (settled by check_request for doc) says.
// 1 on success, with what it noticed appended to `warnings`; 0 after one report through
// err (what out took is then of no use).
int build_numbered(const quill_doc& doc, const label_request& req, output_sink& out,
                   std::vector<std::string>& warnings, const reporter& err);
// The same, into memory: out holds the whole file on success and is released on failure.
int build_numbered(const quill_doc& doc, const label_request& req, quill_buf& out,
                   std::vector<std::string>& warnings, const reporter& err);

// The rebuild under the C interface's arguments: pages first..last (0-based) labelled from
// start_number, checked as check_request checks them, straight into the file at out_path
// (null: "NULL output path"), put in place as file_sink puts it. 1 when the file has been
// written; 0 after one report through err: a failure of the build is reported before any
// failure to write, and nothing at out_path is changed.
int numbered_doc(const quill_doc& doc, const char* out_path, int position, const char* format,
                 int64_t first, int64_t last, double font_size, int64_t start_number, int r, int g,
                 int b, const reporter& err);
