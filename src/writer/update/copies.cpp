// copies.cpp - revises the page-tree nodes that name a copy of a page object named twice.
#include "writer/update/copies.h"

#include "syntax/syntax.h"

#include <map>
#include <string>

void put_node_revisions(const quill_doc& doc, const std::vector<revision_numbers>& nums,
                        update_text& u) {
    const std::string_view file = doc.file();
    // The pages found under each node that holds a copy, in page order.
    std::map<int64_t, std::vector<int32_t>> under;
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        const quill_page& p = doc.pages.items[i];
        if (nums[size_t(i)].closing >= 0 && nums[size_t(i)].page != p.obj_num) under[p.parent_num];
    }
    if (under.empty()) return;
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        auto it = under.find(doc.pages.items[i].parent_num);
        if (it != under.end()) it->second.push_back(i);
    }
    for (const auto& [node_num, pages] : under) {
        const quill_obj* node = quill_obj_find(doc.objects, node_num);
        if (!node) continue;
        const std::string_view d = first_value(obj_body(file, *node));
        std::vector<std::string_view> kids;
        if (!array_items(resolve_value(doc, first_value(dict_get(d, "Kids"))), kids)) continue;
        // Each kid that names a page object is the next page under the node with that object.
        std::string list;
        size_t next = 0;
        for (std::string_view kid : kids) {
            int64_t num = 0;
            std::string item(kid);
            for (size_t k = next; pdf_read_ref(kid, num) && k < pages.size(); ++k) {
                const int32_t i = pages[k];
                if (doc.pages.items[i].obj_num != num) continue;
                if (nums[size_t(i)].closing >= 0 && nums[size_t(i)].page != num)
                    item = std::to_string(nums[size_t(i)].page) + " 0 R";
                next = k + 1;
                break;
            }
            (list += ' ') += item;
        }
        u.begin_object(node->num, node->gen);
        u.text += dict_from_entries(d, {"Kids"}) + "/Kids [" + list + " ] >>";
        u.end_object();
    }
}
