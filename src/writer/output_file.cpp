// output_file.cpp - the sink into the output file, put in place only once complete and flushed.
#include "writer/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

int sys_open(const char* path, int flags, unsigned mode) {
    return ::open(path, flags, mode_t(mode));
}
long sys_writev(int fd, const iovec* pieces, int n) {
    return long(::writev(fd, pieces, n));
}
int sys_fsync(int fd) {
    return ::fsync(fd);
}
int sys_close(int fd) {
    return ::close(fd);
}
int sys_rename(const char* from, const char* to) {
    return std::rename(from, to);
}
long sys_copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                         unsigned flags) {
    return long(::copy_file_range(fd_in, off_in, fd_out, off_out, len, flags));
}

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

// After every this many bytes written the system is asked to start writing them to the
// disk, so that the flush at the end finds most of a large file on its way already
// instead of all of it waiting.
constexpr off_t kWriteAhead = off_t(8) << 20;

// Gives a new name in the directory of `target` (the same directory, so the final rename
// stays on one file system) to what `take` makes there: take(name) makes it, or fails
// with errno EEXIST when the name is in use (then another is tried) or with any other
// reason. Returns the name, or empty with errno set.
template <class Take> std::string claim_name(const std::string& target, Take take) {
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
        std::string tmp = dir + name;
        if (take(tmp)) return tmp;
        if (errno != EEXIST) break;
    }
    return std::string();
}

// The name under which the system shows open descriptor fd, for linkat.
std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Flushes the directory entry of a completed rename; failure changes nothing that the
// caller could act on, so it is not reported.
void sync_dir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Reports fault quoting path, with the system's error number sys_errno (EIO when the
// system gave none); 0 when there is a fault, else 1.
int report(write_fault fault, const std::string& path, int sys_errno, const reporter& err) {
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
    failure f = make_failure(code, fail_path::output, fmt, path.c_str());
    f.sys_errno = sys_errno ? sys_errno : EIO;
    err(std::move(f));
    return 0;
}

} // namespace

output_file_ops g_output_file_ops = {sys_open,  sys_writev, sys_fsync,
                                     sys_close, sys_rename, sys_copy_file_range};

file_sink::file_sink(const char* path) : path_(path ? path : "") {}

file_sink::file_sink(int fd, const char* path)
    : path_(path ? path : ""), how_(target_kind::descriptor), fd_(fd), opened_(true) {}

file_sink::~file_sink() {
    if (fd_ >= 0 && how_ != target_kind::descriptor) g_output_file_ops.close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

void file_sink::fail(write_fault f, int sys_errno) {
    if (fault_ != write_fault::none) return;
    fault_ = f;
    errno_ = sys_errno;
}

bool file_sink::open_target() {
    opened_ = true;
    if (path_.empty()) {
        fail(write_fault::cannot_write, ENOENT);
        return false;
    }
    struct stat st;
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A path that names no regular file (a device, a pipe) is opened as it stands: the
        // links of /proc/self/fd (and so /dev/stdout) name pipes by texts such as
        // "pipe:[N]" that no lookup resolves, while the system opens them.
        target_ = path_;
    } else {
        target_ = resolve_links(path_.c_str());
        if (target_.empty()) {
            fail(write_fault::cannot_write, ELOOP);
            return false;
        }
        exists = ::stat(target_.c_str(), &st) == 0;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe has no temporary copy: it is written as a plain
        // create-or-truncate open would.
        how_ = target_kind::direct;
        fd_ =
            g_output_file_ops.open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) fail(write_fault::cannot_write, errno);
        return fd_ >= 0;
    }
    // A file without a name in the output's directory: whatever ends the process, nothing is
    // left behind. It gets a name only once complete. Where the file system has no such
    // files, or the descriptor cannot be named through /proc for linkat, a named temporary
    // file is used instead, removed again on every failure.
    how_ = target_kind::unnamed;
    fd_ = g_output_file_ops.open(dir_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR) {
        fail(write_fault::cannot_write, errno);
        return false;
    }
    if (fd_ >= 0 && ::access(fd_path(fd_).c_str(), F_OK) != 0) {
        g_output_file_ops.close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        how_ = target_kind::named;
        tmp_ = claim_name(target_, [this](const std::string& name) {
            fd_ =
                g_output_file_ops.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd_ >= 0;
        });
        if (tmp_.empty()) {
            fail(write_fault::cannot_write, errno);
            return false;
        }
    }
    // A file being replaced keeps its permission bits and, where the caller may set it,
    // its owner, as it would when written over in place; neither is worth failing for.
    if (exists) {
        int kept = ::fchown(fd_, st.st_uid, st.st_gid);
        kept = ::fchmod(fd_, st.st_mode & 07777);
        (void)kept;
    }
    return true;
}

void file_sink::emit(std::span<const iovec> pieces) {
    if (fault_ != write_fault::none) return;
    if (fd_ < 0 && (opened_ || !open_target())) return;
    iov_.assign(pieces.begin(), pieces.end());
    size_t first = 0;
    while (first < iov_.size()) {
        if (iov_[first].iov_len == 0) {
            ++first;
            continue;
        }
        const long n = g_output_file_ops.writev(fd_, iov_.data() + first, int(iov_.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC; // a write that takes nothing finds no room
        if (n <= 0) {
            fail(write_fault::short_write, errno);
            return;
        }
        wrote(off_t(n));
        for (size_t left = size_t(n); left > 0;) {
            const size_t take = std::min(left, iov_[first].iov_len);
            iov_[first].iov_base = static_cast<char*>(iov_[first].iov_base) + take;
            iov_[first].iov_len -= take;
            left -= take;
            if (iov_[first].iov_len == 0) ++first;
        }
    }
}

void file_sink::wrote(off_t n) {
    written_ += n;
#ifdef SYNC_FILE_RANGE_WRITE
    // Only advice: a descriptor that is no regular file refuses it, which changes nothing.
    if (written_ - advised_ >= kWriteAhead) {
        (void)::sync_file_range(fd_, advised_, written_ - advised_, SYNC_FILE_RANGE_WRITE);
        advised_ = written_;
    }
#endif
}

bool file_sink::may_copy_from(const loaded_input& in) {
    struct stat out;
    if (!S_ISREG(in.when.st_mode) || ::fstat(fd_, &out) != 0 || !S_ISREG(out.st_mode)) return false;
    // A target that is the input itself (a descriptor onto it) would change the bytes the
    // copy reads.
    if (out.st_dev == in.when.st_dev && out.st_ino == in.when.st_ino) return false;
    return unchanged_since_loaded(in);
}

uint64_t file_sink::copy_in_system(int in_fd, off_t from, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        // At most one write-ahead step per call, so that the advice keeps up with the copy.
        const size_t want = size_t(std::min<uint64_t>(n - done, uint64_t(kWriteAhead)));
        off_t at = from + off_t(done);
        const long got = g_output_file_ops.copy_file_range(in_fd, &at, fd_, nullptr, want, 0);
        if (got < 0 && errno == EINTR) continue;
        // Any refusal (another file system, a kind of file the call does not serve, a
        // kernel without it) or a file that ends early leaves the rest to be written.
        if (got <= 0) break;
        done += uint64_t(got);
        wrote(off_t(got));
    }
    return done;
}

void file_sink::emit_range(const loaded_input& in, int64_t offset, std::string_view same_bytes) {
    if (fault_ != write_fault::none) return;
    if (fd_ < 0 && (opened_ || !open_target())) return;
    uint64_t copied = 0;
    if (may_copy_from(in)) {
        copied = copy_in_system(in.fd, off_t(in.at + offset), same_bytes.size());
        // A file changed while it was copied gave bytes other than the loaded ones: they
        // are written again over what the copy put there.
        if (copied > 0 && !unchanged_since_loaded(in)) {
            if (::lseek(fd_, -off_t(copied), SEEK_CUR) < 0) {
                fail(write_fault::short_write, errno);
                return;
            }
            written_ -= off_t(copied);
            copied = 0;
        }
    }
    output_sink::emit_range(in, offset, same_bytes.substr(size_t(copied)));
}

bool file_sink::takes_back_unfinished() {
    if (!opened_ && how_ != target_kind::descriptor) open_target();
    return fd_ >= 0 && (how_ == target_kind::unnamed || how_ == target_kind::named);
}

int file_sink::commit(const reporter& err) {
    flush();
    // A descriptor the caller opened stays open and in place.
    if (how_ == target_kind::descriptor)
        return fault_ == write_fault::none ? 1 : report(fault_, path_, errno_, err);
    if (fd_ < 0 && !opened_) open_target();
    if (fd_ < 0) return report(fault_, path_, errno_, err);
    const bool direct = how_ == target_kind::direct;
    // The system's reason for the first step that fails, taken before later calls change it.
    write_fault f = fault_;
    int sys_errno = errno_;
    if (f == write_fault::none && !direct && g_output_file_ops.fsync(fd_) != 0) {
        f = write_fault::close_error;
        sys_errno = errno;
    }
    if (f == write_fault::none && how_ == target_kind::unnamed) {
        const std::string from = fd_path(fd_);
        tmp_ = claim_name(target_, [&from](const std::string& name) {
            return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (tmp_.empty()) {
            f = write_fault::cannot_write;
            sys_errno = errno;
        }
    }
    const int fd = fd_;
    fd_ = -1;
    if (g_output_file_ops.close(fd) != 0) {
        if (direct || sys_errno == 0) sys_errno = errno;
        f = write_fault::close_error;
    }
    if (f == write_fault::none && !direct &&
        g_output_file_ops.rename(tmp_.c_str(), target_.c_str()) != 0) {
        f = write_fault::cannot_write;
        sys_errno = errno;
    }
    if (f != write_fault::none) {
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
        tmp_.clear();
        return report(f, path_, sys_errno, err);
    }
    tmp_.clear();
    if (!direct) sync_dir(dir_of(target_));
    return 1;
}

int write_output_file(const char* path, std::string_view bytes, const reporter& err) {
    file_sink out(path);
    out.slice(bytes);
    return out.commit(err);
}
