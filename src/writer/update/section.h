// section.h - the update's cross-reference section, with its trailer and /ID.
#pragma once

#include "base/status.h"
#include "pdf_parse.h"
#include "writer/update/update_text.h"

// True when an update of doc ends with a cross-reference stream (ISO 32000-1, 7.5.8): when
// doc's newest section is one.
bool section_is_stream(const quill_doc& doc);

// Appends to u what put_held writes (object streams, if any), then the cross-reference
// section that lists u's entries and its trailer (ISO 32000-1, 7.5.5 and 7.5.8): a
// cross-reference stream, its rows compressed, when section_is_stream(doc); else, when u
// packs, the section is chained and u revises no input object at an offset of its own, a
// hybrid-reference section (7.5.8.4: such a stream of u's entries, and a classic table that
// lists it alone, whose trailer names it with /XRefStm); else a classic table, u's held
// objects each at an offset of its own. When `chained`, the section names the newest section
// of doc as its /Prev and lists only u's entries; otherwise it is complete: the head of the
// free list and u's entries, the numbers it does not list having no object. The trailer
// keeps the input's /Root, /Info and first /ID element. True; false after one report
// through err when an entry cannot be written in the section's format. Throws
// std::bad_alloc.
bool put_section(const quill_doc& doc, bool chained, update_text& u, const reporter& err);
