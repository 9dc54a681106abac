// The label fonts: the characters a format needs, the standard fonts' metrics and objects,
// and an embedded face's subset, operators and objects.
#include "pdf_builder.h"
#include "writer/font/font_choice.h"
#include "writer/font/label_font.h"
#include "writer/label.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// A font the test setup installs (fonts-dejavu-core).
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string ops_of(const label_look& look, std::string_view label) {
    quill_buf b = label_ops(label, 612, 792, 1, look, 0);
    std::string s(b.view());
    quill_buf_free(b);
    return s;
}

// The label font of `face` for the labels given, noted and subset.
std::shared_ptr<label_font> font_for(const std::shared_ptr<const label_face>& face,
                                     std::initializer_list<const char*> labels) {
    auto font = std::make_shared<label_font>(face);
    for (const char* l : labels)
        font->note(l, face->shape(l));
    std::string why;
    EXPECT_TRUE(font->subset(why)) << why;
    return font;
}

} // namespace

// What a format's labels can hold: its own characters outside placeholders, and what each
// number style writes with (digits and '-' always, as numbers outside a style's range are
// written in decimal).
TEST(LabelFont, CharactersOfAFormat) {
    struct {
        const char* format;
        std::u32string chars;
    } cases[] = {
        {"", U"-0123456789"},
        {"Стр. {n}", U" -.0123456789Срт"},
        {"{n:ROMAN}/{total:alpha}", U"-/0123456789CDILMVXabcdefghijklmnopqrstuvwxyz"},
        {"{label} {file} {{}", U" {}"},
    };
    for (const auto& c : cases) {
        label_look look;
        look.syntax = label_syntax::full;
        look.format = c.format;
        EXPECT_EQ(label_characters(look), c.chars) << c.format;
    }
}

// A standard font is placed by its own AFM widths and named by its own dictionary; Helvetica
// chosen by name draws exactly what the look without a font draws.
TEST(LabelFont, StandardFontsKeepTheirMetrics) {
    const auto times = std::make_shared<label_font>(
        std::make_shared<const label_face>(*find_standard_font("Times-Roman")));
    // P 556, a 444, g 500, e 444, space 250, 1 500.
    EXPECT_DOUBLE_EQ(times->advance("Page 1"), 2.694);
    EXPECT_EQ(
        times->objects(7).at(0),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>");
    EXPECT_EQ(find_standard_font("Times"), nullptr);

    label_look plain;
    label_look named;
    named.font = font_for(std::make_shared<const label_face>(*find_standard_font("Helvetica")), {});
    EXPECT_EQ(ops_of(plain, "Page 1 of 9"), ops_of(named, "Page 1 of 9"));
}

// Symbol and ZapfDingbats write their own built-in encodings: a label's characters become
// those codes (its placeholders expanded first), are placed by those codes' AFM widths, and
// the font dictionary names no encoding but a /ToUnicode CMap for text extraction.
TEST(LabelFont, SymbolicStandardFontsWriteTheirOwnCodes) {
    struct {
        const char* font;
        const char* format;
        const char* label; // the codes expected, for {n} = -2
        double em;         // their advance
        std::u32string lacking;
    } cases[] = {
        // alpha 0x61 631, space 250, minus 0x2D 549, two 500, arrowright 0xAE 987,
        // infinity 0xA5 713.
        {"Symbol", "\u03b1 {n}\u2192\u221e",
         "a \x2D"
         "2\xAE\xA5",
         3.63, U"Pn\u00e9"},
        // a118 (airplane) 0x28 791, space 278, a117 (envelope) 0x29 690.
        {"ZapfDingbats", "\u2708 \u2709", "\x28 \x29", 1.759, U"-2a\u2768"},
    };
    for (const auto& c : cases) {
        const standard_font* f = find_standard_font(c.font);
        ASSERT_TRUE(f) << c.font;
        const auto face = std::make_shared<const label_face>(*f);
        for (char32_t ch : c.lacking)
            EXPECT_FALSE(face->has_char(ch)) << c.font << " U+" << std::hex << unsigned(ch);
        label_look look;
        look.syntax = label_syntax::full;
        look.format = c.format;
        look.font = font_for(face, {});
        label_values v;
        v.number = -2;
        quill_buf text = expand_label(look, v);
        EXPECT_EQ(std::string(text.view()), c.label) << c.font;
        EXPECT_NEAR(look.font->advance(text.view()), c.em, 1e-9) << c.font;
        quill_buf_free(text);
        const std::vector<std::string> objs = look.font->objects(7);
        ASSERT_EQ(objs.size(), 2u) << c.font;
        EXPECT_EQ(objs[0], std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.font +
                               " /ToUnicode 8 0 R >>");
        EXPECT_NE(objs[1].find("/Filter /FlateDecode"), std::string::npos);
    }
}

// An embedded face: the subset's CIDs in the operators, kerning as TJ displacements, the five
// objects with the subset tag, and /ActualText only where the glyphs' text would not read
// back as the label.
TEST(LabelFont, EmbeddedFaceShowsItsSubset) {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
    std::string why;
    const std::shared_ptr<const label_face> face = label_face::open(kDejaVu, 0, why);
    ASSERT_TRUE(face) << why;
    EXPECT_TRUE(face->has_char(U'Σ'));
    EXPECT_FALSE(face->has_char(U'第'));
    const auto font = font_for(face, {"AV 1", "Σ 1", "صفحة 1"});
    // The subset numbers its few glyphs from 1 (0 is .notdef), so the CIDs are small.
    EXPECT_EQ(font->show_ops("Σ 1", 12).find("<000"), 0u) << font->show_ops("Σ 1", 12);
    // DejaVu Sans kerns A and V: a displacement between them.
    EXPECT_NE(font->show_ops("AV 1", 12).find("]TJ"), std::string::npos);
    EXPECT_EQ(font->show_ops("AV 1", 12).find("ActualText"), std::string::npos);
    // Right to left, read back by extractors in their own visual order: no /ActualText.
    EXPECT_EQ(font->show_ops("صفحة 1", 12).find("ActualText"), std::string::npos);
    const std::vector<std::string> objs = font->objects(20);
    ASSERT_EQ(objs.size(), 5u);
    EXPECT_NE(objs[0].find("/Subtype /Type0 /BaseFont /"), std::string::npos);
    EXPECT_NE(objs[0].find("+DejaVuSans /Encoding /Identity-H /DescendantFonts [21 0 R]"),
              std::string::npos)
        << objs[0];
    EXPECT_NE(objs[1].find("/CIDFontType2"), std::string::npos);
    EXPECT_NE(objs[1].find("/CIDToGIDMap /Identity"), std::string::npos);
    EXPECT_NE(objs[2].find("/FontFile2 23 0 R"), std::string::npos);
    EXPECT_GT(face->shape("Σ 1").glyphs.size(), 0u);
    EXPECT_GT(font->advance("AV 1"), 0);
    EXPECT_LT(font->advance("AV 1"), font->advance("A") + font->advance("V 1"));
}

// A face with CID-keyed CFF outlines (Noto Sans CJK) is embedded as its bare CFF subset, and
// its labels show the glyphs' CIDs from that CFF's charset (which are the font's own glyph
// indices in Noto's Adobe-Identity-0 fonts), not the subset's glyph indices.
TEST(LabelFont, CidKeyedCffShowsCids) {
    constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!std::filesystem::exists(kNotoCjk)) GTEST_SKIP() << kNotoCjk << " is not installed";
    std::string why;
    const std::shared_ptr<const label_face> face = label_face::open(kNotoCjk, 2, why);
    ASSERT_TRUE(face) << why;
    EXPECT_TRUE(face->cid_keyed());
    hb_codepoint_t gid = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(face->font(), U'第', &gid));
    const auto font = font_for(face, {"第 1 页"});
    char code[8];
    std::snprintf(code, sizeof code, "<%04X", unsigned(gid));
    EXPECT_EQ(font->show_ops("第 1 页", 12).find(code), 0u) << font->show_ops("第 1 页", 12);
    const std::vector<std::string> objs = font->objects(20);
    ASSERT_EQ(objs.size(), 5u);
    EXPECT_NE(objs[1].find("/Subtype /CIDFontType0 "), std::string::npos);
    EXPECT_EQ(objs[1].find("/CIDToGIDMap"), std::string::npos);
    EXPECT_NE(objs[1].find(" " + std::to_string(gid) + " ["), std::string::npos) << objs[1];
    EXPECT_NE(objs[3].find("/Subtype /CIDFontType0C"), std::string::npos);
}

// A CFF table whose Top DICT INDEX claims data far past the table's end is read no further
// than the table: the face opens, its DICT's few bytes (a ROS operator) read as CID-keyed.
TEST(LabelFont, CffIndexPastItsTableIsNotFollowed) {
    const auto be = [](std::string& out, uint32_t v, int bytes) {
        for (int k = bytes - 1; k >= 0; --k)
            out += char((v >> (8 * k)) & 0xFF);
    };
    std::string cff = std::string("\x01\x00\x04\x01", 4); // header: 4 bytes, offsets of 1
    cff += std::string("\x00\x01\x01\x01\x02"
                       "A",
                       6);                 // Name INDEX: one name, "A"
    cff += std::string("\x00\x01\x04", 3); // Top DICT INDEX: one DICT, offsets of 4
    be(cff, 1, 4);
    be(cff, 0x7FFFFFF0, 4); // the deliberate fault: the DICT's end lies 2 GB on
    cff += std::string("\x8b\x8b\x8b\x0c\x1e", 5); // 0 0 0 ROS
    std::string otf;
    be(otf, 0x4F54544F, 4); // 'OTTO'
    be(otf, 1, 2);          // one table
    be(otf, 16, 2), be(otf, 0, 2), be(otf, 0, 2);
    otf += "CFF ";
    be(otf, 0, 4), be(otf, 28, 4), be(otf, uint32_t(cff.size()), 4);
    otf += cff;
    const std::string path = fixture::write_temp(otf, "index-past-end.otf");
    std::string why;
    const std::shared_ptr<const label_face> face = label_face::open(path, 0, why);
    ASSERT_TRUE(face) << why;
    EXPECT_TRUE(face->cff());
    EXPECT_TRUE(face->cid_keyed());
}

// A font file that is missing or is not a font is refused in words a user reads.
TEST(LabelFont, FilesThatAreNoFontAreRefused) {
    std::string why;
    EXPECT_FALSE(label_face::open("/nonexistent/font.ttf", 0, why));
    EXPECT_EQ(why, "cannot read the font file /nonexistent/font.ttf");
    const std::string self = std::filesystem::path(__FILE__).string();
    EXPECT_FALSE(label_face::open(self, 0, why));
    EXPECT_EQ(why, self + " is not a TrueType or OpenType font");
    if (!std::filesystem::exists(kDejaVu)) return;
    EXPECT_FALSE(label_face::open(kDejaVu, 3, why));
    EXPECT_EQ(why, std::string(kDejaVu) + " has 1 face (0..0), not face 3");
}
