// font_choice.h - the label font a caller asks for, or the one chosen for the labels' characters.
#pragma once

#include "writer/font/label_font.h"

#include <memory>
#include <optional>
#include <string>

// What choose_label_font settles.
struct font_choice {
    std::shared_ptr<const label_face> face; // null: Helvetica, unembedded, as without a font
    std::string fault;    // when not empty, why there is none: a usage error in the user's words
    std::string note;     // when not empty, the installed font chosen for the labels' characters
    char32_t missing = 0; // the character the fault names, when it names one
};

// Character c as messages show it: "'č' (U+010D)". Throws std::bad_alloc.
std::string shown_character(char32_t c);

// The font for labels holding the characters `chars` (see label_characters):
// - with `given`, a standard font's name (Times-Roman, ...), a font file ("FILE" or "FILE#N"
//   for face N of a collection; a path with a '/' or a .ttf, .otf, .ttc or .otc name), or
//   else a fontconfig pattern ("Noto Serif:bold") matched as fc-match matches it; a fault
//   when it cannot be used or lacks one of the characters;
// - without, Helvetica when WinAnsi writes every character, else the first installed font
//   that fontconfig sorts for the characters and the language their script suggests and
//   that has them all (with a note naming it); a fault naming the first character no font
//   has and a Debian package that has it.
// Throws std::bad_alloc.
font_choice choose_label_font(const std::optional<std::string>& given, const std::u32string& chars);

// The embedded font for Latin-1 labels in a document that claims PDF/A, which allows no
// font that is not embedded: the first installed of kPdfaFamilies (metric-compatible with
// Helvetica first); null when none is. Throws std::bad_alloc.
std::shared_ptr<const label_face> pdfa_label_face();
