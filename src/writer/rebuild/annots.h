// annots.h - output page geometry, and the editing of annotations and destinations to match it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Where the content of an input page lands on its output page: the output page spans from
// the origin, the box's lower-left corner moves there, and a rotation by a quarter turn
// (clockwise, as /Rotate turns the displayed page) is turned into the coordinates. Any
// other rotation stays a /Rotate entry, so only the box is moved.
struct page_xform {
    int64_t R = 0;                         // the page's rotation, 0..359
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the box, corners in order

    // R when it is 90, 180 or 270, else 0.
    int64_t quarter() const { return R == 90 || R == 180 || R == 270 ? R : 0; }
    // True when output coordinates equal input ones.
    bool identity() const { return quarter() == 0 && x0 == 0 && y0 == 0; }
    // True when the output's x axis is the input's y axis and the other way round.
    bool swaps_axes() const { return R == 90 || R == 270; }
    // The matrix [a b c d e f] mapping an input point (x, y) to (a x + c y + e, b x + d y + f),
    // the one the page's form carries: (x - x0, y - y0) unrotated, (y - y0, x1 - x) for 90,
    // (x1 - x, y1 - y) for 180, (y1 - y, x - x0) for 270.
    void matrix(double m[6]) const;
    void apply(double& x, double& y) const;
};

// Input page object number -> index of its first appearance in the page list.
using page_index_map = std::unordered_map<int64_t, int32_t>;

// Writes into out the text t with every explicit destination transformed for its page:
// an array whose first element is a reference to a listed page and whose second is one of
// /XYZ, /Fit, /FitH, /FitV, /FitR, /FitB, /FitBH, /FitBV, wherever it stands in t (strings
// and comments are passed over). Coordinates are transformed as points; null ones stay
// null; /FitR rectangles are normalised; under a quarter turn that swaps the axes, /FitH
// and /FitV (and /FitBH and /FitBV) trade places. The page reference itself is left for
// renumbering. Returns false, out untouched, when t holds nothing to change.
bool rewrite_dests(std::string_view t, const page_index_map& pages,
                   const std::vector<page_xform>& geometry, std::string& out);

// True when the annotation dictionary a sets the NoRotate flag (bit 5 of /F).
bool annot_no_rotate(std::string_view a);

// The annotation dictionary a edited for the output page of x: /P names page_num (only
// where a has /P); /Rect, /QuadPoints, /InkList, /Vertices, /L and /CL transformed by x, and
// the rectangle normalised (a NoRotate annotation keeps its size, pinned at its upper-left
// corner); a widget's /MK /R reduced by the quarter turn. a unchanged when it is no
// dictionary; values that are not number arrays are left as they are.
std::string edit_annotation(std::string_view a, const page_xform& x, int64_t page_num);

// The array of annotations arr with every direct annotation dictionary in it edited as by
// edit_annotation; references are left for renumbering. arr unchanged when it holds none.
std::string edit_annots_array(std::string_view arr, const page_xform& x, int64_t page_num);

// The appearance stream dictionary d with its /Matrix (identity when absent) followed by
// the rotation of a quarter turn q, so that the appearance turns with the page content.
std::string turn_appearance(std::string_view d, int64_t q);
