// test_sink.cpp - the output sink hands on exactly the bytes it took, in order, long pieces
// uncopied.
#include "pdf_parse.h"
#include "writer/sink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A sink that keeps every piece it is handed, with the address it came from.
class recording_sink final : public output_sink {
  public:
    struct handed {
        const char* at;
        std::string bytes;
    };
    std::vector<handed> pieces;
    int calls = 0;
    std::string all() const {
        std::string s;
        for (const handed& h : pieces)
            s += h.bytes;
        return s;
    }

  private:
    void emit(std::span<const iovec> v) override {
        ++calls;
        for (const iovec& p : v)
            pieces.push_back({static_cast<const char*>(p.iov_base),
                              std::string(static_cast<const char*>(p.iov_base), p.iov_len)});
    }
};

// One appending call and the text it must add.
struct step {
    enum kind_t { text, integer, number, bytes, slice, copied, remapped } kind;
    std::string s;
    double x = 0;
};

struct sink_case {
    const char* name;
    std::vector<step> steps;
    std::string expected;
};

const std::string kLong(100000, 'L');   // past kSinkDirectMin: handed on as it stands
const std::string kStaged(900000, 's'); // with the text before it, past the staging area

std::vector<sink_case> cases() {
    return {
        {"text and numbers stay in order",
         {{step::text, "1 0 obj "},
          {step::integer, "", -42},
          {step::text, " "},
          {step::number, "", 2.5},
          {step::text, " "},
          {step::number, "", 612}},
         "1 0 obj -42 2.5000 612"},
        {"short pieces are copied between the text",
         {{step::text, "a"}, {step::bytes, "bc"}, {step::slice, "de"}, {step::text, "f"}},
         "abcdef"},
        {"long pieces keep their place",
         {{step::text, "head "},
          {step::slice, kLong},
          {step::text, " mid "},
          {step::bytes, kLong},
          {step::text, " tail"}},
         "head " + kLong + " mid " + kLong + " tail"},
        {"text past the staging area is handed on in turn",
         {{step::text, kStaged}, {step::text, kStaged}, {step::integer, "", 7}},
         kStaged + kStaged + "7"},
        // A sink in memory takes the loaded bytes of a copied range as they stand.
        {"a copied range keeps its place",
         {{step::text, "head "}, {step::copied, kLong}, {step::text, " tail"}},
         "head " + kLong + " tail"},
        {"a short copied range is staged with the text",
         {{step::text, "a"}, {step::copied, "bc"}, {step::text, "d"}},
         "abcd"},
        {"references renumbered",
         {{step::remapped, "<< /F 5 0 R /G 6 0 R >>"}},
         "<< /F 12 0 R /G 6 0 R >>"},
    };
}

TEST(Sink, HandsOnWhatItTookInOrderWithTheRunningCount) {
    const refmap map = {{5, 12}};
    loaded_input file;
    file.fd = STDIN_FILENO; // a file a sink in memory never reads
    for (const sink_case& c : cases()) {
        SCOPED_TRACE(c.name);
        recording_sink sink;
        for (const step& s : c.steps) {
            switch (s.kind) {
            case step::text:
                sink.put(s.s);
                break;
            case step::integer:
                sink.put_int(int64_t(s.x));
                break;
            case step::number:
                sink.put_f(s.x);
                break;
            case step::bytes:
                sink.bytes(s.s.data(), s.s.size());
                break;
            case step::slice:
                sink.slice(s.s);
                break;
            case step::copied:
                sink.copy_range(file, 0, s.s);
                break;
            case step::remapped:
                sink.remapped(s.s, map);
                break;
            }
        }
        EXPECT_EQ(sink.count(), c.expected.size());
        sink.flush();
        EXPECT_FALSE(sink.failed());
        EXPECT_EQ(sink.all(), c.expected);
        EXPECT_EQ(sink.count(), c.expected.size());
        // No staged piece is longer than the staging area.
        for (const recording_sink::handed& h : sink.pieces)
            EXPECT_LE(h.bytes.size(), std::max<size_t>(kBufFirstBlock, kLong.size()));
    }
}

TEST(Sink, LongSlicesAreHandedOnFromTheInputItself) {
    const std::string input = "head " + kLong + " tail";
    const std::string_view in(input);
    recording_sink sink;
    sink.put("1 0 obj\n");
    sink.slice(in.substr(5, kLong.size())); // the long middle, as copied stream data is
    sink.slice(in.substr(0, 4));            // a short one is copied
    sink.flush();
    ASSERT_EQ(sink.all(), "1 0 obj\n" + kLong + "head");
    bool long_uncopied = false, short_copied = true;
    for (const recording_sink::handed& h : sink.pieces) {
        long_uncopied = long_uncopied || h.at == input.data() + 5;
        short_copied = short_copied && h.at != input.data();
    }
    EXPECT_TRUE(long_uncopied);
    EXPECT_TRUE(short_copied);
    EXPECT_EQ(sink.calls, 1); // everything in one go
}

TEST(Sink, ManyLongSlicesAreHandedOnInGroups) {
    const std::string input(kSinkDirectMin * 2, 'x');
    recording_sink sink;
    const size_t n = kSinkMaxPieces * 3;
    for (size_t k = 0; k < n; ++k) {
        sink.put("<");
        sink.slice(input);
    }
    sink.flush();
    EXPECT_EQ(sink.count(), n * (input.size() + 1));
    EXPECT_EQ(sink.all().size(), n * (input.size() + 1));
    EXPECT_GE(sink.calls, 3);
    for (const recording_sink::handed& h : sink.pieces)
        if (h.bytes.size() == input.size()) {
            EXPECT_EQ(h.at, input.data());
        }
}

TEST(Sink, BufferSinkAppendsToItsBuffer) {
    quill_buf out;
    {
        buffer_sink sink(out);
        sink.put("%PDF-1.4\n");
        sink.slice(kLong);
        sink.put_int(9);
        loaded_input file;
        file.fd = STDIN_FILENO; // never read: the buffer takes the loaded bytes
        sink.copy_range(file, 0, kLong);
        sink.put("%%EOF");
        sink.flush();
        EXPECT_EQ(sink.count(), out.len);
    }
    EXPECT_EQ(std::string(out.view()), "%PDF-1.4\n" + kLong + "9" + kLong + "%%EOF");
}

} // namespace
