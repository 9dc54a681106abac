// pdfa_claim.h - which PDF/A part a document claims conformance to.
#pragma once

#include "pdf_parse.h"

// The PDF/A part (1, 2, 3, ...) that doc's catalog's XMP metadata names (ISO 19005-1,
// 6.7.11); 0 when it names none, and 1, the strictest, when the part it names does not read
// as a digit. Reads the document only; throws std::bad_alloc.
int pdfa_part(const quill_doc& doc);

// True when doc claims conformance to a PDF/A part, as pdfa_part reads it.
inline bool claims_pdfa(const quill_doc& doc) {
    return pdfa_part(doc) > 0;
}
