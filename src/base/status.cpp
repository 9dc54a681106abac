// status.cpp - formats failure records and hands them to their reporter.
#include "base/status.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

// fmt formatted with ap, whatever its length.
std::string vformat(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string text;
    if (n < 0) {
        va_end(again);
        return text;
    }
    if (size_t(n) < sizeof small) {
        text.assign(small, size_t(n));
    } else {
        text.resize(size_t(n));
        std::vsnprintf(text.data(), size_t(n) + 1, fmt, again);
    }
    va_end(again);
    return text;
}

failure vmake_failure(fail_code code, fail_path path, const char* fmt, va_list ap) {
    failure f;
    f.code = code;
    f.path = path;
    f.message = vformat(fmt, ap);
    return f;
}

} // namespace

const char* fail_code_name(fail_code code) noexcept {
    switch (code) {
    case fail_code::none:
        return "none";
    case fail_code::null_path:
        return "null_path";
    case fail_code::cannot_open:
        return "cannot_open";
    case fail_code::empty_input:
        return "empty_input";
    case fail_code::read_error:
        return "read_error";
    case fail_code::no_writer:
        return "no_writer";
    case fail_code::input_too_large:
        return "input_too_large";
    case fail_code::not_pdf:
        return "not_pdf";
    case fail_code::encrypted:
        return "encrypted";
    case fail_code::needs_password:
        return "needs_password";
    case fail_code::wrong_password:
        return "wrong_password";
    case fail_code::encryption_unsupported:
        return "encryption_unsupported";
    case fail_code::encryption_damaged:
        return "encryption_damaged";
    case fail_code::not_permitted:
        return "not_permitted";
    case fail_code::no_page_tree:
        return "no_page_tree";
    case fail_code::inline_pages:
        return "inline_pages";
    case fail_code::broken_page_tree:
        return "broken_page_tree";
    case fail_code::no_pages:
        return "no_pages";
    case fail_code::out_of_memory:
        return "out_of_memory";
    case fail_code::bad_position:
        return "bad_position";
    case fail_code::bad_colour:
        return "bad_colour";
    case fail_code::empty_range:
        return "empty_range";
    case fail_code::skip_all:
        return "skip_all";
    case fail_code::overlapping_rules:
        return "overlapping_rules";
    case fail_code::label_font:
        return "label_font";
    case fail_code::output_too_large:
        return "output_too_large";
    case fail_code::page_content_too_large:
        return "page_content_too_large";
    case fail_code::page_too_small:
        return "page_too_small";
    case fail_code::page_undecodable:
        return "page_undecodable";
    case fail_code::page_damaged:
        return "page_damaged";
    case fail_code::build_failed:
        return "build_failed";
    case fail_code::cannot_write:
        return "cannot_write";
    case fail_code::short_write:
        return "short_write";
    case fail_code::close_error:
        return "close_error";
    case fail_code::internal:
        return "internal";
    }
    return "unknown";
}

failure make_failure(fail_code code, fail_path path, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    failure f = vmake_failure(code, path, fmt, ap);
    va_end(ap);
    return f;
}

void reporter::operator()(failure f) const {
    if (into_) *into_ = std::move(f);
}

void reporter::operator()(fail_code code, fail_path path, const char* fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    failure f = vmake_failure(code, path, fmt, ap);
    va_end(ap);
    (*this)(std::move(f));
}
