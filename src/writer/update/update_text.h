// update_text.h - the update's bytes as they are made, with the entries of its cross-reference
// section.
#pragma once

#include "writer/update/numbers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What an update keeps of its input: the bytes from `from` (its %PDF header) on, after
// `head`, a header line of the update's own when the input has none (ISO 32000-1, 7.5.2).
struct kept_input {
    int64_t from = 0;
    std::string head;

    // The output offset of input byte pos (pos >= from).
    int64_t shifted(int64_t pos) const { return pos - from + int64_t(head.size()); }
};

// One entry of the update's cross-reference section (ISO 32000-1, 7.5.4 and 7.5.8.3).
struct xref_entry {
    // free: no object; at_offset: an object of its own at `offset`, of generation `gen`;
    // in_stream: object `index` of the update's object stream numbered `stream` (a held one
    // is named otherwise: see update_text).
    enum kind_t { free, at_offset, in_stream };
    int64_t num = 0;
    kind_t kind = at_offset;
    int64_t offset = 0; // from the start of the output
    int64_t gen = 0;    // also a free entry's, the generation its number takes next
    int64_t stream = 0, index = 0;
};

// The text of object num (generation 0) as a stream holding data, with its direct /Length.
std::string stream_object(int64_t num, std::string_view data);

// The update as it grows: its text, which starts at output offset `base`, an entry for
// every object written into it (or listed where the input has it), and the numbers of its
// new objects. Each put appends one whole object and its entry. When `pack` is set, the
// objects that may (whole dictionaries of generation 0, ISO 32000-1, 7.5.7) are held for
// object streams instead, of kUpdateObjStmObjects objects each, which put_held writes (until
// then, an entry of a held object names its object stream by its place among them, 0 on).
// Throws std::bad_alloc, and numbers_exhausted from a put that takes a number.
struct update_text {
    std::string text;
    int64_t base = 0;
    object_numbers numbers;
    std::vector<xref_entry> entries;
    bool pack = false;

    // The output offset of the next byte.
    int64_t offset_now() const { return base + int64_t(text.size()); }
    // Appends the header "num gen obj" with its entry; the object's offset.
    int64_t begin_object(int64_t num, int64_t gen);
    // Appends what ends an object begun with begin_object.
    void end_object() { text += "\nendobj\n"; }
    // Object num (generation gen) whose body, without stream data, is `body`: into an
    // object stream when pack is set and it may go there, else appended as it stands.
    void put_body(int64_t num, int64_t gen, std::string_view body);
    // A new object (the next number) whose body is `body` (as put_body); its number.
    int64_t put_object(std::string_view body);
    // Object num as a stream of `data` with dictionary dict, its /Length set to the data's.
    void put_stream_object(int64_t num, int64_t gen, std::string_view dict, std::string_view data);
    // A new stream object (the next number) of `data`; its number.
    int64_t put_stream(std::string_view data);
    // Appends `whole`, the complete text of object num (generation gen), with its entry.
    void put_whole(int64_t num, int64_t gen, std::string_view whole);
    // Writes what put_body held: when in_streams, in object streams, compressed (on up to
    // kMaxPackThreads threads when there are several); else each object at an offset of its
    // own, listed there. Called once, after the last put.
    void put_held(bool in_streams);

  private:
    // One object stream being filled.
    struct held_stream {
        int64_t num = 0;     // its number, once put_held takes it
        std::string offsets; // its pairs of object number and offset
        std::string bodies;  // its objects' bodies
        struct member {
            int64_t num = 0;
            size_t start = 0; // where its body starts in bodies
        };
        std::vector<member> members;
        std::string packed; // offsets and bodies compressed, once put_held has them
    };
    std::vector<held_stream> held_;

    // Writes each held object at an offset of its own, as put_held(false) says.
    void put_held_objects();
};
