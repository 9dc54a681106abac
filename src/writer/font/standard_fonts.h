// standard_fonts.h - the standard Type 1 fonts a label can use without embedding a font.
#pragma once

#include <cstdint>
#include <string_view>

// One of the standard fonts (ISO 32000-1, 9.6.2.2) that writes WinAnsi text: its name, its
// ascender and descender and its advance widths by WinAnsi code, in thousandths of an em (0
// for a code WinAnsi leaves unassigned).
struct standard_font {
    const char* name;
    int ascender, descender;
    const int16_t* widths; // 256 of them
};

// The standard font called `name` (exactly, as /BaseFont names it), or null.
const standard_font* find_standard_font(std::string_view name);
