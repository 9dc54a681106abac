// copies.cpp - revises the page-tree nodes that name a copy of a page object named twice, and
// copies the annotations that point back at it.
#include "writer/update/copies.h"

#include "syntax/syntax.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// True when the page-tree node numbered num is a dictionary, or holds a /Kids array, left
// open: its text then runs on to whatever follows it in the file, which an update appended
// after it changes.
bool node_left_open(const quill_doc& doc, int64_t num) {
    const quill_obj* node = num > 0 ? quill_obj_find(doc.objects, num) : nullptr;
    if (!node || quill_obj_has_stream(*node)) return false;
    const std::string_view d = first_value(obj_body(doc.file(), *node));
    if (d.size() < 2 || d[0] != '<' || d[1] != '<') return false;
    return !pdf_value_closed(d, 0) || !pdf_value_closed(first_value(dict_find(d, "Kids")), 0);
}

// True when doc's page-tree root is a node of its own whose /Count is not the number of
// pages the reader found under it. Viewers take that count for the document's (ISO 32000-1,
// 7.7.3.2): poppler reads no page when it is missing, zero or past the pages there are, and
// both poppler and MuPDF show as many pages as it says.
bool root_count_wrong(const quill_doc& doc) {
    const quill_obj* root = doc.pages_root > 0 && doc.pages_root != doc.catalog_num
                                ? quill_obj_find(doc.objects, doc.pages_root)
                                : nullptr;
    if (!root || quill_obj_has_stream(*root)) return false;
    int64_t count = -1;
    return !pdf_read_int(first_value(dict_find(first_value(obj_body(doc.file(), *root)), "Count")),
                         count) ||
           count != doc.pages.count;
}

} // namespace

void put_node_revisions(const quill_doc& doc, const std::vector<revision_numbers>& nums,
                        update_text& u) {
    const std::string_view file = doc.file();
    // The pages found under each node that holds a copy or is left open, in page order.
    std::map<int64_t, std::vector<int32_t>> under;
    std::map<int64_t, bool> open; // each parent's node_left_open, read once
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        const quill_page& p = doc.pages.items[i];
        auto seen = open.find(p.parent_num);
        if (seen == open.end())
            seen = open.emplace(p.parent_num, node_left_open(doc, p.parent_num)).first;
        if (seen->second || (nums[size_t(i)].page > 0 && nums[size_t(i)].page != p.obj_num))
            under[p.parent_num];
    }
    const bool recount = root_count_wrong(doc);
    if (recount) under[doc.pages_root];
    if (under.empty()) return;
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        auto it = under.find(doc.pages.items[i].parent_num);
        if (it != under.end()) it->second.push_back(i);
    }
    for (const auto& [node_num, pages] : under) {
        const quill_obj* node = quill_obj_find(doc.objects, node_num);
        if (!node) continue;
        const std::string_view d = first_value(obj_body(file, *node));
        // A node dictionary left open is read as far as it goes, as the page list read it.
        const std::string_view kids = resolve_value(doc, first_value(dict_find(d, "Kids")));
        if (kids.empty() || kids[0] != '[') continue;
        // The kids as the page list read them: each element from a digit on as a reference
        // (one that is not whole read as far as it goes), other tokens passed over; each kid
        // that names a page object is the next page under the node with that object.
        std::string list;
        size_t next = 0, listed = 0, matched = 0;
        for (int64_t at = 1; at < int64_t(kids.size());) {
            at = skip_ws(kids, at);
            if (at >= int64_t(kids.size()) || kids[size_t(at)] == ']') break;
            if (!is_digit(static_cast<unsigned char>(kids[size_t(at)]))) {
                ++at;
                continue;
            }
            int64_t num = read_ref_item(kids, at);
            const quill_obj* kid = num > 0 ? quill_obj_find(doc.objects, num) : nullptr;
            if (!kid) continue;
            int64_t gen = kid->gen;
            for (size_t k = next; k < pages.size(); ++k) {
                const revision_numbers& n = nums[size_t(pages[k])];
                if (doc.pages.items[pages[k]].obj_num != num) continue;
                if (n.page > 0 && n.page != num) {
                    num = n.page;
                    gen = n.gen;
                }
                next = k + 1;
                ++matched;
                break;
            }
            list += ' ' + std::to_string(num) + ' ' + std::to_string(gen) + " R";
            ++listed;
        }
        const bool root = recount && node_num == doc.pages_root;
        std::string body = dict_from_entries(d, {"Kids", root ? "Count" : ""});
        // A /Count lost with the text left open is the number of pages under the node, where
        // every kid is one of them (ISO 32000-1, 7.7.3.2); the root's, every page.
        if (root)
            body += "/Count " + std::to_string(doc.pages.count) + ' ';
        else if (dict_find(body + ">>", "Count").empty() && listed == matched)
            body += "/Count " + std::to_string(pages.size()) + ' ';
        u.put_body(node->num, node->gen, body + "/Kids [" + list + " ] >>");
    }
}

std::string copy_annots(const quill_doc& doc, const quill_obj& page, int64_t copy_num,
                        update_text& u) {
    const std::string_view file = doc.file();
    const std::string_view annots =
        resolve_value(doc, first_value(dict_get(first_value(obj_body(file, page)), "Annots")));
    std::vector<std::string_view> items;
    if (!array_items(annots, items)) return {};
    std::string list = "[";
    for (std::string_view item : items) {
        int64_t num = 0;
        const quill_obj* a = pdf_read_ref(item, num) ? quill_obj_find(doc.objects, num) : nullptr;
        const std::string_view d = a ? first_value(obj_body(file, *a)) : std::string_view();
        int64_t back = 0;
        if (a && !quill_obj_has_stream(*a) && d.size() >= 2 && d[0] == '<' && d[1] == '<' &&
            pdf_read_ref(dict_get(d, "P"), back) && back == page.num) {
            const std::string copy =
                dict_from_entries(d, {"P"}) + "/P " + std::to_string(copy_num) + " 0 R >>";
            (list += ' ') += std::to_string(u.put_object(copy)) + " 0 R";
        } else {
            (list += ' ') += item;
        }
    }
    return list + " ]";
}
