// pagetree.cpp - catalog and page-tree location, flattening into the page list.
#include "pdf_parse.h"

#include <unordered_map>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// True for a file record that has no dictionary to search (its body is not "<...").
bool lacks_dict(const quill_obj& o) { return !o.in_objstm && o.dict_pos < 0; }

// Reduces a rotation to 0..359 (450 -> 90, -90 -> 270); the truncating remainder keeps
// every intermediate value far from overflow.
int64_t reduce_rotation(int64_t r) { return ((r % 360) + 360) % 360; }

// One number of a box array, read from pos (a sign or a digit): optional sign, digits,
// optionally '.' and fraction digits. Advances pos past it.
double read_box_number(std::string_view t, size_t& pos) {
    const size_t n = t.size();
    bool neg = false;
    if (pos < n && (t[pos] == '+' || t[pos] == '-')) {
        neg = t[pos] == '-';
        ++pos;
    }
    double v = 0.0;
    while (pos < n && is_digit(static_cast<unsigned char>(t[pos]))) {
        v = v * 10.0 + double(t[pos] - '0');
        ++pos;
    }
    if (pos < n && t[pos] == '.') {
        ++pos;
        double f = 0.1;
        while (pos < n && is_digit(static_cast<unsigned char>(t[pos]))) {
            v += double(t[pos] - '0') * f;
            f *= 0.1;
            ++pos;
        }
    }
    return neg ? -v : v;
}

// Reads the four numbers of the array whose '[' is at open. 1 with the numbers in v
// (as written, corners possibly reversed) when four were read and the box they span has
// a width and a height (x1 != x0, y1 != y0; a NaN never qualifies), else 0.
int read_box_array(std::string_view t, size_t open, double v[4]) {
    const size_t n = t.size();
    size_t pos = open + 1;
    int got = 0;
    while (got < 4) {
        if (pos >= n) return 0;
        const unsigned char c = static_cast<unsigned char>(t[pos]);
        if (c == ']') return 0;
        if (c == '+' || c == '-' || is_digit(c)) {
            v[got++] = read_box_number(t, pos);
        } else {
            ++pos;
        }
    }
    const double w = v[2] > v[0] ? v[2] - v[0] : v[0] - v[2];
    const double h = v[3] > v[1] ? v[3] - v[1] : v[1] - v[3];
    return (w > 0.0 && h > 0.0) ? 1 : 0;
}

// The value of the first /Parent in t as an object number, or -1 when there is none
// or it is not a positive integer.
int64_t parent_number(std::string_view t) {
    const int64_t p = find_name(t, 0, int64_t(t.size()), "Parent");
    if (p < 0) return -1;
    int64_t pos = skip_ws(t, p + 7);
    const int64_t v = parse_int_at(t, pos);
    return v > 0 ? v : -1;
}

// A growable array of plain values on malloc/realloc, so that running out of memory is
// an ordinary result (push returns false) rather than an exception.
template <class T>
struct podstack {
    T* items = nullptr;
    size_t count = 0;
    size_t cap = 0;

    podstack() = default;
    podstack(const podstack&) = delete;
    podstack& operator=(const podstack&) = delete;
    ~podstack() { std::free(items); }

    bool push(const T& v) {
        if (count == cap) {
            const size_t ncap = cap ? cap * 2 : 64;
            void* p = std::realloc(items, ncap * sizeof(T));
            if (!p) return false;
            items = static_cast<T*>(p);
            cap = ncap;
        }
        items[count++] = v;
        return true;
    }
};

// One page-tree node being walked: its kids are kids[first, end) of the shared kid
// stack, next is the kid to visit, rot its effective (unreduced) rotation.
struct walk_frame {
    int64_t num;
    size_t first;
    size_t end;
    size_t next;
    int64_t rot;
};

// Enters the page-tree node o (already classified as a node) numbered num with the
// inherited rotation: marks it visited and appends its kid numbers to kids. Returns 1
// when a frame was pushed, 0 when the node has no usable /Kids (nothing pushed), -1
// when broken (visited before, out of memory), -2 for an inline dictionary in /Kids.
int enter_node(std::string_view file, const quill_obj& o, int64_t num, int64_t max_num,
               unsigned char* visited, int64_t inherited, podstack<int64_t>& kids,
               podstack<walk_frame>& frames) {
    if (num < 0 || num > max_num) return -1;
    if (visited[num]) return -1;
    visited[num] = 1;

    // The kid list's capacity: a quarter of the node's bytes plus 4096; numbers past it
    // are dropped.
    int64_t capacity = 4096;
    if (o.in_objstm) {
        capacity = o.data_len / 4 + 4096;
    } else if (o.endobj_pos > o.hdr_pos) {
        capacity = (o.endobj_pos - o.hdr_pos) / 4 + 4096;
    }

    if (lacks_dict(o)) return 0;
    const std::string_view t = obj_text(file, o);
    if (t.empty()) return 0;
    const int64_t n = int64_t(t.size());

    // The first /Kids whose value is an array.
    int64_t open = -1;
    for (int64_t p = find_name(t, 0, n, "Kids"); p >= 0; p = find_name(t, p + 1, n, "Kids")) {
        const int64_t q = skip_ws(t, p + 5);
        if (q < n && t[size_t(q)] == '[') {
            open = q;
            break;
        }
    }
    if (open < 0) return 0;

    int64_t pos = open + 1;
    if (skip_ws(t, pos) >= n) return 0;

    const size_t first = kids.count;
    int64_t taken = 0;
    while (pos < n) {
        const unsigned char c = static_cast<unsigned char>(t[size_t(pos)]);
        if (c == ']') break;
        if (c == '<' && pos + 1 < n && t[size_t(pos + 1)] == '<') {
            kids.count = first;
            return -2;
        }
        if (!is_digit(c)) {
            ++pos;
            continue;
        }
        const int64_t v = parse_int_at(t, pos);
        if (v > 0 && taken < capacity) {
            if (!kids.push(v)) {
                kids.count = first;
                return -1;
            }
            ++taken;
        }
        pos = skip_ws(t, pos);
        if (pos < n && is_digit(static_cast<unsigned char>(t[size_t(pos)]))) {
            (void)parse_int_at(t, pos);
        }
        pos = skip_ws(t, pos);
        if (pos < n && t[size_t(pos)] == 'R') pos = skip_ws(t, pos + 1);
    }
    if (taken == 0) return 0;

    const int64_t own = obj_rotate_own(file, o);
    const walk_frame f{num, first, kids.count, first, own >= 0 ? own : inherited};
    if (!frames.push(f)) {
        kids.count = first;
        return -1;
    }
    return 1;
}

// What one object of a /Parent chain contributes to the box search: its own box, or the
// number of the parent to try next (-1: the search ends there without a box).
struct box_step {
    bool found = false;
    double v[4] = {0, 0, 0, 0};
    int64_t parent = -1;
};

using box_memo = std::unordered_map<const quill_obj*, box_step>;
int box_deep(std::string_view file, const objvec& objs, const quill_obj& o, box_memo* memo,
             double* x0, double* y0, double* x1, double* y1);

// Appends the page record for the page object o numbered num; memo keeps the box search's
// per-object results across the pages of one walk.
void append_page(std::string_view file, const objvec& objs, const quill_obj& o, int64_t num,
                 int64_t parent, int64_t rot, pagevec& pages, box_memo& memo) {
    quill_page pg;
    pg.obj_num = num;
    pg.parent_num = parent;
    pg.rotate = reduce_rotation(rot);
    double x0, y0, x1, y1;
    if (box_deep(file, objs, o, &memo, &x0, &y0, &x1, &y1)) {
        pg.x0 = x0;
        pg.y0 = y0;
        pg.x1 = x1;
        pg.y1 = y1;
    }
    (void)pagevec_push(pages, pg);  // a page that cannot be stored is left out
}

// The number of the first record naming /Catalog (searched over its dictionary through
// its endobj, stream data included), or -1.
int64_t catalog_by_name(const quill_doc& d) {
    const std::string_view file = d.file();
    for (int32_t i = 0; i < d.objects.count; ++i) {
        const quill_obj& o = d.objects.items[i];
        if (o.in_objstm) {
            if (!o.data || o.data_len <= 7) continue;
            const std::string_view t(o.data, size_t(o.data_len));
            if (find_name(t, 0, o.data_len, "Catalog") >= 0) return o.num;
            continue;
        }
        if (o.dict_pos < 0 || o.dict_pos >= d.len) continue;
        const int64_t end = o.endobj_pos > 0 ? o.endobj_pos : d.len;
        if (find_name(file, o.dict_pos, end, "Catalog") >= 0) return o.num;
    }
    return -1;
}

}  // namespace

int obj_type(std::string_view file, const quill_obj& o) {
    if (lacks_dict(o)) return 0;
    const std::string_view t = obj_text(file, o);
    if (t.empty()) return 0;
    const int64_t n = int64_t(t.size());
    for (int64_t p = find_name_top(t, 0, n); p >= 0; p = find_name_top(t, p + 1, n)) {
        const int64_t q = skip_ws(t, p + 5);
        if (q + 5 > n || t[size_t(q)] != '/' || t.substr(size_t(q) + 1, 4) != "Page") continue;
        const int64_t a = q + 5;
        if (a == n || !is_alnum(static_cast<unsigned char>(t[size_t(a)]))) return 1;
        if (t[size_t(a)] == 's') {
            if (a + 1 == n || !is_alnum(static_cast<unsigned char>(t[size_t(a + 1)]))) return 2;
        }
        return 0;
    }
    return 0;
}

// The integer after the object's first /Rotate, reduced to 0..359 as viewers take it
// (-90 is 270, 450 is 90); -1 when there is no /Rotate or no integer after it.
int64_t obj_rotate_own(std::string_view file, const quill_obj& o) {
    if (lacks_dict(o)) return -1;
    const std::string_view t = obj_text(file, o);
    if (t.empty()) return -1;
    const int64_t p = find_name(t, 0, int64_t(t.size()), "Rotate");
    if (p < 0) return -1;
    const int64_t start = skip_ws(t, p + 7);
    int64_t pos = start;
    const int64_t v = read_int_adv(t, pos);
    if (pos == start) return -1;  // no integer: read_int_adv leaves pos where it was
    return reduce_rotation(v);
}

void quill_pageinfo_own_rot(std::string_view file, const quill_obj& o, int64_t* rot) {
    if (rot) *rot = obj_rotate_own(file, o);
}

namespace {

box_step own_box(std::string_view file, const quill_obj& o) {
    static constexpr std::string_view kBoxNames[2] = {"CropBox", "MediaBox"};
    box_step r;
    if (lacks_dict(o)) return r;
    const std::string_view t = obj_text(file, o);
    if (t.empty()) return r;
    const int64_t n = int64_t(t.size());
    for (std::string_view name : kBoxNames) {
        const int64_t skip = 1 + int64_t(name.size());
        for (int64_t p = find_name(t, 0, n, name); p >= 0; p = find_name(t, p + 1, n, name)) {
            const int64_t q = skip_ws(t, p + skip);
            if (q >= n || t[size_t(q)] != '[') continue;
            if (read_box_array(t, size_t(q), r.v)) {
                r.found = true;
                return r;
            }
        }
    }
    r.parent = parent_number(t);
    return r;
}

// The box search over the /Parent chain; `memo` (may be null) keeps each object's own
// step, so that the pages of one node search the node's text once, not once each.
int box_deep(std::string_view file, const objvec& objs, const quill_obj& o, box_memo* memo,
             double* x0, double* y0, double* x1, double* y1) {
    const quill_obj* cur = &o;
    for (int step = 0; step <= kMaxParentSteps; ++step) {
        box_step own;
        if (!memo) {
            own = own_box(file, *cur);
        } else if (auto hit = memo->find(cur); hit != memo->end()) {
            own = hit->second;
        } else {
            own = own_box(file, *cur);
            memo->emplace(cur, own);
        }
        if (own.found) {
            *x0 = own.v[0];
            *y0 = own.v[1];
            *x1 = own.v[2];
            *y1 = own.v[3];
            return 1;
        }
        if (step == kMaxParentSteps || own.parent < 0) return 0;
        cur = quill_obj_find(objs, own.parent);
        if (!cur) return 0;
    }
    return 0;
}

}  // namespace

int obj_box_deep(std::string_view file, const objvec& objs, const quill_obj& o, double* x0,
                 double* y0, double* x1, double* y1) {
    return box_deep(file, objs, o, nullptr, x0, y0, x1, y1);
}

int64_t resolve_pages(std::string_view file, const objvec& objs, int64_t node,
                      int64_t max_num, pagevec& pages, unsigned char* visited,
                      int64_t rotate) {
    const quill_obj* root = quill_obj_find(objs, node);
    if (!root) return -1;
    const int cls = obj_type(file, *root);
    if (cls == 1) {
        box_memo memo;
        append_page(file, objs, *root, node, -1, rotate, pages, memo);
        return 1;
    }
    if (cls != 2 || !visited) return -1;

    // The walk keeps its own stack of nodes and one shared stack of kid numbers, so the
    // depth of the tree costs heap memory, not call-stack frames.
    podstack<int64_t> kids;
    podstack<walk_frame> frames;
    box_memo memo;
    const int entered = enter_node(file, *root, node, max_num, visited, rotate, kids, frames);
    if (entered <= 0) return entered;

    while (frames.count > 0) {
        walk_frame& top = frames.items[frames.count - 1];
        if (top.next == top.end) {
            kids.count = top.first;
            --frames.count;
            continue;
        }
        const int64_t kid = kids.items[top.next++];
        const int64_t parent = top.num;
        const int64_t rot = top.rot;  // copied: entering a kid may move the frames
        const quill_obj* rec = quill_obj_find(objs, kid);
        if (!rec) return -1;
        const int kcls = obj_type(file, *rec);
        if (kcls == 1) {
            append_page(file, objs, *rec, kid, parent, rot, pages, memo);
        } else if (kcls == 2) {
            if (enter_node(file, *rec, kid, max_num, visited, rot, kids, frames) < 0) return -1;
        } else {
            return -1;
        }
    }
    return pages.count;
}

int load_page_tree(quill_doc& d, quill_err_fn err) {
    objvec& objs = d.objects;
    if (!objs.index && objs.count > 0) objvec_index(objs);
    const std::string_view file = d.file();

    int64_t cat = -1;
    if (d.root_num >= 0 && quill_obj_find(objs, d.root_num)) cat = d.root_num;
    if (cat < 0) cat = catalog_by_name(d);
    if (cat < 0) cat = 1;
    d.catalog_num = cat;

    const quill_obj* catalog = quill_obj_find(objs, cat);
    if (!catalog) {
        err(fail_code::no_page_tree, fail_path::input, "cannot locate the page tree");
        return -1;
    }

    int64_t root = -1;
    const int cls = obj_type(file, *catalog);
    if (cls == 1 || cls == 2) {
        root = cat;
    } else if (!lacks_dict(*catalog)) {
        const std::string_view t = obj_text(file, *catalog);
        const int64_t n = int64_t(t.size());
        for (int64_t p = find_name(t, 0, n, "Pages"); p >= 0; p = find_name(t, p + 1, n, "Pages")) {
            int64_t pos = skip_ws(t, p + 6);
            const int64_t v = parse_int_at(t, pos);
            if (v > 0) {
                root = v;
                break;
            }
        }
    }
    if (root < 0) {
        err(fail_code::no_page_tree, fail_path::input, "cannot locate the page tree");
        return -1;
    }

    // The map covers every number in the table, whatever max_obj_num says.
    int64_t max_num = d.max_obj_num;
    for (int32_t i = 0; i < objs.count; ++i)
        if (objs.items[i].num > max_num) max_num = objs.items[i].num;
    if (max_num < 0) max_num = 0;
    unsigned char* visited = static_cast<unsigned char*>(std::calloc(size_t(max_num) + 1, 1));
    if (!visited) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return -1;
    }
    const int64_t res = resolve_pages(file, objs, root, max_num, d.pages, visited, 0);
    std::free(visited);

    if (res == -2) {
        err(fail_code::inline_pages, fail_path::input,
            "page tree uses inline page dictionaries in /Kids \xe2\x80\x94 pages must be indirect "
            "objects");
        return -1;
    }
    if (res < 0) {
        err(fail_code::broken_page_tree, fail_path::input, "broken page tree");
        return -1;
    }
    if (d.pages.count == 0) {
        err(fail_code::no_pages, fail_path::input, "document has no pages");
        return -1;
    }
    return 0;
}
