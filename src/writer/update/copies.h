// copies.h - page objects that the page tree names more than once: the nodes that name their
// copies.
#pragma once

#include "pdf_parse.h"
#include "writer/update/revision.h"
#include "writer/update/update_text.h"

#include <vector>

// Writes into u a revision of each page-tree node under which a page of doc is a copy (nums,
// by page, has a number for its revision other than its page object's, and a closing
// stream): its /Kids as the page list read them (each element a whole reference to an
// object there is), naming for each such page its copy in the place the page list found it.
// Throws std::bad_alloc.
void put_node_revisions(const quill_doc& doc, const std::vector<revision_numbers>& nums,
                        update_text& u);
