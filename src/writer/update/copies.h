// copies.h - page objects that the page tree names more than once: the nodes that name their
// copies, and the annotations that point back at them.
#pragma once

#include "pdf_parse.h"
#include "writer/update/revision.h"
#include "writer/update/update_text.h"

#include <vector>

// Writes into u a revision of each page-tree node under which a page of doc is a copy (nums,
// by page, has a number for its page dictionary other than its page object's), of each
// parent of a page whose dictionary or /Kids array is left open, and of the tree's root when
// its /Count is not the number of pages read: its entries that read whole (the root's /Count
// the number of pages), and its /Kids as the page list read them (each element a whole
// reference to an object there is), naming for each such page its copy in the place the
// page list found it. Throws std::bad_alloc.
void put_node_revisions(const quill_doc& doc, const std::vector<revision_numbers>& nums,
                        update_text& u);

// The value of the /Annots entry of copy_num, a copy of page object `page` of doc: its
// annotations (the array /Annots names, directly or by reference), each that points back at
// the page with /P (ISO 32000-1, 12.5.2) written into u as a copy under a new number whose
// /P names the copy, the others named as they are; empty when the page's dictionary names
// no array of annotations. Throws std::bad_alloc, and numbers_exhausted.
std::string copy_annots(const quill_doc& doc, const quill_obj& page, int64_t copy_num,
                        update_text& u);
