// values.cpp - the extent of a PDF value: strings, tokens, containers, and array elements.
#include "syntax/syntax.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// One past the single token at i (i < t.size(), not white space or a comment): a literal
// string with nesting and escapes, a hex string, "<<" or ">>", one bracket or brace, a
// name, or a run of regular characters.
size_t token_end(std::string_view t, size_t i) {
    const size_t n = t.size();
    const char c = t[i];
    if (c == '(') {
        const int64_t end = literal_string_end(t, int64_t(i));
        return end < 0 ? n : size_t(end);
    }
    if (c == '<' || c == '>') {
        if (pair_at(t, i, c)) return i + 2;
        if (c == '>') return i + 1;
        const size_t close = t.find('>', i + 1);
        return close == npos ? n : close + 1;
    }
    if (c == '/') return regular_run_end(t, i + 1);
    if (is_pdf_delim(static_cast<unsigned char>(c))) return i + 1;
    return regular_run_end(t, i);
}

} // namespace

int64_t literal_string_end(std::string_view t, int64_t open) {
    const int64_t n = int64_t(t.size());
    const char* s = t.data();
    int64_t j = open + 1;
    int depth = 1;
    while (j < n) {
        // Up to the next parenthesis or backslash, the only bytes that matter here.
        j = int64_t(skip_blocks_without(t, size_t(j), '(', ')', '\\'));
        if (j >= n) break;
        const char c = s[j];
        if (c == '\\') {
            j += 2;
            continue;
        }
        ++j;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return j;
        }
    }
    return -1;
}

size_t pdf_token_end(std::string_view t, size_t i) {
    return i < t.size() ? token_end(t, i) : i;
}

namespace {

// pdf_value_end(t, i), with closed set false when a dictionary or array begun at i runs to
// the end of t without its closing delimiter.
size_t value_end(std::string_view t, size_t i, bool& closed) {
    closed = true;
    const size_t n = t.size();
    if (i >= n) return i;
    const char c = t[i];
    if (pair_at(t, i, '>') || c == ']' || c == ')' || c == '}') return i;
    if (pair_at(t, i, '<') || c == '[') {
        // Containers are walked token by token with one depth counter, so nesting costs
        // no recursion.
        size_t depth = 0;
        for (size_t j = i;;) {
            j = pdf_skip_space(t, j);
            if (j >= n) {
                closed = false;
                return n;
            }
            if (pair_at(t, j, '<') || t[j] == '[') {
                ++depth;
                j += t[j] == '[' ? 1 : 2;
            } else if (pair_at(t, j, '>') || t[j] == ']') {
                j += t[j] == ']' ? 1 : 2;
                if (--depth == 0) return j;
            } else {
                j = token_end(t, j);
            }
        }
    }
    int64_t num = 0;
    const size_t r = pdf_ref_end(t, i, num);
    return r != npos ? r : token_end(t, i);
}

} // namespace

size_t pdf_value_end(std::string_view t, size_t i) {
    bool closed;
    return value_end(t, i, closed);
}

bool pdf_value_closed(std::string_view t, size_t i) {
    bool closed;
    value_end(t, i, closed);
    return closed;
}

std::string_view first_value(std::string_view v) {
    const size_t p = pdf_skip_space(v, 0);
    return v.substr(p, pdf_value_end(v, p) - p);
}

bool pdf_is_null(std::string_view v) {
    const size_t p = pdf_skip_space(v, 0);
    return v.substr(p, regular_run_end(v, p) - p) == "null";
}

bool array_items(std::string_view v, std::vector<std::string_view>& items) {
    items.clear();
    size_t p = pdf_skip_space(v, 0);
    if (p >= v.size() || v[p] != '[') return false;
    ++p;
    for (;;) {
        p = pdf_skip_space(v, p);
        if (p >= v.size()) return false;
        if (v[p] == ']') return true;
        const size_t e = pdf_value_end(v, p);
        if (e == p) return false;
        items.push_back(v.substr(p, e - p));
        p = e;
    }
}
