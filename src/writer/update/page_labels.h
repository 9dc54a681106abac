// page_labels.h - the catalog's new revision that gives the document new page labels.
#pragma once

#include "pdf_parse.h"
#include "writer/update/update_text.h"

#include <string_view>

// Puts into u a new revision of doc's catalog with its /PageLabels set to `value` (ISO
// 32000-1, 12.4.2) and its other entries as they are, under the catalog's number and
// generation. Nothing when doc's catalog has no dictionary to revise. Throws std::bad_alloc.
void put_page_labels(const quill_doc& doc, std::string_view value, update_text& u);
