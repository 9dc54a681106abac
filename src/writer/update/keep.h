// keep.h - the input objects an update writes again, because they would not read without repair.
#pragma once

#include "pdf_parse.h"
#include "writer/update/update_text.h"

#include <cstdint>
#include <vector>

// An object of the input the update writes again or lists (object k of the table).
struct kept_object {
    int32_t k = 0;
    // restream: a file stream written again with its measured length; rewrite: written
    // again as the reader has it (object keywords inside its strings escaped,
    // append_without_obj_keywords); stored: written again as the input stores it (bytes the
    // reader decrypted or not); list: listed where the reader found it.
    enum how_t { restream, rewrite, stored, list } how = list;
};

// The objects of doc that an update kept from byte keep_from of the input on must write
// again: streams whose /Length is not the length the reader measured, objects whose endobj
// runs into the next token, and, when the update is not chained to the input's sections
// (its section then lists every object the reader kept), those inside object streams and
// those before keep_from, which the output drops, so that each has an offset of its own;
// unchained, every other object too, to be listed where it stands. An object whose header
// read_obj_header does not read (its body reads as none) is neither written nor listed,
// unless it is a stream written again. Reads the document only. Throws std::bad_alloc.
std::vector<kept_object> objects_to_keep(const quill_doc& doc, bool chained, int64_t keep_from);

// Writes into u, or lists there (at its place in the output, which keeps the input as
// `input` says), each of keep's objects that u has no entry for yet (the update's own
// revision of it wins). Throws std::bad_alloc.
void keep_objects(const quill_doc& doc, const std::vector<kept_object>& keep,
                  const kept_input& input, update_text& u);
