// deflate.h - compresses data for the /FlateDecode filter (ISO 32000-1, 7.4.4) with zlib.
#pragma once

#include <string>
#include <string_view>

// How hard zlib looks for matches: `fast` is its fastest level, which on the update's
// repetitive object text gives streams about 15 % larger than `best` does, in a quarter of
// its time.
enum class deflate_effort { fast, best };

// `data` as a zlib stream, the data of a /FlateDecode stream. Throws std::bad_alloc (also
// when zlib cannot work, which happens only when it has no memory).
std::string deflated(std::string_view data, deflate_effort effort);
