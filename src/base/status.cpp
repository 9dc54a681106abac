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
