// update_text.cpp - appends the update's objects and records their cross-reference entries.
#include "writer/update/update_text.h"

#include "syntax/syntax.h"

std::string stream_object(int64_t num, std::string_view data) {
    std::string t = std::to_string(num);
    t += " 0 obj\n<< /Length ";
    t += std::to_string(data.size());
    t += " >>\nstream\n";
    t += data;
    t += "\nendstream\nendobj\n";
    return t;
}

int64_t update_text::begin_object(int64_t num, int64_t gen) {
    const int64_t at = offset_now();
    entries.push_back({num, at, gen, true});
    text += std::to_string(num) + ' ' + std::to_string(gen) + " obj\n";
    return at;
}

int64_t update_text::put_object(std::string_view body) {
    const int64_t num = numbers.take();
    begin_object(num, 0);
    text += body;
    end_object();
    return num;
}

void update_text::put_stream_object(int64_t num, int64_t gen, std::string_view dict,
                                    std::string_view data) {
    begin_object(num, gen);
    text += dict_set(dict, "Length", std::to_string(data.size()));
    text += "\nstream\n";
    text += data;
    text += "\nendstream";
    end_object();
}

int64_t update_text::put_stream(std::string_view data) {
    const int64_t num = numbers.take();
    put_whole(num, 0, stream_object(num, data));
    return num;
}

void update_text::put_whole(int64_t num, int64_t gen, std::string_view whole) {
    entries.push_back({num, offset_now(), gen, true});
    text += whole;
}
