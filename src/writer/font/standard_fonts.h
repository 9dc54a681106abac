// standard_fonts.h - the standard Type 1 fonts a label can use without embedding a font.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// A character of a standard font's own built-in encoding, and its code.
struct font_code {
    char32_t c;
    unsigned char code;
};

// One of the standard fonts (ISO 32000-1, 9.6.2.2): its name, its ascender and descender and
// its advance widths by code, in thousandths of an em (0 for a code it leaves unassigned);
// the characters of its own built-in encoding by character (ascending), or none for a font
// that writes WinAnsi text; the code it draws for a character it lacks, and what it can
// write, as messages say it.
struct standard_font {
    const char* name;
    int ascender, descender;
    const int16_t* widths; // 256 of them
    std::span<const font_code> codes;
    unsigned char substitute;
    const char* repertoire;
};

// The standard font called `name` (exactly, as /BaseFont names it), or null.
const standard_font* find_standard_font(std::string_view name);

// True when f can write the character c.
bool standard_has(const standard_font& f, char32_t c);
// The code that f writes c with: its code in f's encoding, or f's substitute when f lacks
// it.
unsigned char standard_code(const standard_font& f, char32_t c);
