// error_text.h - the C interface's per-thread error text, filled from a failure record.
#pragma once

// Records a printf-style message in the calling thread's error text (cut to 1024 bytes).
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Empties the calling thread's error text.
void clear_error();
