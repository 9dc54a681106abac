// annots.cpp - output page geometry, and the editing of annotations and destinations to match it.
#include "writer/rebuild/annots.h"

#include "syntax/syntax.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t npos = std::string_view::npos;
// Bit 5 of an annotation's /F: the annotation does not turn with the page.
constexpr int64_t kNoRotateFlag = 16;
// Elements of the longest destination: page, type and four coordinates (/FitR).
constexpr size_t kMaxDestItems = 6;

// A coordinate of a destination: a number, or null (also standing for a missing one).
struct coord {
    bool set = false;
    double v = 0;
};

std::string coord_text(coord c) {
    return c.set ? pdf_number(c.v) : std::string("null");
}

// Element k of a destination as a coordinate; false when it is neither a number, null nor
// missing.
bool read_coord(const std::vector<std::string_view>& items, size_t k, coord& c) {
    c = coord();
    if (k >= items.size() || pdf_is_null(items[k])) return true;
    c.set = pdf_read_number(items[k], c.v);
    return c.set;
}

// The output point of input point (cx, cy) under m; an output coordinate that depends on
// a null input coordinate is null.
void map_coords(const double m[6], coord cx, coord cy, coord& ox, coord& oy) {
    ox.set = !((m[0] != 0 && !cx.set) || (m[2] != 0 && !cy.set));
    oy.set = !((m[1] != 0 && !cx.set) || (m[3] != 0 && !cy.set));
    ox.v = m[0] * cx.v + m[2] * cy.v + m[4];
    oy.v = m[1] * cx.v + m[3] * cy.v + m[5];
}

// The destination array dest transformed for x into out; false when it needs no change
// (a /Fit or /FitB, an unknown type) or cannot be read.
bool transform_dest(std::string_view dest, const page_xform& x, std::string& out) {
    std::vector<std::string_view> items;
    if (!array_items(dest, items) || items.size() < 3 || items[1].size() < 2 || items[1][0] != '/')
        return false;
    const std::string_view type = items[1].substr(1);
    double m[6];
    x.matrix(m);
    std::string head = "[";
    head += items[0];
    head += " /";
    coord a, b, ox, oy;
    if (type == "XYZ") {
        if (!read_coord(items, 2, a) || !read_coord(items, 3, b)) return false;
        map_coords(m, a, b, ox, oy);
        out = head + "XYZ " + coord_text(ox) + " " + coord_text(oy);
        for (size_t k = 4; k < items.size(); ++k) {
            out += ' ';
            out += items[k];
        }
        out += ']';
        return true;
    }
    const bool horizontal = type == "FitH" || type == "FitBH";
    const bool vertical = type == "FitV" || type == "FitBV";
    if (horizontal || vertical) {
        if (!read_coord(items, 2, a)) return false;
        // FitH names a y (the top), FitV an x (the left).
        if (horizontal)
            map_coords(m, coord(), a, ox, oy);
        else
            map_coords(m, a, coord(), ox, oy);
        const bool box = type.size() == 5; // FitBH, FitBV
        const bool now_vertical = horizontal == x.swaps_axes();
        out = head + (box ? "FitB" : "Fit") + (now_vertical ? "V " : "H ") +
              coord_text(now_vertical ? ox : oy) + "]";
        return true;
    }
    if (type == "FitR") {
        double v[4];
        for (size_t k = 0; k < 4; ++k)
            if (k + 2 >= items.size() || !pdf_read_number(items[k + 2], v[k])) return false;
        x.apply(v[0], v[1]);
        x.apply(v[2], v[3]);
        out = head + "FitR " + pdf_number(std::min(v[0], v[2])) + " " +
              pdf_number(std::min(v[1], v[3])) + " " + pdf_number(std::max(v[0], v[2])) + " " +
              pdf_number(std::max(v[1], v[3])) + "]";
        return true;
    }
    return false;
}

// One past the "]" of the destination array opening at i, when it holds at most
// kMaxDestItems elements and none of them is a container or string (as no destination
// does); npos otherwise. Bounded, so nested arrays cost no more than their own length.
size_t dest_end(std::string_view t, size_t i) {
    size_t p = i + 1;
    for (size_t k = 0; k <= kMaxDestItems; ++k) {
        p = pdf_skip_space(t, p);
        if (p >= t.size()) return npos;
        const char c = t[p];
        if (c == ']') return p + 1;
        if (c == '[' || c == '<' || c == '(' || c == '>' || c == ')') return npos;
        p = pdf_value_end(t, p);
    }
    return npos;
}

// The flat list of coordinate pairs v transformed by x.
void apply_pairs(const page_xform& x, std::vector<double>& v) {
    for (size_t k = 0; k + 1 < v.size(); k += 2)
        x.apply(v[k], v[k + 1]);
}

// d with the value of key, when it is an array of an even, non-zero count of numbers,
// transformed as coordinate pairs.
std::string with_pairs(std::string d, std::string_view key, const page_xform& x) {
    std::vector<double> v;
    if (!read_numbers(dict_get(d, key), v) || v.empty() || v.size() % 2 != 0) return d;
    apply_pairs(x, v);
    return dict_set(d, key, number_array(v));
}

// An integer value of a dictionary entry, or fallback when it has none that fits.
int64_t int_entry(std::string_view d, std::string_view key, int64_t fallback) {
    double v = 0;
    if (!pdf_read_number(dict_get(d, key), v) || !(std::fabs(v) < 1e15)) return fallback;
    return int64_t(v);
}

} // namespace

void page_xform::matrix(double m[6]) const {
    const double by_turn[4][6] = {
        {1, 0, 0, 1, 0.0 - x0, 0.0 - y0}, // 0.0 - v: no negative zero
        {0, -1, 1, 0, 0.0 - y0, x1},
        {-1, 0, 0, -1, x1, y1},
        {0, 1, -1, 0, y1, 0.0 - x0},
    };
    const double* src = by_turn[quarter() / 90];
    std::copy(src, src + 6, m);
}

void page_xform::apply(double& x, double& y) const {
    double m[6];
    matrix(m);
    const double nx = m[0] * x + m[2] * y + m[4];
    const double ny = m[1] * x + m[3] * y + m[5];
    x = nx;
    y = ny;
}

bool rewrite_dests(std::string_view t, const page_index_map& pages,
                   const std::vector<page_xform>& geometry, std::string& out) {
    std::string res;
    size_t copied = 0;
    bool changed = false;
    const size_t n = t.size();
    for (size_t i = pdf_skip_space(t, 0); i < n; i = pdf_skip_space(t, i)) {
        if (t[i] != '[') {
            i = pdf_token_end(t, i);
            continue;
        }
        // Only an array opening with a reference to a listed page and a name is read whole.
        int64_t num = 0;
        const size_t ref = pdf_ref_end(t, pdf_skip_space(t, i + 1), num);
        const auto page = ref == npos ? pages.end() : pages.find(num);
        const size_t after = page == pages.end() ? npos : pdf_skip_space(t, ref);
        if (after < n && t[after] == '/' && size_t(page->second) < geometry.size() &&
            !geometry[size_t(page->second)].identity()) {
            const size_t end = dest_end(t, i);
            std::string dest;
            if (end != npos &&
                transform_dest(t.substr(i, end - i), geometry[size_t(page->second)], dest)) {
                res.append(t.substr(copied, i - copied));
                res += dest;
                copied = i = end;
                changed = true;
                continue;
            }
        }
        ++i; // into the array: destinations may stand inside it
    }
    if (!changed) return false;
    res.append(t.substr(copied));
    out = std::move(res);
    return true;
}

bool annot_no_rotate(std::string_view a) {
    return (int_entry(a, "F", 0) & kNoRotateFlag) != 0;
}

std::string edit_annotation(std::string_view a, const page_xform& x, int64_t page_num) {
    std::string out(a);
    std::vector<dict_entry> entries;
    if (dict_entries(out, entries) == npos) return out;
    if (!dict_get(out, "P").empty()) out = dict_set(out, "P", std::to_string(page_num) + " 0 R");
    if (x.identity()) return out;

    std::vector<double> v;
    if (read_numbers(dict_get(out, "Rect"), v) && v.size() == 4) {
        if (x.quarter() != 0 && annot_no_rotate(out)) {
            // Drawn upright whatever the page's rotation, turning about its upper-left corner.
            const double w = std::fabs(v[2] - v[0]), h = std::fabs(v[3] - v[1]);
            double px = std::min(v[0], v[2]), py = std::max(v[1], v[3]);
            x.apply(px, py);
            v = {px, py - h, px + w, py};
        } else {
            apply_pairs(x, v);
            v = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                 std::max(v[1], v[3])};
        }
        out = dict_set(out, "Rect", number_array(v));
    }
    for (std::string_view key : {"QuadPoints", "Vertices", "L", "CL"})
        out = with_pairs(std::move(out), key, x);

    std::vector<std::string_view> strokes;
    if (array_items(dict_get(out, "InkList"), strokes) && !strokes.empty()) {
        std::string ink = "[";
        bool ok = true;
        for (size_t k = 0; k < strokes.size() && ok; ++k) {
            ok = read_numbers(strokes[k], v) && v.size() % 2 == 0;
            apply_pairs(x, v);
            if (k > 0) ink += ' ';
            ink += number_array(v);
        }
        if (ok) out = dict_set(out, "InkList", ink + "]");
    }

    // /MK /R turns a widget's appearance against its page, counterclockwise; the page's
    // clockwise turn now lies in the coordinates.
    const int64_t q = x.quarter();
    if (q != 0 && dict_get(out, "Subtype") == "/Widget") {
        const std::string_view mk = dict_get(out, "MK");
        if (mk.empty()) {
            out = dict_set(out, "MK", "<< /R " + std::to_string(360 - q) + " >>");
        } else if (mk.size() >= 2 && mk[0] == '<' && mk[1] == '<') {
            const int64_t r = ((int_entry(mk, "R", 0) % 360 - q) % 360 + 360) % 360;
            out = dict_set(out, "MK", dict_set(mk, "R", std::to_string(r)));
        }
    }
    return out;
}

std::string edit_annots_array(std::string_view arr, const page_xform& x, int64_t page_num) {
    std::vector<std::string_view> items;
    if (!array_items(arr, items)) return std::string(arr);
    std::string out;
    size_t copied = 0;
    for (std::string_view item : items) {
        if (item.size() < 2 || item[0] != '<' || item[1] != '<') continue;
        const size_t at = size_t(item.data() - arr.data());
        out.append(arr.substr(copied, at - copied));
        out += edit_annotation(item, x, page_num);
        copied = at + item.size();
    }
    out.append(arr.substr(copied));
    return out;
}

std::string turn_appearance(std::string_view d, int64_t q) {
    double M[6] = {1, 0, 0, 1, 0, 0};
    std::vector<double> v;
    if (read_numbers(dict_get(d, "Matrix"), v) && v.size() == 6) std::copy(v.begin(), v.end(), M);
    page_xform turn;
    turn.R = q;
    double L[6];
    turn.matrix(L); // a box at the origin: the rotation alone
    const std::vector<double> out = {M[0] * L[0] + M[1] * L[2], M[0] * L[1] + M[1] * L[3],
                                     M[2] * L[0] + M[3] * L[2], M[2] * L[1] + M[3] * L[3],
                                     M[4] * L[0] + M[5] * L[2], M[4] * L[1] + M[5] * L[3]};
    return dict_set(d, "Matrix", number_array(out));
}
