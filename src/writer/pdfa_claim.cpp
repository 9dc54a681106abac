// pdfa_claim.cpp - which PDF/A part a document claims conformance to.
#include "writer/pdfa_claim.h"

#include "syntax/syntax.h"

int pdfa_part(const quill_doc& doc) {
    const std::string_view file = doc.file();
    // A PDF/A file names its part in the catalog's XMP metadata (ISO 19005-1, 6.7.11), as
    // an attribute (pdfaid:part="1") or an element (<pdfaid:part>1</pdfaid:part>).
    const quill_obj* cat =
        quill_obj_find(doc.objects, doc.catalog_num > 0 ? doc.catalog_num : doc.root_num);
    int64_t meta = 0;
    const quill_obj* m =
        cat && pdf_read_ref(dict_get(first_value(obj_body(file, *cat)), "Metadata"), meta)
            ? quill_obj_find(doc.objects, meta)
            : nullptr;
    if (!m || !quill_obj_has_stream(*m)) return 0;
    quill_buf scratch;
    int64_t len = 0;
    const char* xmp = decoded_stream(*m, file, scratch, &len, &doc.objects);
    if (!xmp || len <= 0) return 0;
    const std::string_view text(xmp, size_t(len));
    constexpr std::string_view kPart = "pdfaid:part";
    const int64_t at = find_bytes(text, 0, kPart);
    if (at < 0) return 0;
    size_t i = size_t(at) + kPart.size();
    while (i < text.size() && (text[i] == '=' || text[i] == '"' || text[i] == '\'' ||
                               text[i] == '>' || is_pdf_ws(static_cast<unsigned char>(text[i]))))
        ++i;
    return i < text.size() && text[i] >= '1' && text[i] <= '9' ? text[i] - '0' : 1;
}
