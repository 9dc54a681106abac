// chain.h - whether an update can be chained to its input's cross-reference sections.
#pragma once

#include "pdf_parse.h"
#include "writer/page_pass.h"
#include "writer/update/update_text.h"

// True when an update of doc, kept as `kept` says and labelled as req (settled) says, can
// name the input's newest section as its /Prev (ISO 32000-1, 7.5.6) and list only its own
// objects: the reader followed a whole, sound chain whose offsets stay those of the output;
// every classic section of it is strictly written (a "start count" line per subsection
// within /Size and kMaxObjNum, rows of exactly 20 bytes, a trailer dictionary whose every
// key has a value); a cross-reference stream's dictionary is as strict; and every object
// the labelled pages and the trailer name (the objects the update relies on) has an entry
// in one of the classic sections, where the chain has no stream to name it. Otherwise the
// update lists every object itself, so that no reader has to repair the chain. Throws
// std::bad_alloc.
bool chain_holds(const quill_doc& doc, const kept_input& kept, const label_request& req);
