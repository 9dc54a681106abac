// deflate.cpp - compresses data for the /FlateDecode filter with zlib.
#include "filters/deflate.h"

#include <zlib.h>

#include <new>

std::string deflated(std::string_view data, deflate_effort effort) {
    uLongf len = compressBound(uLong(data.size()));
    std::string out(size_t(len), '\0');
    const int level = effort == deflate_effort::best ? Z_BEST_COMPRESSION : Z_BEST_SPEED;
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                  reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), level) != Z_OK)
        throw std::bad_alloc();
    out.resize(size_t(len));
    return out;
}
