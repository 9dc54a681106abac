// strings.cpp - the bytes of literal and hexadecimal strings, string tokens written from bytes,
// and text strings as UTF-8.
#include "syntax/syntax.h"

#include <algorithm>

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

namespace {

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

std::vector<std::pair<size_t, size_t>> string_tokens(std::string_view text, bool open_too) {
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = pdf_skip_space(text, 0); i < text.size(); i = pdf_skip_space(text, i)) {
        const size_t end = std::max(pdf_token_end(text, i), i + 1);
        const bool literal = text[i] == '(';
        const bool hex = text[i] == '<' && !pair_at(text, i, '<');
        const int64_t closed_at = literal ? literal_string_end(text, int64_t(i)) : -1;
        if ((literal && (closed_at == int64_t(end) || (open_too && closed_at < 0))) ||
            (hex && end > i + 1 && text[end - 1] == '>'))
            found.emplace_back(i, end);
        i = end;
    }
    return found;
}

void append_without_obj_keywords(std::string_view text, std::string& out) {
    constexpr std::string_view kw = "obj";
    size_t copied = 0;
    if (text.find(kw) != std::string_view::npos) {
        for (const auto& [at, end] : string_tokens(text, true)) {
            if (text[at] != '(') continue;
            for (size_t k = text.find(kw, at); k != std::string_view::npos && k + kw.size() <= end;
                 k = text.find(kw, k + kw.size())) {
                // A digit may follow the keyword, as where "endobj" runs into a header.
                const size_t after = k + kw.size();
                const unsigned char next =
                    after < text.size() ? static_cast<unsigned char>(text[after]) : ' ';
                if (text[k - 1] == '\\' || (is_alnum(next) && !is_digit(next))) continue;
                out += text.substr(copied, k - copied);
                out += "\\157";
                copied = k + 1;
            }
        }
    }
    out += text.substr(copied);
}

bool rewrite_strings(std::string_view text, size_t left_at,
                     const std::function<bool(std::string_view bytes, std::string& out)>& rewrite,
                     std::string& out) {
    size_t copied = 0;
    std::string bytes;
    for (const auto& [at, end] : string_tokens(text)) {
        if (at == left_at) continue;
        out += text.substr(copied, at - copied);
        bytes.clear();
        pdf_string_bytes(text.substr(at, end - at), bytes);
        if (!rewrite(bytes, out)) return false;
        copied = end;
    }
    out += text.substr(copied);
    return true;
}

std::string pdf_hex_string(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * bytes.size() + 2);
    out += '<';
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    out += '>';
    return out;
}

std::string pdf_string_token(std::string_view bytes) {
    // Which parentheses pair: each ")" closes the nearest "(" still open; the others are
    // escaped.
    std::vector<bool> escaped(bytes.size(), false);
    std::vector<size_t> open;
    size_t escapes = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '(') {
            open.push_back(i);
        } else if (c == ')') {
            if (open.empty())
                escaped[i] = true;
            else
                open.pop_back();
        } else if (c == '\\' || c == '\r') {
            escaped[i] = true;
        }
    }
    for (size_t i : open)
        escaped[i] = true;
    for (bool e : escaped)
        escapes += e ? 1 : 0;
    std::string out;
    out.reserve(bytes.size() + escapes + 2);
    out += '(';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (escaped[i]) out += '\\';
        out += bytes[i] == '\r' ? 'r' : bytes[i];
    }
    out += ')';
    return out;
}
