// output_file.cpp - writes the finished output so that a failed run never damages a file.
#include "writer/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int sys_open(const char* path, int flags, unsigned mode) { return ::open(path, flags, mode_t(mode)); }
long sys_write(int fd, const void* bytes, unsigned long n) { return long(::write(fd, bytes, n)); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return std::rename(from, to); }

// Symbolic links followed before giving up on a chain (the kernel's own limit).
constexpr int kMaxLinkHops = 40;
// Names tried for the temporary file before the directory is taken as unwritable.
constexpr int kTempAttempts = 64;
// Room kept for the temporary file's name in the output's directory.
constexpr size_t kTempNameRoom = 32;

// The directory part of path ("." when it has none, "/" for a file in the root).
std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a path names once every symbolic link on its last component is followed: the
// path itself when it is no link. A dangling link yields the path it points to (which is
// then created). Empty when the chain is too long or unreadable.
std::string resolve_links(const char* path) {
    std::string cur = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(cur.c_str(), target, sizeof target - 1);
        if (n <= 0) return std::string();
        target[n] = '\0';
        if (target[0] == '/')
            cur.assign(target, size_t(n));
        else
            cur = dir_of(cur) + "/" + std::string(target, size_t(n));
    }
    return std::string();
}

// Longest piece handed to one write. After each piece the system is asked to start
// writing it to the disk, so that the flush at the end finds most of a large file on its
// way already instead of all of it waiting.
constexpr size_t kWritePiece = size_t(8) << 20;

// Writes all of bytes to fd, going on after partial writes and interruptions. True when
// every byte was taken.
bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    off_t at = 0;
    while (left > 0) {
        const long n = g_output_file_ops.write(fd, p, left < kWritePiece ? left : kWritePiece);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC; // a write that takes nothing finds no room
        if (n <= 0) return false;
#ifdef SYNC_FILE_RANGE_WRITE
        // Only advice: a descriptor that is no regular file refuses it, which changes nothing.
        (void)::sync_file_range(fd, at, off_t(n), SYNC_FILE_RANGE_WRITE);
#endif
        at += off_t(n);
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Creates a new temporary file next to `target` (same directory, so the final rename
// stays on one file system), exclusively and with the mode a plain create would give
// (0666 less the umask, applied by the kernel). Returns its descriptor and its name in
// tmp, or -1.
int create_temp(const std::string& target, std::string& tmp) {
    static std::atomic<uint64_t> serial{0};
    const std::string dir = dir_of(target);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t x = uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^
                     (uint64_t(::getpid()) << 40) ^ (serial.fetch_add(1) * 0x9E3779B97F4A7C15u);
        x ^= x >> 29;
        char name[kTempNameRoom];
        std::snprintf(name, sizeof name, "/.folimark-%012llx.tmp",
                      static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFull));
        tmp = dir + name;
        const int fd =
            g_output_file_ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    tmp.clear();
    return -1;
}

// Flushes the directory entry of a completed rename; failure changes nothing that the
// caller could act on, so it is not reported.
void sync_dir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The failures write_output_file reports, each with its message.
enum class write_fault { none, cannot_write, short_write, close_error };

// Reports fault quoting path, with the system's error number sys_errno (EIO when the
// system gave none); 0 when there is a fault, else 1.
int report(write_fault fault, const char* path, int sys_errno, const reporter& err) {
    const char* fmt = nullptr;
    fail_code code = fail_code::none;
    switch (fault) {
    case write_fault::none:
        return 1;
    case write_fault::cannot_write:
        fmt = "cannot write %s";
        code = fail_code::cannot_write;
        break;
    case write_fault::short_write:
        fmt = "short write to %s";
        code = fail_code::short_write;
        break;
    case write_fault::close_error:
        fmt = "close error on %s";
        code = fail_code::close_error;
        break;
    }
    failure f = make_failure(code, fail_path::output, fmt, path);
    f.sys_errno = sys_errno ? sys_errno : EIO;
    err(std::move(f));
    return 0;
}

// Writes bytes straight into `file`, an existing file that is not a regular file (a
// device, a pipe), as a plain create-or-truncate open would; messages quote `path`.
int write_direct(const char* file, const char* path, std::string_view bytes, const reporter& err) {
    const int fd = g_output_file_ops.open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return report(write_fault::cannot_write, path, errno, err);
    const bool complete = write_all(fd, bytes);
    const int write_errno = errno;
    const bool closed = g_output_file_ops.close(fd) == 0;
    if (!closed) return report(write_fault::close_error, path, errno, err);
    return report(complete ? write_fault::none : write_fault::short_write, path, write_errno, err);
}

}  // namespace

output_file_ops g_output_file_ops = {sys_open, sys_write, sys_fsync, sys_close, sys_rename};

int write_output_file(const char* path, std::string_view bytes, const reporter& err) {
    if (!path || !*path) return report(write_fault::cannot_write, path ? path : "", ENOENT, err);
    const std::string target = resolve_links(path);
    if (target.empty()) return report(write_fault::cannot_write, path, ELOOP, err);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return write_direct(target.c_str(), path, bytes, err);

    std::string tmp;
    const int fd = create_temp(target, tmp);
    if (fd < 0) return report(write_fault::cannot_write, path, errno, err);
    // A file being replaced keeps its permission bits and, where the caller may set it,
    // its owner, as it would when written over in place; neither is worth failing for.
    if (exists) {
        int kept = ::fchown(fd, st.st_uid, st.st_gid);
        kept = ::fchmod(fd, st.st_mode & 07777);
        (void)kept;
    }
    // The system's reason for the first step that fails, taken before later calls change it.
    int sys_errno = 0;
    const bool complete = write_all(fd, bytes);
    if (!complete) sys_errno = errno;
    const bool synced = complete && g_output_file_ops.fsync(fd) == 0;
    if (complete && !synced) sys_errno = errno;
    const bool closed = g_output_file_ops.close(fd) == 0;
    if (!closed && sys_errno == 0) sys_errno = errno;
    write_fault f = write_fault::none;
    if (!complete)
        f = closed ? write_fault::short_write : write_fault::close_error;
    else if (!synced || !closed)
        f = write_fault::close_error;
    else if (g_output_file_ops.rename(tmp.c_str(), target.c_str()) != 0) {
        f = write_fault::cannot_write;
        sys_errno = errno;
    }
    if (f != write_fault::none) {
        ::unlink(tmp.c_str());
        return report(f, path, sys_errno, err);
    }
    sync_dir(dir_of(target));
    return 1;
}
