// folimark.cpp - the six exported entry points and the per-thread error text.
#include "folimark.h"

#include "pdf_parse.h"
#include "writer/writer.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

namespace {

constexpr size_t kErrSize = 1024;

// The message of the calling thread's most recent failure; "" when none is recorded.
// Kept per thread so that threads numbering different files do not see each other's text.
thread_local char g_err[kErrSize];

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

// Loads in_path and hands pages first..last to the writer; the shared tail of the three
// numbering operations once each has settled its range. `settle` receives the page count
// and returns 0 (after recording a message) when the range is empty.
template <class Settle>
int number_file(const char* in_path, const char* out_path, int position, const char* format,
                int font_size, int r, int g, int b, Settle settle) {
    if (!in_path || !out_path) {
        set_error("NULL path argument");
        return 0;
    }
    quill_doc doc;
    if (quill_doc_load(in_path, doc, set_error) != 0) return 0;
    int64_t first = 0, last = 0, start = 1;
    if (!settle(int64_t(doc.pages.count), first, last, start)) return 0;
    int ok = numbered_doc(doc, out_path, position, format, first, last, double(font_size),
                          start, r, g, b);
    quill_doc_free(doc);
    if (ok) clear_error();
    return ok;
}

}  // namespace

void set_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_err, kErrSize, fmt, ap);
    va_end(ap);
}

void clear_error() { g_err[0] = '\0'; }

extern "C" {

FOLIMARK_API int folimark_init(void) {
    clear_error();
    return 1;
}

FOLIMARK_API void folimark_cleanup(void) { clear_error(); }

FOLIMARK_API const char* folimark_last_error(void) { return g_err; }

FOLIMARK_API int folimark_add(const char* in_path, const char* out_path, int position,
                              const char* format, int font_size, int start_number, int r,
                              int g, int b) {
    return guarded([&] {
        return number_file(in_path, out_path, position, format, font_size, r, g, b,
                           [&](int64_t pages, int64_t& first, int64_t& last, int64_t& start) {
                               first = 0;
                               last = pages - 1;
                               start = start_number;
                               return 1;
                           });
    });
}

FOLIMARK_API int folimark_range(const char* in_path, const char* out_path, int position,
                                const char* format, int font_size, int from_page, int to_page,
                                int start_number, int r, int g, int b) {
    return guarded([&] {
        return number_file(in_path, out_path, position, format, font_size, r, g, b,
                           [&](int64_t pages, int64_t& first, int64_t& last, int64_t& start) {
                               first = from_page - int64_t(1);
                               if (first < 0) first = 0;
                               last = to_page - int64_t(1);
                               if (last >= pages) last = pages - 1;
                               if (first > last) {
                                   set_error("range %d..%d is empty (document has %ld pages)",
                                             from_page, to_page, long(pages));
                                   return 0;
                               }
                               start = start_number;
                               return 1;
                           });
    });
}

FOLIMARK_API int folimark_skip(const char* in_path, const char* out_path, int position,
                               const char* format, int font_size, int skip_pages, int r, int g,
                               int b) {
    return guarded([&] {
        return number_file(in_path, out_path, position, format, font_size, r, g, b,
                           [&](int64_t pages, int64_t& first, int64_t& last, int64_t& start) {
                               first = skip_pages < 0 ? 0 : skip_pages;
                               if (first >= pages) {
                                   set_error("skip_pages %d >= page count %ld \xe2\x80\x94 "
                                             "nothing to number",
                                             skip_pages, long(pages));
                                   return 0;
                               }
                               last = pages - 1;
                               start = 1;
                               return 1;
                           });
    });
}

}  // extern "C"
