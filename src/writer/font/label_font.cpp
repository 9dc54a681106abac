// label_font.cpp - a label's font: reading a face, shaping with HarfBuzz in FriBidi's visual
// order, the subset of the glyphs used, and the PDF objects of an embedded CID font.
#include "writer/font/label_font.h"

#include "base/buf.h"
#include "base/limits.h"
#include "filters/deflate.h"
#include "writer/label.h"

#include <fribidi.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <set>

namespace {

constexpr hb_tag_t kOs2 = HB_TAG('O', 'S', '/', '2');
constexpr hb_tag_t kHead = HB_TAG('h', 'e', 'a', 'd');
constexpr hb_tag_t kPost = HB_TAG('p', 'o', 's', 't');
constexpr hb_tag_t kCff = HB_TAG('C', 'F', 'F', ' ');

// OS/2 fsType bits (OpenType 1.9, OS/2 table): a font that may not be embedded at all
// (Restricted License), and one that may not be subset.
constexpr unsigned kFsTypeRestricted = 0x0002;
constexpr unsigned kFsTypeNoSubsetting = 0x0100;

// The bytes of table `tag` of face (empty when it has none), kept alive by *owner.
std::string_view table_of(hb_face_t* face, hb_tag_t tag, hb_blob_owner& owner) {
    owner.reset(hb_face_reference_table(face, tag));
    unsigned len = 0;
    const char* data = hb_blob_get_data(owner.get(), &len);
    return data ? std::string_view(data, len) : std::string_view();
}

// The big-endian 16-bit value at `at` in t (0 past its end), signed or not.
unsigned u16_at(std::string_view t, size_t at) {
    if (at + 2 > t.size()) return 0;
    return unsigned(static_cast<unsigned char>(t[at])) << 8 | static_cast<unsigned char>(t[at + 1]);
}
int s16_at(std::string_view t, size_t at) {
    const unsigned v = u16_at(t, at);
    return v >= 0x8000 ? int(v) - 0x10000 : int(v);
}

// The offset just past the CFF INDEX (Adobe TN 5176, 5) that starts at `at` in cff, and
// where its first element starts; npos past the end of cff.
std::pair<size_t, size_t> cff_index(std::string_view cff, size_t at) {
    const unsigned count = u16_at(cff, at);
    if (count == 0) return {at + 2, at + 2};
    if (at + 3 > cff.size()) return {std::string_view::npos, 0};
    const unsigned size = static_cast<unsigned char>(cff[at + 2]);
    const size_t offsets = at + 3, data = offsets + size_t(count + 1) * size - 1;
    const auto offset = [&](unsigned k) {
        size_t v = 0;
        for (unsigned b = 0; b < size; ++b)
            v = v << 8 |
                static_cast<unsigned char>(cff[std::min(cff.size() - 1, offsets + k * size + b)]);
        return v;
    };
    if (size == 0 || size > 4 || data + 1 > cff.size()) return {std::string_view::npos, 0};
    return {data + offset(count), data + offset(0)};
}

// True when the CFF font program cff is CID-keyed: its Top DICT begins with the ROS
// operator (Adobe TN 5176, 18).
bool cid_keyed(std::string_view cff) {
    if (cff.size() < 4) return false;
    const size_t names = static_cast<unsigned char>(cff[2]); // the header's size
    const size_t top = cff_index(cff, names).first;
    if (top == std::string_view::npos) return false;
    size_t at = cff_index(cff, top).second;
    // Skip the operands before the first operator (5, Table 3).
    while (at < cff.size()) {
        const unsigned b = static_cast<unsigned char>(cff[at]);
        if (b <= 21) return b == 12 && at + 1 < cff.size() && cff[at + 1] == 30;
        if (b == 28)
            at += 3;
        else if (b == 29)
            at += 5;
        else if (b == 30) {
            for (++at; at < cff.size() && (cff[at] & 0x0F) != 0x0F && (cff[at] & 0xF0) != 0xF0;)
                ++at;
            ++at;
        } else if (b >= 247 && b <= 254)
            at += 2;
        else
            at += 1;
    }
    return false;
}

// A PDF name's characters for `s`: letters, digits and '-' '_' '.' kept, anything else left
// out (ISO 32000-1, 7.3.5 would allow more, as #xx escapes, which some readers mishandle in
// /BaseFont).
std::string name_chars(std::string_view s) {
    std::string out;
    for (char ch : s)
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            ch == '-' || ch == '_' || ch == '.')
            out += ch;
    return out;
}

// The code points of a UTF-8 text; empty when it is not valid UTF-8.
std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    if (!utf8_code_points(utf8, out)) out.clear();
    return out;
}

// Four hex digits of v, upper case.
void append_hex4(std::string& out, unsigned v) {
    char area[8];
    std::snprintf(area, sizeof area, "%04X", v & 0xFFFF);
    out += area;
}

// The UTF-16BE hex digits of the characters s (surrogate pairs past U+FFFF).
std::string utf16_hex(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x10000) {
            append_hex4(out, unsigned(c));
        } else {
            const unsigned v = unsigned(c) - 0x10000;
            append_hex4(out, 0xD800 + (v >> 10));
            append_hex4(out, 0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

// A stream object's body: dict entries `entries`, /Length, the data compressed.
std::string flate_stream(std::string_view entries, std::string_view data) {
    const std::string packed = deflated(data, deflate_effort::best);
    std::string body = "<< " + std::string(entries) + " /Length " + std::to_string(packed.size()) +
                       " /Filter /FlateDecode >>\nstream\n";
    body += packed;
    body += "\nendstream";
    return body;
}

// One run of a line: characters [start, start + len) at one embedding level.
struct bidi_run {
    size_t start = 0, len = 0;
    bool rtl = false;
    size_t visual = 0; // where it starts in the visual order
};

// The line's level runs in visual order (the Unicode bidirectional algorithm, by FriBidi).
std::vector<bidi_run> visual_runs(const std::u32string& text) {
    const FriBidiStrIndex n = FriBidiStrIndex(text.size());
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiBracketType> brackets(text.size());
    std::vector<FriBidiLevel> levels(text.size());
    std::vector<FriBidiStrIndex> map(text.size());
    const FriBidiChar* chars = reinterpret_cast<const FriBidiChar*>(text.data());
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    FriBidiParType dir = FRIBIDI_PAR_ON;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data()))
        return {{0, text.size(), false, 0}};
    std::vector<FriBidiLevel> line = levels;
    for (FriBidiStrIndex k = 0; k < n; ++k)
        map[size_t(k)] = k;
    if (!fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, dir, line.data(), nullptr,
                              map.data()))
        return {{0, text.size(), false, 0}};
    std::vector<size_t> visual_of(text.size());
    for (size_t v = 0; v < text.size(); ++v)
        visual_of[size_t(map[v])] = v;
    std::vector<bidi_run> runs;
    for (size_t k = 0; k < text.size(); ++k) {
        if (runs.empty() || levels[k] != levels[runs.back().start]) {
            runs.push_back({k, 0, (levels[k] & 1) != 0, visual_of[k]});
        }
        bidi_run& r = runs.back();
        ++r.len;
        r.visual = std::min(r.visual, visual_of[k]);
    }
    std::sort(runs.begin(), runs.end(),
              [](const bidi_run& a, const bidi_run& b) { return a.visual < b.visual; });
    return runs;
}

} // namespace

std::shared_ptr<const label_face> label_face::open(const std::string& path, unsigned index,
                                                   std::string& why) {
    hb_blob_owner blob(hb_blob_create_from_file_or_fail(path.c_str()));
    if (!blob) {
        why = "cannot read the font file " + path;
        return nullptr;
    }
    const unsigned faces = hb_face_count(blob.get());
    if (faces == 0) {
        why = path + " is not a TrueType or OpenType font";
        return nullptr;
    }
    if (index >= faces) {
        why = path + " has " + std::to_string(faces) + (faces == 1 ? " face" : " faces") + " (0.." +
              std::to_string(faces - 1) + "), not face " + std::to_string(index);
        return nullptr;
    }
    std::shared_ptr<label_face> f(new label_face());
    f->face_.reset(hb_face_create(blob.get(), index));
    f->blob_ = std::move(blob);
    f->path_ = path;
    f->upem_ = hb_face_get_upem(f->face_.get());
    hb_blob_owner t;
    const std::string_view os2 = table_of(f->face_.get(), kOs2, t);
    const unsigned fs_type = u16_at(os2, 8);
    if (fs_type & kFsTypeRestricted) {
        why = "the font " + path + " does not allow embedding (its licence, OS/2 fsType)";
        return nullptr;
    }
    if (fs_type & kFsTypeNoSubsetting) {
        why = "the font " + path + " does not allow a subset to be embedded (OS/2 fsType)";
        return nullptr;
    }
    const std::string_view cff = table_of(f->face_.get(), kCff, t);
    f->cff_ = !cff.empty();
    if (cid_keyed(cff)) {
        why = "the font " + path +
              " has CID-keyed CFF outlines, which cannot be embedded yet; "
              "give a TrueType font or one with plain CFF outlines";
        return nullptr;
    }
    if (!f->cff_ && table_of(f->face_.get(), HB_TAG('g', 'l', 'y', 'f'), t).empty()) {
        why = path + " has no outlines that a PDF file can embed (no glyf or CFF table)";
        return nullptr;
    }
    f->font_.reset(hb_font_create(f->face_.get()));
    char ps[256];
    unsigned len = sizeof ps;
    hb_ot_name_get_utf8(f->face_.get(), HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len,
                        ps);
    f->name_ = name_chars(std::string_view(ps, len));
    if (f->name_.empty()) f->name_ = name_chars(path.substr(path.find_last_of('/') + 1));
    if (f->name_.empty()) f->name_ = "Font";
    return f;
}

bool label_face::has_char(char32_t c) const {
    if (standard_) return winansi_code(c) != '?' || c == '?';
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(font_.get(), c, &g);
}

shaped_label label_face::shape(std::string_view label) const {
    shaped_label out;
    if (standard_) return out;
    out.text = code_points(label);
    if (out.text.empty()) return out;
    hb_buffer_owner buf(hb_buffer_create());
    for (const bidi_run& r : visual_runs(out.text)) {
        hb_buffer_clear_contents(buf.get());
        hb_buffer_add_utf32(buf.get(), reinterpret_cast<const uint32_t*>(out.text.data()),
                            int(out.text.size()), unsigned(r.start), int(r.len));
        hb_buffer_set_direction(buf.get(), r.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_cluster_level(buf.get(), HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
        hb_buffer_guess_segment_properties(buf.get());
        hb_shape(font_.get(), buf.get(), nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), nullptr);
        std::vector<uint32_t> clusters;
        for (unsigned k = 0; k < n; ++k)
            clusters.push_back(info[k].cluster);
        std::sort(clusters.begin(), clusters.end());
        clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
        for (unsigned k = 0; k < n; ++k) {
            const auto next = std::upper_bound(clusters.begin(), clusters.end(), info[k].cluster);
            const uint32_t end = next == clusters.end() ? uint32_t(r.start + r.len) : *next;
            out.glyphs.push_back({info[k].codepoint, pos[k].x_advance, pos[k].x_offset,
                                  pos[k].y_offset, info[k].cluster, end - info[k].cluster,
                                  uint32_t(r.start), r.rtl});
        }
    }
    return out;
}

double label_font::advance(std::string_view label) const {
    if (const standard_font* s = face_->standard()) {
        double em = 0;
        for (char ch : label) {
            const int w = s->widths[static_cast<unsigned char>(ch)];
            em += (w > 0 ? w : kUnassignedCodeWidth) / 1000.0;
        }
        return em;
    }
    int64_t units = 0;
    for (const shaped_glyph& g : shaped(label).glyphs)
        units += g.advance;
    return double(units) / face_->upem();
}

double label_font::ascender() const {
    if (const standard_font* s = face_->standard()) return s->ascender / 1000.0;
    hb_font_extents_t e{};
    hb_font_get_h_extents(face_->font(), &e);
    return double(e.ascender) / face_->upem();
}

double label_font::descender() const {
    if (const standard_font* s = face_->standard()) return -s->descender / 1000.0;
    hb_font_extents_t e{};
    hb_font_get_h_extents(face_->font(), &e);
    return -double(e.descender) / face_->upem();
}

const shaped_label& label_font::shaped(std::string_view label) const {
    const auto known = shapes_.find(std::string(label));
    if (known != shapes_.end()) return known->second;
    thread_local shaped_label fresh;
    fresh = face_->shape(label);
    return fresh;
}

void label_font::note(const std::string& label, shaped_label shaped) {
    const shaped_label& s = shapes_.try_emplace(label, std::move(shaped)).first->second;
    for (const shaped_glyph& g : s.glyphs) {
        cid_of_.emplace(g.gid, 0);
        // A cluster's text goes to its first glyph; a glyph keeps the text it first had.
        const bool first_of_cluster =
            &g == s.glyphs.data() || (&g - 1)->first != g.first || (&g - 1)->count != g.count;
        if (first_of_cluster && g.count > 0)
            text_of_.emplace(g.gid, s.text.substr(g.first, g.count));
    }
}

bool label_font::subset(std::string& why) {
    if (!embedded()) return true;
    hb_subset_input_owner input(hb_subset_input_create_or_fail());
    if (!input) throw std::bad_alloc();
    hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
    hb_set_add(glyphs, 0);
    for (const auto& [gid, cid] : cid_of_)
        hb_set_add(glyphs, gid);
    // The glyphs are shown by number: the shaping tables and the character map are not
    // needed, nor are hints.
    hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag :
         {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
          HB_TAG('k', 'e', 'r', 'n'), HB_TAG('c', 'm', 'a', 'p'), HB_TAG('B', 'A', 'S', 'E'),
          HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H')})
        hb_set_add(drop, tag);
    hb_subset_input_set_flags(input.get(),
                              HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_DESUBROUTINIZE);
    hb_subset_plan_owner plan(hb_subset_plan_create_or_fail(face_->face(), input.get()));
    if (!plan) {
        why = "cannot make a subset of the font " + face_->path();
        return false;
    }
    const hb_map_t* old_to_new = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
    for (auto& [gid, cid] : cid_of_)
        cid = hb_map_get(old_to_new, gid);
    hb_face_owner sub(hb_subset_plan_execute_or_fail(plan.get()));
    if (!sub) {
        why = "cannot make a subset of the font " + face_->path();
        return false;
    }
    hb_blob_owner blob(hb_face_reference_blob(sub.get()));
    unsigned len = 0;
    const char* data = hb_blob_get_data(blob.get(), &len);
    if (!data || len == 0) {
        why = "cannot make a subset of the font " + face_->path();
        return false;
    }
    program_.assign(data, len);
    // The subset tag (ISO 32000-1, 9.6.4): six capitals that follow from the glyphs kept.
    uint32_t h = 2166136261u;
    for (const auto& [gid, cid] : cid_of_)
        h = (h ^ gid) * 16777619u;
    tag_.clear();
    for (int k = 0; k < 6; ++k, h /= 26)
        tag_ += char('A' + h % 26);
    return true;
}

double label_font::width_of(uint32_t gid) const {
    return hb_font_get_glyph_h_advance(face_->font(), gid) * 1000.0 / face_->upem();
}

namespace {

// A TJ operand being written: its elements, with consecutive glyph codes in one hex string.
class tj_array {
  public:
    // Appends the two-byte code of a glyph.
    void code(uint32_t c) {
        if (!in_hex_) items_ += '<';
        in_hex_ = true;
        append_hex4(items_, c);
    }
    // Appends a displacement (thousandths of text space units, subtracted from the pen).
    void shift(double d) {
        if (d < 1e-4 && d > -1e-4) return;
        close_hex();
        items_ += pdf_number(d);
        shifted_ = true;
    }
    // Appends the operator that shows the elements to ops ("<...>Tj" for one plain string)
    // and starts afresh.
    void flush(std::string& ops) {
        close_hex();
        if (items_.empty()) return;
        ops += shifted_ ? "[" + items_ + "]TJ\n" : items_ + "Tj\n";
        items_.clear();
        shifted_ = false;
    }

  private:
    void close_hex() {
        if (in_hex_) items_ += '>';
        in_hex_ = false;
    }
    std::string items_;
    bool in_hex_ = false, shifted_ = false;
};

} // namespace

std::string label_font::show_ops(std::string_view label, double tfs) const {
    const shaped_label& s = shaped(label);
    const double per_unit = 1000.0 / face_->upem(); // thousandths of an em per font unit
    std::string ops;
    tj_array tj;
    // What each run's glyphs give through /ToUnicode, by the run's first character, and
    // whether the run goes right to left.
    std::map<uint32_t, std::pair<bool, std::u32string>> read;
    int32_t rise = 0;
    bool marks_moved = false;
    for (const shaped_glyph& g : s.glyphs) {
        if (g.y_offset != rise) {
            tj.flush(ops);
            ops += pdf_number(g.y_offset * tfs / face_->upem()) + " Ts\n";
            rise = g.y_offset;
        }
        marks_moved = marks_moved || g.x_offset != 0 || g.y_offset != 0;
        tj.shift(-g.x_offset * per_unit);
        const auto cid = cid_of_.find(g.gid);
        tj.code(cid == cid_of_.end() ? 0 : cid->second);
        // TJ moves by the /W width less the number after the glyph (ISO 32000-1, 9.4.4).
        tj.shift(width_of(g.gid) - (g.advance - g.x_offset) * per_unit);
        const auto text = text_of_.find(g.gid);
        auto& [rtl, run_text] = read[g.run];
        rtl = g.rtl;
        const std::u32string piece = text != text_of_.end() ? text->second : std::u32string();
        run_text = rtl ? piece + run_text : run_text + piece;
    }
    tj.flush(ops);
    if (rise != 0) ops += "0 Ts\n";
    std::u32string as_read;
    for (const auto& [run, text] : read)
        as_read += text.second;
    // A mark set off its pen position reads as a word break in some extractors.
    if (as_read == s.text && !marks_moved) return ops;
    return "/Span << /ActualText <FEFF" + utf16_hex(s.text) + "> >> BDC\n" + ops + "EMC\n";
}

std::vector<std::string> label_font::objects(int64_t first) const {
    const standard_font* s = face_->standard();
    if (s)
        return {std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + s->name +
                " /Encoding /WinAnsiEncoding >>"};
    const std::string ref1 = std::to_string(first + 1) + " 0 R";
    const std::string ref2 = std::to_string(first + 2) + " 0 R";
    const std::string ref3 = std::to_string(first + 3) + " 0 R";
    const std::string ref4 = std::to_string(first + 4) + " 0 R";
    const std::string base = "/" + tag_ + "+" + face_->name();
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Font /Subtype /Type0 /BaseFont " + base +
                   " /Encoding /Identity-H /DescendantFonts [" + ref1 + "] /ToUnicode " + ref4 +
                   " >>");
    std::string widths;
    for (const auto& [gid, cid] : cid_of_)
        widths += ' ' + std::to_string(cid) + " [" + pdf_number(width_of(gid)) + ']';
    // TrueType outlines are found by glyph index, and the CIDs are the subset's glyph
    // indices (9.7.4.2); a CFF subset that is not CID-keyed takes CIDs as glyph indices.
    objs.push_back(std::string("<< /Type /Font /Subtype ") +
                   (face_->cff() ? "/CIDFontType0" : "/CIDFontType2") + " /BaseFont " + base +
                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                   " /FontDescriptor " +
                   ref2 + " /DW 0 /W [" + widths + " ]" +
                   (face_->cff() ? "" : " /CIDToGIDMap /Identity") + " >>");
    hb_blob_owner t;
    const std::string_view head = table_of(face_->face(), kHead, t);
    const double scale = 1000.0 / face_->upem();
    const std::string bbox =
        pdf_number(s16_at(head, 36) * scale) + ' ' + pdf_number(s16_at(head, 38) * scale) + ' ' +
        pdf_number(s16_at(head, 40) * scale) + ' ' + pdf_number(s16_at(head, 42) * scale);
    const std::string_view post = table_of(face_->face(), kPost, t);
    const double italic = s16_at(post, 4) + u16_at(post, 6) / 65536.0;
    const bool fixed = u16_at(post, 12) != 0 || u16_at(post, 14) != 0;
    const std::string_view os2 = table_of(face_->face(), kOs2, t);
    const unsigned weight = u16_at(os2, 4) ? u16_at(os2, 4) : 400;
    hb_position_t cap = 0;
    if (!hb_ot_metrics_get_position(face_->font(), HB_OT_METRICS_TAG_CAP_HEIGHT, &cap))
        cap = hb_position_t(ascender() * face_->upem());
    // Flags (9.8.2): fixed pitch, symbolic (the glyphs are named by CID, not by a Latin
    // encoding), italic.
    const int flags = (fixed ? 1 : 0) | 4 | (italic != 0 ? 64 : 0);
    // No font program states its stems; this is the common estimate from the weight class.
    const double stem_v = 10 + 220 * (double(weight) - 50) / 900;
    objs.push_back("<< /Type /FontDescriptor /FontName " + base + " /Flags " +
                   std::to_string(flags) + " /FontBBox [" + bbox + "] /ItalicAngle " +
                   pdf_number(italic) + " /Ascent " + pdf_number(ascender() * 1000) + " /Descent " +
                   pdf_number(-descender() * 1000) + " /CapHeight " + pdf_number(cap * scale) +
                   " /StemV " + pdf_number(stem_v) +
                   (face_->cff() ? " /FontFile3 " : " /FontFile2 ") + ref3 + " >>");
    objs.push_back(flate_stream(face_->cff() ? "/Subtype /OpenType"
                                             : "/Length1 " + std::to_string(program_.size()),
                                program_));
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<uint32_t, std::u32string>> entries;
    for (const auto& [gid, text] : text_of_)
        entries.emplace_back(cid_of_.at(gid), text);
    std::sort(entries.begin(), entries.end());
    for (size_t k = 0; k < entries.size(); k += kMaxCMapBlockEntries) {
        const size_t n = std::min(entries.size() - k, kMaxCMapBlockEntries);
        cmap += std::to_string(n) + " beginbfchar\n";
        for (size_t e = k; e < k + n; ++e) {
            cmap += '<';
            append_hex4(cmap, entries[e].first);
            cmap += "> <" + utf16_hex(entries[e].second) + ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    objs.push_back(flate_stream("", cmap));
    return objs;
}
