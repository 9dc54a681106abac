// pagetree.cpp - catalog and page-tree location, flattening into the page list.
#include "pdf_parse.h"

#include "syntax/syntax.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// True for a record that has no dictionary to search: a file object whose body is not
// "<...", or a member of an object stream whose text is not, by the same rule (its first
// byte after white space and comments).
bool lacks_dict(const quill_obj& o) {
    if (!o.in_objstm) return o.dict_pos < 0;
    if (!o.data || o.data_len <= 0) return true;
    const std::string_view t(o.data, size_t(o.data_len));
    const int64_t body = skip_ws_comments(t, 0);
    return body >= int64_t(t.size()) || t[size_t(body)] != '<';
}

// Reduces a rotation to 0..359 (450 -> 90, -90 -> 270); the truncating remainder keeps
// every intermediate value far from overflow.
int64_t reduce_rotation(int64_t r) {
    return ((r % 360) + 360) % 360;
}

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
// (as written, corners possibly reversed) when four were read, each is finite and at
// most kMaxBoxCoord in magnitude (a 400-digit number reads as infinity), and the box they
// span has a width and a height (x1 != x0, y1 != y0; a NaN never qualifies), else 0.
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
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs(v[k]) <= kMaxBoxCoord)) return 0;
    const double w = v[2] > v[0] ? v[2] - v[0] : v[0] - v[2];
    const double h = v[3] > v[1] ? v[3] - v[1] : v[1] - v[3];
    return (w > 0.0 && h > 0.0) ? 1 : 0;
}

// A page box: its four numbers as written, when set.
struct page_box {
    bool set = false;
    double v[4] = {0, 0, 0, 0};
};

// US Letter, the media box viewers give a page that has none anywhere up its tree.
constexpr page_box kLetter{true, {0, 0, 612, 792}};

// The part of the page that viewers show: the crop box clipped to the media box (kLetter
// when there is none); a crop box that does not overlap the media box is ignored, and so
// is an absent one (the media box as written is the result).
page_box visible_box(const page_box& media_in, const page_box& crop) {
    const page_box& media = media_in.set ? media_in : kLetter;
    if (!crop.set) return media;
    const double mx0 = std::fmin(media.v[0], media.v[2]), mx1 = std::fmax(media.v[0], media.v[2]);
    const double my0 = std::fmin(media.v[1], media.v[3]), my1 = std::fmax(media.v[1], media.v[3]);
    const double x0 = std::fmax(mx0, std::fmin(crop.v[0], crop.v[2]));
    const double x1 = std::fmin(mx1, std::fmax(crop.v[0], crop.v[2]));
    const double y0 = std::fmax(my0, std::fmin(crop.v[1], crop.v[3]));
    const double y1 = std::fmin(my1, std::fmax(crop.v[1], crop.v[3]));
    if (!(x1 > x0) || !(y1 > y0)) return media;
    return page_box{true, {x0, y0, x1, y1}};
}

// Object classes as obj_type reports them, and the kid without /Type that the walk
// classifies by its /Kids.
enum obj_class : int { other_obj = 0, page_obj = 1, node_obj = 2, untyped_obj = 3 };

// What one page-tree object says of itself, read from the top-level entries of its
// dictionary (keys inside nested values are not its own), values given by reference
// followed one step when an object table is at hand.
struct node_info {
    obj_class cls = other_obj;
    int64_t rot = -1;            // own /Rotate reduced to 0..359, -1 when none
    page_box media, crop;        // own /MediaBox and /CropBox
    double unit = 1;             // own /UserUnit (1 when absent or unusable)
    std::string_view kids;       // the first /Kids value that is an array, from its '['
    bool kids_elsewhere = false; // that array is held by another object
    int64_t parent = -1;         // the object number /Parent names, -1 when none
    // What its /Contents says, as page_contents_of reads it from the same entries.
    page_contents contents_kind = page_contents::unreadable;
    std::string_view contents;
    std::string_view dict; // the object text the entries were read from; empty when none
};

// The value v itself, or, when v is a reference "N G R" and objs is given, the value that
// object N holds (empty when there is no such object).
std::string_view resolved(std::string_view file, const objvec* objs, std::string_view v) {
    int64_t num = 0;
    if (!pdf_read_ref(v, num)) return v;
    const quill_obj* rec = objs ? quill_obj_find(*objs, num) : nullptr;
    return rec ? obj_body(file, *rec) : std::string_view();
}

// The class that the /Type value v gives: page_obj or node_obj for /Page and /Pages, and
// other_obj for any other /Page... name; -1 when v is no /Page... name at all (the search
// goes on with the next /Type).
int type_of_value(std::string_view v) {
    if (v.size() < 5 || v.substr(0, 5) != "/Page") return -1;
    if (v.size() == 5 || !is_alnum(static_cast<unsigned char>(v[5]))) return page_obj;
    if (v[5] == 's' && (v.size() == 6 || !is_alnum(static_cast<unsigned char>(v[6]))))
        return node_obj;
    return other_obj;
}

// Reads the box array that `v` (a resolved box value) opens into b. Any element of an
// array may be an indirect reference (ISO 32000-1, 7.3.10), and viewers follow those of a
// box: when objs is given and an element is a reference, the box is read from the array
// with each reference replaced by the value its object holds.
void read_box(std::string_view file, const objvec* objs, std::string_view v, page_box& b) {
    const int64_t open = skip_ws(v, 0);
    if (open >= int64_t(v.size()) || v[size_t(open)] != '[') return;
    std::vector<std::string_view> items;
    int64_t num = 0;
    if (objs && array_items(v.substr(size_t(open)), items) &&
        std::any_of(items.begin(), items.end(),
                    [&](std::string_view item) { return pdf_read_ref(item, num); })) {
        std::string flat = "[";
        for (const std::string_view item : items) {
            flat += first_value(resolved(file, objs, item));
            flat += ' ';
        }
        flat += ']';
        b.set = read_box_array(flat, 0, b.v) != 0;
        return;
    }
    b.set = read_box_array(v, size_t(open), b.v) != 0;
}

// Reads node_info for object o; `entries` is scratch reused across calls.
node_info read_node(std::string_view file, const objvec* objs, const quill_obj& o,
                    std::vector<dict_entry>& entries) {
    node_info r;
    entries.clear();
    if (lacks_dict(o)) return r;
    const std::string_view t = obj_text(file, o);
    r.contents_kind = page_contents::absent;
    if (t.empty()) return r;
    r.dict = t;
    (void)dict_entries(t, entries); // an unclosed dictionary keeps the entries read
    bool typed = false, decided = false, rotate_seen = false, unit_seen = false;
    for (const dict_entry& e : entries) {
        const std::string_view v = t.substr(e.value_at, e.end - e.value_at);
        if (e.key == "Type") {
            typed = true;
            const int c = decided ? -1 : type_of_value(v);
            if (c >= 0) {
                r.cls = obj_class(c);
                decided = true;
            }
        } else if (e.key == "Rotate" && !rotate_seen) {
            rotate_seen = true;
            const std::string_view rv = resolved(file, objs, v);
            const int64_t start = skip_ws(rv, 0);
            int64_t pos = start;
            const int64_t value = read_int_adv(rv, pos);
            if (pos != start) r.rot = reduce_rotation(value);
        } else if (e.key == "CropBox" || e.key == "MediaBox") {
            page_box& b = e.key == "CropBox" ? r.crop : r.media;
            if (b.set) continue;
            read_box(file, objs, resolved(file, objs, v), b);
        } else if (e.key == "UserUnit" && !unit_seen) {
            unit_seen = true;
            double u = 0;
            if (pdf_read_number(resolved(file, objs, v), u) && u > 0 && u <= kMaxUserUnit)
                r.unit = u;
        } else if (e.key == "Parent" && r.parent < 0) {
            int64_t pos = 0;
            const int64_t p = parse_int_at(v, pos);
            if (p > 0) r.parent = p;
        } else if (e.key == "Contents" && r.contents_kind == page_contents::absent) {
            r.contents_kind = page_contents::given;
            r.contents = t.substr(e.value_at);
        } else if (e.key == "Kids" && r.kids.empty()) {
            const std::string_view kv = resolved(file, objs, v);
            const int64_t open = skip_ws(kv, 0);
            if (open < int64_t(kv.size()) && kv[size_t(open)] == '[') {
                r.kids = kv.substr(size_t(open));
                r.kids_elsewhere = kv.data() != v.data();
            }
        }
    }
    if (!typed) r.cls = untyped_obj;
    return r;
}

// The class the walk gives a kid: that of its /Type when it is /Page or /Pages; for any
// other dictionary (no /Type, or another one: /Template, a misspelling) what it holds,
// as viewers read such kids: /Kids make it a node, otherwise it is a page. An object
// without a dictionary is neither.
obj_class kid_class(const node_info& k) {
    if (k.cls == page_obj || k.cls == node_obj) return k.cls;
    if (k.dict.empty()) return other_obj;
    return k.kids.empty() ? page_obj : node_obj;
}

// A growable array of plain values on malloc/realloc, so that running out of memory is
// an ordinary result (push returns false) rather than an exception.
template <class T> struct podstack {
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

// The inheritable page attributes in effect below a node: the rotation (unreduced) and
// the nearest /MediaBox and /CropBox, each inherited on its own.
struct inherited_attrs {
    int64_t rot = 0;
    page_box media, crop;
};

// One page-tree node being walked: its kids are kids[first, end) of the shared kid
// stack, next is the kid to visit; attrs[attr] holds what its kids inherit, and
// attr_mark is the attribute stack's size before the node was entered.
struct walk_frame {
    int64_t num;
    size_t first;
    size_t end;
    size_t next;
    size_t attr;
    size_t attr_mark;
};

// The attributes that the kids of a node inherit: `up` (what the node inherits) with
// the node's own values put over it, each on its own.
inherited_attrs passed_down(const inherited_attrs& up, const node_info& own) {
    inherited_attrs a = up;
    if (own.rot >= 0) a.rot = own.rot;
    if (own.media.set) a.media = own.media;
    if (own.crop.set) a.crop = own.crop;
    return a;
}

// Shared state of one walk: the stacks and the visited map, the pages found and what
// their resource lookups keep.
struct walk_state {
    std::string_view file;
    const objvec& objs;
    int64_t max_num;
    unsigned char* visited;
    pagevec& pages;
    res_memo& resources;
    podstack<int64_t> kids;
    podstack<walk_frame> frames;
    podstack<inherited_attrs> attrs;
    std::vector<dict_entry> entries; // scratch of read_node
};

// Enters the page-tree node numbered num (described by info), which inherits attrs[up]:
// marks it visited and appends its kid numbers to the kid stack. Returns 1 when a frame
// was pushed, 0 when the node has no usable /Kids (nothing pushed), -1 when broken
// (visited before, out of memory), -2 for an inline dictionary in /Kids.
int enter_node(walk_state& w, const quill_obj& o, const node_info& info, int64_t num, size_t up) {
    if (num < 0 || num > w.max_num) return -1;
    if (w.visited[num]) return -1;
    w.visited[num] = 1;

    // The kid list's capacity: a quarter of the node's bytes (and of a /Kids array held
    // by another object) plus 4096; numbers past it are dropped.
    int64_t capacity = 4096;
    if (o.in_objstm) {
        capacity = o.data_len / 4 + 4096;
    } else if (o.endobj_pos > o.hdr_pos) {
        capacity = (o.endobj_pos - o.hdr_pos) / 4 + 4096;
    }
    const std::string_view t = info.kids;
    if (t.empty()) return 0;
    const int64_t n = int64_t(t.size());
    if (info.kids_elsewhere) capacity += n / 4;

    int64_t pos = 1;
    if (skip_ws(t, pos) >= n) return 0;

    const size_t first = w.kids.count;
    int64_t taken = 0;
    while (pos < n) {
        const unsigned char c = static_cast<unsigned char>(t[size_t(pos)]);
        if (c == ']') break;
        if (c == '<' && pos + 1 < n && t[size_t(pos + 1)] == '<') {
            w.kids.count = first;
            return -2;
        }
        if (!is_digit(c)) {
            ++pos;
            continue;
        }
        const int64_t v = read_ref_item(t, pos);
        if (v > 0 && taken < capacity) {
            if (!w.kids.push(v)) {
                w.kids.count = first;
                return -1;
            }
            ++taken;
        }
    }
    if (taken == 0) return 0;

    const size_t mark = w.attrs.count;
    size_t attr = up;
    if (info.rot >= 0 || info.media.set || info.crop.set) {
        if (!w.attrs.push(passed_down(w.attrs.items[up], info))) {
            w.kids.count = first;
            return -1;
        }
        attr = w.attrs.count - 1;
    }
    const walk_frame f{num, first, w.kids.count, first, attr, mark};
    if (!w.frames.push(f)) {
        w.kids.count = first;
        w.attrs.count = mark;
        return -1;
    }
    return 1;
}

// Appends the page record for the page object numbered num (record rec, described by info
// as read_node has just read it into w.entries) under the node parent, inheriting `up`.
void append_page(walk_state& w, const quill_obj& rec, const node_info& info, int64_t num,
                 int64_t parent, const inherited_attrs& up) {
    quill_page pg;
    pg.obj_num = num;
    pg.parent_num = parent;
    pg.rotate = reduce_rotation(up.rot);
    pg.own_rotate = info.rot;
    pg.user_unit = info.unit;
    pg.contents_kind = info.contents_kind;
    pg.contents = info.contents;
    const page_box b =
        visible_box(info.media.set ? info.media : up.media, info.crop.set ? info.crop : up.crop);
    pg.x0 = b.v[0];
    pg.y0 = b.v[1];
    pg.x1 = b.v[2];
    pg.y1 = b.v[3];
    // Found while the page's dictionary is at hand, from the entries just read.
    pg.resources =
        page_resources_of(w.file, w.objs, rec, w.resources, read_dictionary{info.dict, &w.entries});
    (void)pagevec_push(w.pages, pg); // a page that cannot be stored is left out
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

} // namespace

int obj_type(std::string_view file, const quill_obj& o) {
    std::vector<dict_entry> entries;
    const obj_class c = read_node(file, nullptr, o, entries).cls;
    return c == untyped_obj ? other_obj : c;
}

int64_t obj_rotate_own(std::string_view file, const quill_obj& o) {
    std::vector<dict_entry> entries;
    return read_node(file, nullptr, o, entries).rot;
}

void quill_pageinfo_own_rot(std::string_view file, const quill_obj& o, int64_t* rot) {
    if (rot) *rot = obj_rotate_own(file, o);
}

int obj_box_deep(std::string_view file, const objvec& objs, const quill_obj& o, double* x0,
                 double* y0, double* x1, double* y1) {
    std::vector<dict_entry> entries;
    page_box media, crop;
    // A chain longer than the table has entered a cycle: it is climbed no further.
    const quill_obj* cur = &o;
    for (int64_t step = 0; cur && step <= int64_t(objs.count) && !(media.set && crop.set); ++step) {
        const node_info info = read_node(file, &objs, *cur, entries);
        if (!media.set) media = info.media;
        if (!crop.set) crop = info.crop;
        cur = info.parent > 0 ? quill_obj_find(objs, info.parent) : nullptr;
    }
    if (!media.set && !crop.set) return 0;
    const page_box b = visible_box(media, crop);
    *x0 = b.v[0];
    *y0 = b.v[1];
    *x1 = b.v[2];
    *y1 = b.v[3];
    return 1;
}

int64_t resolve_pages(std::string_view file, const objvec& objs, int64_t node, int64_t max_num,
                      pagevec& pages, unsigned char* visited, int64_t rotate, res_memo& resources) {
    const quill_obj* root = quill_obj_find(objs, node);
    if (!root) return -1;
    walk_state w{file, objs, max_num, visited, pages, resources, {}, {}, {}, {}};
    const inherited_attrs start{rotate, {}, {}};
    const node_info info = read_node(file, &objs, *root, w.entries);
    if (info.cls == page_obj) {
        append_page(w, *root, info, node, -1, start);
        return 1;
    }
    // A root without /Type is a node when it has kids, as one below it is.
    const bool is_node = info.cls == node_obj || (info.cls == untyped_obj && !info.kids.empty());
    if (!is_node || !visited) return -1;
    if (!w.attrs.push(start)) return -1;

    // The walk keeps its own stack of nodes, one shared stack of kid numbers and one of
    // the attributes nodes pass down, so the depth of the tree costs heap memory, not
    // call-stack frames, and each node's text is read once whatever its depth.
    const int entered = enter_node(w, *root, info, node, 0);
    if (entered <= 0) return entered;

    while (w.frames.count > 0) {
        walk_frame& top = w.frames.items[w.frames.count - 1];
        if (top.next == top.end) {
            w.kids.count = top.first;
            w.attrs.count = top.attr_mark;
            --w.frames.count;
            continue;
        }
        const int64_t kid = w.kids.items[top.next++];
        const int64_t parent = top.num;
        const size_t attr = top.attr; // copied: entering a kid may move the frames
        const quill_obj* rec = quill_obj_find(objs, kid);
        if (!rec) return -1;
        const node_info k = read_node(file, &objs, *rec, w.entries);
        const obj_class cls = kid_class(k);
        if (cls == page_obj) {
            append_page(w, *rec, k, kid, parent, w.attrs.items[attr]);
        } else if (cls == node_obj) {
            if (enter_node(w, *rec, k, kid, attr) < 0) return -1;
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
    d.pages_root = root;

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
    // What the writer takes from each page is settled with it (its /Contents and resources
    // from the entries read for it); the nodes above the pages are read once for all the
    // pages under them.
    res_memo inherited;
    const int64_t res = resolve_pages(file, objs, root, max_num, d.pages, visited, 0, inherited);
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
