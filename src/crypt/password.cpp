// password.cpp - a password's bytes as each revision of the standard security handler takes
// them: PDFDocEncoding before R5, SASLprep from R5 on.
#include <idn-free.h>
#include <stringprep.h>
#include <sys/types.h>

#include <algorithm>
#include <memory>

#include "base/limits.h"
#include "crypt/security.h"

namespace {

// The PDFDocEncoding codes that stand for other characters than the Latin-1 code of the same
// value (ISO 32000-1, Annex D, Table D.2): 0x18 to 0x1F, 0x80 to 0x9E and 0xA0.
struct pdfdoc_code {
    uint32_t unicode;
    uint8_t code;
};
constexpr pdfdoc_code kPdfDocSpecial[] = {
    {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
    {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
    {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
    {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
    {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
    {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
    {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
};

// The PDFDocEncoding code of Unicode character c, or -1 when it has none. Controls below
// 0x18 keep their value (tab, line feed and carriage return are defined; the rest are the
// bytes a password would hold anyway).
int pdfdoc_code_of(uint32_t c) {
    if ((c >= 0x01 && c < 0x18) || (c >= 0x20 && c < 0x7F)) return int(c);
    if (c >= 0xA1 && c <= 0xFF && c != 0xAD) return int(c);
    for (const pdfdoc_code& e : kPdfDocSpecial)
        if (e.unicode == c) return e.code;
    return -1;
}

// Frees what libidn allocated.
struct idn_deleter {
    void operator()(void* p) const { idn_free(p); }
};

// utf8 in PDFDocEncoding; nullopt when it is not valid UTF-8 or holds a character that has no
// code there.
std::optional<std::string> to_pdfdoc(std::string_view utf8) {
    if (utf8.empty()) return std::string();
    size_t count = 0;
    const std::unique_ptr<uint32_t, idn_deleter> ucs4(
        stringprep_utf8_to_ucs4(utf8.data(), ssize_t(utf8.size()), &count));
    if (!ucs4) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const int code = pdfdoc_code_of(ucs4.get()[i]);
        if (code < 0) return std::nullopt;
        out += char(code);
    }
    return out;
}

// utf8 through SASLprep (RFC 4013) as a query string; nullopt when the profile refuses it
// (invalid UTF-8, a prohibited character, a bidirectional fault) or it holds a NUL byte.
std::optional<std::string> saslprep(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string in(utf8); // stringprep_profile reads up to a NUL byte
    char* raw = nullptr;
    const int rc = stringprep_profile(in.c_str(), &raw, "SASLprep", Stringprep_profile_flags(0));
    const std::unique_ptr<char, idn_deleter> out(raw);
    if (rc != STRINGPREP_OK || !out) return std::nullopt;
    return std::string(out.get());
}

} // namespace

std::vector<std::string> password_candidates(std::string_view utf8, int r) {
    if (utf8.size() > kMaxPasswordInput) utf8 = utf8.substr(0, kMaxPasswordInput);
    const size_t cut = r >= 5 ? kPasswordBytesR5 : kPasswordBytesR2;
    std::vector<std::string> out;
    auto add = [&](std::string_view p) {
        p = p.substr(0, std::min(p.size(), cut));
        if (std::find(out.begin(), out.end(), p) == out.end()) out.emplace_back(p);
    };
    if (const std::optional<std::string> prepared = r >= 5 ? saslprep(utf8) : to_pdfdoc(utf8))
        add(*prepared);
    add(utf8);
    return out;
}
