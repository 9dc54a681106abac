// number.cpp - the numbering job: load, settle the pages, check and plan, write, put in place.
#include "number.h"

#include "base/limits.h"
#include "base/threads.h"
#include "pdf_parse.h"
#include "writer/font/document_font.h"
#include "writer/output_file.h"
#include "writer/page_labels.h"
#include "writer/page_pass.h"
#include "writer/rebuild/rebuild.h"
#include "writer/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The 1-based page that ref names in a document of `pages` pages (below 1 or past the
// end when the document has no such page).
int64_t resolve(const page_ref& ref, int64_t pages) {
    return ref.from_end ? pages - ref.n + 1 : ref.n;
}

// What settling a job's page lists finds.
struct list_notes {
    std::vector<int64_t> repeated; // the 1-based pages that one list names again
    int64_t labelled = 0;          // the pages given a number
    int64_t clash = 0;             // the first 1-based page that two rules name, or 0
};

// Gives the pages of `list` in a document of `pages` pages their numbers in req (from start
// on, in list order) as rule `rule`, recorded in req.rule_of when req has rules; counts them
// in notes, with the pages the list names again and the first page an earlier rule took.
void settle_list(const std::vector<page_span>& list, int64_t start, int32_t rule, int64_t pages,
                 label_request& req, list_notes& notes) {
    int64_t next = start;
    for (const page_span& span : list) {
        const int64_t a = resolve(span.a, pages), b = resolve(span.b, pages);
        const int64_t step = b < a ? -1 : 1;
        int64_t position = 0;
        for (int64_t p = a;; p += step) {
            ++position;
            const bool taken = span.parity == page_parity::all ||
                               (span.parity == page_parity::odd) == (position % 2 == 1);
            if (taken && p >= 1 && p <= pages) {
                std::optional<int64_t>& slot = req.numbers[size_t(p - 1)];
                if (!slot) {
                    slot = next;
                    if (!req.rule_of.empty()) req.rule_of[size_t(p - 1)] = rule;
                    ++notes.labelled;
                    if (next != INT64_MAX) ++next;
                } else if (req.rule_of.empty() || req.rule_of[size_t(p - 1)] == rule) {
                    notes.repeated.push_back(p);
                } else if (notes.clash == 0) {
                    notes.clash = p;
                }
            }
            if (p == b) break;
        }
    }
}

// Settles j's several rules on a document of `pages` pages into req, as settle does.
bool settle_sections(const job& j, int64_t pages, label_request& req, list_notes& notes,
                     const reporter& err) {
    req.numbers.assign(size_t(pages), std::nullopt);
    req.rule_of.assign(size_t(pages), 0);
    for (size_t k = 0; k < j.sections.size(); ++k) {
        req.rules.push_back({j.sections[k].look});
        settle_list(j.sections[k].list, j.sections[k].start, int32_t(k), pages, req, notes);
    }
    if (notes.clash != 0) {
        failure f = make_failure(fail_code::overlapping_rules, fail_path::none,
                                 "page %ld is named by two numbering rules", long(notes.clash));
        f.page = notes.clash;
        err(f);
        return false;
    }
    if (notes.labelled > 0) return true;
    err(fail_code::empty_range, fail_path::none,
        "the page lists select no page (document has %ld pages)", long(pages));
    return false;
}

// Settles j's page choice on a document of `pages` pages (at least one): true with the
// pages and numbers of req set (and its rules, for a job with several) and the 1-based pages
// a list names again in notes; false after reporting through err that the choice leaves no
// page to label, or that two rules name one page.
bool settle(const job& j, int64_t pages, label_request& req, list_notes& notes,
            const reporter& err) {
    req.first = 0;
    req.last = pages - 1;
    req.start = j.start;
    if (!j.sections.empty()) return settle_sections(j, pages, req, notes, err);
    switch (j.choice) {
    case page_choice::all:
        return true;
    case page_choice::range:
        if (j.from > 1) req.first = j.from - 1;
        if (j.to < pages) req.last = j.to < 1 ? -1 : j.to - 1;
        if (req.first <= req.last) return true;
        err(fail_code::empty_range, fail_path::none,
            "range %ld..%ld is empty (document has %ld pages)", long(j.from), long(j.to),
            long(pages));
        return false;
    case page_choice::skip:
        if (j.skip > 0) req.first = j.skip;
        if (req.first < pages) return true;
        err(fail_code::skip_all, fail_path::none,
            "skip_pages %ld >= page count %ld \xe2\x80\x94 nothing to number", long(j.skip),
            long(pages));
        return false;
    case page_choice::list:
        req.numbers.assign(size_t(pages), std::nullopt);
        settle_list(j.list, j.start, 0, pages, req, notes);
        if (notes.labelled > 0) return true;
        err(fail_code::empty_range, fail_path::none,
            "the page list selects no page (document has %ld pages)", long(pages));
        return false;
    }
    return true;
}

// The number of 0-based page i (labelled) as its rule's format prints its {n}.
std::string printed_number(const label_request& req, int64_t i) {
    const number_format nf = label_number_format(req.rule_at(i).look);
    std::string text;
    append_number(text, *req.number_of(i), nf.style, nf.width);
    return text;
}

// The warnings of a job that will label the pages of doc as req (settled) says: labels that
// reach past the page's edge, numbers that outgrow their padding, the 1-based pages a list
// named again (`repeated`), and printed numbers that differ from the document's own page
// labels (`labels`, one per page; none when the job writes its own). Throws std::bad_alloc.
std::vector<std::string> look_warnings(const quill_doc& doc, const label_request& req,
                                       const std::vector<int64_t>& repeated,
                                       const std::vector<std::string>& labels) {
    std::vector<std::string> warnings;
    std::vector<int64_t> past_edge, outgrown, differ;
    for (int32_t i = 0; i < doc.pages.count; ++i) {
        page_stamp stamp;
        const page_verdict v = stamp_page(doc, req, i, stamp, false);
        if (v == page_verdict::out_of_memory) throw std::bad_alloc();
        if (stamp.past_edge) past_edge.push_back(i + 1);
        if (stamp.outgrown) outgrown.push_back(i + 1);
        if (stamp.number && size_t(i) < labels.size() &&
            printed_number(req, i) != labels[size_t(i)])
            differ.push_back(i + 1);
    }
    if (!past_edge.empty())
        warnings.push_back("the label reaches past the edge of " + pages_text(past_edge) +
                           " (a shorter label or a smaller --size would fit)");
    if (!outgrown.empty())
        warnings.push_back("the number outgrows its padding on " + pages_text(outgrown) +
                           " and is written whole");
    if (!repeated.empty()) {
        std::vector<int64_t> again = repeated;
        std::sort(again.begin(), again.end());
        again.erase(std::unique(again.begin(), again.end()), again.end());
        warnings.push_back(pages_text(again) + " listed more than once; the first listing " +
                           "gives the number");
    }
    if (!differ.empty()) {
        const int64_t first = differ.front() - 1;
        warnings.push_back("the printed numbers differ from the document's page labels on " +
                           pages_text(differ) + " (page " + std::to_string(first + 1) +
                           " is printed " + printed_number(req, first) + " but labelled '" +
                           labels[size_t(first)] + "'; --page-labels gives it matching ones)");
    }
    return warnings;
}

// The /PageLabels value that labels each page of doc as req (settled) prints its {n}, and
// each page it leaves unlabelled as `ranges` (the document's own) did. Throws std::bad_alloc.
std::string matching_page_labels(const quill_doc& doc, const label_request& req,
                                 const std::vector<label_range>& ranges) {
    std::vector<label_range> per_page;
    per_page.reserve(size_t(doc.pages.count));
    for (int64_t i = 0; i < doc.pages.count; ++i) {
        const std::optional<int64_t> n = req.number_of(i);
        if (!n) {
            per_page.push_back(kept_range(ranges, i));
            continue;
        }
        const number_format nf = label_number_format(req.rule_at(i).look);
        per_page.push_back(printed_range(i, *n, nf.style, nf.width));
    }
    return page_labels_value(per_page);
}

// A job's input file, kept open from its loading until the output is written, so that the
// output's copy of the input's bytes can be taken from the file. Owns the descriptor when it
// opened the file itself.
class input_file {
  public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file() {
        if (owned_ >= 0) ::close(owned_);
    }

    // Loads j's input into doc as quill_doc_load (or quill_doc_load_fd for a descriptor)
    // does, with its result, its reports and its wait for a FIFO's writer; an update
    // decrypts an encrypted input with j's password.
    int load(const job& j, quill_doc& doc, const reporter& err);
    // The file the loaded bytes may be copied from: fd -1 unless the input is a regular
    // file that held exactly the loaded bytes and did not change while they were read.
    const loaded_input& source() const { return source_; }

  private:
    int owned_ = -1;
    loaded_input source_;
};

int input_file::load(const job& j, quill_doc& doc, const reporter& err) {
    const char* name = j.input.c_str();
    load_request req;
    req.decrypt = j.layout == output_layout::update;
    req.password = j.password;
    int fd = j.input_fd;
    if (fd < 0) {
        // Only a regular file is opened here. Anything else is left to the loader (a FIFO
        // opened here would let its writer go ahead before the loader's own open and wait),
        // and so is a path that cannot be opened, which the loader reports.
        struct stat st;
        if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode))
            return quill_doc_load(name, doc, err, req);
        // Without blocking, as the loader opens, should the path have become a FIFO since.
        owned_ = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int flags = owned_ < 0 ? -1 : ::fcntl(owned_, F_GETFL);
        if (flags < 0 || ::fcntl(owned_, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::fstat(owned_, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (owned_ >= 0) ::close(owned_);
            owned_ = -1;
            return quill_doc_load(name, doc, err, req);
        }
        fd = owned_;
    }
    loaded_input in;
    in.fd = fd;
    const bool regular = ::fstat(fd, &in.when) == 0 && S_ISREG(in.when.st_mode);
    // The loader reads a regular file from the descriptor's current offset.
    in.at = regular ? int64_t(::lseek(fd, 0, SEEK_CUR)) : -1;
    const int loaded = quill_doc_load_fd(fd, name, doc, err, req);
    if (loaded == 0 && in.at >= 0 && in.when.st_size - in.at == doc.len &&
        unchanged_since_loaded(in))
        source_ = in;
    return loaded;
}

// Whether the numbering may change doc: true unless it is encrypted, opened with the user
// password only, and its permissions do not grant modifying it (ISO 32000-1, Table 22, bit
// 4); false after one report.
bool may_change(const quill_doc& doc, const job& j, const reporter& err) {
    if (!doc.encryption || doc.encryption->sec.outcome == auth_outcome::owner ||
        permits(doc.encryption->sec, permission::modify))
        return true;
    err(fail_code::not_permitted, fail_path::input,
        "the permissions of %s do not allow changing it; the owner password allows it",
        j.input.c_str());
    return false;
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
        input_file input;
        if (input.load(j, doc, err) != 0 || !may_change(doc, j, err)) return outcome::failed;
        r.pages = doc.pages.count;
        label_request req;
        req.look = j.look;
        req.leave_small_pages = j.leave_small_pages;
        req.first_page_left = j.first_page_left;
        req.file_name = j.file_name;
        list_notes notes;
        if (!settle(j, r.pages, req, notes, err) || !check_request(doc, req, err))
            return outcome::failed;
        // The document's own page labels matter to the tool's formats only.
        std::vector<std::string> differing;
        if (std::any_of(req.rules.begin(), req.rules.end(), [](const label_rule& rule) {
                return rule.look.syntax == label_syntax::full;
            })) {
            const std::vector<label_range> ranges = document_label_ranges(doc);
            req.doc_labels = page_label_texts(ranges, r.pages);
            if (j.page_labels)
                req.page_labels = matching_page_labels(doc, req, ranges);
            else if (!ranges.empty())
                differing = req.doc_labels;
        }
        std::shared_ptr<const label_face> face;
        if (!document_face(doc, req, j.font, r.warnings, err, face)) return outcome::failed;
        if (face && !use_label_font(doc, req, face, err)) return outcome::failed;
        // The labels' fit is checked meanwhile on a thread of its own for a large document;
        // its warnings come first in the report. The thread is joined however this ends.
        std::vector<std::string> fit_warnings;
        std::exception_ptr fit_fault;
        const auto check_fit = [&] {
            try {
                fit_warnings = look_warnings(doc, req, notes.repeated, differing);
            } catch (...) {
                fit_fault = std::current_exception();
            }
        };
        std::jthread fit;
        if (r.pages >= kLookCheckThreadMinPages)
            fit = run_beside(check_fit);
        else
            check_fit();
        std::unique_ptr<file_sink> out =
            j.mode == output_mode::descriptor
                ? std::make_unique<file_sink>(j.output_fd, j.output.c_str())
                : std::make_unique<file_sink>(j.output.c_str());
        const bool built = j.layout == output_layout::update
                               ? append_numbered(doc, input.source(), *out, req, r.warnings, err)
                               : build_numbered(doc, req, *out, r.warnings, err);
        if (!built || !out->commit(err)) return outcome::failed;
        const uint64_t written = out->count();
        if (fit.joinable()) fit.join();
        if (fit_fault) std::rethrow_exception(fit_fault);
        r.warnings.insert(r.warnings.begin(), fit_warnings.begin(), fit_warnings.end());
        r.labelled = 0;
        for (int32_t i = 0; i < int32_t(r.pages); ++i) {
            if (!gets_label(doc, req, i)) continue;
            const int64_t n = *req.number_of(i);
            r.first_number = r.labelled ? std::min(r.first_number, n) : n;
            r.last_number = r.labelled ? std::max(r.last_number, n) : n;
            ++r.labelled;
        }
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
