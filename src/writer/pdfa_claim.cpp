// pdfa_claim.cpp - whether a document claims PDF/A conformance.
#include "writer/pdfa_claim.h"

#include "syntax/syntax.h"

bool claims_pdfa(const quill_doc& doc) {
    const std::string_view file = doc.file();
    // A PDF/A file names its part in the catalog's XMP metadata (ISO 19005-1, 6.7.11).
    const quill_obj* cat =
        quill_obj_find(doc.objects, doc.catalog_num > 0 ? doc.catalog_num : doc.root_num);
    int64_t meta = 0;
    const quill_obj* m =
        cat && pdf_read_ref(dict_get(first_value(obj_body(file, *cat)), "Metadata"), meta)
            ? quill_obj_find(doc.objects, meta)
            : nullptr;
    if (!m || !quill_obj_has_stream(*m)) return false;
    quill_buf scratch;
    int64_t len = 0;
    const char* xmp = decoded_stream(*m, file, scratch, &len, &doc.objects);
    return xmp && len > 0 && find_bytes(std::string_view(xmp, size_t(len)), 0, "pdfaid:part") >= 0;
}
