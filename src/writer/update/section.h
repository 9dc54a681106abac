// section.h - the update's cross-reference section, with its trailer and /ID.
#pragma once

#include "base/status.h"
#include "pdf_parse.h"
#include "writer/update/update_text.h"

// Appends to u the cross-reference section that lists u's entries and its trailer (ISO
// 32000-1, 7.5.5 and 7.5.8): a cross-reference stream when doc's newest section is one,
// else a classic table. When `chained`, the section names the newest section of doc as its
// /Prev and lists only u's entries; otherwise it is complete: every number below /Size that
// has no entry is listed free. The trailer keeps the input's /Root, /Info and first /ID
// element. True; false after one report through err when an entry cannot be written in the
// section's format. Throws std::bad_alloc.
bool put_section(const quill_doc& doc, bool chained, update_text& u, const reporter& err);
