// font_choice.cpp - finding the label font with fontconfig.
#include "writer/font/font_choice.h"

#include "syntax/syntax.h"
#include "writer/font/hb_owned.h"
#include "writer/label.h"

#include <cstdio>
#include <cstdlib>

namespace {

// What a script's text asks of fontconfig, and a Debian package with a font that has the
// script together with the Latin digits and punctuation that labels hold.
struct script_fonts {
    hb_script_t script;
    const char* lang;    // the language fontconfig is told the text is in
    const char* package; // a Debian package with a font for the script
};
constexpr script_fonts kScriptFonts[] = {
    {HB_SCRIPT_HAN, "zh-cn", "fonts-noto-cjk"},
    {HB_SCRIPT_HIRAGANA, "ja", "fonts-noto-cjk"},
    {HB_SCRIPT_KATAKANA, "ja", "fonts-noto-cjk"},
    {HB_SCRIPT_HANGUL, "ko", "fonts-noto-cjk"},
    {HB_SCRIPT_ARABIC, "ar", "fonts-dejavu-core"},
    {HB_SCRIPT_HEBREW, "he", "fonts-dejavu-core"},
    {HB_SCRIPT_DEVANAGARI, "hi", "fonts-lohit-deva"},
    {HB_SCRIPT_THAI, "th", "fonts-tlwg-garuda-ttf"},
    {HB_SCRIPT_GREEK, "el", "fonts-dejavu-core"},
    {HB_SCRIPT_CYRILLIC, "ru", "fonts-dejavu-core"},
    {HB_SCRIPT_LATIN, nullptr, "fonts-dejavu-core"},
};
// The package for a script the table does not name.
constexpr const char* kOtherScriptsPackage = "fonts-noto-core";

// The families a PDF/A document's Latin-1 labels are embedded in, the first installed one:
// Helvetica's metric-compatible ones first.
constexpr const char* kPdfaFamilies[] = {"Liberation Sans", "Arimo", "DejaVu Sans"};

// Makes fontconfig's configuration current, once, and has fontconfig's own state (its
// configuration and caches) released at exit: only the tool finds fonts, and nothing else in
// its process uses fontconfig. The configuration is the system's, as FcInit loads it, less
// FcInit's parse of every configuration template (for fc-conflist to list; a millisecond
// that matching does not use). Should that configuration not load, or name no cache
// folder, fontconfig's first call makes FcInit's own. Thread-safe.
void start_fontconfig() {
    static const bool started = [] {
        FcConfig* config = FcConfigCreate();
        FcStrList* caches = nullptr;
        if (config && FcConfigParseAndLoad(config, nullptr, FcTrue) &&
            (caches = FcConfigGetCacheDirs(config)) && FcStrListNext(caches))
            FcConfigSetCurrent(config); // which holds a reference of its own
        if (caches) FcStrListDone(caches);
        if (config) FcConfigDestroy(config);
        std::atexit([] { FcFini(); });
        return true;
    }();
    (void)started;
}

// The table's entry for c's script, or null.
const script_fonts* fonts_for(char32_t c) {
    const hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), c);
    for (const script_fonts& f : kScriptFonts)
        if (f.script == s) return &f;
    return nullptr;
}

// A Debian package with a font for chars: the table's for the first character of a script
// other than Latin, else for the first Latin one, else kOtherScriptsPackage.
std::string package_for(const std::u32string& chars) {
    const script_fonts* found = nullptr;
    for (char32_t c : chars)
        if (const script_fonts* f = fonts_for(c); f && (!found || found->script == HB_SCRIPT_LATIN))
            found = f;
    return found ? found->package : kOtherScriptsPackage;
}

// The first of chars that face lacks; 0 when it has them all.
char32_t first_missing(const label_face& face, const std::u32string& chars) {
    for (char32_t c : chars)
        if (!face.has_char(c)) return c;
    return 0;
}

// True when given names a font file rather than a fontconfig pattern.
bool names_file(const std::string& given) {
    if (given.find('/') != std::string::npos) return true;
    const std::string base = given.substr(0, given.rfind('#'));
    for (const char* ext : {".ttf", ".otf", ".ttc", ".otc", ".TTF", ".OTF", ".TTC", ".OTC"})
        if (base.ends_with(ext)) return true;
    return false;
}

// The face of font file given ("FILE" or "FILE#N"), or null with *why set.
std::shared_ptr<const label_face> open_file(const std::string& given, std::string& why) {
    const size_t hash = given.rfind('#');
    unsigned index = 0;
    std::string path = given;
    if (hash != std::string::npos && hash + 1 < given.size() &&
        given.find_first_not_of("0123456789", hash + 1) == std::string::npos &&
        given.size() - hash - 1 <= 4) {
        index = unsigned(std::stoul(given.substr(hash + 1)));
        path = given.substr(0, hash);
    }
    return label_face::open(path, index, why);
}

// The file and face index of a fontconfig pattern's match; false when it has none.
bool font_file_of(FcPattern* match, std::string& path, unsigned& index) {
    FcChar8* file = nullptr;
    int id = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || !file) return false;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &id) != FcResultMatch) id = 0;
    path = reinterpret_cast<const char*>(file);
    index = unsigned(id) & 0xFFFF; // the upper bits name a variable font's instance
    return true;
}

// The face fontconfig matches for pattern text given, as fc-match does; null with *why set.
std::shared_ptr<const label_face> match_pattern(const std::string& given, std::string& why) {
    start_fontconfig();
    fc_pattern_owner pat(FcNameParse(reinterpret_cast<const FcChar8*>(given.c_str())));
    if (!pat) {
        why = "bad font name '" + given + "'";
        return nullptr;
    }
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    fc_pattern_owner match(FcFontMatch(nullptr, pat.get(), &result));
    std::string path;
    unsigned index = 0;
    if (!match || !font_file_of(match.get(), path, index)) {
        why = "no installed font matches '" + given + "'";
        return nullptr;
    }
    return label_face::open(path, index, why);
}

// The first installed font, in fontconfig's order for chars and their language, that has
// every character of chars; null when none has.
std::shared_ptr<const label_face> font_for_chars(const std::u32string& chars, std::string& family) {
    start_fontconfig();
    fc_pattern_owner pat(FcPatternCreate());
    fc_charset_owner set(FcCharSetCreate());
    for (char32_t c : chars)
        FcCharSetAddChar(set.get(), FcChar32(c));
    FcPatternAddCharSet(pat.get(), FC_CHARSET, set.get());
    FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    for (char32_t c : chars)
        if (const script_fonts* f = fonts_for(c); f && f->lang) {
            FcPatternAddString(pat.get(), FC_LANG, reinterpret_cast<const FcChar8*>(f->lang));
            break;
        }
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    // The face of font pattern p when it has every character of chars, else null.
    const auto usable = [&](FcPattern* p) -> std::shared_ptr<const label_face> {
        FcCharSet* has = nullptr;
        std::string path, why;
        unsigned index = 0;
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetIsSubset(set.get(), has) || !font_file_of(p, path, index))
            return nullptr;
        std::shared_ptr<const label_face> face = label_face::open(path, index, why);
        if (!face || first_missing(*face, chars)) return nullptr;
        FcChar8* name = nullptr;
        family = FcPatternGetString(p, FC_FULLNAME, 0, &name) == FcResultMatch
                     ? reinterpret_cast<const char*>(name)
                     : face->name();
        return face;
    };
    // The best match is the first of fontconfig's order, and most often has them all; the
    // whole order is sorted only when it has not.
    FcResult result = FcResultNoMatch;
    const fc_pattern_owner best(FcFontMatch(nullptr, pat.get(), &result));
    if (best)
        if (std::shared_ptr<const label_face> face = usable(best.get())) return face;
    const fc_fontset_owner sorted(FcFontSort(nullptr, pat.get(), FcFalse, nullptr, &result));
    for (int k = 0; sorted && k < sorted->nfont; ++k)
        if (std::shared_ptr<const label_face> face = usable(sorted->fonts[k])) return face;
    return nullptr;
}

// The first character of chars that no installed font has (0 when each has one), found one
// character at a time.
char32_t first_without_font(const std::u32string& chars) {
    std::string unused;
    for (char32_t c : chars)
        if (!font_for_chars(std::u32string(1, c), unused)) return c;
    return 0;
}

} // namespace

std::string shown_character(char32_t c) {
    std::string utf8;
    append_utf8(utf8, c);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
    return "'" + utf8 + "' (" + code + ")";
}

font_choice choose_label_font(const std::optional<std::string>& given,
                              const std::u32string& chars) {
    font_choice out;
    if (given) {
        std::string why;
        if (const standard_font* s = find_standard_font(*given))
            out.face = std::make_shared<const label_face>(*s);
        else
            out.face = names_file(*given) ? open_file(*given, why) : match_pattern(*given, why);
        if (!out.face) {
            out.fault = why;
            return out;
        }
        if (const char32_t c = first_missing(*out.face, chars)) {
            out.missing = c;
            out.fault = "label character " + shown_character(c) + " is not in the font " +
                        out.face->name() +
                        (out.face->standard() ? std::string(", a standard font that writes ") +
                                                    out.face->standard()->repertoire + " only"
                                              : " (" + out.face->path() + ")");
            out.face.reset();
        }
        return out;
    }
    bool winansi = true;
    for (char32_t c : chars)
        winansi = winansi && (winansi_code(c) != '?' || c == '?');
    if (winansi) return out;
    std::string family;
    out.face = font_for_chars(chars, family);
    if (out.face) {
        out.note = "label font: " + family + " (" + out.face->path() + ")";
        return out;
    }
    const char32_t c = first_without_font(chars);
    if (c) {
        out.missing = c;
        out.fault = "label character " + shown_character(c) +
                    " is in no installed font (the Debian " + "package " +
                    package_for(std::u32string(1, c)) +
                    " has one); or give a font that has it with --font";
        return out;
    }
    out.fault = "no installed font has all the label's characters (the Debian package " +
                package_for(chars) + " has one that has them); or give one with --font";
    return out;
}

std::shared_ptr<const label_face> pdfa_label_face() {
    start_fontconfig();
    for (const char* family : kPdfaFamilies) {
        fc_pattern_owner pat(FcPatternCreate());
        FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
        FcDefaultSubstitute(pat.get());
        FcResult result = FcResultNoMatch;
        fc_pattern_owner match(FcFontMatch(nullptr, pat.get(), &result));
        FcChar8* found = nullptr;
        std::string path, why;
        unsigned index = 0;
        // fontconfig gives some font for any family; only the family itself will do.
        if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &found) != FcResultMatch ||
            std::string_view(reinterpret_cast<const char*>(found)) != family ||
            !font_file_of(match.get(), path, index))
            continue;
        if (std::shared_ptr<const label_face> face = label_face::open(path, index, why))
            return face;
    }
    return nullptr;
}
