// wrap.cpp - a page's content as a Form XObject: the form, its name in the page's resources, the
// operators that draw it.
#include "writer/update/wrap.h"

#include "syntax/syntax.h"
#include "writer/flate.h"
#include "writer/update/revision.h"

#include <algorithm>

std::string unused_name(std::string_view names, std::string_view stem) {
    std::string name(stem);
    for (int k = 1; !dict_get(names, name).empty(); ++k)
        name = std::string(stem) + std::to_string(k);
    return name;
}

std::string form_name(const quill_doc& doc, std::string_view res) {
    return unused_name(resolve_value(doc, dict_get(res, "XObject")), "Fm");
}

std::string form_body(const quill_page& p, std::string_view content) {
    // The form's space is the page's default user space (no /Matrix), so the content draws
    // where it did; the box clips nothing that viewers show.
    const std::string box = number_array(
        {std::min(p.x0, p.x1), std::min(p.y0, p.y1), std::max(p.x0, p.x1), std::max(p.y0, p.y1)});
    const std::string entries = "/Type /XObject /Subtype /Form /BBox " + box + " /Resources " +
                                dict_from_entries(p.resources, {}) + ">>";
    return flate_stream(entries, content);
}

std::string draw_form(std::string_view name) {
    return "q /" + std::string(name) + " Do Q\n";
}

std::string with_form(const quill_doc& doc, std::string_view dict, std::string_view name,
                      int64_t form_num) {
    const std::string_view own = resolve_value(doc, dict_get(dict, "XObject"));
    const std::string xobjects = dict_from_entries(own, {}) + '/' + std::string(name) + ' ' +
                                 std::to_string(form_num) + " 0 R >>";
    return dict_set(dict, "XObject", xobjects);
}
