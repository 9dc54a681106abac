// numbers.cpp - finds the object numbers an input takes, and gives the update's new ones.
#include "writer/update/numbers.h"

#include "syntax/syntax.h"

#include <algorithm>

object_numbers::object_numbers(const quill_doc& doc) {
    const std::string_view file = doc.file();
    const auto add = [&](int64_t n) {
        if (n <= 0 || n > kMaxObjNum) return;
        if (size_t(n) >= taken_.size()) taken_.resize(size_t(n) + 1, false);
        taken_[size_t(n)] = true;
    };
    std::vector<int64_t> nums;
    const auto add_refs = [&](std::string_view text) {
        nums.clear();
        quill_collect_text_refs(text, nums);
        for (int64_t n : nums)
            add(n);
    };
    // The object streams that members come from are numbers too, though the table keeps no
    // record of them: their headers stand where the members say.
    int64_t container_at = -1;
    for (int32_t k = 0; k < doc.objects.count; ++k) {
        const quill_obj& o = doc.objects.items[k];
        add(o.num);
        obj_header h;
        if (o.in_objstm && o.container_pos != container_at && o.container_pos >= 0 &&
            o.container_pos < doc.len && read_obj_header(file, o.container_pos, h))
            add(h.num);
        if (o.in_objstm) container_at = o.container_pos;
        // A file stream's references stand in its dictionary; its data is no object syntax.
        const bool file_stream = !o.in_objstm && quill_obj_has_stream(o) && o.dict_pos >= 0 &&
                                 o.dict_end > o.dict_pos && o.dict_end <= doc.len;
        const std::string_view text =
            file_stream ? file.substr(size_t(o.dict_pos), size_t(o.dict_end - o.dict_pos))
                        : obj_body(file, o);
        add_refs(text);
    }
    for (const xref_section& s : doc.xref.sections)
        add_refs(s.trailer);
    add_refs(doc.xref.last_classic_trailer);
    for (int64_t n : doc.xref_freed)
        add(n);
    top_ = std::max<int64_t>(1, int64_t(taken_.size()));
    first_new_ = top_;
}

int64_t object_numbers::take() {
    if (top_ <= kMaxObjNum) return top_++;
    while (gap_ < int64_t(taken_.size()) && taken_[size_t(gap_)])
        ++gap_;
    if (gap_ >= int64_t(taken_.size())) throw numbers_exhausted();
    taken_[size_t(gap_)] = true;
    return gap_++;
}

int64_t object_numbers::take_run(int64_t n) {
    if (top_ + n - 1 <= kMaxObjNum) {
        const int64_t first = top_;
        top_ += n;
        return first;
    }
    // Past the limit: the lowest run of n numbers that none takes.
    for (int64_t at = gap_; at + n <= int64_t(taken_.size());) {
        int64_t k = 0;
        while (k < n && !taken_[size_t(at + k)])
            ++k;
        if (k < n) {
            at += k + 1;
            continue;
        }
        for (k = 0; k < n; ++k)
            taken_[size_t(at + k)] = true;
        return at;
    }
    throw numbers_exhausted();
}
