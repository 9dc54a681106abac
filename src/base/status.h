// status.h - the failure record through which the reader, the writer and the numbering job report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What went wrong, one value per failure a caller may want to tell apart.
enum class fail_code {
    none,
    null_path,              // a path argument is null
    cannot_open,            // the input cannot be opened (sys_errno)
    empty_input,            // the input holds no bytes
    read_error,             // the input cannot be read whole (sys_errno)
    no_writer,              // the input is a FIFO that no program writes to
    input_too_large,        // the input, not a regular file, gives more than it may hold
    not_pdf,                // no PDF object in the input
    encrypted,              // the input is encrypted (and the load was not asked to decrypt it)
    needs_password,         // the input opens only with a password, and none was given
    wrong_password,         // the password given opens the input neither as user nor as owner
    encryption_unsupported, // the input's security handler, revision or method is not
                            // supported (encryption)
    encryption_damaged,     // the input's encryption dictionary is damaged (encryption)
    not_permitted,          // the input's permissions forbid changing it, and the owner
                            // password was not given
    no_page_tree,           // neither catalog nor page tree can be found
    inline_pages,           // /Kids holds page dictionaries instead of references
    broken_page_tree,       // the page tree cannot be followed
    no_pages,               // the page tree holds no page
    out_of_memory,
    bad_position,           // the label position is not 0..5
    bad_colour,             // a colour component is not 0..255
    empty_range,            // a page range selects no page of the document
    skip_all,               // skipping leaves no page to number
    overlapping_rules,      // two numbering rules name one page (page)
    label_font,             // the label font asked for cannot be used (message)
    output_too_large,       // the output would pass its limit
    page_content_too_large, // a page's content parts join past one page's limit (page)
    page_too_small,         // the page has no room for a label (page, page_width, page_height)
    page_undecodable,       // the page's content cannot be had (page)
    page_damaged,           // the page has no object or an empty box (page)
    build_failed,           // the output could not be assembled
    cannot_write,           // the output cannot be created or put in place (sys_errno)
    short_write,            // the output could not be written whole (sys_errno)
    close_error,            // flushing or closing the output failed (sys_errno)
    internal,               // an unexpected exception
};

// The stable name of code, as logs and scripts spell it: the enumerator's own name
// ("page_too_small"); "unknown" for a value outside the enumeration.
const char* fail_code_name(fail_code code) noexcept;

// The file a failure concerns.
enum class fail_path { none, input, output };

// One failure: its code, the file it concerns, the message the C interface records, and
// what a caller needs to phrase it in its own words.
struct failure {
    fail_code code = fail_code::none;
    fail_path path = fail_path::none;
    std::string message;
    int64_t page = 0;  // 1-based page number for a failure of one page, else 0
    int sys_errno = 0; // the system's error number for a failed file operation, else 0
    double page_width = 0, page_height = 0; // the page's size in points (page_too_small)
    std::string filter;     // the filter the page's content needs and that cannot be decoded
                            // here (page_undecodable), when known
    std::string encryption; // what of the input's encryption is not supported or damaged,
                            // as its entries say it ("/R 7", "/Filter /Adobe.PubSec")
};

// A failure with code, path and the message formatted printf-style; the other fields 0.
// Throws std::bad_alloc when the message cannot be stored.
failure make_failure(fail_code code, fail_path path, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Where a stage hands its failure: into a failure record, or nowhere. A reporter refers to
// its record and does not own it.
class reporter {
  public:
    reporter() = default;
    reporter(std::nullptr_t) {}
    explicit reporter(failure& into) : into_(&into) {}

    // Hands f on; the record, when there is one, becomes f.
    void operator()(failure f) const;
    // Hands on make_failure(code, path, fmt, ...).
    void operator()(fail_code code, fail_path path, const char* fmt, ...) const
        __attribute__((format(printf, 4, 5)));

  private:
    failure* into_ = nullptr;
};
