// pdfa_claim.h - whether a document claims PDF/A conformance.
#pragma once

#include "pdf_parse.h"

// True when doc's catalog has XMP metadata that names a PDF/A part (ISO 19005-1, 6.7.11).
// Reads the document only; throws std::bad_alloc.
bool claims_pdfa(const quill_doc& doc);
