// writer.h - the numbered-output writer: document assembly and the page-number stamp.
#pragma once

#include "pdf_parse.h"
#include "sink.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The largest output built for an input of `input_len` bytes: the larger of 4 GiB and 64
// times the input (page content is written decoded, and pages may share one stream), but
// never more than kMaxOutputBytes.
inline constexpr uint64_t kOutputBudgetMin = uint64_t(4) << 30;
inline constexpr uint64_t kOutputBudgetPerByte = 64;
// An entry of a classic cross-reference table holds a ten-digit offset, and the output is a
// PDF 1.4 file, which has no cross-reference streams: every object must start below 10^10.
inline constexpr uint64_t kMaxOutputBytes = 9999999999;
inline uint64_t output_budget(uint64_t input_len) {
    const uint64_t scaled = input_len > (UINT64_MAX / kOutputBudgetPerByte)
                                ? UINT64_MAX
                                : input_len * kOutputBudgetPerByte;
    const uint64_t budget = scaled > kOutputBudgetMin ? scaled : kOutputBudgetMin;
    return budget < kMaxOutputBytes ? budget : kMaxOutputBytes;
}

// A classic cross-reference entry's length (ISO 32000-1, 7.5.4).
inline constexpr size_t kXrefEntryBytes = 20;
// Writes into line the entry "oooooooooo ggggg n \n" for an object at byte `offset` (a
// negative offset is written as 0) with generation gen, 'f' in place of 'n' for a free
// entry. False, with line unchanged, when the offset needs more than ten digits or gen more
// than five.
bool xref_entry_text(std::span<char, kXrefEntryBytes> line, int64_t offset, int64_t gen,
                     bool in_use);
// Appends the entry of an object of generation 0 at byte `offset` (as xref_entry_text).
// False, with nothing appended, when the offset needs more than ten digits.
bool put_xref_entry(output_sink& out, int64_t offset);

// The label number of each page (nothing for a page left unlabelled), indexed by page;
// empty to number the pages first..last instead.
using page_numbers = std::span<const std::optional<int64_t>>;

// Writes the whole numbered output file for doc into out (pages first..last labelled,
// page `first` with start_number; or, when numbers is not empty, each page with its number
// there (pages past its end unlabelled), and first, last and start_number unused), in
// order, flushed at the end. 1 on success; 0 after one report through err (what out took is
// then of no use). Arguments are checked here (position, colour, range), before anything is
// written.
int build_numbered(const quill_doc& doc, int position, const char* format, int64_t first,
                   int64_t last, double font_size, int64_t start_number, int r, int g, int b,
                   output_sink& out, const reporter& err, page_numbers numbers = {});
// The same, into memory: out holds the whole file on success and is released on failure.
int build_numbered(const quill_doc& doc, int position, const char* format, int64_t first,
                   int64_t last, double font_size, int64_t start_number, int r, int g, int b,
                   quill_buf& out, const reporter& err, page_numbers numbers = {});

// The label number of page i (0-based): numbers[i] when numbers is not empty (nothing past
// its end), else start_number + (i - first) for first <= i <= last (saturated), else nothing.
std::optional<int64_t> label_number(int64_t i, int64_t first, int64_t last, int64_t start_number,
                                    page_numbers numbers);

// The failure `code` of page i (0-based), with the message of damage of the page tree or
// content that the C interface gives for every such page. Throws std::bad_alloc when the
// message cannot be stored.
failure page_failure(fail_code code, int32_t i);
// The failure of page i (0-based) whose content parts join past kMaxPageContent. Throws
// std::bad_alloc when the message cannot be stored.
failure page_too_large_failure(int32_t i);

// The writer: build_numbered straight into the file at out_path, put in place as
// write_output_file does. 1 when the file has been written, with its size in *written when
// written is not null; 0 after one report through err: a failure of the build is reported
// before any failure to write, and nothing at out_path is changed.
int numbered_doc(const quill_doc& doc, const char* out_path, int position, const char* format,
                 int64_t first, int64_t last, double font_size, int64_t start_number, int r, int g,
                 int b, const reporter& err, uint64_t* written = nullptr,
                 page_numbers numbers = {});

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

// Helvetica advance widths in thousandths of an em, indexed by WinAnsi code.
extern const int16_t helvetica_widths[256];

// The label text: format (null or "" means "{n}") with {n}, {total}, {{ and {} expanded.
// A valid UTF-8 format is converted to WinAnsi codes ('?' for characters WinAnsi lacks).
// Failed buffer when memory runs out.
quill_buf expand_label(const char* format, int64_t number, int64_t total);

// What check_label_format finds wrong with a label format, for callers that refuse what
// expand_label would write differently from what was asked.
enum class label_fault {
    none,
    unshowable,          // a character WinAnsi lacks (code_point), which would show as '?'
    unknown_placeholder, // a '{' that starts none of {n}, {total}, {{ and {} (text)
};
struct label_check {
    label_fault fault = label_fault::none;
    char32_t code_point = 0; // unshowable
    std::string text;        // the character as UTF-8 (unshowable), or the placeholder
                             // up to its '}' or the end (unknown_placeholder)
};
// The first fault of format (null or "" is "{n}"). A format that is not valid UTF-8 is
// taken as WinAnsi codes, as expand_label does, and has no unshowable character.
label_check check_label_format(const char* format);

// True when `label` drawn in size s at `position` on a W x H page (points as displayed)
// reaches past an edge of the page, as a label wider than the page or a size too large
// for its height does.
bool label_past_edge(std::string_view label, double W, double H, int position, double s);

// The text operators that draw `label` on a W x H page at `position` (0..5) in size s and
// colour r g b (0..255). W and H are in units of `unit` points (the page's /UserUnit); the
// size and the margins are points on the page as displayed. Failed buffer when the page is
// too small for the margins (see label_fits) or memory runs out.
quill_buf stamp_ops(std::string_view label, double W, double H, double unit, int position, double s,
                    int r, int g, int b);
// True when a W x H page (in points as displayed) leaves room for a label inside its margins.
bool label_fits(double W, double H);
