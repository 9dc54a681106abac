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
// Page content is decoded ahead of the writers on worker threads (at most kMaxAheadThreads),
// in batches of kAheadBatch pages, for documents whose content streams take at least
// kAheadMinBytes raw bytes (below that the threads cost more than they save).
inline constexpr int32_t kAheadBatch = 256;
inline constexpr unsigned kMaxAheadThreads = 8;
inline constexpr int64_t kAheadMinBytes = int64_t(4) << 20;
// A writer that only scans each page's content where it is decoded (the update) keeps no
// bytes, and its workers also make what each page needs: they start for documents of at
// least kVisitAheadMinPages pages, at most kMaxVisitThreads of them, in batches of
// kVisitBatch pages (larger than the rebuild's, since a batch costs the same to hand out and
// its pages hold no bytes).
inline constexpr int32_t kVisitAheadMinPages = 64;
inline constexpr unsigned kMaxVisitThreads = 16;
inline constexpr int32_t kVisitBatch = 1024;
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

// The label: its font size in points when none is given, and the range a given size is
// brought into (0 or less means the default; more than the largest means the largest).
inline constexpr double kDefaultLabelSize = 12;
inline constexpr double kMaxLabelSize = 300;
// A number in a label may be zero-padded to at most this many digits ({n:020}).
inline constexpr int kMaxLabelPadding = 20;
// Roman numerals are written for 1..kMaxRomanNumber; other numbers in decimal.
inline constexpr int64_t kMaxRomanNumber = 3999;
// Letters (a..z, aa..zz, ...) repeat one letter at most this many times; a larger number
// is written in decimal.
inline constexpr int64_t kMaxLetterRepeat = 40;
// The room around the label that its background box adds on each side when none is given,
// and the most a given padding or margin may be, in points.
inline constexpr double kDefaultBoxPadding = 2;
inline constexpr double kMaxLabelDistance = 14400;
// How deep the reader follows the /Kids of a page-label number tree.
inline constexpr int kMaxNumberTreeDepth = 32;

// The largest output the rebuild makes for an input of `input_len` bytes: the larger of
// kOutputBudgetMin and kOutputBudgetPerByte times the input (page content is written
// decoded, and pages may share one stream), but never more than kMaxOutputBytes. An entry
// of a classic cross-reference table holds a ten-digit offset, and the rebuild's output is
// a PDF 1.4 file, which has no cross-reference streams: every object must start below 10^10.
inline constexpr uint64_t kOutputBudgetMin = uint64_t(4) << 30;
inline constexpr uint64_t kOutputBudgetPerByte = 64;
inline constexpr uint64_t kMaxOutputBytes = 9999999999;
constexpr uint64_t output_budget(uint64_t input_len) {
    const uint64_t scaled = input_len > (UINT64_MAX / kOutputBudgetPerByte)
                                ? UINT64_MAX
                                : input_len * kOutputBudgetPerByte;
    const uint64_t budget = scaled > kOutputBudgetMin ? scaled : kOutputBudgetMin;
    return budget < kMaxOutputBytes ? budget : kMaxOutputBytes;
}
// The longest body of an object without a stream that the rebuild copies; a longer one is
// written as null.
inline constexpr int64_t kMaxCopiedBody = 0x0FFFFFFF;
// How far into the file the update looks for the %PDF header (ISO 32000-1, 7.5.2 allows
// junk before it; readers look within the first kilobyte).
inline constexpr int64_t kHeaderSearch = 1024;
// The longest token (a number, a name, a keyword) in an entry of a dictionary the update
// writes again from its entries (a page, its resources, their fonts); an entry holding a
// longer one is left out, as strict readers refuse it (ISO 32000-1, C.2, sets their limits
// far below: 127 bytes for a name, 32-bit integers).
inline constexpr size_t kMaxCopiedToken = 255;
// The most objects one object stream of an update holds (ISO 32000-1, 7.5.7): enough for
// Flate to find what the objects share, few enough that a viewer reading one page inflates
// little more than that page's objects.
inline constexpr int64_t kUpdateObjStmObjects = 200;
// The most threads that compress an update's object streams, when it has several.
inline constexpr size_t kMaxPackThreads = 4;
// The C interface's error text: at most this many bytes with its terminating NUL; a longer
// message is cut.
inline constexpr size_t kErrorTextBytes = 1024;
// The longest number a dictionary copied into an output may hold: far beyond any number a
// PDF needs (ISO 32000-1, C.2), far below the runs of digits that make readers refuse the
// whole object.
inline constexpr size_t kMaxNumberChars = 255;
// The deepest nesting of dictionaries and arrays a dictionary copied into an output may hold
// (real files nest a few levels); a value nested deeper is taken as one that does not read.
inline constexpr int kMaxValueNesting = 64;
// The standard security handler. A password is read up to kMaxPasswordInput bytes (the rest
// is ignored); prepared, it is cut to kPasswordBytesR2 bytes before R5 and kPasswordBytesR5
// from R5 on (ISO 32000-1, 7.6.3.3; ISO 32000-2, 7.6.4.3.2). /CF is searched through its
// first kMaxCryptFilters entries. R6's hash (ISO 32000-2, Algorithm 2.B) ends after at most
// kMaxR6HashRounds rounds: 64, then until the last byte of E (at most 255) is no more than
// the round's number less 32.
inline constexpr size_t kMaxPasswordInput = 4096;
inline constexpr size_t kPasswordBytesR2 = 32;
inline constexpr size_t kPasswordBytesR5 = 127;
inline constexpr size_t kMaxCryptFilters = 64;
inline constexpr int kMaxR6HashRounds = 255 + 32;
// A form's field tree (AcroForm /Fields and their /Kids) is followed kMaxFieldDepth levels
// deep when the writers look for signature fields.
inline constexpr int kMaxFieldDepth = 32;

// The label's fonts.
inline constexpr size_t kMaxCMapBlockEntries = 100; // entries of one beginbfchar block (PDF 9.10.3)
inline constexpr int kUnassignedCodeWidth = 278;    // width of a WinAnsi code without a glyph
inline constexpr int32_t kNoteThreadMinPages = 512; // fewer pages: labels shaped on one thread
inline constexpr unsigned kMaxNoteThreads = 8;      // threads that shape a document's labels
