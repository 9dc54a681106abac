// names.cpp - finding names in a text and comparing a name with its #xx escapes decoded.
#include "syntax/syntax.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned char at(std::string_view t, int64_t i) {
    return static_cast<unsigned char>(t[static_cast<size_t>(i)]);
}

} // namespace

int64_t find_name(std::string_view t, int64_t start, int64_t end, std::string_view name) {
    end = std::min(end, int64_t(t.size()));
    if (end <= 0) return -1;
    const std::string_view r = t.substr(0, static_cast<size_t>(end));
    const int64_t l = int64_t(name.size());
    int64_t p = std::max<int64_t>(start, 0);
    // The slash must leave room for the name before end.
    const int64_t last = end - 1 - l;
    while (p <= last) {
        const void* hit = std::memchr(r.data() + p, '/', static_cast<size_t>(last - p + 1));
        if (!hit) return -1;
        p = static_cast<const char*>(hit) - r.data();
        if (name_at(r, p, name)) return p;
        ++p;
    }
    return -1;
}

int64_t find_name_top(std::string_view t, int64_t start, int64_t end) {
    end = std::min(end, int64_t(t.size()));
    int64_t i = std::max<int64_t>(start, 0);
    if (i >= end) return -1;
    const std::string_view r = t.substr(0, static_cast<size_t>(end));
    int depth = 0;
    while (i < end) {
        const unsigned char c = at(r, i);
        if (c == '%') {
            // A comment runs to the next end-of-line byte, which is then read normally.
            int64_t j = i + 1;
            while (j < end && at(r, j) != '\r' && at(r, j) != '\n')
                ++j;
            if (j >= end) return -1;
            i = j;
        } else if (c == '(') {
            if (i + 1 >= end) return -1;
            int64_t j = i + 1;
            int nest = 1;
            while (j < end && nest > 0) {
                const unsigned char s = at(r, j);
                if (s == '\\') {
                    if (j + 1 >= end) return -1;
                    j += 2;
                    continue;
                }
                if (s == '(') ++nest;
                if (s == ')') --nest;
                ++j;
            }
            if (nest > 0) return -1;
            i = j;
        } else if (c == '<') {
            if (i + 1 >= end) return -1;
            if (at(r, i + 1) == '<') {
                ++depth;
                i += 2;
            } else {
                // A hex string runs through the next '>'.
                const void* gt =
                    std::memchr(r.data() + i + 1, '>', static_cast<size_t>(end - i - 1));
                if (!gt) return -1;
                i = static_cast<const char*>(gt) - r.data() + 1;
            }
        } else if (c == '>') {
            if (i + 1 < end && at(r, i + 1) == '>') {
                if (depth > 0) --depth;
                i += 2;
            } else {
                ++i;
            }
        } else if (c == '/' && depth <= 1) {
            if (i + 5 <= end && std::memcmp(r.data() + i + 1, "Type", 4) == 0 &&
                (i + 5 == end || !is_name_char(at(r, i + 5))))
                return i;
            ++i;
        } else {
            ++i;
        }
    }
    return -1;
}

bool name_is(std::string_view raw, std::string_view want) {
    size_t w = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '#' && i + 2 < raw.size()) {
            const int high = hex_digit(static_cast<unsigned char>(raw[i + 1]));
            const int low = hex_digit(static_cast<unsigned char>(raw[i + 2]));
            if (high >= 0 && low >= 0) {
                c = static_cast<unsigned char>(high * 16 + low);
                i += 2;
            }
        }
        if (w >= want.size() || static_cast<unsigned char>(want[w]) != c) return false;
        ++w;
    }
    return w == want.size();
}

std::string name_bytes(std::string_view v) {
    const size_t at = pdf_skip_space(v, 0);
    if (at >= v.size() || v[at] != '/') return {};
    const size_t end = regular_run_end(v, at + 1);
    std::string out;
    for (size_t i = at + 1; i < end; ++i) {
        char c = v[i];
        if (c == '#' && i + 2 < end) {
            const int high = hex_digit(static_cast<unsigned char>(v[i + 1]));
            const int low = hex_digit(static_cast<unsigned char>(v[i + 2]));
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        out += c;
    }
    return out;
}
