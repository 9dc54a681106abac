// fuzz_label.cpp - fuzz target: label format expansion, measurement and operators.
#include "writer/label.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int position = data[0] % 6;
    double s = data[1];
    std::string format(reinterpret_cast<const char*>(data) + 2, size - 2);
    quill_buf label = expand_label(format.c_str(), -1234567890123, 99999);
    if (!label.data) return 0;
    quill_buf ops = stamp_ops(label.view(), 612, 792, 1, position, s, data[0], data[1], 255);
    return 0;
}
