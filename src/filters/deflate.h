// deflate.h - compresses data for the /FlateDecode filter (ISO 32000-1, 7.4.4) with zlib.
#pragma once

#include <string>
#include <string_view>

// How hard zlib looks for matches: `usual` is zlib's default level, which gives nearly what
// `best` gives on the update's repetitive object text at a third of the time.
enum class deflate_effort { usual, best };

// `data` as a zlib stream, the data of a /FlateDecode stream. Throws std::bad_alloc (also
// when zlib cannot work, which happens only when it has no memory).
std::string deflated(std::string_view data, deflate_effort effort);
