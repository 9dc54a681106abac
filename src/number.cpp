// number.cpp - the numbering job: load, settle the pages, check and plan, write, put in place.
#include "number.h"

#include "pdf_parse.h"
#include "writer/append.h"
#include "writer/writer.h"

#include <exception>
#include <new>
#include <utility>

namespace {

// The pages a job labels: 0-based first and last index, and the number of the first.
struct selection {
    int64_t first = 0, last = 0, start = 1;
};

// Settles j's page choice on a document of `pages` pages (at least one): true with sel
// set; false after reporting through err that the choice leaves no page to label.
bool settle(const job& j, int64_t pages, selection& sel, const reporter& err) {
    sel.first = 0;
    sel.last = pages - 1;
    sel.start = j.start;
    switch (j.choice) {
    case page_choice::all:
        return true;
    case page_choice::range:
        if (j.from > 1) sel.first = j.from - 1;
        if (j.to < pages) sel.last = j.to < 1 ? -1 : j.to - 1;
        if (sel.first <= sel.last) return true;
        err(fail_code::empty_range, fail_path::none,
            "range %ld..%ld is empty (document has %ld pages)", long(j.from), long(j.to),
            long(pages));
        return false;
    case page_choice::skip:
        if (j.skip > 0) sel.first = j.skip;
        if (sel.first < pages) return true;
        err(fail_code::skip_all, fail_path::none,
            "skip_pages %ld >= page count %ld \xe2\x80\x94 nothing to number", long(j.skip),
            long(pages));
        return false;
    }
    return true;
}

// Makes f the failure `code` with a fixed message, without allocating for its text.
void set_plain(failure& f, fail_code code, const char* message) noexcept {
    f = failure();
    f.code = code;
    f.message = message; // short enough for the string's own storage
}

} // namespace

outcome number(const job& j, report& r, failure& f) noexcept {
    r = report();
    f = failure();
    try {
        const reporter err(f);
        quill_doc doc;
        if (quill_doc_load(j.input.c_str(), doc, err) != 0) return outcome::failed;
        r.pages = doc.pages.count;
        selection sel;
        if (!settle(j, r.pages, sel, err)) return outcome::failed;
        const label_look& look = j.look;
        uint64_t written = 0;
        if (j.mode == output_mode::append) {
            append_request req;
            req.position = look.position;
            req.format = look.format.c_str();
            req.first = sel.first;
            req.last = sel.last;
            req.font_size = look.font_size;
            req.start_number = sel.start;
            req.r = look.r, req.g = look.g, req.b = look.b;
            if (!append_numbered(doc, j.output.c_str(), req, r.warnings, err, &written))
                return outcome::failed;
        } else if (!numbered_doc(doc, j.output.c_str(), look.position, look.format.c_str(),
                                 sel.first, sel.last, look.font_size, sel.start, look.r, look.g,
                                 look.b, err, &written))
            return outcome::failed;
        r.labelled = sel.last - sel.first + 1;
        r.bytes_written = written;
        return outcome::numbered;
    } catch (const std::bad_alloc&) {
        set_plain(f, fail_code::out_of_memory, "out of memory");
    } catch (const std::exception& e) {
        try {
            f = make_failure(fail_code::internal, fail_path::none, "internal error: %s", e.what());
        } catch (...) {
            set_plain(f, fail_code::internal, "internal error");
        }
    } catch (...) {
        set_plain(f, fail_code::internal, "internal error");
    }
    return outcome::failed;
}
