// test_output_file.cpp - the output is replaced only by a complete, flushed file; failures
// leave what was at the output path untouched.
#include "folimark.h"
#include "pdf_builder.h"
#include "pdf_parse.h"
#include "writer/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts the system calls back whatever a test did to them.
struct ops_guard {
    output_file_ops saved = g_output_file_ops;
    ~ops_guard() { g_output_file_ops = saved; }
};

// The entries of a directory, by name.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    return names;
}

mode_t current_umask() {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Failing stand-ins for the system calls, each failing the way a real disk or directory does.
long write_half_then_enospc(int fd, const iovec* pieces, int n) {
    // The first call takes half of the first piece it is given (a partial write), the next
    // one finds the disk full.
    static thread_local int calls = 0;
    if (n > 0 && pieces[0].iov_len > 1 && calls++ % 2 == 0)
        return long(::write(fd, pieces[0].iov_base, pieces[0].iov_len / 2));
    errno = ENOSPC;
    return -1;
}
long write_zero(int, const iovec*, int) {
    return 0;
}
int fsync_eio(int) {
    errno = EIO;
    return -1;
}
int close_eio(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}
int rename_exdev(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
// A directory that refuses new files, named or not (as chmod 0555 does for anyone but root).
int open_eacces_when_creating(const char* path, int flags, unsigned mode) {
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, mode_t(mode));
}

// The open that open_without_unnamed_files passes on to, and how often each kind of copy
// was opened.
int (*g_inner_open)(const char*, int, unsigned) = nullptr;
std::atomic<int> g_unnamed_opens{0}, g_named_opens{0};
bool unnamed(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}
// A file system without unnamed files (O_TMPFILE), as some network file systems are.
int open_without_unnamed_files(const char* path, int flags, unsigned mode) {
    if (unnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (flags & O_EXCL) ++g_named_opens;
    return g_inner_open(path, flags, mode);
}
// The system's open, counting the unnamed copies.
int open_counting(const char* path, int flags, unsigned mode) {
    if (unnamed(flags)) ++g_unnamed_opens;
    return ::open(path, flags, mode_t(mode));
}

class OutputFile : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = fixture::temp_dir("output-file"); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static void put(const std::string& p, const std::string& bytes) {
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string dir_;
};

TEST_F(OutputFile, NewFileGetsBytesAndUmaskModeAndNoTempRemains) {
    const std::string out = path("new.pdf");
    failure f;
    ASSERT_EQ(write_output_file(out.c_str(), "%PDF-1.4 new", reporter(f)), 1) << f.message;
    EXPECT_EQ(fixture::read_file(out), "%PDF-1.4 new");
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~current_umask());
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"new.pdf"});
}

TEST_F(OutputFile, ReplacedFileKeepsItsPermissions) {
    const std::string out = path("old.pdf");
    put(out, "old");
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    failure f;
    ASSERT_EQ(write_output_file(out.c_str(), "replacement", reporter(f)), 1) << f.message;
    EXPECT_EQ(fixture::read_file(out), "replacement");
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(OutputFile, EveryFailureLeavesTheOldFileAndNoTemporary) {
    struct failing {
        const char* what;
        output_file_ops ops;
        const char* message; // before the path
    };
    const output_file_ops sys = g_output_file_ops;
    auto with = [&](auto edit) {
        output_file_ops o = sys;
        edit(o);
        return o;
    };
    const failing cases[] = {
        {"disk full after a partial write",
         with([](output_file_ops& o) { o.writev = write_half_then_enospc; }), "short write to "},
        {"write takes nothing", with([](output_file_ops& o) { o.writev = write_zero; }),
         "short write to "},
        {"flush fails", with([](output_file_ops& o) { o.fsync = fsync_eio; }), "close error on "},
        {"close fails", with([](output_file_ops& o) { o.close = close_eio; }), "close error on "},
        {"short write and close fails", with([](output_file_ops& o) {
             o.writev = write_zero;
             o.close = close_eio;
         }),
         "close error on "},
        {"rename refused", with([](output_file_ops& o) { o.rename = rename_exdev; }),
         "cannot write "},
        {"read-only directory",
         with([](output_file_ops& o) { o.open = open_eacces_when_creating; }), "cannot write "},
    };
    const std::string big(300000, 'x'); // several write calls' worth
    // Each failure with an unnamed copy and, as on a file system without them, a named one.
    for (const bool named : {false, true}) {
        for (const failing& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (named ? ", named copy" : ", unnamed copy"));
            const std::string out = path("keep.pdf");
            put(out, "precious old bytes");
            failure f;
            {
                ops_guard guard;
                g_output_file_ops = c.ops;
                if (named) {
                    g_inner_open = c.ops.open;
                    g_output_file_ops.open = open_without_unnamed_files;
                }
                EXPECT_EQ(write_output_file(out.c_str(), big, reporter(f)), 0);
            }
            EXPECT_EQ(f.message, c.message + out);
            EXPECT_EQ(fixture::read_file(out), "precious old bytes");
            EXPECT_EQ(entries(dir_), std::vector<std::string>{"keep.pdf"});
        }
    }
}

TEST_F(OutputFile, TheCopyIsUnnamedWhereTheFileSystemAllowsAndNamedElsewhere) {
    const std::string out = path("out.pdf");
    put(out, "old");
    {
        ops_guard guard;
        g_unnamed_opens = 0;
        g_output_file_ops.open = open_counting;
        failure f;
        ASSERT_EQ(write_output_file(out.c_str(), "unnamed until complete", reporter(f)), 1)
            << f.message;
    }
    EXPECT_EQ(g_unnamed_opens.load(), 1);
    EXPECT_EQ(fixture::read_file(out), "unnamed until complete");
    {
        ops_guard guard;
        g_named_opens = 0;
        g_inner_open = g_output_file_ops.open;
        g_output_file_ops.open = open_without_unnamed_files;
        failure f;
        ASSERT_EQ(write_output_file(out.c_str(), "named copy", reporter(f)), 1) << f.message;
    }
    EXPECT_EQ(g_named_opens.load(), 1);
    EXPECT_EQ(fixture::read_file(out), "named copy");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.pdf"});
}

// Writes what it is given, then tells the test through the pipe g_told and waits to be
// killed: a process stopped in the middle of writing its output.
int g_told = -1;
long writev_then_wait(int fd, const iovec* pieces, int n) {
    const long done = long(::writev(fd, pieces, n));
    const char c = 'w';
    if (::write(g_told, &c, 1) != 1) ::_exit(3);
    for (;;)
        ::pause();
    return done;
}

TEST_F(OutputFile, AKilledWriteLeavesTheOldFileAndNoTemporary) {
    const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
    ::close(probe);
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string out = path("keep.pdf");
        put(out, "old bytes");
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(told[0]);
            g_told = told[1];
            g_output_file_ops.writev = writev_then_wait;
            const std::string big(size_t(3) << 20, 'k');
            write_output_file(out.c_str(), big, reporter(nullptr));
            ::_exit(2); // not reached: the write waits to be killed
        }
        ::close(told[1]);
        char c = 0;
        ASSERT_EQ(::read(told[0], &c, 1), 1); // the child is in the middle of writing
        ::close(told[0]);
        ASSERT_EQ(::kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_EQ(fixture::read_file(out), "old bytes");
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"keep.pdf"});
    }
}

// A two-page document whose first page's content is handed to the file before the second
// page is reached: megabytes of drawing operators. The second page has the box `box`.
std::string long_first_page(const std::string& box) {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 5 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    std::string strokes;
    while (strokes.size() < (size_t(3) << 20))
        strokes += "72 100 m 300 100 l S\n";
    b.stream(4, "", strokes);
    b.obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 6 0 R >>");
    b.stream(6, "", "0 0 m 1 1 l S");
    return b.finish();
}

TEST_F(OutputFile, AFailedBuildIsReportedBeforeAFailedWriteAndChangesNothing) {
    const std::string kDamaged = "failed to build output (damaged page tree or content)";
    struct build_case {
        const char* what;
        const char* box; // of page 2; a 10 x 10 page has no room for a label
        bool fill_disk;  // every write takes nothing
        const char* out; // the output's name in the test directory
        std::string message;
    };
    const std::string out = path("out.pdf"), missing = path("no/such/dir/out.pdf");
    const build_case cases[] = {
        {"page too small, disk full", "0 0 10 10", true, "out.pdf", kDamaged},
        {"page too small, no directory", "0 0 10 10", false, "no/such/dir/out.pdf", kDamaged},
        {"disk full", "0 0 612 792", true, "out.pdf", "short write to " + out},
        {"no directory", "0 0 612 792", false, "no/such/dir/out.pdf", "cannot write " + missing},
    };
    const std::string in_dir = fixture::temp_dir("output-file-in");
    for (const build_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = in_dir + "/long-first.pdf";
        put(in, long_first_page(c.box));
        put(out, "previous result");
        {
            ops_guard guard;
            if (c.fill_disk) g_output_file_ops.writev = write_zero;
            EXPECT_EQ(folimark_add(in.c_str(), path(c.out).c_str(), 0, "{n}", 12, 1, 0, 0, 0), 0);
        }
        EXPECT_EQ(std::string(folimark_last_error()), c.message);
        EXPECT_EQ(fixture::read_file(out), "previous result");
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.pdf"});
    }
}

TEST_F(OutputFile, FailedWriteThroughTheApiKeepsTheOldOutput) {
    const std::string in = fixture::write_temp(fixture::simple_doc(3), "three.pdf");
    const std::string out = path("out.pdf");
    put(out, "previous result");
    {
        ops_guard guard;
        g_output_file_ops.writev = write_zero;
        EXPECT_EQ(folimark_add(in.c_str(), out.c_str(), 0, "{n}", 12, 1, 0, 0, 0), 0);
    }
    EXPECT_EQ(std::string(folimark_last_error()), "short write to " + out);
    EXPECT_EQ(fixture::read_file(out), "previous result");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.pdf"});
}

TEST_F(OutputFile, FullTmpfsKeepsTheOldFile) {
    const std::string mnt = path("small-fs");
    fs::create_directories(mnt);
    if (::mount("folimark-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and CAP_SYS_ADMIN)";
    const std::string out = mnt + "/out.pdf";
    put(out, "old content");
    const std::string big(256 * 1024, 'y'); // four times what the file system holds
    failure f;
    EXPECT_EQ(write_output_file(out.c_str(), big, reporter(f)), 0);
    const std::string message = f.message;
    const std::string content = fixture::read_file(out);
    const std::vector<std::string> left = entries(mnt);
    ::umount(mnt.c_str());
    EXPECT_EQ(message, "short write to " + out);
    EXPECT_EQ(content, "old content");
    EXPECT_EQ(left, std::vector<std::string>{"out.pdf"});
}

TEST_F(OutputFile, ReadOnlyDirectoryForUnprivilegedUser) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into 0555 directories; covered by the open seam";
    const std::string ro = path("ro");
    fs::create_directories(ro);
    const std::string out = ro + "/out.pdf";
    put(out, "old");
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    failure f;
    EXPECT_EQ(write_output_file(out.c_str(), "new", reporter(f)), 0);
    ::chmod(ro.c_str(), 0755);
    EXPECT_EQ(f.message, "cannot write " + out);
    EXPECT_EQ(fixture::read_file(out), "old");
}

TEST_F(OutputFile, SymbolicLinksStayAndTheirTargetIsReplaced) {
    const std::string target = path("real.pdf");
    put(target, "old");
    const std::string link1 = path("link1.pdf"), link2 = path("link2.pdf");
    ASSERT_EQ(::symlink("real.pdf", link1.c_str()), 0);    // relative link
    ASSERT_EQ(::symlink(link1.c_str(), link2.c_str()), 0); // a chain, absolute
    failure f;
    ASSERT_EQ(write_output_file(link2.c_str(), "via chain", reporter(f)), 1) << f.message;
    EXPECT_TRUE(fs::is_symlink(link1));
    EXPECT_TRUE(fs::is_symlink(link2));
    EXPECT_EQ(fs::read_symlink(link1), "real.pdf");
    EXPECT_EQ(fixture::read_file(target), "via chain");

    // A dangling link: the file it names is created, the link stays.
    const std::string dangling = path("dangling.pdf");
    ASSERT_EQ(::symlink("created.pdf", dangling.c_str()), 0);
    ASSERT_EQ(write_output_file(dangling.c_str(), "made", reporter(f)), 1) << f.message;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(fixture::read_file(path("created.pdf")), "made");

    // A link loop cannot be written through.
    const std::string loop_a = path("a.pdf"), loop_b = path("b.pdf");
    ASSERT_EQ(::symlink("b.pdf", loop_a.c_str()), 0);
    ASSERT_EQ(::symlink("a.pdf", loop_b.c_str()), 0);
    failure loop;
    EXPECT_EQ(write_output_file(loop_a.c_str(), "x", reporter(loop)), 0);
    EXPECT_EQ(loop.message, "cannot write " + loop_a);
}

TEST_F(OutputFile, DevicesAndPipesAreWrittenDirectly) {
    failure f;
    ASSERT_EQ(write_output_file("/dev/null", "discarded", reporter(f)), 1) << f.message;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes(200000, 'p'); // more than a pipe buffer holds
    std::string got;
    std::thread reader([&] { got = fixture::read_file(fifo); });
    EXPECT_EQ(write_output_file(fifo.c_str(), bytes, reporter(f)), 1) << f.message;
    reader.join();
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(OutputFile, UnwritablePathsReportCannotWrite) {
    const std::string missing_dir = path("no/such/dir/out.pdf");
    failure missing, directory;
    EXPECT_EQ(write_output_file(missing_dir.c_str(), "x", reporter(missing)), 0);
    EXPECT_EQ(missing.message, "cannot write " + missing_dir);
    EXPECT_EQ(write_output_file(dir_.c_str(), "x", reporter(directory)), 0); // a directory
    EXPECT_EQ(directory.message, "cannot write " + dir_);
    EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(OutputFile, NumberingAFileOntoItself) {
    const std::string file = path("self.pdf");
    put(file, fixture::simple_doc(4));
    ASSERT_EQ(folimark_add(file.c_str(), file.c_str(), 0, "Page {n}", 12, 1, 0, 0, 0), 1)
        << folimark_last_error();
    quill_doc doc;
    ASSERT_EQ(quill_doc_load(file.c_str(), doc, nullptr), 0);
    EXPECT_EQ(doc.pages.count, 4);
    EXPECT_NE(fixture::read_file(file).find("(Page 4) Tj"), std::string::npos);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"self.pdf"});
}

// ---------------------------------------------------------------------------------------
// Ranges of the loaded input copied into the output (copy_range).

// Stand-ins for copy_file_range: the system's own, counted, and the ways a copy stops or
// is refused. g_copies counts the calls of every one of them.
std::atomic<int> g_copies{0};
long copy_counted(int in, off_t* off_in, int out, off_t* off_out, size_t len, unsigned flags) {
    ++g_copies;
    return long(::copy_file_range(in, off_in, out, off_out, len, flags));
}
template <int E> long copy_refused(int, off_t*, int, off_t*, size_t, unsigned) {
    ++g_copies;
    errno = E;
    return -1;
}
// The first call copies 4 KiB (a short copy); the next finds the other file system refusing.
long copy_some_then_exdev(int in, off_t* off_in, int out, off_t* off_out, size_t len,
                          unsigned flags) {
    if (++g_copies > 1) {
        errno = EXDEV;
        return -1;
    }
    return long(::copy_file_range(in, off_in, out, off_out, std::min<size_t>(len, 4096), flags));
}
// The first call copies 4 KiB; the next finds the end of the file (as a file that shrank).
long copy_some_then_end(int in, off_t* off_in, int out, off_t* off_out, size_t len,
                        unsigned flags) {
    if (++g_copies > 1) return 0;
    return long(::copy_file_range(in, off_in, out, off_out, std::min<size_t>(len, 4096), flags));
}
// Each call copies at most 4 KiB, as the system may do near a full disk.
long copy_in_steps(int in, off_t* off_in, int out, off_t* off_out, size_t len, unsigned flags) {
    ++g_copies;
    return long(::copy_file_range(in, off_in, out, off_out, std::min<size_t>(len, 4096), flags));
}
// The first call is interrupted by a signal before it copies anything.
long copy_interrupted_once(int in, off_t* off_in, int out, off_t* off_out, size_t len,
                           unsigned flags) {
    if (++g_copies == 1) {
        errno = EINTR;
        return -1;
    }
    return long(::copy_file_range(in, off_in, out, off_out, len, flags));
}

// The input file of a copy_range, opened and described as a job keeps it: its bytes from
// file offset `at` on are the loaded ones.
struct opened_input {
    explicit opened_input(const std::string& path, int64_t at = 0) {
        in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(in.fd, 0);
        EXPECT_EQ(::fstat(in.fd, &in.when), 0);
        in.at = at;
        loaded = fixture::read_file(path).substr(size_t(at));
    }
    ~opened_input() { ::close(in.fd); }
    opened_input(const opened_input&) = delete;
    opened_input& operator=(const opened_input&) = delete;
    loaded_input in;
    std::string loaded;
};

// Where a copy_range goes.
enum class range_target { new_file, named_copy, file_descriptor, fifo, pipe_descriptor };

// Writes "head\n", the range of in from offset `from` of the loaded bytes, and "tail\n"
// through a file sink of kind t (in dir); gives what the target holds afterwards (after
// "before\n", which a descriptor onto a file holds already) and the sink's count.
std::string write_range(range_target t, const std::string& dir, const opened_input& input,
                        int64_t from, uint64_t& count) {
    auto fill = [&](file_sink& out) {
        out.put("head\n");
        out.copy_range(input.in, from, std::string_view(input.loaded).substr(size_t(from)));
        out.put("tail\n");
        failure f;
        EXPECT_EQ(out.commit(reporter(f)), 1) << f.message;
        count = out.count();
    };
    const std::string path = dir + "/range.out";
    std::filesystem::remove(path);
    switch (t) {
    case range_target::new_file:
    case range_target::named_copy: {
        ops_guard guard;
        if (t == range_target::named_copy) {
            g_inner_open = g_output_file_ops.open;
            g_output_file_ops.open = open_without_unnamed_files;
        }
        file_sink out(path.c_str());
        fill(out);
        return fixture::read_file(path);
    }
    case range_target::file_descriptor: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_EQ(::write(fd, "before\n", 7), 7); // the descriptor's offset is not 0
        {
            file_sink out(fd, path.c_str());
            fill(out);
        }
        ::close(fd);
        return fixture::read_file(path);
    }
    case range_target::fifo: {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        std::string got;
        std::thread reader([&] { got = fixture::read_file(path); });
        {
            file_sink out(path.c_str());
            fill(out);
        }
        reader.join();
        return got;
    }
    case range_target::pipe_descriptor: {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::string got;
        std::thread reader([&] {
            char buf[65536];
            for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;)
                got.append(buf, size_t(n));
        });
        {
            file_sink out(ends[1], "pipe");
            fill(out);
        }
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        return got;
    }
    }
    return {};
}

class CopyRange : public OutputFile {
  protected:
    void SetUp() override {
        OutputFile::SetUp();
        // Several copy calls' worth of bytes, none alike in a way that hides a shifted
        // range: each 8-byte group holds its own offset.
        std::string bytes;
        char group[16];
        for (uint64_t i = 0; bytes.size() < (size_t(3) << 20); i += 8) {
            std::snprintf(group, sizeof group, "%07llx\n", static_cast<unsigned long long>(i));
            bytes += group;
        }
        input_ = fixture::temp_dir("copy-range-in") + "/input.bin";
        put(input_, bytes);
    }
    std::string input_;
};

TEST_F(CopyRange, EveryTargetGetsTheRangeWhateverTheCopyDoes) {
    using copy_fn = long (*)(int, off_t*, int, off_t*, size_t, unsigned);
    struct copy_case {
        const char* what;
        copy_fn copy;
        int calls; // the copy calls made on a regular target; a refusal is not tried again
    };
    constexpr int kOnePerStep = -1; // one call per 4 KiB of the range
    const copy_case copies[] = {
        {"the system's copy", copy_counted, 1},
        {"other file system (EXDEV)", copy_refused<EXDEV>, 1},
        {"kind of file not served (EINVAL)", copy_refused<EINVAL>, 1},
        {"kernel without the call (ENOSYS)", copy_refused<ENOSYS>, 1},
        {"file system without it (EOPNOTSUPP)", copy_refused<EOPNOTSUPP>, 1},
        {"target opened for appending (EBADF)", copy_refused<EBADF>, 1},
        {"disk error mid-way (EIO)", copy_refused<EIO>, 1},
        {"short copy, then EXDEV", copy_some_then_exdev, 2},
        {"short copy, then the file's end", copy_some_then_end, 2},
        {"interrupted once", copy_interrupted_once, 2},
        {"4 KiB at a time", copy_in_steps, kOnePerStep},
    };
    struct target_case {
        const char* what;
        range_target kind;
        bool regular; // copied by the system
        std::string before;
    };
    const target_case targets[] = {
        {"new file", range_target::new_file, true, ""},
        {"named copy", range_target::named_copy, true, ""},
        {"descriptor onto a file", range_target::file_descriptor, true, "before\n"},
        {"FIFO", range_target::fifo, false, ""},
        {"pipe descriptor", range_target::pipe_descriptor, false, ""},
    };
    // The loaded bytes begin at file offset 7 of the input, the range 1000 bytes into them.
    const opened_input input(input_, 7);
    const int64_t from = 1000;
    const std::string expected = "head\n" + input.loaded.substr(size_t(from)) + "tail\n";
    for (const target_case& t : targets) {
        for (const copy_case& c : copies) {
            SCOPED_TRACE(std::string(t.what) + ", " + c.what);
            ops_guard guard;
            g_output_file_ops.copy_file_range = c.copy;
            g_copies = 0;
            uint64_t count = 0;
            const std::string got = write_range(t.kind, dir_, input, from, count);
            EXPECT_TRUE(got == t.before + expected)
                << got.size() << " bytes, expected " << t.before.size() + expected.size();
            EXPECT_EQ(count, expected.size());
            const int calls =
                c.calls == kOnePerStep ? int((input.loaded.size() - from + 4095) / 4096) : c.calls;
            EXPECT_EQ(g_copies.load(), t.regular ? calls : 0);
        }
    }
}

TEST_F(CopyRange, ShortRangesAndRangesWithoutAFileAreWrittenFromMemory) {
    const opened_input input(input_);
    loaded_input no_file = input.in;
    no_file.fd = -1;
    struct {
        const char* what;
        const loaded_input& in;
        size_t size;
    } cases[] = {
        {"shorter than a direct piece", input.in, size_t(kSinkDirectMin) - 1},
        {"no file to copy from", no_file, size_t(1) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ops_guard guard;
        g_output_file_ops.copy_file_range = copy_counted;
        g_copies = 0;
        const std::string out = path("short.pdf");
        file_sink sink(out.c_str());
        sink.copy_range(c.in, 0, std::string_view(input.loaded).substr(0, c.size));
        failure f;
        ASSERT_EQ(sink.commit(reporter(f)), 1) << f.message;
        EXPECT_TRUE(fixture::read_file(out) == input.loaded.substr(0, c.size));
        EXPECT_EQ(g_copies.load(), 0);
    }
}

// Overwrites the first bytes of the file at path and gives it another modification time.
void overwrite_start(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "CHANGED", 7, 0), 7);
    // A time far from now, so that the change shows even where file times are coarse.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}
// Changes the input, the file at g_changed_path, when first called (as a writer of the file
// could right after the sink found it unchanged), then copies as the system does.
std::string g_changed_path;
long change_input_then_copy(int in, off_t* off_in, int out, off_t* off_out, size_t len,
                            unsigned flags) {
    if (g_copies == 0) overwrite_start(g_changed_path);
    return copy_counted(in, off_in, out, off_out, len, flags);
}

TEST_F(CopyRange, TheLoadedBytesWinOverAChangedInput) {
    struct change_case {
        const char* what;
        std::function<void(const std::string& path)> change; // after loading, before the copy
        bool copied;                                         // the system copies
    };
    const change_case cases[] = {
        {"grown", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 5 << 20), 0); },
         false},
        {"shrunk", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100000), 0); },
         false},
        {"rewritten in place", overwrite_start, false},
        // The descriptor still reads the file that was loaded, but the loss of its name
        // changed its status time.
        {"replaced under its name",
         [](const std::string& p) {
             const std::string other = p + ".new";
             std::FILE* f = std::fopen(other.c_str(), "wb");
             ASSERT_NE(f, nullptr);
             std::fputs("another file", f);
             std::fclose(f);
             ASSERT_EQ(std::rename(other.c_str(), p.c_str()), 0);
         },
         false},
        {"changed as it is copied", nullptr, true},
    };
    const std::string original = fixture::read_file(input_);
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        put(input_, original);
        const opened_input input(input_);
        ops_guard guard;
        g_output_file_ops.copy_file_range = copy_counted;
        if (c.change) {
            c.change(input_);
        } else {
            g_changed_path = input_;
            g_output_file_ops.copy_file_range = change_input_then_copy;
        }
        g_copies = 0;
        uint64_t count = 0;
        const std::string got = write_range(range_target::new_file, dir_, input, 0, count);
        EXPECT_TRUE(got == "head\n" + original + "tail\n") << got.substr(0, 20);
        EXPECT_EQ(count, original.size() + 10);
        EXPECT_EQ(g_copies.load() > 0, c.copied);
    }
}

} // namespace
