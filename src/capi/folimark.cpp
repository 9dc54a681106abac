// folimark.cpp - the six exported entry points over the numbering job; the error text.
#include "folimark.h"

#include "base/limits.h"
#include "capi/error_text.h"
#include "number.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace {

// The message of the calling thread's most recent failure; "" when none is recorded.
// Kept per thread so that threads numbering different files do not see each other's text.
thread_local char g_err[kErrorTextBytes];

// Runs one operation's C++ body; any exception that escapes it becomes a failure with a
// message, so none ever crosses the C interface.
template <class F> int guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        set_error("out of memory");
    } catch (const std::exception& e) {
        set_error("internal error: %s", e.what());
    } catch (...) {
        set_error("internal error");
    }
    return 0;
}

// A job that labels with the look the C functions' arguments give (a null format is "{n}"),
// every page from 1 until the caller chooses otherwise.
job labelled_job(int position, const char* format, int font_size, int r, int g, int b) {
    job j;
    j.look.position = position;
    if (format) j.look.format = format;
    j.look.font_size = double(font_size);
    j.look.r = r;
    j.look.g = g;
    j.look.b = b;
    return j;
}

// Runs j from in_path into out_path: 1 with the error text cleared, or 0 with the failure's
// message recorded. Null paths are refused before anything is loaded.
int run_job(const char* in_path, const char* out_path, job j) {
    if (!in_path || !out_path) {
        set_error("NULL path argument");
        return 0;
    }
    j.input = in_path;
    j.output = out_path;
    report rep;
    failure fail;
    if (number(j, rep, fail) == outcome::numbered) {
        clear_error();
        return 1;
    }
    set_error("%s", fail.message.c_str());
    return 0;
}

} // namespace

void set_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_err, kErrorTextBytes, fmt, ap);
    va_end(ap);
}

void clear_error() {
    g_err[0] = '\0';
}

extern "C" {

FOLIMARK_API int folimark_init(void) {
    clear_error();
    return 1;
}

FOLIMARK_API void folimark_cleanup(void) {
    clear_error();
}

FOLIMARK_API const char* folimark_last_error(void) {
    return g_err;
}

FOLIMARK_API int folimark_add(const char* in_path, const char* out_path, int position,
                              const char* format, int font_size, int start_number, int r, int g,
                              int b) {
    return guarded([&] {
        job j = labelled_job(position, format, font_size, r, g, b);
        j.choice = page_choice::all;
        j.start = start_number;
        return run_job(in_path, out_path, std::move(j));
    });
}

FOLIMARK_API int folimark_range(const char* in_path, const char* out_path, int position,
                                const char* format, int font_size, int from_page, int to_page,
                                int start_number, int r, int g, int b) {
    return guarded([&] {
        job j = labelled_job(position, format, font_size, r, g, b);
        j.choice = page_choice::range;
        j.from = from_page;
        j.to = to_page;
        j.start = start_number;
        return run_job(in_path, out_path, std::move(j));
    });
}

FOLIMARK_API int folimark_skip(const char* in_path, const char* out_path, int position,
                               const char* format, int font_size, int skip_pages, int r, int g,
                               int b) {
    return guarded([&] {
        job j = labelled_job(position, format, font_size, r, g, b);
        j.choice = page_choice::skip;
        j.skip = skip_pages;
        j.start = 1;
        return run_job(in_path, out_path, std::move(j));
    });
}

} // extern "C"
