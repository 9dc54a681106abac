// flate.cpp - stream objects whose data the writers compress with the system zlib.
#include "writer/flate.h"

#include <zlib.h>

#include <new>

std::string deflated(std::string_view data) {
    uLongf len = compressBound(uLong(data.size()));
    std::string out(size_t(len), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                  reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    out.resize(size_t(len));
    return out;
}

std::string flate_stream(std::string_view entries, std::string_view data) {
    const std::string packed = deflated(data);
    std::string body = "<< " + std::string(entries) + " /Length " + std::to_string(packed.size()) +
                       " /Filter /FlateDecode >>\nstream\n";
    body += packed;
    body += "\nendstream";
    return body;
}
