// label_font.h - the font a label is drawn in: a standard font, or a TrueType or OpenType face
// that is shaped, embedded as a subset and named to text extraction.
#pragma once

#include "writer/font/hb_owned.h"
#include "writer/font/standard_fonts.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One glyph of a shaped label, in the face's units: its glyph index, where it moves the pen,
// how far it stands off the pen, the characters of its cluster (indices into the label's code
// points, from `first` for `count`), and the run it belongs to (the index of the run's first
// character, and whether it runs right to left).
struct shaped_glyph {
    uint32_t gid = 0;
    int32_t advance = 0, x_offset = 0, y_offset = 0;
    uint32_t first = 0, count = 0;
    uint32_t run = 0;
    bool rtl = false;
};

// A label shaped into glyphs in visual order, with its code points in logical order.
struct shaped_label {
    std::u32string text;
    std::vector<shaped_glyph> glyphs;
};

// A font as the caller chose it, shared by every document it draws labels in: one of the
// standard fonts, or a face of a font file held in memory.
class label_face {
  public:
    // The standard font f (not embedded).
    explicit label_face(const standard_font& f) : standard_(&f), name_(f.name) {}

    // Face `index` of the font file at `path`: the face, or null with *why saying in the
    // user's words what keeps it from being used (the file cannot be read, it is no
    // TrueType or OpenType font, has no such face, or its OS/2 fsType forbids embedding it
    // or a subset of it). Throws std::bad_alloc.
    static std::shared_ptr<const label_face> open(const std::string& path, unsigned index,
                                                  std::string& why);

    // The standard font, or null for a face of a file.
    const standard_font* standard() const { return standard_; }
    // The name it is known by: the standard font's, else the face's PostScript name (the
    // file's name when it has none).
    const std::string& name() const { return name_; }
    // The file it was read from (empty for a standard font).
    const std::string& path() const { return path_; }
    // True when the face maps character c to a glyph (a standard font: when it can write c).
    bool has_char(char32_t c) const;
    // True when its outlines are CFF (embedded as /FontFile3 /OpenType, or when CID-keyed
    // as the bare CFF, /FontFile3 /CIDFontType0C), false for TrueType outlines.
    bool cff() const { return cff_; }
    bool cid_keyed() const { return cid_keyed_; }

    // The UTF-8 label shaped with HarfBuzz, its runs in the visual order the Unicode
    // bidirectional algorithm gives them (FriBidi); empty for a standard font or text that
    // is not UTF-8. Thread-safe.
    shaped_label shape(std::string_view label) const;

    hb_face_t* face() const { return face_.get(); }
    hb_font_t* font() const { return font_.get(); }
    // Units per em of the face.
    unsigned upem() const { return upem_; }

  private:
    label_face() = default;

    const standard_font* standard_ = nullptr;
    std::string name_, path_;
    bool cff_ = false, cid_keyed_ = false;
    unsigned upem_ = 1000;
    hb_blob_owner blob_;
    hb_face_owner face_;
    hb_font_owner font_;
};

// The objects of an embedded face: the Type0 font, its CIDFont, the font descriptor, the font
// program and the /ToUnicode CMap.
inline constexpr size_t kEmbeddedFontObjects = 5;

// The label font of one document: its face, and for an embedded face the subset that holds
// the glyphs the document's labels use, each glyph's text for /ToUnicode, and the glyphs'
// numbers in the subset, which are the CIDs the labels show.
class label_font {
  public:
    explicit label_font(std::shared_ptr<const label_face> face) : face_(std::move(face)) {}

    const label_face& face() const { return *face_; }
    // True when labels in it are embedded text: expanded as UTF-8, shaped and shown by CID;
    // false for a standard font's text in its codes.
    bool embedded() const { return !face_->standard(); }

    // The advance of `label` (a standard font's codes, else UTF-8) in ems.
    double advance(std::string_view label) const;
    // How far the font's letters reach above and below the baseline, in ems (both
    // positive).
    double ascender() const;
    double descender() const;

    // Takes note of the glyphs of `label` (UTF-8), shaped as `shaped` (by face().shape()),
    // and of the text each stands for; every label the document draws is noted before
    // subset(). Not thread-safe.
    void note(const std::string& label, shaped_label shaped);
    // Makes the subset of the glyphs noted (with HarfBuzz's subsetter): true; false with
    // *why set when the subsetter fails. Throws std::bad_alloc.
    bool subset(std::string& why);

    // The operators that show the UTF-8 `label` in the current font at size `tfs` (text
    // space units): the subset's CIDs in TJ arrays with the shaped positions, the glyphs'
    // vertical offsets as text rise, inside a /Span with the label as /ActualText (ISO
    // 32000-1, 14.9.4) when the glyphs' /ToUnicode text would not give the label back as
    // extraction reads it (each run's glyphs in order, right-to-left runs backwards, the
    // runs in logical order, as text extractors undo the visual order themselves). Needs
    // subset() done. Throws std::bad_alloc.
    std::string show_ops(std::string_view label, double tfs) const;

    // The bodies of the font's objects, numbered from `first` on: for a standard font its
    // font dictionary (and for a symbolic one its /ToUnicode CMap); for an embedded face the Type0
    // font (ISO 32000-1, 9.7.6), its CIDFont (9.7.4), the font descriptor (9.8), the font program
    // and the /ToUnicode CMap (9.10.3). The first is the one pages name. Throws std::bad_alloc.
    std::vector<std::string> objects(int64_t first) const;
    // How many objects `objects` gives: they take consecutive numbers.
    size_t object_count() const;

  private:
    // The label shaped: as noted, else shaped afresh (into storage of the calling thread's
    // own, valid until its next call). Thread-safe while nothing is noted.
    const shaped_label& shaped(std::string_view label) const;
    // The glyph's width in thousandths of an em, as /W gives it.
    double width_of(uint32_t gid) const;

    std::shared_ptr<const label_face> face_;
    std::map<uint32_t, std::u32string> text_of_; // glyph -> the characters it stands for
    std::map<uint32_t, uint32_t> cid_of_;        // glyph -> its number in the subset
    std::string program_;                        // the subset font file
    std::string tag_;                            // "ABCDEF", from the subset's glyphs
    // The labels noted, shaped (read only once they are all noted, so that the writers'
    // threads may share them).
    // (Looked up by string_view, without a string made for each look.)
    struct text_hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, shaped_label, text_hash, std::equal_to<>> shapes_;
};
