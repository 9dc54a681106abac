// strings.cpp - the bytes of literal and hexadecimal strings, and text strings as UTF-8.
#include "syntax/syntax.h"

namespace {

// Appends code point cp to out as UTF-8.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The literal string whose "(" starts v, its escapes applied (ISO 32000-1, Table 3).
void literal_bytes(std::string_view v, std::string& out) {
    int depth = 1;
    for (size_t i = 1; i < v.size(); ++i) {
        char c = v[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return;
        } else if (c == '\r') {
            // An end of line in a string stands for a line feed, whatever its bytes.
            if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
            c = '\n';
        } else if (c == '\\' && i + 1 < v.size()) {
            c = v[++i];
            static constexpr std::string_view kFrom = "nrtbf", kTo = "\n\r\t\b\f";
            const size_t k = kFrom.find(c);
            if (k != std::string_view::npos) {
                c = kTo[k];
            } else if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
                continue; // a line continuation
            } else if (c >= '0' && c <= '7') {
                int code = c - '0';
                for (int d = 0; d < 2 && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '7';
                     ++d)
                    code = code * 8 + (v[++i] - '0');
                c = char(code & 0xFF);
            }
        }
        out += c;
    }
}

} // namespace

bool pdf_string_bytes(std::string_view v, std::string& out) {
    out.clear();
    if (v.empty()) return false;
    if (v[0] == '(') {
        literal_bytes(v, out);
        return true;
    }
    if (v[0] != '<' || v.starts_with("<<")) return false;
    int high = -1;
    for (size_t i = 1; i < v.size() && v[i] != '>'; ++i) {
        const int d = hex_digit(static_cast<unsigned char>(v[i]));
        if (d < 0) continue; // white space, or damage
        if (high < 0) {
            high = d;
        } else {
            out += char(high * 16 + d);
            high = -1;
        }
    }
    if (high >= 0) out += char(high * 16);
    return true;
}

std::string pdf_text_utf8(std::string_view bytes) {
    std::string out;
    if (bytes.starts_with("\xFE\xFF")) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            char32_t u = char32_t((static_cast<unsigned char>(bytes[i]) << 8) |
                                  static_cast<unsigned char>(bytes[i + 1]));
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                const char32_t lo = char32_t((static_cast<unsigned char>(bytes[i + 2]) << 8) |
                                             static_cast<unsigned char>(bytes[i + 3]));
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t('?') : u);
        }
        return out;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    for (unsigned char c : bytes)
        append_utf8(out, c >= 0x80 && c <= 0x9F ? char32_t('?') : char32_t(c));
    return out;
}
