// seal.h - the update's objects encrypted as the input's are.
#pragma once

#include "pdf_parse.h"
#include "writer/update/update_text.h"

// Encrypts every object written into u.text so far (those of u.entries that lie in it) as e,
// the input's encryption, says (ISO 32000-1, 7.6.2): its strings with the string method and
// its stream data with the stream method, each with the key of the object's own number and
// generation, a fresh IV for every AES string and stream; what clear_part and
// clear_string_at keep in the clear stays. Each stream's /Length becomes its encrypted
// length and the entries' offsets follow the objects. True; false, with u unchanged, when
// the system gives no random bytes for an IV. Throws std::bad_alloc.
bool seal_objects(const doc_encryption& e, update_text& u);
