// flate.h - stream objects whose data the writers compress with zlib (the /FlateDecode filter).
#pragma once

#include <string>
#include <string_view>

// `data` compressed with zlib, at its best compression. Throws std::bad_alloc.
std::string deflated(std::string_view data);

// A stream object's body, without its header: the dictionary of `entries` (text that reads
// as dictionary entries, or empty), /Length and /Filter /FlateDecode, and the stream of
// `data` compressed (deflated). Throws std::bad_alloc.
std::string flate_stream(std::string_view entries, std::string_view data);
