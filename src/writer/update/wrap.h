// wrap.h - a page's content as a Form XObject, for content that viewers stop reading before its
// end: what the update draws after the form stands outside it.
#pragma once

#include "pdf_parse.h"

#include <cstdint>
#include <string>
#include <string_view>

// The first of stem, stem1, stem2 ... that the dictionary `names` (a resources dictionary's
// /Font or /XObject, resolved; any text) has no key for.
std::string unused_name(std::string_view names, std::string_view stem);

// The name under which the page whose resources dictionary is res (resolved, as the page
// record holds it) takes the form: the first of Fm, Fm1, Fm2 ... that its /XObject does not
// use, so that the page's own names keep their objects.
std::string form_name(const quill_doc& doc, std::string_view res);

// The body (dictionary and stream, without the object's header) of a Form XObject (ISO
// 32000-1, 8.10) that draws `content`, the decoded content of page p, as the page draws it:
// its /BBox the box viewers show, its /Resources the page's own (p.resources written from
// its entries that parse), its data compressed. Throws std::bad_alloc.
std::string form_body(const quill_page& p, std::string_view content);

// The operators that draw the form `name` in the current graphics state, which they leave
// as they found it.
std::string draw_form(std::string_view name);

// The resources dictionary text `dict` (a closed dictionary, as a page revision writes it)
// with the form `name`, object form_num, added to its /XObject: that entry's dictionary
// (resolved in doc) written from its entries that parse, and the form. Throws
// std::bad_alloc.
std::string with_form(const quill_doc& doc, std::string_view dict, std::string_view name,
                      int64_t form_num);
