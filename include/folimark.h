/* folimark.h - public C interface of folimark, a library that adds page numbers to PDF files. */
#ifndef FOLIMARK_H
#define FOLIMARK_H

#if defined(FOLIMARK_BUILD)
#define FOLIMARK_API __attribute__((visibility("default")))
#else
#define FOLIMARK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Label positions: 0 bottom centre, 1 bottom right, 2 bottom left,
 * 3 top centre, 4 top right, 5 top left. */

/* Clears the calling thread's error text; returns 1. Calling it is optional. */
FOLIMARK_API int folimark_init(void);

/* Clears the calling thread's error text. */
FOLIMARK_API void folimark_cleanup(void);

/* Returns the message of the calling thread's most recent failure, or "" when none is
 * recorded. Never null; the pointer stays valid, its text changes with later calls. */
FOLIMARK_API const char *folimark_last_error(void);

/* Writes to out_path a copy of in_path with every page labelled, the first page with
 * start_number. format: "{n}" the label number, "{total}" the page count, "{{" and "{}"
 * give literal braces; null or "" means "{n}". font_size in points (<= 0 means 12,
 * above 300 means 300); r, g, b each 0..255. Returns 1 on success, 0 on failure with
 * the reason in folimark_last_error(). */
FOLIMARK_API int folimark_add(const char *in_path, const char *out_path, int position,
                              const char *format, int font_size, int start_number, int r,
                              int g, int b);

/* As folimark_add, but labels only pages from_page..to_page (1-based, inclusive, clamped
 * to the document), starting at start_number; every page is still written.
 * Returns 1 on success, 0 on failure (an empty range is a failure). */
FOLIMARK_API int folimark_range(const char *in_path, const char *out_path, int position,
                                const char *format, int font_size, int from_page, int to_page,
                                int start_number, int r, int g, int b);

/* As folimark_add, but leaves the first skip_pages pages unlabelled and labels the rest
 * from 1. Returns 1 on success, 0 on failure (nothing left to label is a failure). */
FOLIMARK_API int folimark_skip(const char *in_path, const char *out_path, int position,
                               const char *format, int font_size, int skip_pages, int r, int g,
                               int b);

#ifdef __cplusplus
}
#endif

#endif /* FOLIMARK_H */
