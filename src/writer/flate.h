// flate.h - stream objects whose data the writers compress (the /FlateDecode filter).
#pragma once

#include <string>
#include <string_view>

// A stream object's body, without its header: the dictionary of `entries` (text that reads
// as dictionary entries, or empty), /Length and /Filter /FlateDecode, and the stream of
// `data` compressed at zlib's best level. Throws std::bad_alloc.
std::string flate_stream(std::string_view entries, std::string_view data);
