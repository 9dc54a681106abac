// doc_notes.h - what both writers tell about a document's signatures and usage rights.
#pragma once

#include "pdf_parse.h"

#include <string>
#include <vector>

// What signs a document.
struct doc_signing {
    // A signature: the value of a signature field (AcroForm /Fields, /FT /Sig with /V), or
    // a signature dictionary (one that holds /ByteRange, outside stream data) that the
    // catalog's /Perms does not name for usage rights.
    bool signatures = false;
    // Usage rights: /Perms in the catalog names /UR3 or /UR (a viewer's extended features
    // enabled for this document, sealed with a signature dictionary of their own).
    bool usage_rights = false;
};

// The signatures and usage rights of doc, read from its catalog, its form and its objects.
doc_signing find_signing(const quill_doc& doc);

// How a writer treats the signed bytes of its input.
enum class signed_bytes {
    kept,    // the input is kept and the labels follow it as an update
    rebuilt, // every page is written anew
};

// The warnings for what the output of doc, written as `how` says, does to its signatures
// and usage rights: none for an unsigned document without usage rights.
std::vector<std::string> signing_warnings(const quill_doc& doc, signed_bytes how);
