// doc_notes.cpp - signatures and usage rights, found once for both writers and told in their
// words.
#include "writer/doc_notes.h"

#include "base/limits.h"
#include "syntax/syntax.h"

#include <cstdint>
#include <set>
#include <string_view>

namespace {

// True when the field `field` (a value, a reference followed) or one of its kids within
// depth levels is a signature field with a value; /FT is inherited from the parent as
// `type`. Each object is visited once (seen), so a loop of kids ends.
bool signed_field(const quill_doc& doc, std::string_view field, std::string_view type, int depth,
                  std::set<int64_t>& seen) {
    int64_t num = 0;
    if (pdf_read_ref(field, num) && !seen.insert(num).second) return false;
    const std::string_view d = resolve_value(doc, field);
    if (const std::string_view own = dict_get(d, "FT"); !own.empty()) type = own;
    const bool sig = type.size() > 1 && type[0] == '/' && name_is(type.substr(1), "Sig");
    const std::string_view v = dict_get(d, "V");
    if (sig && !v.empty() && !pdf_is_null(resolve_value(doc, v))) return true;
    std::vector<std::string_view> kids;
    if (depth <= 0 || !array_items(resolve_value(doc, dict_get(d, "Kids")), kids)) return false;
    for (std::string_view kid : kids)
        if (signed_field(doc, kid, type, depth - 1, seen)) return true;
    return false;
}

} // namespace

doc_signing find_signing(const quill_doc& doc) {
    const std::string_view file = doc.file();
    doc_signing s;
    const quill_obj* cat =
        quill_obj_find(doc.objects, doc.catalog_num > 0 ? doc.catalog_num : doc.root_num);
    const std::string_view catalog = cat ? first_value(obj_body(file, *cat)) : std::string_view();
    // The objects that hold usage rights' dictionaries, which are no signatures of the
    // document: those /UR3 and /UR refer to, or /Perms and the catalog when they hold one.
    std::set<int64_t> rights;
    const std::string_view perms_ref = dict_get(catalog, "Perms");
    const std::string_view perms = resolve_value(doc, perms_ref);
    for (std::string_view key : {"UR3", "UR"}) {
        const std::string_view ur = dict_get(perms, key);
        if (ur.empty()) continue;
        s.usage_rights = true;
        int64_t num = 0;
        if (pdf_read_ref(ur, num)) {
            rights.insert(num);
        } else {
            if (cat) rights.insert(cat->num);
            if (pdf_read_ref(perms_ref, num)) rights.insert(num);
        }
    }
    const std::string_view form = resolve_value(doc, dict_get(catalog, "AcroForm"));
    std::vector<std::string_view> fields;
    if (array_items(resolve_value(doc, dict_get(form, "Fields")), fields)) {
        std::set<int64_t> seen;
        for (std::string_view field : fields)
            if (signed_field(doc, field, {}, kMaxFieldDepth, seen)) {
                s.signatures = true;
                return s;
            }
    }
    // A signature dictionary holds /ByteRange (ISO 32000-1, 12.8.1); stream data is no
    // place for one.
    for (int32_t k = 0; k < doc.objects.count && !s.signatures; ++k) {
        const quill_obj& o = doc.objects.items[k];
        if (!quill_obj_has_stream(o) && !rights.count(o.num))
            s.signatures = find_bytes(obj_body(file, o), 0, "/ByteRange") >= 0;
    }
    return s;
}

std::vector<std::string> signing_warnings(const quill_doc& doc, signed_bytes how) {
    const doc_signing s = find_signing(doc);
    std::vector<std::string> notes;
    if (s.signatures)
        notes.emplace_back(
            how == signed_bytes::kept
                ? "the document is signed; its signatures stay valid for the signed revision, "
                  "and the page numbers are a change after signing"
                : "the document is signed, and its signatures do not survive a rebuild: they "
                  "no longer match the new file (numbering it as an update, the default "
                  "mode, keeps them valid)");
    if (s.usage_rights)
        notes.emplace_back("the document carries usage rights (features a viewer enables for "
                           "it, such as saving a filled form); viewers may withdraw these "
                           "extended rights from the changed document");
    return notes;
}
