// fuzz_label.cpp - fuzz target: label format expansion in both syntaxes, measurement and
// operators, with the tool's look (facing side, margins, opacity, box).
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

    label_look look;
    look.syntax = label_syntax::full;
    look.format = format;
    look.position = position;
    look.side = label_side(data[0] % 3);
    look.font_size = s > 0 ? s : 1;
    look.margin_x = data[1] % 2 ? data[1] : -1;
    look.margin_y = data[0] % 2 ? data[0] * 0.5 : -1;
    look.opacity = data[1] / 255.0;
    if (data[0] & 0x80) look.background = label_rgb{data[1], data[0], 0};
    label_values v;
    v.number = int64_t(data[0]) * 1000003 - 99999999;
    v.total = data[1];
    v.page = -v.number;
    v.count = INT64_MAX;
    v.last = INT64_MIN;
    v.label = format;
    v.file = std::string_view(format).substr(0, format.size() / 2);
    bool outgrown = false;
    check_label_format(format.c_str(), label_syntax::full);
    quill_buf full = expand_label(look, v, &outgrown);
    if (!full.data) return 0;
    const int at = label_position(look, data[1] % 2 == 0);
    label_past_edge(full.view(), 400, 300, look, at);
    quill_buf drawn = label_ops(full.view(), 400, 300, 2, look, at);
    return 0;
}
