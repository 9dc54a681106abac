// page_labels.cpp - the catalog's new revision with the page labels that match the printed
// numbers.
#include "writer/update/page_labels.h"

#include "syntax/syntax.h"

#include <string>

void put_page_labels(const quill_doc& doc, std::string_view value, update_text& u) {
    const quill_obj* cat =
        quill_obj_find(doc.objects, doc.catalog_num > 0 ? doc.catalog_num : doc.root_num);
    if (!cat) return;
    const std::string_view dict = first_value(obj_body(doc.file(), *cat));
    std::vector<dict_entry> entries;
    if (dict_entries(dict, entries) == std::string_view::npos) return;
    u.put_body(cat->num, cat->gen, dict_set(dict, "PageLabels", value));
}
