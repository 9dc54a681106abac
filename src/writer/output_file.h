// output_file.h - the output file: a sink into a path or descriptor that never loses what was
// there.
#pragma once

#include "writer/sink.h"

#include <sys/types.h>
#include <sys/uio.h>

#include <string>
#include <string_view>
#include <vector>

// The failures of writing an output file.
enum class write_fault { none, cannot_write, short_write, close_error };

// A sink into the file at a path, put in place so that no existing file is lost: a regular
// file (or a symbolic link to one) is replaced only once a complete copy in the same
// directory has been flushed; anything else (a device, a pipe) is written directly, so a
// build that fails after the first bytes were handed on leaves part of the output there.
// The file is opened when the first bytes are handed on. A failure to open or write is kept
// (later bytes are counted and dropped) and reported by commit.
class file_sink final : public output_sink {
  public:
    explicit file_sink(const char* path);
    // A sink into the descriptor fd (standard output, say), opened by the caller, which
    // stays open; path is what the messages quote. Whatever was handed on stays written.
    file_sink(int fd, const char* path);
    // Without a successful commit, the copy is removed and what was at the path untouched.
    ~file_sink() override;

    // Hands on what waits and puts the file in place: 1; 0 after reporting "cannot write
    // %s", "short write to %s" or "close error on %s" (the path as given, the system's
    // reason as the error number) through err, with the copy removed and what was at the
    // path untouched.
    int commit(const reporter& err);
    // True for a copy beside the path (the path names no device or pipe, and the copy could
    // be made); opens the target when it is not open yet.
    bool takes_back_unfinished() override;

  private:
    enum class target_kind { unnamed, named, direct, descriptor };
    void emit(std::span<const iovec> pieces) override;
    // Copies the range from the input file into the target with copy_file_range(2) where
    // both are regular files and the input is still as it was loaded; whatever the copy
    // could not take (every byte of it, or what follows a copy that stopped) is written
    // from same_bytes instead.
    void emit_range(const loaded_input& in, int64_t offset, std::string_view same_bytes) override;
    // How many of the n bytes at file offset `from` of in's file the system copied to the
    // target at its current position (advancing it): all of them, or fewer when a copy
    // failed or found the file's end.
    uint64_t copy_in_system(int in_fd, off_t from, uint64_t n);
    // True when the range may be copied from in's file into the target.
    bool may_copy_from(const loaded_input& in);
    // Counts n more bytes in the target, asking the system now and then to start writing
    // them to the disk.
    void wrote(off_t n);
    // Opens the copy (or the device) for the path: true; false with the fault kept.
    bool open_target();
    // Keeps the first fault and its reason.
    void fail(write_fault f, int sys_errno);

    std::string path_;   // as given, for messages
    std::string target_; // the file the path names once symbolic links are followed
    std::string tmp_;    // the copy's name while it has one
    target_kind how_ = target_kind::unnamed;
    int fd_ = -1;
    bool opened_ = false; // the open has been tried
    write_fault fault_ = write_fault::none;
    int errno_ = 0;
    off_t written_ = 0, advised_ = 0;
    std::vector<iovec> iov_;
};

// Writes bytes to path through a file_sink. 1 on success; 0 after one report through err
// (as file_sink::commit).
int write_output_file(const char* path, std::string_view bytes, const reporter& err);

// The system calls file_sink makes, replaceable so that tests can simulate a full disk, a
// refused directory, a failing flush or a copy the file system refuses. Each behaves as the
// Linux call of its name (result and errno). Defaults to the system's own; change it only
// while no output is being written.
struct output_file_ops {
    int (*open)(const char* path, int flags, unsigned mode);
    long (*writev)(int fd, const iovec* pieces, int n);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    long (*copy_file_range)(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                            unsigned flags);
};
extern output_file_ops g_output_file_ops;
