// sink.cpp - the output sink's staging area and the sink that appends to a buffer.
#include "writer/sink.h"

namespace {

// The longest text quill_buf_int and quill_buf_f append.
constexpr uint64_t kMaxNumberText = 64;

} // namespace

// Gathers output bytes in order and passes them to emit() in batches. Short or generated text is
// copied into stage_, while long input is queued in pieces_ as a pointer, and run_at_ marks where
// the staged bytes not yet queued begin. flush() closes the last run, turns the pieces into iovecs
// and empties both stores. count_ rises as bytes are taken, even after a failure, so offsets don't
// depend on when a flush happens.
bool unchanged_since_loaded(const loaded_input& in) {
    struct stat now;
    if (in.fd < 0 || ::fstat(in.fd, &now) != 0) return false;
    const struct stat& then = in.when;
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

output_sink::output_sink() {
    quill_buf_init(stage_);
}

void output_sink::room(uint64_t n) {
    if (stage_.len > 0 && stage_.len + n >= stage_.cap) flush();
}

void output_sink::queue(const char* p, uint64_t n) {
    // Closes the staged run first to keep the order: with 10 bytes staged and a 70000-byte slice,
    // pieces_ gets {null, 0, 10}, then {p, 0, 70000}, and run_at_ becomes 10.
    if (stage_.len > run_at_) pieces_.push_back(piece{nullptr, run_at_, stage_.len - run_at_});
    run_at_ = stage_.len;
    pieces_.push_back(piece{p, 0, n});
    count_ += n;
}

void output_sink::put(std::string_view s) {
    bytes(s.data(), s.size());
}

void output_sink::put_int(int64_t v) {
    room(kMaxNumberText);
    // Read after room(), whose flush may reset stage_.len to 0; an earlier reading would make the
    // difference wrong.
    const uint64_t before = stage_.len;
    quill_buf_int(stage_, v);
    count_ += stage_.len - before;
}

void output_sink::put_f(double x) {
    room(kMaxNumberText);
    const uint64_t before = stage_.len;
    quill_buf_f(stage_, x);
    count_ += stage_.len - before;
}

void output_sink::bytes(const void* p, uint64_t n) {
    if (n >= kSinkDirectMin) {
        queue(static_cast<const char*>(p), n);
        // The caller's bytes are valid only during this call, so the queued pointer can't wait as
        // it does in slice().
        flush();
        return;
    }
    room(n);
    quill_buf_bytes(stage_, p, n);
    count_ += n;
}

void output_sink::slice(std::string_view s) {
    if (s.size() < kSinkDirectMin) {
        bytes(s.data(), s.size());
        return;
    }
    queue(s.data(), s.size());
    if (pieces_.size() >= kSinkMaxPieces) flush();
}

void output_sink::copy_range(const loaded_input& in, int64_t offset, std::string_view same_bytes) {
    if (in.fd < 0 || same_bytes.size() < kSinkDirectMin) {
        slice(same_bytes);
        return;
    }
    // emit_range() bypasses pieces_, so everything queued earlier must go out first.
    flush();
    count_ += same_bytes.size();
    if (!failed()) emit_range(in, offset, same_bytes);
}

void output_sink::emit_range(const loaded_input&, int64_t, std::string_view same_bytes) {
    const iovec piece{const_cast<char*>(same_bytes.data()), same_bytes.size()};
    emit(std::span<const iovec>(&piece, 1));
}

void output_sink::remapped(std::string_view t, const refmap& map) {
    room(t.size());
    const uint64_t before = stage_.len;
    quill_remap_res_text(t, map, stage_);
    count_ += stage_.len - before;
}

void output_sink::flush() {
    if (stage_.len > run_at_) pieces_.push_back(piece{nullptr, run_at_, stage_.len - run_at_});
    if (!pieces_.empty() && !failed()) {
        iov_.clear();
        for (const piece& p : pieces_) {
            // Staged pieces keep offsets until here because stage_.data can move while the buffer
            // grows.
            const char* base = p.ext ? p.ext : stage_.data + p.at;
            iov_.push_back(iovec{const_cast<char*>(base), size_t(p.n)});
        }
        emit(iov_);
    }
    pieces_.clear();
    run_at_ = 0;
    if (stage_.data) {
        stage_.len = 0;
        stage_.data[0] = '\0';
    }
}

void buffer_sink::emit(std::span<const iovec> pieces) {
    for (const iovec& v : pieces)
        quill_buf_bytes(out_, v.iov_base, v.iov_len);
    // Makes failed() true, so later flushes drop their pieces instead of calling emit().
    if (out_.failed) lost_ = true;
}
