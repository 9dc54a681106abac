// sink.h - the output sink: where the writer's bytes go, in order, without a whole-output buffer.
#pragma once

#include "pdf_parse.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Pieces shorter than this are copied into the staging area; longer ones are handed on as
// they stand.
inline constexpr uint64_t kSinkDirectMin = uint64_t(64) << 10;
// Most pieces handed on in one go (well below the system's IOV_MAX).
inline constexpr size_t kSinkMaxPieces = 64;

// The input file the reader loaded a document from, kept open so that a sink can copy a
// range of the loaded bytes from the file instead of from memory.
struct loaded_input {
    int fd = -1;           // -1: no file to copy from; else open for reading until flushed
    int64_t at = 0;        // the file offset of the loaded bytes' first byte
    struct stat when = {}; // the file as it stood when it was loaded (fstat)
};
// True when in names a file (fd not -1) that fstat still finds as `when` describes it: the
// same file (device and inode), size, modification and status-change times. False when
// fstat fails.
bool unchanged_since_loaded(const loaded_input& in);

// Takes the output in order and hands it on in pieces to emit(): generated text through a
// staging area of one buffer block (kBufFirstBlock), longer pieces without a copy. count() is the
// number of bytes taken so far, whether or not they have been handed on, so it gives every object's
// offset in the output.
class output_sink {
  public:
    output_sink();
    virtual ~output_sink() = default;
    output_sink(const output_sink&) = delete;
    output_sink& operator=(const output_sink&) = delete;

    // Appends s, a decimal integer, a number as quill_fmt_f writes it.
    void put(std::string_view s);
    void put_int(int64_t v);
    void put_f(double x);
    // Appends n bytes that stay valid only for the call.
    void bytes(const void* p, uint64_t n);
    // Appends s, which stays valid and unchanged until the sink has been flushed (the
    // loaded input): a long s is handed on from where it is, never copied.
    void slice(std::string_view s);
    // Appends same_bytes, the loaded bytes [offset, offset + size) of in's file (at file
    // offset in.at + offset), which stay valid and unchanged until the sink has been
    // flushed. A sink that can copies them from the file within the system; the bytes
    // appended are always same_bytes, whatever became of the file.
    void copy_range(const loaded_input& in, int64_t offset, std::string_view same_bytes);
    // Appends t with every reference "N G R" whose N map holds renumbered.
    void remapped(std::string_view t, const refmap& map);
    // Hands on everything taken so far.
    void flush();

    // True when nothing handed on reaches the output's reader before the output is known
    // to be whole (the target is a copy that only a successful commit puts in place), so
    // bytes may be handed on while the rest may still fail. False for a sink that does not
    // say so.
    virtual bool takes_back_unfinished() { return false; }

    uint64_t count() const { return count_; }
    // True once memory ran out for the staging area or for the sink's target; what was
    // taken since is lost.
    bool failed() const { return stage_.failed || lost_; }

  protected:
    // Takes the pieces, in order. A target that cannot keep them records why and drops
    // them; one that runs out of memory sets lost_.
    virtual void emit(std::span<const iovec> pieces) = 0;
    // Takes the bytes of a copy_range call, everything before them handed on already. By
    // default emit() gets same_bytes as one piece.
    virtual void emit_range(const loaded_input& in, int64_t offset, std::string_view same_bytes);
    bool lost_ = false;

  private:
    // A piece waiting to be handed on: staged bytes [at, at + n) when ext is null, else n
    // bytes at ext.
    struct piece {
        const char* ext;
        uint64_t at, n;
    };
    // Makes room in the staging area for n more bytes, handing on what waits when needed.
    void room(uint64_t n);
    // Queues the n bytes at p as they stand.
    void queue(const char* p, uint64_t n);

    quill_buf stage_;
    uint64_t run_at_ = 0; // where the staged bytes not yet in pieces_ begin
    std::vector<piece> pieces_;
    std::vector<iovec> iov_;
    uint64_t count_ = 0;
};

// The writer's appending calls (those it makes on a buffer too), on a sink.
inline void put(output_sink& o, std::string_view s) {
    o.put(s);
}
inline void put_int(output_sink& o, int64_t v) {
    o.put_int(v);
}
inline void quill_buf_f(output_sink& o, double x) {
    o.put_f(x);
}
inline void quill_remap_res_text(std::string_view t, const refmap& map, output_sink& out) {
    out.remapped(t, map);
}

// A sink that appends everything to a buffer (the output in memory); the sink fails when
// the buffer does.
class buffer_sink final : public output_sink {
  public:
    explicit buffer_sink(quill_buf& out) : out_(out) {}

  private:
    void emit(std::span<const iovec> pieces) override;
    quill_buf& out_;
};
