// flate.cpp - stream objects whose data the writers compress, at zlib's best level.
#include "writer/flate.h"

#include "filters/deflate.h"

std::string flate_stream(std::string_view entries, std::string_view data) {
    const std::string packed = deflated(data, deflate_effort::best);
    std::string body = "<< " + std::string(entries) + " /Length " + std::to_string(packed.size()) +
                       " /Filter /FlateDecode >>\nstream\n";
    body += packed;
    body += "\nendstream";
    return body;
}
