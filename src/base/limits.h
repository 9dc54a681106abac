// limits.h - the limits of the reader, the decoders and the writer, named once.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int64_t kMaxObjNum = 0x7FFFFF;      // highest object number kept
inline constexpr int kMaxTrailerSections = 32;       // trailer walk bound
inline constexpr double kMaxBoxCoord = 1e7;          // largest box number taken as a box
inline constexpr double kMaxUserUnit = 75000;        // largest /UserUnit (ISO 32000-2 C.2)
inline constexpr int64_t kMaxObjStmRaw = 0x10000000; // raw length of an object stream
inline constexpr int64_t kMaxObjStmCount = 100000;   // /N of an object stream
inline constexpr int64_t kMaxObjStmText = 0x100000;  // one object inside an object stream
inline constexpr uint64_t kMaxInflate = 1073741824;  // 1 GiB: largest decoding capacity
inline constexpr int64_t kMaxPredictorColors = 32;   // largest /Colors of a predictor
inline constexpr uint64_t kBufFirstBlock = 1048576;  // first block of a quill_buf
// An input that is not a regular file (a pipe, a FIFO, a device) is read to its end, at
// most this many bytes; a FIFO that has no writer when opened is waited for this long.
inline constexpr uint64_t kMaxStreamedInput = uint64_t(1) << 30;
inline constexpr int kPipeWriterWaitMs = 1000;
// A regular input file of at least twice kMinReadShare bytes is read in parts at once, by
// at most kMaxReadThreads threads, each reading kMinReadShare bytes or more.
inline constexpr uint64_t kMinReadShare = uint64_t(4) << 20;
inline constexpr uint64_t kMaxReadThreads = 4;
// A regular input file of at least this many bytes is read into memory the system is asked
// to back with huge pages.
inline constexpr uint64_t kHugePageAdviceMin = uint64_t(4) << 20;
inline constexpr uint64_t kMaxPageContent = kMaxInflate; // the joined /Contents parts of a page
inline constexpr uint64_t kMaxAheadBytes = uint64_t(256) << 20; // page content decoded ahead
// Page contents read and scanned for the incremental update on worker threads: at most
// this many threads, and only for documents of at least kUpdateScanMinPages pages.
inline constexpr unsigned kMaxUpdateScanThreads = 16;
inline constexpr int32_t kUpdateScanMinPages = 64;
// Documents of at least this many pages have the labels' fit checked on a thread of its own
// while the output is made (below it the thread costs more than the check).
inline constexpr int64_t kLookCheckThreadMinPages = 2000;
// Largest /Columns of a predictor, and the longest /Filter chain (real files use one or two).
inline constexpr int64_t kMaxPredictorColumns = INT32_MAX;
inline constexpr size_t kMaxFilters = 16;
// Longest literal string, hexadecimal string or comment that the object scan skips as one
// token; an opener not closed within it is read as an ordinary byte.
inline constexpr int64_t kMaxLexSkip = 0x100000;
// Longest run of letters after a stream's data that is taken for a misspelt "endstream"
// keyword when the object's end follows it.
inline constexpr int64_t kMaxMisspeltKeyword = 32;
// The object scan reads each object's dictionary on its own until those reads have covered
// 1/kDirectDictShare of the file; after that one pass over the rest answers them all.
inline constexpr int64_t kDirectDictShare = 4;

// Decoding budget of one document: the decoded object-stream blocks that the document
// keeps may take at most the larger of kDecodeBudgetMin and kDecodeBudgetPerByte times
// the file size; an object stream whose decoded bytes would pass what is left is skipped
// like a damaged one. Each decoding attempt's scratch block is bounded by what is left too.
inline constexpr uint64_t kDecodeBudgetMin = uint64_t(2) << 30; // 2 GiB
inline constexpr uint64_t kDecodeBudgetPerByte = 8;
// The budget for a file of file_len bytes.
constexpr uint64_t decode_budget(int64_t file_len) {
    const uint64_t n = file_len > 0 ? uint64_t(file_len) : 0;
    if (n > UINT64_MAX / kDecodeBudgetPerByte) return UINT64_MAX;
    return n * kDecodeBudgetPerByte > kDecodeBudgetMin ? n * kDecodeBudgetPerByte
                                                       : kDecodeBudgetMin;
}
